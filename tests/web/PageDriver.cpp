#include "PageDriver.h"

#include "CaptureProcess.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {
// The driver gives up by itself after its own timeout; this is for a driver
// that hangs anyway.
constexpr std::chrono::seconds driverLimit{900};
}  // namespace

fs::path webSite(std::string* why) {
    // A sanitizer build makes no web build of its own (nothing in it would be
    // instrumented): tools/test.sh names the plain build's.
    const char* named = std::getenv("FOGLINE_WEB_SITE");
    const fs::path site = named && *named ? fs::path(named) : fs::path(FOGLINE_BINARY_DIR) / "web" / "site";
    if (fs::exists(site / "fogline.wasm")) return site;
    *why = "no web build at " + site.string() +
           " (it needs emscripten; sanitizer builds use the plain build's, named by FOGLINE_WEB_SITE)";
    return {};
}

PageReport drivePage(const PageRun& run, const fs::path& folder) {
    PageReport report;
    std::string why;
    const fs::path site = webSite(&why);
    const fs::path json = folder / "page.json";
    const fs::path still = folder / "still.rgba";
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(FOGLINE_TEST_DIR) + "/web/page_driver.py",
                                     "--site", site.string(), "--renderer", run.renderer, "--out", json.string(),
                                     "--still-out", still.string(), "--timeout", "600"};
    if (!run.query.empty()) argv.insert(argv.end(), {"--query", run.query});
    if (run.click) argv.push_back("--click");
    if (run.refuseWebGL2) argv.push_back("--refuse-webgl2");
    for (const auto& name : run.refuseExtensions) argv.insert(argv.end(), {"--refuse-extension", name});

    CaptureProcess driver(argv, {}, folder / "driver.log");
    auto code = driver.wait(driverLimit);
    if (!code) {
        driver.signal(SIGTERM);
        code = driver.wait(std::chrono::seconds(30));
    }
    if (code != 0) {
        report.failure = "page_driver.py " + (code ? "exited with " + std::to_string(*code) : "hung") + ":\n" +
                         driver.output();
        return report;
    }
    std::ifstream in(json);
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) {
        report.failure = "no readable report from page_driver.py:\n" + driver.output();
        return report;
    }
    report.ran = true;
    report.state = j.value("state", "");
    report.message = j.value("message", "");
    report.audio = j.value("audio", "");
    report.notice = j.value("notice", "");
    report.renderer = j.value("renderer", "");
    report.firstNotice = j.value("waiting_notice", "");
    if (j.contains("before") && j["before"].is_object()) report.firstState = j["before"].value("state", "");
    report.log = j.value("log", std::vector<std::string>{});
    if (j.contains("still") && j["still"].is_object()) {
        report.stillWidth = j["still"].value("width", 0);
        report.stillHeight = j["still"].value("height", 0);
        report.msPerUpdate = j["still"].value("msPerUpdate", 0.0);
        std::ifstream pixels(still, std::ios::binary);
        report.stillRgba.assign(std::istreambuf_iterator<char>(pixels), std::istreambuf_iterator<char>());
    }
    return report;
}
