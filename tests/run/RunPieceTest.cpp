// ofxRunPiece as a piece's program meets it, through the examples built in
// the tree (the music example names no programs, the rings name theirs) and
// the tests' own piece: what it accepts, one line and status 2 for what it
// does not, its program list checked, a program that does not build, and
// an end the piece asks for itself.

#include "CaptureProcess.h"
#include "PngSequenceWriter.h"

#include "fogline_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Case {
    std::string piece;
    std::vector<std::string> args;
    int code;
    std::string output;  // the start of its output
};

struct Outcome {
    int code = -1;
    std::string output;
};

Outcome runPiece(const std::string& piece, const std::vector<std::string>& args, const fs::path& folder) {
    std::vector<std::string> argv = {FOGLINE_BINARY_DIR "/fogline-" + piece};
    argv.insert(argv.end(), args.begin(), args.end());
    CaptureProcess program(argv, {{"ALSOFT_DRIVERS", "null"}}, folder / "output.txt");
    Outcome run;
    if (auto code = program.waitWhileRunning()) run.code = *code;
    run.output = program.output();
    return run;
}

std::string lineOf(const Case& c) {
    std::string line = c.piece;
    for (const auto& arg : c.args) line += " " + arg;
    return line;
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(RunPieceEndToEnd, CommandLine) {
    const auto dir = freshTestFolder("run-piece");
    const std::string frames = (dir / "frames").string();
    const std::string written = (dir / "written").string();
    std::ofstream(dir / "a-file") << "not a folder\n";
    const Case cases[] = {
        {"example-music-bars", {"--version"}, 0, "music-bars (Fogline " FOGLINE_VERSION ")\n"},
        {"example-music-bars", {"--help"}, 0, "Usage: music-bars [--window WxH] [--size WxH]\n"},
        {"example-music-bars", {"--capture", "--help"}, 0, "Usage: music-bars --capture (--frames N"},
        {"example-music-bars", {"--bogus"}, 2, "music-bars: unknown option '--bogus' (see --help)\n"},
        {"example-music-bars", {"--capture"}, 2, "music-bars: --capture: say how much to capture"},
        {"example-music-bars",
         {"--capture", "--frames", "1", "--png", frames, "--shaders", dir.string()},
         2,
         "music-bars: --capture: --shaders: this piece names no programs to load\n"},
        {"example-music-bars",
         {"--live", dir.string()},
         2,
         "music-bars: --live: this piece names no programs to edit\n"},
        {"example-rings",
         {"--help"},
         0,
         "Usage: rings [--live DIR [--frame-limit S] [--trial-memory MB]] [--window WxH] [--size WxH]\n"},
        {"example-rings", {"--live"}, 2, "rings: --live needs a value\n"},
        {"example-rings",
         {"--size", "8x8", "--capture"},
         2,
         "rings: --capture comes first, the capture's options after it\n"},
        {"example-rings",
         {"--capture", "--frames", "1", "--png", frames, "--shaders", (dir / "none").string()},
         2,
         "rings: --capture: --shaders " + (dir / "none").string() + ": not a folder\n"},
        {"example-rings",
         {"--capture", "--print-music", "--frames", "1"},
         2,
         "rings: --capture: --print-music is given alone\n"},
        // The capture's own lines name the piece too.
        {"example-rings",
         {"--capture", "--frames", "1", "--size", "16x9", "--png", written},
         0,
         "rings: wrote 1 of 1 frames"},
        {"example-rings", {"--capture", "--frames", "1", "--png", (dir / "a-file").string()}, 1, "rings: error: "},
        // Its own options, by the same rules; the capture's help lists them.
        {"test-piece", {"--exit-after"}, 2, "test-piece: --exit-after needs a value\n"},
        {"test-piece", {"--capture", "--broken=yes"}, 2, "test-piece: --capture: --broken takes no value\n"},
        {"test-piece", {"--capture", "--help"}, 0, "Usage: test-piece --capture"},
        // Its sizes, in the window and the capture.
        {"test-piece", {"--size", "4x4"}, 2, "test-piece: --size takes WIDTHxHEIGHT, each from 8 to 4096, not '4x4'\n"},
        {"test-piece",
         {"--capture", "--frames", "1", "--png", frames, "--size", "4x4"},
         2,
         "test-piece: --capture: --size takes WIDTHxHEIGHT, each from 8 to 4096, not '4x4'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(lineOf(c));
        const Outcome run = runPiece(c.piece, c.args, dir);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << run.output;
        if (c.code == 2) {
            EXPECT_EQ(lines(run.output), 1u) << run.output;
        }
    }
    EXPECT_FALSE(fs::exists(frames)) << "a refused capture writes nothing";

    // Asked for help, a piece's capture describes that piece and its own
    // options, and nothing of another piece.
    const std::string help = runPiece("test-piece", {"--capture", "--help"}, dir).output;
    EXPECT_NE(help.find("Renders test-piece offline, frame-exact, at 64 x 36"), std::string::npos) << help;
    EXPECT_NE(help.find("--exit-after N"), std::string::npos) << help;
    for (const char* other : {"Fogline", "1920", "music.mp3", "twelve", "--all-passes"}) {
        EXPECT_EQ(help.find(other), std::string::npos) << other;
    }
}

// A program list made wrong is refused in one line naming the entry, before
// anything of the piece runs: nothing is written outside the folder, in a
// live session or a capture from it.
TEST(RunPieceEndToEnd, AWrongProgramListIsRefusedNamingItsEntry) {
    const auto dir = freshTestFolder("program-lists");
    const struct {
        const char* list;
        const char* said;
    } cases[] = {
        {"outside", "entry 1, '../outside.frag', is not a plain file name ending in .frag"},
        {"absolute", "entry 1, '/tmp/absolute.frag', is not a plain file name"},
        {"empty", "entry 1, '', is not a plain file name"},
        {"vertex", "entry 1, 'gradient.vert', is not a plain file name ending in .frag"},
        {"twice", "entry 2, 'gradient.frag', names the file of entry 1 again"},
        {"null", "entry 2, 'other.frag', has no effect (null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const fs::path folder = dir / c.list / "programs";
        fs::create_directories(folder);
        for (const auto& args :
             {std::vector<std::string>{"--list", c.list, "--live", folder.string()},
              std::vector<std::string>{"--capture", "--list", c.list, "--frames", "1", "--png",
                                       (dir / c.list / "frames").string(), "--shaders", folder.string()}}) {
            const Outcome run = runPiece("test-piece", args, dir / c.list);
            EXPECT_EQ(run.code, 1) << run.output;
            EXPECT_NE(run.output.find("test-piece: error: the program list's " + std::string(c.said)),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(lines(run.output), 1u) << run.output;
            EXPECT_EQ(run.output.find("set up"), std::string::npos) << "the piece was set up: " << run.output;
        }
        EXPECT_TRUE(fs::is_empty(folder)) << "a live session wrote its files";
        EXPECT_FALSE(fs::exists(dir / c.list / "outside.frag"));
        EXPECT_FALSE(fs::exists(dir / c.list / "frames") && !fs::is_empty(dir / c.list / "frames"));
    }
}

// A built-in program that does not build fails the capture, naming its file
// and its effect, and renders nothing.
TEST(RunPieceEndToEnd, ABuiltInProgramThatDoesNotBuildFailsTheCapture) {
    const auto dir = freshTestFolder("broken-program");
    const Outcome run =
        runPiece("test-piece", {"--capture", "--broken", "--frames", "2", "--png", (dir / "frames").string()}, dir);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(
        run.output.find("test-piece: error: the program gradient.frag (Gradient) does not build: gradient.frag:3:"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("[error]"), std::string::npos) << "said once, by the piece: " << run.output;
    EXPECT_FALSE(fs::exists(dir / "frames" / PngSequenceWriter::fileName(0)));
}

// A piece that ends itself (ofExit()) ends its capture there, as it ends its
// window: the frames so far kept and said, its exit() handler run; a video,
// whose sound was cut to the length asked, is not made then.
TEST(RunPieceEndToEnd, APieceThatEndsItselfEndsItsCapture) {
    const auto dir = freshTestFolder("piece-ends");
    const Outcome png = runPiece(
        "test-piece",
        {"--capture", "--exit-after", "3", "--frames", "10", "--size", "16x9", "--png", (dir / "frames").string()},
        dir);
    EXPECT_EQ(png.code, 0) << png.output;
    EXPECT_NE(png.output.find("test-piece: the piece ended itself (ofExit()) after 3 of 10 frames; kept 3 of 10 "
                              "frames in " +
                              (dir / "frames").string() + "/"),
              std::string::npos)
        << png.output;
    EXPECT_NE(png.output.find("test-piece: exit after 3 updates"), std::string::npos) << png.output;
    EXPECT_EQ(PngSequenceWriter::framesIn((dir / "frames").string()),
              (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png"}));

    const fs::path video = dir / "piece.mp4";
    const Outcome withVideo = runPiece(
        "test-piece", {"--capture", "--exit-after", "3", "--frames", "10", "--size", "16x8", "--video", video.string()},
        dir);
    EXPECT_EQ(withVideo.code, 1) << withVideo.output;
    EXPECT_NE(withVideo.output.find("after 3 of 10 frames; no video written to " + video.string()), std::string::npos)
        << withVideo.output;
    EXPECT_FALSE(fs::exists(video));
}

}  // namespace
