/*
 * Pins the exact argument list that a plan and a frame range turn into, for a video and for PNG
 * frames.
 */
#include "SegmentTask.h"

#include <gtest/gtest.h>

namespace {

TEST(SegmentTask, CaptureArgumentsNameTheFrameRangeAndTheOutputs) {
    SegmentPlan plan;
    plan.fps = 24;
    plan.keyframeInterval = 47;
    plan.captureOptions = {"--no-audio"};
    EXPECT_EQ(SegmentTask::captureArguments(plan, {360, 47}, "/w/seg.mp4", "/w/seg"),
              (std::vector<std::string>{"--first-frame", "360", "--frames", "47", "--fps", "24", "--video", "/w/seg.mp4",
                                        "--keyframe-interval", "47", "--no-audio"}));
    plan.png = true;
    // The interval is still 47 in the plan, but it leaves the list together with the video.
    plan.video = false;
    plan.captureOptions.clear();
    EXPECT_EQ(SegmentTask::captureArguments(plan, {360, 47}, "/w/seg.mp4", "/w/seg"),
              (std::vector<std::string>{"--first-frame", "360", "--frames", "47", "--fps", "24", "--png", "/w/seg"}));
}

} // namespace
