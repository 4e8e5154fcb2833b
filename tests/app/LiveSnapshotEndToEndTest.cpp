// The snapshot key writes the frame on screen, and the command it prints
// renders that very frame again, byte for byte, whatever the session did
// with the time before it.

#include "LiveFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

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
    captureBeside(piece);
    start(piece, folder);
    ASSERT_TRUE(piece.waitUntil([&] { return countLines(piece.stderrText(), "lens.frag: reloaded") == 1; }))
        << piece.stderrText();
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
    // S held down repeats: still one snapshot.
    ASSERT_EQ(key("keydown s"), 0);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(key("keyup s"), 0);
    ++count;
    ASSERT_TRUE(piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; })) << piece.stderrText();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(snapshots(piece.stderrText()).size(), count) << piece.stderrText();
    endWithEscape(piece);
    EXPECT_TRUE(piece.errorLines().empty()) << piece.stderrText();

    const std::vector<Snapshot> taken = snapshots(piece.stderrText());
    ASSERT_EQ(taken.size(), count) << piece.stderrText();
    EXPECT_NE(taken[count - 2].picture, taken[count - 1].picture);
    EXPECT_EQ(taken[0].picture.parent_path(), project) << "beside the programs' folder, not in it";
    // The capture by the path that runs it, beside the piece.
    const std::string prefix = (piece.folder() / "fogline-capture").string() + " ";
    for (const Snapshot& s : std::vector<Snapshot>(taken.begin() + static_cast<std::ptrdiff_t>(first), taken.end())) {
        SCOPED_TRACE(s.command);
        ASSERT_EQ(s.command.rfind(prefix, 0), 0u);
        EXPECT_EQ(s.note, "") << "no note";
        EXPECT_TRUE(pointerThroughout(s.command));
        const std::string picture = readTextFile(s.picture);
        ASSERT_FALSE(picture.empty());
        EXPECT_TRUE(commandPicture(server.name(), s) == picture) << s.picture << " differs from its command's";
    }
    // The programs' folder holds the programs and nothing else.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 6);
}

// Snapshot after snapshot, each of another kind of frame: the command gives
// the picture byte for byte, or its note says why it would not, and is true.
TEST_F(LiveSnapshotEndToEnd, EachSnapshotIsItsCommandsPictureOrSaysWhyNot) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    captureBeside(piece);
    start(piece, folder);
    std::size_t count = 0;
    // Once the last change has had the six updates a frame depends on: half
    // a second holds them unless the machine is loaded enough to stretch
    // frames past 80 ms, and then the note says so, and the snapshot is
    // taken again a little later.
    auto take = [&] {
        Snapshot shot;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const double from = std::atof(title().c_str() + 10);
            EXPECT_TRUE(waitFor([&] { return std::atof(title().c_str() + 10) > from + 0.5; })) << title();
            EXPECT_EQ(key("key s"), 0);
            ++count;
            EXPECT_TRUE(piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; }))
                << piece.stderrText();
            shot = snapshots(piece.stderrText()).back();
            if (shot.note.rfind("a program changed during the frames", 0) != 0) break;
        }
        return shot;
    };
    auto loaded = [&](const std::string& line, int times) {
        return piece.waitUntil([&] { return countLines(piece.stderrText(), line) >= times; });
    };
    std::ofstream(lens) << solidLens(1, 0, 0);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 0, 0); })) << piece.stderrText();

    // A vertex stage of the overlay's own that draws the left half only...
    std::ofstream(folder / "overlay.vert")
        << "void main() {\n    gl_Position = ftransform();\n    gl_Position.x = gl_Position.x * 0.5 - 0.5;\n}\n";
    ASSERT_TRUE(loaded("overlay.frag: reloaded", 1)) << piece.stderrText();
    Snapshot s = take();
    EXPECT_NE(s.note.find("overlay.frag can keep pixels"), std::string::npos) << s.command << piece.stderrText();
    EXPECT_TRUE(commandPicture(server.name(), s) == readTextFile(s.picture)) << s.command;
    // ...and removed: the effect's own stage, on screen and in the command.
    fs::remove(folder / "overlay.vert");
    ASSERT_TRUE(loaded("overlay.frag: reloaded, with the effect's own vertex stage", 1)) << piece.stderrText();
    s = take();
    EXPECT_EQ(s.note, "") << s.command;
    EXPECT_TRUE(commandPicture(server.name(), s) == readTextFile(s.picture)) << s.command;

    // A program that discards half its pixels, after one that drew them all:
    // it starts from cleared buffers, as in a capture.
    std::ofstream(lens) << "void main() {\n    if (gl_FragCoord.x < 32.0) discard;\n"
                           "    gl_FragColor = vec4(-1000.0, 1000.0, -1000.0, 1000.0);\n}\n";
    ASSERT_TRUE(loaded("lens.frag: reloaded", 2)) << piece.stderrText();
    s = take();
    EXPECT_NE(s.note.find("lens.frag can keep pixels from updates long past (it discards pixels)"), std::string::npos)
        << s.command;
    EXPECT_TRUE(commandPicture(server.name(), s) == readTextFile(s.picture)) << s.command;

    // A file that does not build: the command refuses.
    std::ofstream(lens) << "void main() {\n    gl_FragColor = vec4(1.0)\n}\n";
    ASSERT_TRUE(piece.waitUntil([&] { return !piece.errorLines().empty(); })) << piece.stderrText();
    s = take();
    EXPECT_EQ(s.note.rfind("it refuses to run until every program builds: lens.frag:3:", 0), 0u) << s.command;
    EXPECT_EQ(commandPicture(server.name(), s), "") << s.command;
    endWithEscape(piece);
}

// A program too slow here (back to the last good one), and one still on
// trial: the picture is not the file's, the note says so, and the command
// renders the file's. Its time, 20 to 40 s, is the slow frame and the text
// that compiles for seconds, in the trial and again in the capture.
TEST_F(LiveSnapshotEndToEnd, ASnapshotWhileTheFileIsNotWhatRunsSaysSoTruly) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    const fs::path lens = folder / "lens.frag";
    captureBeside(piece);
    start(piece, folder, {}, {"--frame-limit", "0.5"});
    std::ofstream(lens) << solidLens(1, 1, 1);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();
    std::size_t count = 0;
    auto take = [&] {
        EXPECT_EQ(key("key s"), 0);
        ++count;
        EXPECT_TRUE(piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; }))
            << piece.stderrText();
        return snapshots(piece.stderrText()).back();
    };

    std::ofstream(lens) << slowLens(1);
    ASSERT_TRUE(piece.waitUntil([&] { return piece.errorLines().size() == 1; })) << piece.stderrText();
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 255, 255); })) << piece.stderrText();
    // Its command would take as long as six updates of the slow text, which
    // the file still holds: what the command renders is the file's.
    Snapshot s = take();
    EXPECT_EQ(s.note.rfind("the command renders lens.frag as the file has it, which was too slow here", 0), 0u)
        << s.command;
    EXPECT_EQ(readTextFile(lens), slowLens(1));

    // Saved while a text takes seconds in its trial.
    std::ofstream(lens) << slowToCompileLens(0, 1, 0);
    ASSERT_TRUE(waitFor([&] { return !childrenOf(piece.pid()).empty(); })) << piece.stderrText();
    s = take();
    EXPECT_EQ(s.note.rfind("lens.frag changed and is not on screen yet", 0), 0u) << s.command;
    const std::string rendered = commandPicture(server.name(), s);
    EXPECT_FALSE(rendered.empty()) << "it runs: " << s.command;
    EXPECT_FALSE(rendered == readTextFile(s.picture)) << "and renders the file's text";
    endWithEscape(piece);
}

// A window larger than the picture: the programs get the pointer in the
// picture's pixels, as the capture replays it.
TEST_F(LiveSnapshotEndToEnd, ThePointerReachesTheProgramsInThePicturesPixels) {
    PieceProcess piece({{"noise.png", data / "noise.png"}, {"music.mp3", platformFixtures / "tone-1500ms.mp3"}});
    const fs::path folder = piece.folder() / "shaders";
    fs::create_directories(folder);
    std::ofstream(folder / "lens.frag")
        << "uniform vec2 mouse;\nvoid main() { gl_FragColor = vec4(mouse, 0.0, 1.0); }\n";
    std::ofstream(folder / "overlay.frag")
        << "uniform sampler2D tex0;\nuniform vec2 resolution;\n"
           "void main() { gl_FragColor = texture2D(tex0, gl_FragCoord.xy / resolution); }\n";
    captureBeside(piece);
    const std::string size = std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight);
    open(piece, {"--live", folder.string(), "--size", size, "--window", "128x72"}, "fogline - ");
    ASSERT_TRUE(piece.waitUntil([&] { return countLines(piece.stderrText(), "overlay.frag: reloaded") == 1; }))
        << piece.stderrText();
    // Three quarters across and down the window: (48, 27) of the 64 x 36
    // picture drawn twice as large.
    ASSERT_EQ(key("mousemove " + std::to_string(window.x + 96) + " " + std::to_string(window.y + 54)), 0);
    EXPECT_TRUE(waitFor([&] { return pictureIs(191, 191, 0); })) << piece.stderrText();
    std::optional<Snapshot> s;
    for (std::size_t count = 1; !s && count <= 20; ++count) {
        EXPECT_EQ(key("key s"), 0);
        ASSERT_TRUE(piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; }))
            << piece.stderrText();
        if (snapshots(piece.stderrText()).back().command.find(" --update-mouse 48:27,48:27,48:27,48:27,48:27,48:27 ") !=
            std::string::npos) {
            s = snapshots(piece.stderrText()).back();
        }
    }
    ASSERT_TRUE(s) << piece.stderrText();
    EXPECT_EQ(s->note, "") << s->command;
    EXPECT_TRUE(commandPicture(server.name(), *s) == readTextFile(s->picture)) << s->command;
    endWithEscape(piece);
}

} // namespace
