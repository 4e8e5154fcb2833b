#include "CaptureOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    bool ok;
    CaptureOptions options;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
    Parsed p;
    p.ok = CaptureOptions::parse(args, p.options, &p.error);
    return p;
}

TEST(CaptureOptions, AcceptedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        double start;
        long long frames;
        int fps;
        std::string png, video;
        bool quiet;
    };
    const Case cases[] = {
        {{"--frames", "3", "--png", "out"}, 0.0, 3, 60, "out", "", false},
        {{"--frames=3", "--video=a.mp4"}, 0.0, 3, 60, "", "a.mp4", false},
        {{"--start", "1.5", "--duration", "2", "--video", "v.mkv", "--png", "d"}, 1.5, 120, 60, "d", "v.mkv", false},
        {{"--duration", "2", "--fps", "25", "--png", "d"}, 0.0, 50, 25, "d", "", false},  // fps read after duration
        {{"--duration", ".5", "--fps", "30", "--png", "d", "--quiet"}, 0.0, 15, 30, "d", "", true},
        {{"--duration", "0.01", "--png", "d"}, 0.0, 1, 60, "d", "", false},                // 0.6 frames rounds to 1
        {{"--start", "0", "--frames", "1", "--png", "-odd name"}, 0.0, 1, 60, "-odd name", "", false},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        ASSERT_TRUE(p.ok) << line << "-> " << p.error;
        EXPECT_DOUBLE_EQ(p.options.start, c.start) << line;
        EXPECT_EQ(p.options.frames, c.frames) << line;
        EXPECT_EQ(p.options.fps, c.fps) << line;
        EXPECT_EQ(p.options.pngDir, c.png) << line;
        EXPECT_EQ(p.options.videoFile, c.video) << line;
        EXPECT_EQ(p.options.quiet, c.quiet) << line;
        EXPECT_FALSE(p.options.help) << line;
    }
}

TEST(CaptureOptions, SkipUnusedPassesIsAnOffByDefaultFlag) {
    EXPECT_FALSE(parse({"--frames", "1", "--png", "d"}).options.skipUnusedPasses);
    auto on = parse({"--frames", "1", "--skip-unused-passes", "--png", "d"});
    ASSERT_TRUE(on.ok) << on.error;
    EXPECT_TRUE(on.options.skipUnusedPasses);
    EXPECT_FALSE(on.options.quiet);
    auto valued = parse({"--frames", "1", "--png", "d", "--skip-unused-passes=yes"});
    EXPECT_FALSE(valued.ok);
    EXPECT_NE(valued.error.find("takes no value"), std::string::npos) << valued.error;
}

TEST(CaptureOptions, RejectedCommandLinesNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    };
    const Case cases[] = {
        {{"--frames", "3", "--png", "d", "--speed", "2"}, "unknown option '--speed'"},
        {{"--frames", "3", "--png", "d", "extra"}, "unexpected argument 'extra'"},
        {{"--frames", "3", "--png", "d", "-q"}, "unexpected argument '-q'"},
        {{"--frames", "-3", "--png", "d"}, "--frames"},
        {{"--frames", "three", "--png", "d"}, "'three'"},
        {{"--frames", "2.5", "--png", "d"}, "whole number"},
        {{"--frames", "0", "--png", "d"}, "nothing to capture"},
        {{"--duration", "0", "--png", "d"}, "zero frames"},
        {{"--duration", "0.001", "--png", "d"}, "zero frames"},
        {{"--duration", "-1", "--png", "d"}, "'-1'"},
        {{"--start", "-0.5", "--frames", "1", "--png", "d"}, "--start"},
        {{"--start", "nan", "--frames", "1", "--png", "d"}, "'nan'"},
        {{"--start", "inf", "--frames", "1", "--png", "d"}, "'inf'"},
        {{"--start", "1e3", "--frames", "1", "--png", "d"}, "'1e3'"},
        {{"--start", "", "--frames", "1", "--png", "d"}, "--start"},
        {{"--start", "999999999", "--frames", "1", "--png", "d"}, "too large"},
        {{"--fps", "0", "--frames", "1", "--png", "d"}, "--fps"},
        {{"--fps", "24.5", "--frames", "1", "--png", "d"}, "--fps"},
        {{"--fps", "1001", "--frames", "1", "--png", "d"}, "--fps"},
        {{"--frames", "1"}, "--png DIR, --video FILE"},
        {{"--png", "d"}, "--frames N or --duration"},
        {{"--frames", "1", "--duration", "1", "--png", "d"}, "not both"},
        {{"--frames", "1", "--frames", "2", "--png", "d"}, "more than once"},
        {{"--frames", "1", "--png"}, "--png needs a value"},
        {{"--frames", "1", "--png="}, "non-empty"},
        {{"--frames", "1", "--png", "d", "--quiet=yes"}, "takes no value"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_FALSE(p.ok) << line;
        EXPECT_NE(p.error.find(c.mentions), std::string::npos) << line << "-> " << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line: " << p.error;
    }
}

TEST(CaptureOptions, HelpWinsAndDocumentsTheTimingRule) {
    auto p = parse({"--frames", "bad", "--help"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.help);
    const std::string help = CaptureOptions::helpText();
    EXPECT_NE(help.find("time = (u - 1) / fps"), std::string::npos);
    EXPECT_NE(help.find("u = round(S * fps) + k + 1"), std::string::npos);
    EXPECT_NE(help.find("five updates"), std::string::npos);
}

TEST(CaptureOptions, UpdatesAndTimesFollowTheStart) {
    struct Case {
        double start;
        int fps;
        long long frames;
        long long firstUpdate, firstOutput, last;
    };
    const Case cases[] = {
        {0.0, 60, 3, 1, 1, 3},         // nothing lies before frame 0
        {2.0 / 60, 60, 1, 1, 3, 3},     // fewer than five updates before it
        {0.1, 60, 2, 2, 7, 8},          // five lead-in updates, update 1 skipped
        {10.0, 60, 1, 596, 601, 601},
        {0.02, 25, 1, 1, 2, 2},         // 0.5 frames rounds up
        {0.018, 25, 1, 1, 1, 1},        // 0.45 frames rounds down
    };
    for (const auto& c : cases) {
        CaptureOptions o;
        o.start = c.start;
        o.fps = c.fps;
        o.frames = c.frames;
        EXPECT_EQ(o.firstUpdate(), c.firstUpdate) << c.start;
        EXPECT_EQ(o.firstOutputUpdate(), c.firstOutput) << c.start;
        EXPECT_EQ(o.lastUpdate(), c.last) << c.start;
        EXPECT_DOUBLE_EQ(o.audioStartSeconds(), static_cast<double>(c.firstOutput - 1) / c.fps);
    }
    CaptureOptions o;
    o.fps = 60;
    EXPECT_EQ(o.updateTimeNanos(1), 0u);
    EXPECT_EQ(o.updateTimeNanos(2), 16666667u);
    EXPECT_EQ(o.updateTimeNanos(61), 1000000000u);
    // Large update numbers stay exact: ten days in.
    EXPECT_EQ(o.updateTimeNanos(60LL * 864000 + 1), 864000000000000ull);
}

} // namespace
