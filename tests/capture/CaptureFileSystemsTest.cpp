// The capture on the file systems of USB sticks and SD cards, FAT and exFAT
// (mounted through FUSE from an image the test makes): neither has a rename
// that refuses to replace, nor hard links, yet videos and PNGs are published
// there, replaced only when asked, and never one capture's over another's;
// a read-only or full one fails the capture cleanly.

#include "CaptureProcess.h"
#include "LoopMount.h"
#include "PngSequenceWriter.h"
#include "VideoCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using Kind = LoopMount::Kind;

// fusefat (0.1a) has two faults of its own, which the kernel's FAT driver
// has not: a write that grows a file after one into its first cluster (2
// KB) fails, as ffmpeg does with a small MP4's header, so these videos are
// kept past a cluster; and renames into a folder fail once about 20 names
// are in it, so no folder here holds more than a dozen frames.
const std::vector<std::string> tiny = {"--size", "64x36"};

std::vector<std::string> unfinished(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().find(".partial-") != std::string::npos) found.push_back(e.path());
    }
    return found;
}

CaptureResult capture(std::vector<std::string> args) {
    args.insert(args.begin(), tiny.begin(), tiny.end());
    return runCapture(args);
}

class CaptureFileSystemsEndToEnd : public testing::TestWithParam<Kind> {
protected:
    std::unique_ptr<LoopMount> mount(bool readOnly = false, std::size_t megabytes = 32) {
        // A folder of the test's own: ctest runs the cases of one file
        // system side by side.
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        test = test.substr(0, test.find('/'));  // "Case/0"
        const std::string name = LoopMount::name(GetParam()) + (readOnly ? "-ro-" : "-") + test;
        auto m = std::make_unique<LoopMount>(freshTestFolder("fs-" + name),
                                             LoopMount::Options{GetParam(), megabytes, readOnly});
        return m;
    }
};

#define MOUNT_OR_SKIP(var, ...)    \
    auto var = mount(__VA_ARGS__); \
    if (!var->mounted()) GTEST_SKIP() << "no " << LoopMount::name(GetParam()) << ": " << var->whyNot()

TEST_P(CaptureFileSystemsEndToEnd, VideoAndPngsArePublishedAndReplacedOnlyWhenAsked) {
    MOUNT_OR_SKIP(m);
    const fs::path video = m->root() / "piece.mp4";
    const fs::path frames = m->root() / "frames";
    const std::vector<std::string> outputs = {"--video", video.string(), "--png", frames.string()};
    auto args = [&](std::vector<std::string> more) {
        more.insert(more.end(), outputs.begin(), outputs.end());
        return more;
    };
    auto run = capture(args({"--frames", "12"}));
    ASSERT_EQ(run.code, 0) << run.output;
    std::string error;
    EXPECT_TRUE(VideoCheck::verify(video.string(), {12, true}, &error)) << error;
    EXPECT_EQ(PngSequenceWriter::framesIn(frames.string()).size(), 12u);

    run = capture(args({"--frames", "10"}));
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("piece.mp4 exists (give --overwrite"), std::string::npos) << run.output;
    EXPECT_TRUE(VideoCheck::verify(video.string(), {12, true}, &error)) << error;

    run = capture(args({"--frames", "10", "--first-frame", "60", "--overwrite"}));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(VideoCheck::verify(video.string(), {10, true}, &error)) << error;
    const auto names = PngSequenceWriter::framesIn(frames.string());
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "frame_000060.png");
    EXPECT_TRUE(unfinished(m->root()).empty()) << unfinished(m->root()).front();
}

// Both start before either publishes; the second to finish finds the name
// taken and leaves the first's video as it is.
TEST_P(CaptureFileSystemsEndToEnd, TwoCapturesAtOnceNeverReplaceOneAnother) {
    MOUNT_OR_SKIP(m);
    const fs::path video = m->root() / "piece.mp4";
    std::vector<std::unique_ptr<CaptureProcess>> runs;
    for (const char* frames : {"30", "31"}) {
        std::vector<std::string> argv = {CaptureProcess::executable().string(), "--frames", frames, "--video",
                                         video.string()};
        argv.insert(argv.end(), tiny.begin(), tiny.end());
        runs.push_back(std::make_unique<CaptureProcess>(argv, CaptureProcess::Environment{},
                                                        m->root().parent_path() / ("run-" + std::string(frames))));
    }
    int succeeded = 0;
    std::int64_t published = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto code = runs[i]->waitWhileRunning();
        ASSERT_TRUE(code.has_value());
        const std::string output = runs[i]->output();
        if (*code == 0) {
            ++succeeded;
            published = 30 + static_cast<std::int64_t>(i);
        } else {
            EXPECT_EQ(*code, 1) << output;
            EXPECT_TRUE(output.find("piece.mp4 was created meanwhile") != std::string::npos ||
                        output.find("piece.mp4 exists") != std::string::npos)
                << output;
        }
    }
    ASSERT_EQ(succeeded, 1);
    std::string error;
    EXPECT_TRUE(VideoCheck::verify(video.string(), {published, true}, &error)) << error;
    EXPECT_TRUE(unfinished(m->root()).empty()) << unfinished(m->root()).front();
}

TEST_P(CaptureFileSystemsEndToEnd, AReadOnlyMountIsRefusedBeforeRendering) {
    MOUNT_OR_SKIP(m, true);
    auto run = capture({"--frames", "1", "--video", (m->root() / "v.mp4").string()});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("cannot write into the video folder " + m->root().string() + ": Read-only file system"),
              std::string::npos)
        << run.output;
    run = capture({"--frames", "1", "--png", (m->root() / "frames").string()});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("Read-only file system"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(m->root()));
}

// Frames until the disk is full, then a clean failure: what is on disk is
// what it says, and no temporary file stays.
TEST_P(CaptureFileSystemsEndToEnd, AFullMountFailsTheCaptureCleanly) {
    MOUNT_OR_SKIP(m, false, 8);
    ASSERT_TRUE(m->fill(16 * 1024));
    const fs::path frames = m->root() / "frames";
    auto run = runCapture({"--size", "64x36", "--frames", "400", "--png", frames.string()});
    EXPECT_EQ(run.code, 1) << run.output;
    // fusefat says EPERM when it is full.
    if (GetParam() == Kind::ExFat) {
        EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
    }
    EXPECT_LT(PngSequenceWriter::framesIn(frames.string()).size(), 20u) << "the disk full, not fusefat's renames";
    const std::string kept = "kept " + std::to_string(PngSequenceWriter::framesIn(frames.string()).size()) + " of 400";
    EXPECT_NE(run.output.find(kept), std::string::npos) << run.output;
    EXPECT_TRUE(unfinished(m->root()).empty()) << unfinished(m->root()).front();

    run = runCapture({"--size", "64x36", "--frames", "400", "--video", (m->root() / "v.mp4").string()});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_FALSE(fs::exists(m->root() / "v.mp4"));
    EXPECT_TRUE(unfinished(m->root()).empty()) << unfinished(m->root()).front();
}

INSTANTIATE_TEST_SUITE_P(Mounts, CaptureFileSystemsEndToEnd, testing::Values(Kind::Fat, Kind::ExFat),
                         [](const testing::TestParamInfo<Kind>& info) { return LoopMount::name(info.param); });

}  // namespace
