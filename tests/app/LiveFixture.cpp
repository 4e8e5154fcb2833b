#include "LiveFixture.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace live_fixture {

int countLines(const std::string& text, const std::string& part) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        n += line.find(part) != std::string::npos;
    }
    return n;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string solidLens(int r, int g, int b) {
    auto v = [](int c) { return c ? "1000.0" : "-1000.0"; };
    return std::string("void main() {\n    gl_FragColor = vec4(") + v(r) + ", " + v(g) + ", " + v(b) + ", 1000.0);\n}\n";
}

std::vector<Snapshot> snapshots(const std::string& log) {
    const std::string wrote = "live: wrote ";
    const std::string same = "; the same frame: ";
    std::vector<Snapshot> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(wrote);
        const auto split = line.find(same);
        if (at != std::string::npos && split != std::string::npos) {
            found.push_back({line.substr(at + wrote.size(), split - at - wrote.size()), line.substr(split + same.size())});
        }
    }
    return found;
}

void LiveFixture::SetUp() {
    ASSERT_TRUE(server.ok()) << server.error();
    probe.emplace(server.name());
    ASSERT_TRUE(probe->ok());
}

void LiveFixture::start(PieceProcess& piece, const fs::path& folder, std::map<std::string, std::string> env,
                        std::vector<std::string> extraArguments) {
    const std::string size = std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight);
    std::vector<std::string> arguments = {"--live", folder.string(), "--size", size, "--window", size};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    open(piece, arguments, "fogline - ", env);
}

void LiveFixture::open(PieceProcess& piece, const std::vector<std::string>& arguments, const std::string& titleStart,
                       const std::map<std::string, std::string>& env) {
    auto environment = pieceEnvironment(server.name());
    for (const auto& [name, value] : env) environment[name] = value;
    ASSERT_TRUE(piece.start(environment, arguments));
    ASSERT_TRUE(waitFor([&] {
        auto w = probe->findWindow(piece.pid());
        return w && w->viewable && probe->title(w->id).rfind(titleStart, 0) == 0;
    })) << piece.stderrText();
    window = *probe->findWindow(piece.pid());
    // Keys go where the pointer is: there is no window manager to focus.
    ASSERT_EQ(key("mousemove " + std::to_string(window.x + 2) + " " + std::to_string(window.y + 2)), 0);
}

int LiveFixture::key(const std::string& arguments) {
    return runWithDisplay(server.name(), "xdotool " + arguments);
}

std::optional<Snapshot> LiveFixture::takeSnapshot(PieceProcess& piece) {
    for (std::size_t count = 1; count <= 20; ++count) {
        if (key("key s") != 0 || !piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; })) {
            return std::nullopt;
        }
        const Snapshot last = snapshots(piece.stderrText()).back();
        if (last.command.find(" (a program changed") == std::string::npos) return last;
    }
    return std::nullopt;
}

std::string LiveFixture::renderAgain(const Snapshot& snapshot) {
    if (const int status = runWithDisplay(server.name(), snapshot.command + " --quiet"); status != 0) {
        return "the command exited with " + std::to_string(status);
    }
    const fs::path output = snapshot.picture.parent_path() / snapshot.picture.stem();
    std::vector<fs::path> frames;
    std::error_code ec;
    for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) frames.push_back(it->path());
    if (frames.size() != 1)
        return "the command wrote " + std::to_string(frames.size()) + " frames in " + output.string();
    return readTextFile(frames[0]) == readTextFile(snapshot.picture) ? "" : frames[0].string() + " differs";
}

std::vector<std::uint8_t> LiveFixture::picture() {
    return probe->grab(window.x, window.y, pictureWidth, pictureHeight);
}

bool LiveFixture::pictureIs(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto rgb = picture();
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] != r || rgb[i + 1] != g || rgb[i + 2] != b) return false;
    }
    return !rgb.empty();
}

std::string LiveFixture::title() {
    return probe->title(window.id);
}

void LiveFixture::endWithEscape(PieceProcess& piece) {
    EXPECT_EQ(key("key Escape"), 0);
    auto status = piece.waitExit();
    ASSERT_TRUE(status) << "Escape did not end it";
    EXPECT_EQ(*status, 0) << piece.stderrText();
}

} // namespace live_fixture
