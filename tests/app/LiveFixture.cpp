/*
 * Drives a running fogline process from outside and reads back what it shows and logs. SetUp
 * connects a probe to the private X server; start builds the arguments and hands them to open,
 * which launches the piece and stores its window. picture, pictureIs and title depend on that
 * stored window, so open must have succeeded before them. The free functions make shader texts,
 * poll for conditions and parse the log that snapshots, takeSnapshot and renderAgain work from.
 */
#include "LiveFixture.h"

#include "ProcessTable.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace live_fixture {

// A line counts once however often it holds part, and an empty part matches every line.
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
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

std::string solidLens(int r, int g, int b) {
    auto v = [](int c) { return c ? "1000.0" : "-1000.0"; };
    return std::string("void main() {\n    gl_FragColor = vec4(") + v(r) + ", " + v(g) + ", " + v(b) + ", 1000.0);\n}\n";
}

std::string slowLens(int variant) {
    std::string body;
    for (int i = 0; i < 50; ++i) body += "a = sin(a * 1.7 + 0.3); ";
    // On a 16 x 9 frame the largest gl_FragCoord.x is 15.5, so no pixel enters the loop. At 64 x
    // 36, columns 20 to 63 do: 44 x 36 = 1584 pixels, each with 6000 x 50 = 300000 sines.
    return "uniform float time;\nvoid main() {\n    float a = time + " + std::to_string(variant) +
           ".0;\n    if (gl_FragCoord.x > 20.0) {\n        for (int i = 0; i < 6000; ++i) { " + body +
           "}\n    }\n    gl_FragColor = vec4(1000.0, -1000.0, -1000.0, 1000.0) + a;\n}\n";
}

std::string slowToCompileLens(int r, int g, int b) {
    // Four hundred statements that depend on each other.
    static unsigned calls = 0;
    // The counter keeps two calls apart even if the clock reads the same; unsigned wrap-around is
    // harmless here.
    const auto run = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) + ++calls;
    std::string text = "uniform float time;\nvoid main() {\n    float a = time;\n    float b = gl_FragCoord.x;\n";
    for (unsigned i = 0; i < 200; ++i) {
        // With run = 10 and i = 3 this is 10 + 23757, so k is "3.23767".
        const std::string k = std::to_string(i) + "." + std::to_string((run + i * 7919u) % 100000u);
        text += "    a = fract(sin(a * " + k + " + b) * 43758.5) + cos(b * " + k + " - a);\n";
        text += "    b = b * 0.999 + a * " + k + ";\n";
    }
    auto v = [](int c) { return c ? "1000.0" : "-1000.0"; };
    // Adding a and b keeps the long chain in use, so the compiler cannot drop it as dead code;
    // 1e-30 makes them far too small to change the colour.
    return text + "    gl_FragColor = vec4(" + v(r) + ", " + v(g) + ", " + v(b) +
           ", 1000.0) + vec4(a, b, 0.0, 0.0) * 1e-30;\n}\n";
}

std::string movingLens() {
    return "uniform float time;\nvoid main() {\n    gl_FragColor = vec4(fract(time * 0.5), -1000.0, -1000.0, "
           "1000.0);\n}\n";
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const ProcessEntry& e : processTable()) {
        // Direct children only: a grandchild has another parent and is left out.
        if (e.parent == parent && e.alive()) found.push_back(e.pid);
    }
    return found;
}

long long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // atoll skips the blanks after the label and stops at the unit. A process without this
        // line, such as a zombie, gives -1 like one whose file cannot be opened.
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

std::vector<Snapshot> snapshots(const std::string& log) {
    const std::string wrote = "live: wrote ";
    const std::string same = "; the same frame: ";
    std::vector<Snapshot> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(wrote);
        const auto split = line.find(same);
        if (at == std::string::npos || split == std::string::npos) continue;
        Snapshot s{line.substr(at + wrote.size(), split - at - wrote.size()), line.substr(split + same.size()), ""};
        // The command ends with --png and its one word, plain or in single
        // quotes (where '\'' stands for a quote); a note follows in brackets.
        const std::string png = " --png ";
        // The last match is taken, since an earlier argument could hold the same text.
        std::size_t end = s.command.rfind(png);
        if (end != std::string::npos) {
            end += png.size();
            if (end < s.command.size() && s.command[end] == '\'') {
                for (++end; end < s.command.size(); ++end) {
                    if (s.command.compare(end, 4, "'\\''") == 0) {
                        // Three here and one from the loop's own step pass all four characters, so
                        // the quote inside is not taken for the closing one.
                        end += 3;
                    } else if (s.command[end] == '\'') {
                        ++end;
                        break;
                    }
                }
            } else {
                // find gives npos when no space follows; min turns that into the end of the
                // command.
                end = std::min(s.command.find(' ', end), s.command.size());
            }
            if (s.command.compare(end, 2, " (") == 0 && s.command.back() == ')') {
                // Three characters are not part of the note: the space and the two brackets. With
                // end = 10 and " (slow)" after it, the size is 17 and the length 17 - 10 - 3 = 4.
                s.note = s.command.substr(end + 2, s.command.size() - end - 3);
            }
            // Cut only after the note is copied, so that the command can be run as it stands.
            s.command.resize(end);
        }
        found.push_back(s);
    }
    return found;
}

std::string commandPicture(const std::string& display, const Snapshot& snapshot) {
    // The frames are looked for in a folder named like the picture without its extension: a/b.png
    // gives a/b. It is emptied first so that frames of an earlier run are not counted.
    const fs::path output = snapshot.picture.parent_path() / snapshot.picture.stem();
    std::error_code ec;
    fs::remove_all(output, ec);
    if (runWithDisplay(display, snapshot.command + " --quiet") != 0) return "";
    std::vector<fs::path> frames;
    // With ec a missing folder yields no entries instead of throwing, and the result is then
    // empty.
    for (const auto& entry : fs::directory_iterator(output, ec)) frames.push_back(entry.path());
    return frames.size() == 1 ? readTextFile(frames[0]) : "";
}

void LiveFixture::captureBeside(const PieceProcess& piece) {
    // Throws if the link is already there, so call it once for each piece.
    fs::create_symlink(fs::path(FOGLINE_BINARY_DIR) / "fogline-capture", piece.folder() / "fogline-capture");
}

void LiveFixture::SetUp() {
    ASSERT_TRUE(server.ok()) << server.error();
    // The probe can be made only once the server is up and has a name.
    probe.emplace(server.name());
    ASSERT_TRUE(probe->ok());
}

void LiveFixture::start(PieceProcess& piece, const fs::path& folder, std::map<std::string, std::string> env,
                        std::vector<std::string> extraArguments) {
    // Window and picture share one size because picture() grabs exactly this many pixels from the
    // window's corner.
    const std::string size = std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight);
    std::vector<std::string> arguments = {"--live", folder.string(), "--size", size, "--window", size};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    open(piece, arguments, "fogline - ", env);
}

void LiveFixture::open(PieceProcess& piece, const std::vector<std::string>& arguments, const std::string& titleStart,
                       const std::map<std::string, std::string>& env) {
    auto environment = pieceEnvironment(server.name());
    // The caller's values replace the defaults of the same name.
    for (const auto& [name, value] : env) environment[name] = value;
    // A failed ASSERT leaves only this function; the calling test goes on, with window not set.
    ASSERT_TRUE(piece.start(environment, arguments));
    ASSERT_TRUE(waitFor([&] {
        auto w = probe->findWindow(piece.pid());
        return w && w->viewable && probe->title(w->id).rfind(titleStart, 0) == 0;
    })) << piece.stderrText();
    // Position and id are kept from this moment; a later move of the window would not be followed.
    window = *probe->findWindow(piece.pid());
    // Keys go where the pointer is: there is no window manager to focus.
    ASSERT_EQ(key("mousemove " + std::to_string(window.x + 2) + " " + std::to_string(window.y + 2)), 0);
}

int LiveFixture::key(const std::string& arguments) {
    return runWithDisplay(server.name(), "xdotool " + arguments);
}

std::optional<Snapshot> LiveFixture::takeSnapshot(PieceProcess& piece) {
    for (std::size_t count = 1; count <= 20; ++count) {
        // The nth press waits for the nth snapshot in the whole log, so this expects a piece that
        // has logged none yet.
        if (key("key s") != 0 || !piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; })) {
            return std::nullopt;
        }
        const Snapshot last = snapshots(piece.stderrText()).back();
        if (last.note.empty()) return last;
    }
    return std::nullopt;
}

std::string LiveFixture::renderAgain(const Snapshot& snapshot) {
    const std::string again = commandPicture(server.name(), snapshot);
    // Checked first, because an empty text marks failure here and must not be compared as a
    // picture.
    if (again.empty()) return "the command failed or wrote other than one frame";
    return again == readTextFile(snapshot.picture) ? "" : "its frame differs";
}

std::vector<std::uint8_t> LiveFixture::picture() {
    return probe->grab(window.x, window.y, pictureWidth, pictureHeight);
}

bool LiveFixture::pictureIs(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto rgb = picture();
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] != r || rgb[i + 1] != g || rgb[i + 2] != b) return false;
    }
    // An empty grab matches no colour, so a waitFor around this keeps polling.
    return !rgb.empty();
}

std::string LiveFixture::title() {
    return probe->title(window.id);
}

void LiveFixture::endWithEscape(PieceProcess& piece) {
    EXPECT_EQ(key("key Escape"), 0);
    auto status = piece.waitExit();
    // Must stop here when there is no status, since the next line reads it.
    ASSERT_TRUE(status) << "Escape did not end it";
    EXPECT_EQ(*status, 0) << piece.stderrText();
}

} // namespace live_fixture
