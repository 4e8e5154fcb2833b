// ofxRunPiece's command line, through the examples built in the tree (the
// music example names no programs, the rings name theirs): what it accepts,
// and one line and status 2 for what it does not.

#include "CaptureProcess.h"

#include "fogline_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// One run of an example program: piece completes the executable's name, args follow it as they
// stand, and code is the exit status it must end with.
struct Case {
    std::string piece;
    std::vector<std::string> args;
    int code;
    std::string output;  // the start of its output
};

TEST(RunPieceEndToEnd, CommandLine) {
    const auto dir = freshTestFolder("run-piece");
    // Only refused rows name this folder; the row that succeeds writes to the other one. That is
    // what lets the check after the loop demand that this one was never made.
    const std::string frames = (dir / "frames").string();
    const std::string written = (dir / "written").string();
    // A plain file where the last row asks for a folder: its options are well formed, so the run
    // has to fail later, with status 1 instead of the 2 of a refused command line.
    std::ofstream(dir / "a-file") << "not a folder\n";
    const Case cases[] = {
        {"music-bars", {"--version"}, 0, "music-bars (Fogline " FOGLINE_VERSION ")\n"},
        {"music-bars", {"--help"}, 0, "Usage: music-bars [--capture CAPTURE-OPTIONS]\n"},
        {"music-bars", {"--capture", "--help"}, 0, "Usage: fogline-capture"},
        {"music-bars", {"--bogus"}, 2, "music-bars: unknown option '--bogus' (see --help)\n"},
        {"music-bars", {"--capture"}, 2, "music-bars: --capture: say how much to capture"},
        {"music-bars", {"--capture", "--frames", "1", "--png", frames, "--shaders", dir.string()}, 2,
         "music-bars: --capture: --shaders: this piece names no programs to load\n"},
        {"music-bars", {"--live", dir.string()}, 2, "music-bars: unknown option '--live' (see --help)\n"},
        {"rings", {"--help"}, 0, "Usage: rings [--live DIR | --capture CAPTURE-OPTIONS]\n"},
        {"rings", {"--live"}, 2, "rings: --live takes one folder and nothing else (see --help)\n"},
        {"rings", {"--live", dir.string(), "--size", "8x8"}, 2,
         "rings: --live takes one folder and nothing else (see --help)\n"},
        {"rings", {"--capture", "--frames", "1", "--png", frames, "--shaders", (dir / "none").string()}, 2,
         "rings: --capture: --shaders " + (dir / "none").string() + ": not a folder\n"},
        // The capture's own lines name the piece too.
        {"rings", {"--capture", "--frames", "1", "--size", "16x9", "--png", written}, 0, "rings: wrote 1 of 1 frames"},
        {"rings", {"--capture", "--frames", "1", "--png", (dir / "a-file").string()}, 1, "rings: error: "},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += " " + arg;
        SCOPED_TRACE(c.piece + line);
        std::vector<std::string> argv = {FOGLINE_BINARY_DIR "/fogline-example-" + c.piece};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CaptureProcess program(argv, {}, dir / "output.txt");
        EXPECT_EQ(program.waitWhileRunning(), c.code);
        const std::string output = program.output();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The capture's help and error texts go on after the part the table gives.
        EXPECT_EQ(output.rfind(c.output, 0), 0u) << output;
        // The prefix would let further lines through, so a refusal is also held to exactly one
        // newline.
        if (c.code == 2) {
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(frames)) << "a refused capture writes nothing";
}

} // namespace
