// Live editing of a piece built on the framework's entry point: the rings
// example, its program a file in the folder, new texts tried by the example's
// own executable, and its snapshot rendered again by its own capture.

#include "LiveFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using namespace live_fixture;

// The rings example's window is 640 x 360.
class LivePieceEndToEnd : public LiveFixture {
protected:
    LivePieceEndToEnd() : LiveFixture(640, 360) {}
};

constexpr auto npos = std::string::npos;

// "rings - 12.3 s ..."
double shownSeconds(const std::string& title) {
    return title.rfind("rings - ", 0) == 0 ? std::atof(title.c_str() + 8) : -1.0;
}

TEST_F(LivePieceEndToEnd, EditsShowAndTheSnapshotIsWhatThePiecesOwnCaptureRenders) {
    PieceProcess piece({}, "fogline-example-rings");
    const fs::path folder = piece.folder() / "rings program";
    open(piece, {"--live", folder.string()}, "rings - ");
    // Its own program, written there to start from.
    const std::string builtIn = readTextFile(folder / "rings.frag");
    EXPECT_NE(builtIn.find("uniform float time;"), npos) << builtIn;

    std::ofstream(folder / "rings.frag") << solidLens(1, 0, 0);
    ASSERT_TRUE(waitFor([&] { return pictureIs(255, 0, 0); })) << title() << piece.stderrText();
    // A text that does not build is refused with its place, and the picture
    // stays.
    std::ofstream(folder / "rings.frag") << "void main() {\n    gl_FragColor = vec4(1.0)\n}\n";
    ASSERT_TRUE(waitFor([&] { return title().find("rings.frag:3:") != npos; })) << title();
    EXPECT_TRUE(pictureIs(255, 0, 0));

    // Moving with the time and the pointer, which the capture must replay.
    std::ofstream(folder / "rings.frag")
        << "uniform float time;\nuniform vec2 resolution;\nuniform vec2 mouse;\n"
           "void main() {\n    vec2 p = gl_FragCoord.xy / resolution;\n"
           "    gl_FragColor = vec4(0.5 + 0.5 * sin(20.0 * p.x - 3.0 * time), p.y, fract(mouse.x * 0.37), 1.0);\n}\n";
    ASSERT_TRUE(waitFor([&] { return title().find("rings.frag") == npos && !pictureIs(255, 0, 0); }))
        << title() << piece.stderrText();
    // Some frames on, so that the snapshot's updates all ran this program;
    // on a slow machine the line says when they did not, and S again.
    const double loaded = shownSeconds(title());
    ASSERT_TRUE(waitFor([&] { return shownSeconds(title()) >= loaded + 0.5; })) << title();
    std::optional<Snapshot> taken;
    for (std::size_t count = 1; !taken && count <= 20; ++count) {
        EXPECT_EQ(key("key s"), 0);
        ASSERT_TRUE(piece.waitUntil([&] { return snapshots(piece.stderrText()).size() >= count; }))
            << piece.stderrText();
        const Snapshot last = snapshots(piece.stderrText()).back();
        if (last.note.empty()) taken = last;
    }
    ASSERT_TRUE(taken) << piece.stderrText();
    endWithEscape(piece);

    const std::string log = piece.stderrText();
    // The trials ran in the example's executable, not in this process.
    EXPECT_EQ(log.find("cannot be tried apart"), npos) << log;
    for (const std::string& line : piece.errorLines()) {
        EXPECT_NE(line.find("rings.frag:3:"), npos) << line;
    }
    SCOPED_TRACE(taken->command);
    EXPECT_EQ(taken->picture.parent_path(), piece.folder()) << "beside the programs' folder";
    const std::string own = (piece.folder() / "fogline-example-rings").string() + " --capture --shaders ";
    ASSERT_EQ(taken->command.rfind(own, 0), 0u);
    ASSERT_EQ(runWithDisplay(server.name(), taken->command + " --quiet"), 0);
    const fs::path output = taken->picture.parent_path() / taken->picture.stem();
    std::vector<fs::path> frames;
    for (const auto& entry : fs::directory_iterator(output)) frames.push_back(entry.path());
    ASSERT_EQ(frames.size(), 1u) << output;
    EXPECT_TRUE(readTextFile(frames[0]) == readTextFile(taken->picture)) << frames[0] << " differs";

    // The same command with a program that does not build renders nothing.
    std::ofstream(folder / "rings.frag") << "void main() {\n    gl_FragColor = vec4(1.0)\n}\n";
    fs::remove_all(output);
    EXPECT_EQ(runWithDisplay(server.name(), taken->command + " --quiet"), 1);
    EXPECT_TRUE(!fs::exists(output) || fs::is_empty(output));
}

} // namespace
