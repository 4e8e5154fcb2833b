// The farm's join onto a FAT or exFAT stick (FUSE over an image the test
// makes), as its --video and --png target: no rename that refuses to
// replace and no hard links there, so the video is published over a
// placeholder and the frames are checked copies; joined again, it replaces
// only what it made.

#include "FarmTestSupport.h"
#include "LoopMount.h"
#include "MediaCheck.h"
#include "PngFrameNames.h"
#include "Programs.h"
#include "VideoCheck.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Kind = LoopMount::Kind;

class FarmFileSystemsEndToEnd : public testing::TestWithParam<Kind> {};

TEST_P(FarmFileSystemsEndToEnd, TheJoinPublishesOntoTheMountAndAgain) {
    const fs::path dir = freshFarmFolder("join-" + LoopMount::name(GetParam()));
    LoopMount mount(dir / "stick", {GetParam(), 32, false});
    if (!mount.mounted()) GTEST_SKIP() << "no " << LoopMount::name(GetParam()) << ": " << mount.whyNot();
    const WorkFolder folder(dir / "w");
    // A dozen frames: fusefat's renames fail in a folder of about 20 names.
    SegmentPlan plan = testPlan(120, 12, 4);
    plan.png = true;
    const fs::path video = mount.root() / "piece.mp4";
    const fs::path frames = mount.root() / "frames";
    ASSERT_TRUE(makeDoneSegments(folder, plan, video.string()));
    ASSERT_TRUE(folder.update([&](Manifest& m) { m.pngOutput = frames.string(); }, nullptr));

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first join" : "joined again");
        ProgramResult join =
            runProgram({farmProgram(), "join", "--workdir", folder.path().string()}, std::chrono::minutes(5));
        ASSERT_TRUE(join.ok()) << join.output;
        EXPECT_NE(join.output.find("12 PNGs in " + frames.string() + " (copies)"), std::string::npos) << join.output;
        std::string error;
        EXPECT_TRUE(VideoCheck::verify(video.string(), {12, true}, &error)) << error;
        ASSERT_EQ(PngFrameNames::framesIn(frames.string()).size(), 12u);
        for (std::int64_t k = 120; k < 132; ++k) {
            const std::string name = PngFrameNames::fileName(k);
            EXPECT_EQ(MediaCheck::sha256(frames / name, nullptr),
                      MediaCheck::sha256(folder.pngFolder(static_cast<std::size_t>((k - 120) / 4)) / name, nullptr))
                << name;
        }
        EXPECT_TRUE(unfinishedFiles(mount.root()).empty()) << unfinishedFiles(mount.root()).front();
        // The join ran again publishes over what it published: its own.
    }
}

INSTANTIATE_TEST_SUITE_P(Mounts, FarmFileSystemsEndToEnd, testing::Values(Kind::Fat, Kind::ExFat),
                         [](const testing::TestParamInfo<Kind>& info) { return LoopMount::name(info.param); });

}  // namespace
