/*
 * Runs page_driver.py as a child process and turns its JSON report into PageReport structs. Each
 * run becomes one --visit argument on a single command line; the report comes back in page.json
 * and the stills in files beside it, matched by position, so visit i answers run i. A failure of
 * the driver as a whole goes into every report, with ran left false, so a caller checks ran before
 * the other fields.
 */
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
    // A variable set to the empty string counts as unset.
    const fs::path site = named && *named ? fs::path(named) : fs::path(FOGLINE_BINARY_DIR) / "web" / "site";
    // One file stands for the whole site: a folder without it is refused, and only then is why
    // written.
    if (fs::exists(site / "fogline.wasm")) return site;
    *why = "no web build at " + site.string() +
           " (it needs emscripten; sanitizer builds use the plain build's, named by FOGLINE_WEB_SITE)";
    return {};
}

PageReport drivePage(const PageRun& run, const fs::path& folder) { return drivePages({run}, folder).front(); }

// Needs at least one run, since runs.front() names the renderer.
std::vector<PageReport> drivePages(const std::vector<PageRun>& runs, const fs::path& folder) {
    std::string why;
    const fs::path site = webSite(&why);
    const fs::path json = folder / "page.json";
    const fs::path still = folder / "still.rgba";
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(FOGLINE_TEST_DIR) + "/web/page_driver.py"};
    // The driver's own 600 seconds are shorter than driverLimit, which leaves it time to stop and
    // report before the wait below gives up.
    argv.insert(argv.end(), {"--site", site.string(), "--renderer", runs.front().renderer, "--out", json.string(),
                             "--still-out", still.string(), "--timeout", "600"});
    for (const PageRun& run : runs) {
        // The pairs make a JSON object whose keys here are always sent; the optional ones below
        // are added only when set.
        nlohmann::json visit = {{"query", run.query},
                                      {"click", run.click},
                                      {"refuse_extension", run.refuseExtensions},
                                      {"refuse_webgl2", run.refuseWebGL2},
                                      {"remove", run.removeGlobals},
                                      {"watch", run.watchSeconds},
                                      {"file", run.file},
                                      {"missing", run.missing},
                                      {"damaged", run.damaged},
                                      {"claim_gpu", run.claimGpu},
                                      {"count_audio", run.countAudio}};
        if (!run.viewport.empty()) visit["viewport"] = run.viewport;
        for (const auto& [name, path] : run.replaced) visit["replace"][name] = path;
        // Parsed so that the steps go out as a JSON array and not as a quoted string; malformed
        // text throws here, before the driver starts.
        if (!run.steps.empty()) visit["steps"] = nlohmann::json::parse(run.steps);
        argv.insert(argv.end(), {"--visit", visit.dump()});
    }

    std::vector<PageReport> reports(runs.size());
    auto failAll = [&](const std::string& failure) {
        for (PageReport& report : reports) report.failure = failure;
        return reports;
    };
    CaptureProcess driver(argv, {}, folder / "driver.log");
    auto code = driver.wait(driverLimit);
    if (!code) {
        // A driver past its limit is told to stop and gets 30 more seconds to end before its
        // output goes into the failure text.
        driver.signal(SIGTERM);
        code = driver.wait(std::chrono::seconds(30));
    }
    // An empty code also differs from 0, so a driver that never ended lands here too.
    if (code != 0) {
        return failAll("page_driver.py " + (code ? "exited with " + std::to_string(*code) : "hung") + ":\n" +
                       driver.output());
    }
    std::ifstream in(json);
    // The false turns parse exceptions off: a missing or broken file gives a discarded value,
    // tested next.
    const nlohmann::json all = nlohmann::json::parse(in, nullptr, false);
    if (all.is_discarded() || !all.contains("visits") || all["visits"].size() != runs.size()) {
        return failAll("no readable report from page_driver.py:\n" + driver.output());
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const nlohmann::json& j = all["visits"][i];
        PageReport& report = reports[i];
        report.ran = true;
        // A key left out of the report gives the default named beside it.
        report.state = j.value("state", "");
        report.message = j.value("message", "");
        report.audio = j.value("audio", "");
        report.notice = j.value("notice", "");
        report.renderer = j.value("renderer", "");
        report.firstNotice = j.value("waiting_notice", "");
        report.settledAfterSeconds = j.value("settled_seconds", 0.0);
        report.noticeFits = j.value("notice_fits", false);
        // Copied only when it is a number, so -1 keeps meaning that nothing was counted, apart
        // from a count of 0.
        if (j.contains("audio_contexts") && j["audio_contexts"].is_number()) report.audioContexts = j["audio_contexts"];
        if (j.contains("steps")) report.steps = j["steps"].dump();
        if (j.contains("before") && j["before"].is_object()) report.firstState = j["before"].value("state", "");
        report.log = j.value("log", std::vector<std::string>{});
        report.console = j.value("console", std::vector<std::string>{});
        if (j.contains("watch") && j["watch"].is_object()) {
            const nlohmann::json& w = j["watch"];
            report.sizes = w.value("sizes", std::vector<std::string>{});
            report.longestAnswerMs = w.value("longest_answer_ms", 0.0);
            report.medianAnswerMs = w.value("median_answer_ms", 0.0);
            report.longTasksRecorded = w.value("long_tasks_recorded", false);
            report.longestSetupTaskMs = w.value("longest_setup_task_ms", 0.0);
            report.longestTaskMs = w.value("longest_task_ms", 0.0);
            report.playingLongTasks = w.value("playing_long_tasks", 0);
            report.framesWatched = w.value("frames_watched", 0);
            report.settledFps = w.value("settled_fps", 0.0);
            report.settledSeconds = w.value("settled_seconds", 0.0);
        }
        if (j.contains("still") && j["still"].is_object()) {
            report.stillWidth = j["still"].value("width", 0);
            report.stillHeight = j["still"].value("height", 0);
            report.msPerUpdate = j["still"].value("msPerUpdate", 0.0);
            // Each visit's still has its index added to the name: the second run's is
            // still.rgba-1.
            std::ifstream pixels(still.string() + "-" + std::to_string(i), std::ios::binary);
            report.stillRgba.assign(std::istreambuf_iterator<char>(pixels), std::istreambuf_iterator<char>());
        }
    }
    return reports;
}
