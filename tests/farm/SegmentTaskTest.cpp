#include "SegmentTask.h"

#include <gtest/gtest.h>

namespace {

TEST(SegmentTask, FramesDoneReadFromTheCapturesBar) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"[#####.........................] 3/10 frames  0.05 fps  0:02:20 left", 3},
        {"[..............................] 0/120 frames", 0},
        {"[##############################] 120/120 frames  1.20 fps", 120},
        {"fogline-capture: wrote 2 of 2 frames (from 0.500 s at 60 fps) to /w/run2/s.mp4 (2.00 frames/s)", std::nullopt},
        {"/120 frames", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [bar, done] : cases) EXPECT_EQ(SegmentTask::framesDone(bar), done) << bar;
}

TEST(SegmentTask, CaptureArgumentsNameTheFrameRangeAndTheOutputs) {
    SegmentPlan plan;
    plan.fps = 24;
    plan.keyframeInterval = 47;
    plan.captureOptions = {"--no-audio"};
    EXPECT_EQ(SegmentTask::captureArguments(plan, {360, 47}, "/w/seg.mp4", "/w/seg"),
              (std::vector<std::string>{"--first-frame", "360", "--frames", "47", "--fps", "24", "--video", "/w/seg.mp4",
                                        "--keyframe-interval", "47", "--no-audio"}));
    plan.png = true;
    plan.video = false;
    plan.captureOptions.clear();
    EXPECT_EQ(SegmentTask::captureArguments(plan, {360, 47}, "/w/seg.mp4", "/w/seg"),
              (std::vector<std::string>{"--first-frame", "360", "--frames", "47", "--fps", "24", "--png", "/w/seg"}));
}

} // namespace
