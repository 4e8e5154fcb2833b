/*
 * Pins down how a plan divides its frames, which changes make it a different plan, and which
 * numbers it refuses. Plans come from testPlan and are changed one field at a time, so that a
 * failed comparison or check points to that field. Some go through JSON text and back, the way a
 * manifest stores them. No program is started and no file is written; the error texts are compared
 * because users read them.
 */
#include "FarmTestSupport.h"
#include "SegmentPlan.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(SegmentPlan, SplitsTheRangeIntoConsecutiveSegments) {
    // k is the segment length in frames; each expected entry is a first frame and a number of
    // frames, not a last frame.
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
    // 9400 / 47 = 200 without a remainder. Fatal, so that an empty list does not reach back()
    // below.
    ASSERT_EQ(whole.size(), 200u);
    // Each segment starts right after the one before, which rules out gaps and overlaps; with the
    // end at 9399 the range is covered.
    for (std::size_t i = 1; i < whole.size(); ++i) EXPECT_EQ(whole[i].first, whole[i - 1].last() + 1);
    EXPECT_EQ(whole.back().last(), 9399);
}

TEST(SegmentPlan, SurvivesJsonAndComparesOnWhatDecidesThePixels) {
    SegmentPlan p = testPlan(30, 100, 40);
    // Differs from the segment length of 40 that testPlan sets, so a value lost on the way through
    // JSON cannot come back right by chance.
    p.keyframeInterval = 20;
    p.png = true;
    std::string error;
    // dump and parse go through real text, so number and string formats are tested too, not just
    // the object in memory.
    auto back = SegmentPlan::fromJson(nlohmann::json::parse(p.toJson().dump()), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->differenceFrom(p), "");
    EXPECT_EQ(back->keyframeInterval, 20);
    EXPECT_TRUE(back->video && back->png);
    p = testPlan(30, 100, 40);

    SegmentPlan other = p;
    // 100 frames in segments of 50 are 2 segments; the plan compared with has 3, the last of 20
    // frames.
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
    // The piece that renders, and its build.
    other = p;
    other.piece = "/bin/rings";
    other.pieceSha256 = "ab";
    back = SegmentPlan::fromJson(nlohmann::json::parse(other.toJson().dump()), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->differenceFrom(other), "");
    // The build's checksum differs as well, but another piece is what gets reported.
    EXPECT_EQ(other.differenceFrom(p), "made by another piece (--piece)");
    // The same piece with another checksum: now the build is the difference.
    back->pieceSha256 = "cd";
    EXPECT_EQ(back->differenceFrom(other), "made by another build of the piece (--piece)");
    // fogline-capture rebuilt is another plan too.
    other = p;
    // Without a piece the same field stands for the build of fogline-capture, hence the other
    // message.
    other.pieceSha256 = "ef";
    EXPECT_EQ(other.differenceFrom(p), "made by another build of fogline-capture");

    // The frames' size: --size, else the capture's own; a piece's own is
    // not known beforehand.
    EXPECT_EQ(p.frameSize(), (SegmentPlan::Size{testWidth, testHeight}));
    // Without --size the default of 1920 x 1080 applies; once a piece is set as well, the size is
    // empty, not a guess.
    other.captureOptions = {"--no-audio"};
    EXPECT_EQ(other.frameSize(), (SegmentPlan::Size{1920, 1080}));
    other.piece = "/bin/rings";
    EXPECT_FALSE(other.frameSize());

    nlohmann::json broken = p.toJson();
    // A missing field gets the same message as one out of range.
    broken.erase("fps");
    EXPECT_FALSE(SegmentPlan::fromJson(broken, &error));
    EXPECT_EQ(error, "the plan's fps must be a whole number from 1 to 1000");
    for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"segment_frames", 0}, {"keyframe_interval", 0}, {"video", false}}) {
        // Starts again from the good plan, so only one thing is wrong at a time.
        broken = p.toJson();
        broken[key] = value;
        // A plan with PNGs and no video is valid, so both must be off for this case to fail.
        if (key == "video") broken["png"] = false;  // nothing to render
        EXPECT_FALSE(SegmentPlan::fromJson(broken, &error)) << key;
    }
}

// Every number is bounded, from a manifest as from the command line: a
// plan that cannot be held (10^15 frames, more segments than one Slurm
// array holds) is one line naming the field, at once.
TEST(SegmentPlan, NumbersOutOfBoundsAreNamedWithTheirRange) {
    const nlohmann::json good = testPlan(0, 6, 2).toJson();
    struct Case {
        const char* key;
        nlohmann::json value;
        std::string message;
    };
    // Fractions, strings and booleans given as text are refused, not converted.
    // 18446744073709551615 is the largest unsigned 64-bit number; read as a signed one it would be
    // -1, so it tests the bound before any such conversion.
    const std::vector<Case> cases = {
        {"fps", 29.97, "the plan's fps must be a whole number from 1 to 1000"},
        {"fps", "60", "the plan's fps must be a whole number from 1 to 1000"},
        {"fps", 0, "the plan's fps must be a whole number from 1 to 1000"},
        {"frame_count", 1000000000000000LL, "the plan's frame_count must be a whole number from 1 to 864000000"},
        {"frame_count", 18446744073709551615ULL, "the plan's frame_count must be a whole number from 1 to 864000000"},
        {"first_frame", -1, "the plan's first_frame must be a whole number from 0 to 864000000"},
        {"segment_frames", 0, "the plan's segment_frames must be a whole number from 1 to 1000000"},
        {"keyframe_interval", 1.5, "the plan's keyframe_interval must be a whole number from 1 to 100000"},
        {"video", "yes", "the plan's video must be true or false"},
        {"capture_options", {1, 2}, "the plan's capture_options must be a list of strings"},
    };
    for (const auto& c : cases) {
        nlohmann::json broken = good;
        broken[c.key] = c.value;
        std::string error;
        EXPECT_FALSE(SegmentPlan::fromJson(broken, &error)) << c.key;
        EXPECT_EQ(error, c.message);
    }
    // As many segments as one array holds, and one more.
    SegmentPlan plan = testPlan(0, 1001, 1);
    std::string error;
    EXPECT_TRUE(plan.check(&error)) << error;
    plan.frameCount = 1002;
    EXPECT_FALSE(plan.check(&error));
    EXPECT_EQ(error, "1002 frames in segments of 1 are 1002 segments; the number of segments must be from 1 to 1001 "
                     "(what Slurm holds in one array): give a larger --segment-frames");
    // The largest frame_count allowed by itself; it is the resulting number of segments that
    // breaks the limit. The last check shows that reading from JSON applies this rule too, not
    // just the ranges of single fields.
    plan.frameCount = 864000000;
    EXPECT_FALSE(plan.check(&error));
    EXPECT_FALSE(SegmentPlan::fromJson(plan.toJson(), &error));
}

} // namespace
