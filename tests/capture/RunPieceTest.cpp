// ofxRunPiece's command line, through the music example built in the tree:
// what it accepts, and one line and status 2 for what it does not.

#include "CaptureProcess.h"

#include "fogline_version.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;  // the start of its output
};

TEST(RunPieceEndToEnd, CommandLine) {
    const auto dir = freshTestFolder("run-piece");
    const std::string frames = (dir / "frames").string();
    const Case cases[] = {
        {{"--version"}, 0, "music-bars (Fogline " FOGLINE_VERSION ")\n"},
        {{"--help"}, 0, "Usage: music-bars [--capture CAPTURE-OPTIONS]\n"},
        {{"--capture", "--help"}, 0, "Usage: fogline-capture"},
        {{"--bogus"}, 2, "music-bars: unexpected argument \"--bogus\" (see --help)\n"},
        {{"--capture"}, 2, "music-bars: --capture: say how much to capture"},
        {{"--capture", "--frames", "1", "--png", frames, "--shaders", dir.string()}, 2,
         "music-bars: --capture: --shaders is fogline-capture's alone\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += " " + arg;
        SCOPED_TRACE("music-bars" + line);
        std::vector<std::string> argv = {FOGLINE_BINARY_DIR "/fogline-example-music-bars"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CaptureProcess program(argv, {}, dir / "output.txt");
        EXPECT_EQ(program.waitWhileRunning(), c.code);
        const std::string output = program.output();
        EXPECT_EQ(output.rfind(c.output, 0), 0u) << output;
        if (c.code == 2) {
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(frames)) << "a refused capture writes nothing";
}

} // namespace
