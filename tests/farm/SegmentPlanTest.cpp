#include "FarmTestSupport.h"
#include "SegmentPlan.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(SegmentPlan, SplitsTheRangeIntoConsecutiveSegments) {
    struct Case {
        std::int64_t first, count, k;
        std::vector<Segment> expected;
    };
    const std::vector<Case> cases = {
        {0, 6, 3, {{0, 3}, {3, 3}}},
        {30, 3, 2, {{30, 2}, {32, 1}}},
        {10, 1, 120, {{10, 1}}},  // N = 1
        {5, 4, 100, {{5, 4}}},    // K larger than N
        {0, 5, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testPlan(c.first, c.count, c.k).segments(), c.expected) << c.first << " " << c.count << " " << c.k;
    }
    // The whole piece: every frame exactly once.
    auto whole = testPlan(0, 9400, 47).segments();
    ASSERT_EQ(whole.size(), 200u);
    for (std::size_t i = 1; i < whole.size(); ++i) EXPECT_EQ(whole[i].first, whole[i - 1].last() + 1);
    EXPECT_EQ(whole.back().last(), 9399);
}

TEST(SegmentPlan, SurvivesJsonAndComparesOnWhatDecidesThePixels) {
    SegmentPlan p = testPlan(30, 100, 40);
    p.keyframeInterval = 20;
    p.png = true;
    std::string error;
    auto back = SegmentPlan::fromJson(nlohmann::json::parse(p.toJson().dump()), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->differenceFrom(p), "");
    EXPECT_EQ(back->keyframeInterval, 20);
    EXPECT_TRUE(back->video && back->png);
    p = testPlan(30, 100, 40);

    SegmentPlan other = p;
    other.segmentFrames = 50;
    EXPECT_NE(other.differenceFrom(p).find("in 2 segments of 50, video instead of"), std::string::npos)
        << other.differenceFrom(p);
    // Segment files made with other key frames do not join into this video.
    other = p;
    other.keyframeInterval = 20;
    EXPECT_EQ(other.differenceFrom(p), "a key frame every 20 frames instead of every 40");
    other = p;
    other.png = true;
    EXPECT_NE(other.differenceFrom(p).find(", video and PNGs instead of"), std::string::npos) << other.differenceFrom(p);
    other = p;
    other.version = "1.1.0";
    EXPECT_NE(other.differenceFrom(p).find("version 1.1.0"), std::string::npos);
    other = p;
    other.captureOptions.clear();
    EXPECT_NE(other.differenceFrom(p), "");

    nlohmann::json broken = p.toJson();
    broken.erase("fps");
    EXPECT_FALSE(SegmentPlan::fromJson(broken, &error));
    EXPECT_NE(error.find("incomplete"), std::string::npos);
    for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"segment_frames", 0}, {"keyframe_interval", 0}, {"video", false}}) {
        broken = p.toJson();
        broken[key] = value;
        if (key == "video") broken["png"] = false;  // nothing to render
        EXPECT_FALSE(SegmentPlan::fromJson(broken, &error)) << key;
    }
}

} // namespace
