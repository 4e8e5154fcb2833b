/*
 * Checks how command lines turn into capture options, and how those options turn into numbered
 * updates, without running a capture. Most tests send an argument list through the local parse()
 * helper, which returns the verdict, the options and the error text together, and compare them
 * with tables of accepted and refused lines. The last test also fills option fields directly and
 * asks timeline() for update numbers, update times and the audio start. The tests share no state,
 * so their order does not matter.
 */
#include "CaptureOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One parse's outcome. The error text is what the refusal tests read; the tests of accepted lines
// print it as the failure message.
struct Parsed {
    bool ok;
    CaptureOptions options;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
    // A fresh object for each call, so nothing set by an earlier command line can leak into the
    // next case.
    Parsed p;
    p.ok = CaptureOptions::parse(args, p.options, &p.error);
    return p;
}

// Each row gives the arguments and then every value expected from them, including those the
// arguments leave alone: without --fps a row expects 60, without --start it expects 0. A changed
// default therefore fails here too.
TEST(CaptureOptions, AcceptedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        double start;
        // Not an option's own value but what timeline() derives: 1.5 s at 60 fps is frame 90. With
        // --first-frame 47 it is 47 while start stays 0.
        long long startFrame;
        long long frames;
        int fps;
        std::string png, video;
        bool quiet, noAudio, allPasses, overwrite;
    };
    // Four hundred zeros before the 1 make a value near 1e-401, below the smallest positive double
    // (about 4.9e-324). The nearest double is zero, so the row that uses it expects a start of 0.0
    // and not an out-of-range error.
    const std::string tinyStart = "0." + std::string(400, '0') + "1";
    // Frame counts given as a duration are expected after conversion: 2 s at 60 fps is 120 frames,
    // at 25 fps it is 50, and .5 s at 30 fps is 15. Both spellings, "--name value" and
    // "--name=value", must work, and a value may itself begin with a dash, as "-odd name" does.
    const Case cases[] = {
        {{"--frames", "3", "--png", "out"}, 0.0, 0, 3, 60, "out", "", false, false, false, false},
        {{"--frames=3", "--video=a.mp4"}, 0.0, 0, 3, 60, "", "a.mp4", false, false, false, false},
        {{"--start", "1.5", "--duration", "2", "--video", "v.mkv", "--png", "d"},
         1.5,
         90,
         120,
         60,
         "d",
         "v.mkv",
         false,
         false,
         false,
         false},
        // --fps read after --duration still counts
        {{"--duration", "2", "--fps", "25", "--png", "d"}, 0.0, 0, 50, 25, "d", "", false, false, false, false},
        {{"--duration", ".5", "--fps", "30", "--png", "d", "--quiet"},
         0.0,
         0,
         15,
         30,
         "d",
         "",
         true,
         false,
         false,
         false},
        // 0.6 frames rounds to 1
        {{"--duration", "0.01", "--png", "d"}, 0.0, 0, 1, 60, "d", "", false, false, false, false},
        {{"--start", "0", "--frames", "1", "--png", "-odd name"},
         0.0,
         0,
         1,
         60,
         "-odd name",
         "",
         false,
         false,
         false,
         false},
        {{"--first-frame", "47", "--frames", "2", "--fps", "30", "--video", "v.mp4", "--no-audio"},
         0.0,
         47,
         2,
         30,
         "",
         "v.mp4",
         false,
         true,
         false,
         false},
        {{"--first-frame=0", "--frames", "1", "--png", "d", "--overwrite"},
         0.0,
         0,
         1,
         60,
         "d",
         "",
         false,
         false,
         false,
         true},
        // Hundreds of zeros after the point are still a number: zero.
        {{"--start", tinyStart, "--frames", "1", "--png", "d"}, 0.0, 0, 1, 60, "d", "", false, false, false, false},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        // The arguments joined into one string, so that a failure names the row it came from; the
        // table has no other labels.
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        ASSERT_TRUE(p.ok) << line << "-> " << p.error;
        EXPECT_DOUBLE_EQ(p.options.start, c.start) << line;
        EXPECT_EQ(p.options.timeline().startFrame(), c.startFrame) << line;
        EXPECT_EQ(p.options.frames, c.frames) << line;
        EXPECT_EQ(p.options.fps, c.fps) << line;
        EXPECT_EQ(p.options.pngDir, c.png) << line;
        EXPECT_EQ(p.options.videoFile, c.video) << line;
        EXPECT_EQ(p.options.quiet, c.quiet) << line;
        EXPECT_EQ(p.options.noAudio, c.noAudio) << line;
        EXPECT_EQ(p.options.allPasses, c.allPasses) << line;
        EXPECT_EQ(p.options.overwrite, c.overwrite) << line;
        EXPECT_FALSE(p.options.help) << line;
        EXPECT_FALSE(p.options.version) << line;
    }
    // The keyframe interval is 60 when not given, and both ends of its range, 1 and 100000, are
    // accepted. The refusal table holds the values just outside, 0 and 100001.
    EXPECT_EQ(parse({"--frames", "1", "--video", "v.mp4"}).options.keyframeInterval, 60);
    EXPECT_EQ(parse({"--frames", "1", "--video", "v.mp4", "--keyframe-interval=1"}).options.keyframeInterval, 1);
    EXPECT_EQ(parse({"--frames", "1", "--video", "v.mp4", "--keyframe-interval", "100000"}).options.keyframeInterval,
              100000);
}

TEST(CaptureOptions, SizeSetsTheRenderSize) {
    // Without --size the frame is 1920 by 1080. A side of 4096 is accepted here and 4097 is
    // refused in the next test, which pins the upper limit. The row with a video uses even sides,
    // because an odd one is refused as soon as --video is given.
    const struct {
        std::vector<std::string> args;
        int width, height;
    } cases[] = {
        {{"--frames", "1", "--png", "d"}, 1920, 1080},
        {{"--frames", "1", "--png", "d", "--size", "320x180"}, 320, 180},
        // Odd sizes are fine for PNGs; leading zeros are digits like any.
        {{"--frames", "1", "--png", "d", "--size=7x05"}, 7, 5},
        {{"--frames", "1", "--video", "v.mp4", "--size", "4096x2"}, 4096, 2},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.width, c.width);
        EXPECT_EQ(p.options.height, c.height);
    }
}

TEST(CaptureOptions, RejectedCommandLinesNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        // A fragment the error must contain, not the whole message, so wording around it may
        // change. It is usually the option's name, the quoted bad value or the allowed range.
        std::string mentions;
    };
    // Many rows sit just past a limit. A duration of 0.001 s at 60 fps is 0.06 frames, which
    // rounds to none; 864000000000001 ns is one nanosecond over ten days. The zero-padded start is
    // 1000000 once its leading zeros are dropped, so it is refused for its value and not for its
    // length. The 400-digit rows fit no built-in integer type and must still end in an ordinary
    // message.
    const Case cases[] = {
        {{"--frames", "3", "--png", "d", "--speed", "2"}, "unknown option '--speed'"},
        {{"--frames", "3", "--png", "d", "extra"}, "unexpected argument 'extra'"},
        {{"--frames", "3", "--png", "d", "-q"}, "unknown option '-q'"},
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
        {{"--start", "999999999", "--frames", "1", "--png", "d"}, "from 0 to 864000, not '999999999'"},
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
        {{"--start", "1", "--first-frame", "60", "--frames", "1", "--png", "d"}, "not both"},
        {{"--first-frame", "-1", "--frames", "1", "--png", "d"}, "--first-frame takes a whole number"},
        {{"--first-frame", "1.5", "--frames", "1", "--png", "d"}, "'1.5'"},
        {{"--first-frame", "864000001", "--frames", "1", "--png", "d"}, "from 0 to 864000000"},
        // Digits that no double or integer holds: one line, never an exception.
        {{"--start", std::string(400, '9'), "--frames", "1", "--png", "d"}, "--start takes a number of seconds"},
        {{"--duration", std::string(400, '9') + ".5", "--png", "d"}, "not '9999"},
        {{"--start", "0000000000000000000001000000", "--frames", "1", "--png", "d"}, "to 864000, not"},
        {{"--frames", std::string(400, '9'), "--png", "d"}, "--frames takes a whole number from 1 to"},
        {{"--first-frame", std::string(400, '9'), "--frames", "1", "--png", "d"}, "...'"},
        {{"--update-times", "1,,2", "--png", "d"}, "--update-times '' is not whole nanoseconds"},
        {{"--update-times", "1,-2", "--png", "d"}, "'-2'"},
        {{"--update-times", "1.5", "--png", "d"}, "'1.5'"},
        {{"--update-times", "1,", "--png", "d"}, "''"},
        {{"--update-times", std::string(400, '9'), "--png", "d"}, "up to ten days"},
        {{"--update-times", "864000000000001", "--png", "d"}, "up to ten days"},
        {{"--update-times", "5", "--start", "1", "--png", "d"}, "leave out --start"},
        {{"--update-times", "5", "--frames", "1", "--png", "d"}, "leave out --start"},
        {{"--update-times", "5"}, "--png DIR, --video FILE"},
        {{"--update-times", "5,6", "--update-mouse", "1:2", "--png", "d"}, "1 positions for 2"},
        {{"--update-mouse", "1:2", "--frames", "1", "--png", "d"}, "1 positions for 0"},
        {{"--update-times", "5", "--update-mouse", "1,2", "--png", "d"}, "X:Y,X:Y"},
        {{"--update-times", "5", "--update-mouse", "1:", "--png", "d"}, "'1:'"},
        {{"--update-times", "5", "--update-mouse", "1:2:3", "--png", "d"}, "'1:2:3'"},
        {{"--update-times", "5", "--update-mouse", "-:2", "--png", "d"}, "'-:2'"},
        {{"--update-times", "5", "--update-mouse", "1:" + std::string(400, '9'), "--png", "d"}, "X:Y"},
        {{"--fps", std::string(400, '9'), "--frames", "1", "--png", "d"}, "--fps"},
        {{"--keyframe-interval", "0", "--frames", "1", "--video", "v.mp4"}, "--keyframe-interval takes"},
        {{"--keyframe-interval", "100001", "--frames", "1", "--video", "v.mp4"}, "from 1 to 100000"},
        {{"--keyframe-interval", "2.5", "--frames", "1", "--video", "v.mp4"}, "'2.5'"},
        {{"--size", "320", "--frames", "1", "--png", "d"}, "--size takes WIDTHxHEIGHT"},
        {{"--size", "0x180", "--frames", "1", "--png", "d"}, "'0x180'"},
        {{"--size", "320x-1", "--frames", "1", "--png", "d"}, "'320x-1'"},
        {{"--size", "4097x2", "--frames", "1", "--png", "d"}, "'4097x2'"},
        {{"--size", "321x180", "--frames", "1", "--video", "v.mp4"}, "even width and height"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        // EXPECT and not ASSERT, so one wrong row does not hide the rest of the table.
        EXPECT_FALSE(p.ok) << line;
        EXPECT_NE(p.error.find(c.mentions), std::string::npos) << line << "-> " << p.error;
        // These two checks hold for every refusal, whatever it mentions: the message is one line
        // of fewer than 120 characters. A 400-digit value quoted whole would break the second.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line: " << p.error;
        EXPECT_LT(p.error.size(), 120u) << "a long value is cut when quoted: " << p.error;
    }
}

TEST(CaptureOptions, HelpAndVersionWinAndHelpDocumentsTheTimingRule) {
    // The bad frame count comes before --help and the bad start before --version, so a parser that
    // stopped at the first bad value would fail here. Both lines also lack an output, which is
    // otherwise an error.
    auto p = parse({"--frames", "bad", "--help"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.help);
    auto v = parse({"--start", "x", "--version"});
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_TRUE(v.options.version);
    EXPECT_FALSE(v.options.help);
    // The size and names passed in differ from the defaults on purpose: 640 by 360 and not 1920 by
    // 1080. Help text with fixed values in place of the given ones is caught by the checks below.
    const std::string help = CaptureOptions::helpText({"rings --capture", "rings", 640, 360, "data/song.mp3", "", {}});
    EXPECT_NE(help.find("time = (u - 1) / fps"), std::string::npos);
    EXPECT_NE(help.find("u = round(S * fps) + k + 1"), std::string::npos);
    EXPECT_NE(help.find("five updates"), std::string::npos);
    // The piece's, not another's.
    EXPECT_EQ(help.rfind("Usage: rings --capture (--frames N", 0), 0u) << help;
    EXPECT_NE(help.find("Renders rings offline, frame-exact, at 640 x 360"), std::string::npos) << help;
    EXPECT_NE(help.find("Music: data/song.mp3."), std::string::npos) << help;
    // Words that must not appear in the help for this piece, because nothing passed to helpText()
    // above contains them.
    for (const char* other : {"Fogline", "1920", "music.mp3", "twelve", "--shaders", "--all-passes"}) {
        EXPECT_EQ(help.find(other), std::string::npos) << other;
    }
}

// Updates count from 1, so frame n is the picture of update n + 1. Up to five updates run before
// the first one captured, and never one numbered below 1.
TEST(CaptureOptions, UpdatesAndTimesFollowTheStart) {
    struct Case {
        double start;
        int fps;
        long long frames;
        // The first update run, the first whose picture is captured, and the last of both. The
        // captured range holds as many updates as there are frames, so last is firstOutput +
        // frames - 1.
        long long firstUpdate, firstOutput, last;
    };
    // For a start of 10 s at 60 fps, round(10 * 60) is 600, so the first captured update is 601,
    // the lead-in starts at 601 - 5 = 596, and one frame makes 601 the last as well. For 2/60 s
    // the first captured update is 3; 3 - 5 would be below 1, so the updates start at 1.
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
        EXPECT_EQ(o.timeline().firstUpdate(), c.firstUpdate) << c.start;
        EXPECT_EQ(o.timeline().firstOutputUpdate(), c.firstOutput) << c.start;
        EXPECT_EQ(o.timeline().lastUpdate(), c.last) << c.start;
        // The audio begins at the time of the first captured frame, not at the start as typed. A
        // start of 0.02 s at 25 fps rounds to frame 1, so the audio starts at 1/25 = 0.04 s and
        // stays in step with the picture.
        EXPECT_DOUBLE_EQ(o.timeline().audioStartSeconds(), static_cast<double>(c.firstOutput - 1) / c.fps);
    }
    // A first frame stands for the start it names; the start is then unused.
    CaptureOptions byFrame;
    // A start far from the frame, 2970 at 30 fps, so that any use of it would show. Frame 47 gives
    // update 48 as the first captured, 48 - 5 = 43 as the first run and 49 as the last of two.
    byFrame.start = 99.0;
    byFrame.firstFrame = 47;
    byFrame.fps = 30;
    byFrame.frames = 2;
    EXPECT_EQ(byFrame.timeline().firstUpdate(), 43);
    EXPECT_EQ(byFrame.timeline().firstOutputUpdate(), 48);
    EXPECT_EQ(byFrame.timeline().lastUpdate(), 49);
    EXPECT_DOUBLE_EQ(byFrame.timeline().audioStartSeconds(), 47.0 / 30);

    // Given times are the updates, all run, and the last one's picture is
    // the frame, numbered by where its time falls (a seek may go back).
    auto given = parse({"--update-times", "9000000000,9016666667,50000", "--fps", "30", "--png", "d"});
    // Three times make three updates but one frame, with no lead-in added. The last time, 50000
    // ns, is 0.0015 frames at 30 fps, so the frame is number 0 although the earlier times lie at
    // nine seconds.
    ASSERT_TRUE(given.ok) << given.error;
    EXPECT_EQ(given.options.frames, 1);
    EXPECT_EQ(given.options.timeline().firstUpdate(), 1);
    EXPECT_EQ(given.options.timeline().firstOutputUpdate(), 3);
    EXPECT_EQ(given.options.timeline().lastUpdate(), 3);
    EXPECT_EQ(given.options.timeline().updateTimeNanos(2), 9016666667u);
    EXPECT_EQ(given.options.timeline().updateTimeNanos(3), 50000u);
    EXPECT_EQ(given.options.timeline().startFrame(), 0);
    // Here the frame number is rounded down, unlike a start in seconds: 1999999999 ns at 60 fps is
    // 119.99999994 frames, and the frame is 119, not 120.
    EXPECT_EQ(parse({"--update-times", "1999999999", "--png", "d"}).options.timeline().startFrame(), 119);
    // One position for each update time, in the same order. Negative coordinates are accepted, so
    // a pointer may lie left of the picture.
    auto pointer = parse({"--update-times", "1,2", "--update-mouse", "-3:4,960:0", "--png", "d"});
    ASSERT_TRUE(pointer.ok) << pointer.error;
    ASSERT_EQ(pointer.options.updateMouse.size(), 2u);
    EXPECT_EQ(pointer.options.updateMouse[0].x, -3);
    EXPECT_EQ(pointer.options.updateMouse[0].y, 4);
    EXPECT_EQ(pointer.options.updateMouse[1].x, 960);
    // Builds "0,1,2,..." with exactly maxUpdateTimes entries: the longest list accepted. One more
    // entry must be refused, and the error states the limit as 64, so changing the constant means
    // changing that text here too.
    std::string many = "0";
    for (std::size_t i = 1; i < CaptureOptions::maxUpdateTimes; ++i) many += "," + std::to_string(i);
    EXPECT_TRUE(parse({"--update-times", many, "--png", "d"}).ok);
    EXPECT_NE(parse({"--update-times", many + ",1", "--png", "d"}).error.find("more than 64"), std::string::npos);

    // Without given times, update u falls at (u - 1) / fps, rounded to the nearest nanosecond:
    // update 2 at 60 fps is 16666666.67, so 16666667.
    CaptureOptions o;
    o.fps = 60;
    EXPECT_EQ(o.timeline().updateTimeNanos(1), 0u);
    EXPECT_EQ(o.timeline().updateTimeNanos(2), 16666667u);
    // The time has to come from the update number and not from adding up a rounded step: sixty
    // steps of 16666667 ns would give 1000000020. Over the ten days checked next, that error would
    // grow to 17280000 ns, more than a whole frame.
    EXPECT_EQ(o.timeline().updateTimeNanos(61), 1000000000u);
    // Large update numbers stay exact: ten days in.
    EXPECT_EQ(o.timeline().updateTimeNanos(60LL * 864000 + 1), 864000000000000ull);
}

} // namespace
