// A piece that remembers from its start (feedback from frame to frame and a
// count on the CPU side): its capture from any frame is the straight run's,
// and the same piece declaring too short a memory is refused at the first
// frame that depends on an update its capture did not run.

#include "CaptureProcess.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

CaptureResult runPiece(const std::string& piece, const std::vector<std::string>& args) {
    std::vector<std::string> argv{FOGLINE_BINARY_DIR "/" + piece, "--capture", "--size", "32x18", "--fps", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    CaptureProcess program(argv, {{"ALSOFT_DRIVERS", "null"}}, freshTestFolder(piece + "-log") / "output.txt");
    CaptureResult r;
    if (auto code = program.waitWhileRunning()) r.code = *code;
    r.output = program.output();
    return r;
}

std::string frame(std::int64_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(n));
    return name;
}

TEST(TidePieceEndToEnd, ACaptureFromAnyFrameIsTheStraightRunsFrames) {
    const fs::path dir = freshTestFolder("tide-exact");
    // Frames 50 to 52 (from 2.5 s), past a change of the CPU-side count at
    // update 40, against the first 53 frames of a capture from the start.
    const CaptureResult straight =
        runPiece("fogline-example-tide", {"--frames", "53", "--png", (dir / "all").string()});
    ASSERT_EQ(straight.code, 0) << straight.output;
    const CaptureResult late =
        runPiece("fogline-example-tide", {"--start", "2.5", "--frames", "3", "--png", (dir / "late").string()});
    ASSERT_EQ(late.code, 0) << late.output;
    EXPECT_NE(late.output.find("the piece remembers from its start: running the 50 updates before frame 50 first"),
              std::string::npos)
        << late.output;
    for (std::int64_t n = 50; n <= 52; ++n) {
        const std::string a = readTextFile(dir / "all" / frame(n));
        ASSERT_FALSE(a.empty()) << frame(n);
        EXPECT_TRUE(a == readTextFile(dir / "late" / frame(n))) << frame(n) << " differs";
    }
}

TEST(TidePieceEndToEnd, TheFarmsSegmentsJoinIntoTheStraightRun) {
    const fs::path dir = freshTestFolder("tide-farm");
    const CaptureResult straight =
        runPiece("fogline-example-tide", {"--frames", "46", "--png", (dir / "all").string()});
    ASSERT_EQ(straight.code, 0) << straight.output;
    // Frames 40 to 45 in three segments, each of which runs from update 1.
    CaptureProcess farm(
        {FOGLINE_BINARY_DIR "/fogline-farm", "render", "--piece", FOGLINE_BINARY_DIR "/fogline-example-tide", "--png",
         (dir / "farm").string(), "--first-frame", "40", "--frames", "6", "--segment-frames", "2", "--fps", "20",
         "--size", "32x18", "--workdir", (dir / "work").string(), "--quiet"},
        {{"ALSOFT_DRIVERS", "null"}}, dir / "farm.log");
    const auto code = farm.waitWhileRunning();
    ASSERT_EQ(code, 0) << farm.output();
    for (std::int64_t n = 40; n <= 45; ++n) {
        const std::string a = readTextFile(dir / "all" / frame(n));
        ASSERT_FALSE(a.empty()) << frame(n);
        EXPECT_TRUE(a == readTextFile(dir / "farm" / frame(n))) << frame(n) << " differs";
    }
}

TEST(TidePieceEndToEnd, TooShortAMemoryIsRefusedAtTheFirstFrameItCannotProve) {
    const fs::path dir = freshTestFolder("tide-short");
    // From the start every update is run: nothing to refuse.
    const CaptureResult fromStart =
        runPiece("fogline-test-tide-short", {"--frames", "2", "--png", (dir / "start").string()});
    EXPECT_EQ(fromStart.code, 0) << fromStart.output;

    const fs::path video = dir / "late.mp4";
    const CaptureResult late =
        runPiece("fogline-test-tide-short",
                 {"--start", "2", "--frames", "3", "--png", (dir / "late").string(), "--video", video.string()});
    EXPECT_EQ(late.code, 1) << late.output;
    // The first update run is 36 (five before frame 40's update, 41); what
    // the feedback buffer held then stands for update 35's.
    EXPECT_NE(late.output.find("frame 40 depends on update 35, 1 before the first this capture ran; the piece "
                               "declares 5: declare more, or render from the start"),
              std::string::npos)
        << late.output;
    // Nothing is left as if finished, and no temporary file.
    EXPECT_FALSE(fs::exists(dir / "late")) << "the PNG folder it made";
    EXPECT_FALSE(fs::exists(video));
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir)) left += entry.path().filename() != "start";
    EXPECT_EQ(left, 0u);
}

}  // namespace
