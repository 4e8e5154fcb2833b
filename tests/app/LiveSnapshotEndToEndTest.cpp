// The snapshot key writes the frame on screen, and the command it prints
// renders that very frame again, byte for byte, whatever the session did
// with the time before it.

#include "LiveFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace live_fixture;

class LiveSnapshotEndToEnd : public LiveFixture {};

double shownSeconds(const std::string& title) {
    // "fogline - 12.3 s ..."
    return title.rfind("fogline - ", 0) == 0 ? std::atof(title.c_str() + 10) : -1.0;
}

// Whether each update of a snapshot's command had the pointer where the
// fixture put it.
bool pointerThroughout(const std::string& command) {
    const std::string option = " --update-mouse ";
    const auto at = command.find(option);
    if (at == std::string::npos) return false;
    const auto begin = at + option.size();
    std::istringstream positions(command.substr(begin, command.find(' ', begin) - begin));
    for (std::string position; std::getline(positions, position, ',');) {
        if (position != "2:2") return false;
    }
    return true;
}

TEST_F(LiveSnapshotEndToEnd, TheSnapshotAndThePrintedCommandsPictureAreTheSameBytes) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", appFixtures / "chirp-20s.mp3"}});
    // A name the shell must not split or unquote.
    const fs::path project = piece.folder() / "it's a \"piece\" $HOME";
    const fs::path folder = project / "shaders";
    fs::create_directories(folder);
    // A lens grade that passes the chain on and adds the pointer, which the
    // fixture puts in the window: the capture must replay it too.
    std::ofstream(folder / "lens.frag")
        << "uniform sampler2D tex0;\nuniform vec2 resolution;\nuniform vec2 mouse;\n"
           "void main() { gl_FragColor = texture2D(tex0, gl_FragCoord.xy / resolution) + vec4(mouse * 4.0, 0.0, 0.0); }\n";
    start(piece, folder);
    // Some seconds of history in the chain before the first seek.
    ASSERT_TRUE(waitFor([&] { return shownSeconds(title()) >= 1.0; })) << title();

    std::size_t count = 0;
    auto take = [&] {
        EXPECT_EQ(key("key s"), 0);
        ++count;
        return piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; });
    };
    // The pointer reaches the session with the events after the fixture's
    // move, and on a slow machine the first updates can run before that:
    // snapshots until all of one's updates have it, so that those below
    // replay it throughout.
    ASSERT_TRUE(waitFor([&] { return take() && pointerThroughout(snapshots(piece.stderrText()).back().command); }))
        << piece.stderrText();
    const std::size_t first = count;
    // The title follows a seek key at once, before the next update: taken
    // then, the frame still holds updates from before the seek.
    // At 0 s...
    ASSERT_EQ(key("key Home"), 0);
    ASSERT_TRUE(waitFor([&] { return shownSeconds(title()) < 1.0; })) << title();
    ASSERT_TRUE(take()) << piece.stderrText();
    if (snapshots(piece.stderrText()).back().picture.filename().string().rfind("shaders-0.", 0) != 0) {
        // The key came with the seek's events, before any update at 0 s.
        ASSERT_TRUE(take()) << piece.stderrText();
    }
    EXPECT_EQ(snapshots(piece.stderrText()).back().picture.filename().string().rfind("shaders-0.", 0), 0u);
    // ...after a seek forward...
    const double before = shownSeconds(title());
    ASSERT_EQ(key("key Right"), 0);
    ASSERT_TRUE(waitFor([&] { return shownSeconds(title()) >= before + 4.9; })) << title();
    ASSERT_TRUE(take()) << piece.stderrText();
    // ...and twice while paused: the same time, a name of its own each.
    ASSERT_EQ(key("key space"), 0);
    ASSERT_TRUE(waitFor([&] { return title().find("paused") != std::string::npos; })) << title();
    ASSERT_TRUE(take()) << piece.stderrText();
    ASSERT_TRUE(take()) << piece.stderrText();
    endWithEscape(piece);
    EXPECT_TRUE(piece.errorLines().empty()) << piece.stderrText();

    const std::vector<Snapshot> taken = snapshots(piece.stderrText());
    ASSERT_EQ(taken.size(), count) << piece.stderrText();
    EXPECT_NE(taken[count - 2].picture, taken[count - 1].picture);
    EXPECT_EQ(taken[0].picture.parent_path(), project) << "beside the programs' folder, not in it";
    const std::string prefix = "fogline-capture ";
    for (const Snapshot& s : std::vector<Snapshot>(taken.begin() + static_cast<std::ptrdiff_t>(first), taken.end())) {
        SCOPED_TRACE(s.command);
        ASSERT_EQ(s.command.rfind(prefix, 0), 0u);
        EXPECT_TRUE(pointerThroughout(s.command));
        const std::string picture = readTextFile(s.picture);
        ASSERT_FALSE(picture.empty());
        const fs::path output = s.picture.parent_path() / s.picture.stem();
        ASSERT_EQ(runWithDisplay(server.name(), std::string(FOGLINE_BINARY_DIR) + "/" + s.command + " --quiet"), 0);
        std::vector<fs::path> frames;
        for (const auto& entry : fs::directory_iterator(output)) frames.push_back(entry.path());
        ASSERT_EQ(frames.size(), 1u) << output;
        EXPECT_TRUE(readTextFile(frames[0]) == picture) << frames[0] << " differs from " << s.picture;
    }
    // The programs' folder holds the programs and nothing else.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 6);
}

} // namespace
