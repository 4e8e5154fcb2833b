/*
 * Pins down how the farm's command line is parsed, from argument vectors that begin with the
 * command and leave out the program name. Accepted command lines go through one helper that
 * expects success and returns the options, which the tests then compare field by field, derived
 * values and defaults included. Refused ones sit in a parameterised table at the end, where each
 * row pairs arguments with a piece of the error text they must give.
 */
#include "FarmOptions.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// After a failed parse the caller therefore goes on with whatever is in the options, and its own
// checks may fail as well; the first failure carries the parser's error.
FarmOptions parsed(const std::vector<std::string>& args) {
    FarmOptions o;
    std::string error;
    EXPECT_TRUE(FarmOptions::parse(args, o, &error)) << error;
    return o;
}

TEST(FarmOptions, RenderRangeMeansWhatItMeansToTheCapture) {
    // Seconds become frames at the default 60 fps: 0.5 s gives first frame 30 and 2 s gives 120
    // frames. The work folder is the video path with its extension replaced by .farm.
    auto o = parsed({"render", "--video", "out/piece.mp4", "--start", "0.5", "--duration", "2"});
    EXPECT_EQ(o.command, FarmOptions::Command::Render);
    EXPECT_EQ(o.firstFrame, 30);
    EXPECT_EQ(o.frames, 120);
    EXPECT_EQ(o.fps, 60);
    // This 120 is the default segment size, not the duration: a range of 9 frames gets it too, in
    // the next test.
    EXPECT_EQ(o.segmentFrames, 120);
    EXPECT_EQ(o.engine, FarmOptions::Engine::Local);
    EXPECT_EQ(o.jobs, 1);
    EXPECT_EQ(o.workdir, "out/piece.farm");

    // Mixes the "--name value" and "--name=value" spellings. The start follows the given rate, so
    // 1 s at 24 fps is frame 24, not 60.
    o = parsed({"render", "--video=v.mp4", "--frames=7", "--fps", "24", "--start", "1", "--segment-frames", "3",
                "--keyframe-interval", "3", "--engine", "slurm", "--partition", "gpu", "--sbatch-arg", "--time=1:00:00", "--sbatch-arg=--qos=low",
                "--cpus-per-task", "8", "--wait", "--workdir", "w"});
    EXPECT_EQ(o.firstFrame, 24);
    EXPECT_EQ(o.frames, 7);
    EXPECT_EQ(o.segmentFrames, 3);
    EXPECT_EQ(o.keyframeInterval, 3);
    EXPECT_EQ(o.engine, FarmOptions::Engine::Slurm);
    EXPECT_EQ(o.partition, "gpu");
    // Repeated --sbatch-arg options add up in order, whereas a repeated --frames is refused. A
    // value that itself begins with dashes is still taken as the value.
    EXPECT_EQ(o.sbatchArgs, (std::vector<std::string>{"--time=1:00:00", "--qos=low"}));
    EXPECT_EQ(o.cpusPerTask, 8);
    EXPECT_TRUE(o.wait);
    EXPECT_EQ(o.workdir, "w");

    // A first frame is taken as it stands, with no rate applied, and need not be a multiple of the
    // key-frame interval: 125 passes with the default 60.
    o = parsed({"render", "--video", "v.mp4", "--first-frame", "125", "--frames", "1"});
    EXPECT_EQ(o.firstFrame, 125);
}

TEST(FarmOptions, SegmentsBeginOnKeyFramesOfTheVideo) {
    struct Case {
        std::vector<std::string> extra;
        int interval;
        std::int64_t segmentFrames;
    };
    // With a video, segments must be whole multiples of the interval. The default 120 is already 2
    // x 60; an interval of 50 raises it to 3 x 50 = 150, and 300 to 1 x 300.
    const std::vector<Case> cases = {
        {{}, 60, 120},
        {{"--keyframe-interval", "2", "--segment-frames", "4"}, 2, 4},
        // Not given, the segment size is the multiple of the interval next
        // above the default.
        {{"--keyframe-interval", "50"}, 50, 150},
        {{"--keyframe-interval", "300"}, 300, 300},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", "--video", "v.mp4", "--frames", "9"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto o = parsed(args);
        EXPECT_EQ(o.keyframeInterval, c.interval) << testing::PrintToString(c.extra);
        EXPECT_EQ(o.segmentFrames, c.segmentFrames) << testing::PrintToString(c.extra);
    }
    // PNGs alone have no key frames to keep to.
    const auto png = parsed({"render", "--png", "out/frames/", "--frames", "9", "--segment-frames", "7"});
    // With a video, 7 would be refused, not being a multiple of 60.
    EXPECT_EQ(png.segmentFrames, 7);
    EXPECT_EQ(png.video, "");
    EXPECT_EQ(png.png, "out/frames/");
    // The trailing slash is dropped before .farm is added; otherwise the work folder would lie
    // inside the frames folder.
    EXPECT_EQ(png.workdir, "out/frames.farm");
}

TEST(FarmOptions, OtherCommands) {
    EXPECT_EQ(parsed({"status", "dir"}).workdir, "dir");
    auto task = parsed({"task", "--workdir", "/w", "--index", "12"});
    EXPECT_EQ(task.command, FarmOptions::Command::Task);
    EXPECT_EQ(task.index, 12);
    EXPECT_EQ(parsed({"join", "--workdir", "/w"}).command, FarmOptions::Command::Join);
    EXPECT_EQ(parsed({"--version"}).command, FarmOptions::Command::Version);
    // Help wins even though the bad frame count comes before it.
    EXPECT_EQ(parsed({"render", "--frames", "x", "--help"}).command, FarmOptions::Command::Help);
    EXPECT_EQ(parsed({"join", "--workdir", "/w", "--render", "h:1:2"}).renderId, "h:1:2");
}

TEST(FarmOptions, TheCapturesOwnSettingsPassThrough) {
    const auto o = parsed({"render", "--video", "v.mp4", "--frames", "3", "--size", "64x36", "--all-passes",
                           "--no-audio", "--overwrite", "--shaders", "progs"});
    EXPECT_EQ(o.size, "64x36");
    EXPECT_TRUE(o.allPasses && o.noAudio && o.overwrite);
    EXPECT_EQ(o.shaders, "progs");
    const auto plain = parsed({"render", "--video", "v.mp4", "--frames", "3"});
    EXPECT_EQ(plain.size, "");
    EXPECT_FALSE(plain.allPasses || plain.noAudio || plain.overwrite);
}

// The message is only a fragment of the expected error, so the wording around it may change
// freely. PrintTo has to stay in this type's namespace, where gtest finds it by argument-dependent
// lookup.
struct BadCase {
    std::vector<std::string> args;
    std::string message;
};

// Test names in ctest show what is expected, not the case's bytes.
void PrintTo(const BadCase& c, std::ostream* out) {
    *out << '"' << c.message << '"';
}

class FarmOptionsBad : public testing::TestWithParam<BadCase> {};

TEST_P(FarmOptionsBad, RefusedWithOneLine) {
    FarmOptions o;
    std::string error;
    EXPECT_FALSE(FarmOptions::parse(GetParam().args, o, &error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    // Not even a trailing newline is allowed.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Keep a new row valid apart from the one fault it is about, or another check may answer first
// with a different message. That is why rows about other options still give an output and --frames
// 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, FarmOptionsBad,
    testing::Values(BadCase{{}, "say what to do"}, BadCase{{"paint"}, "unknown command 'paint'"},
                    BadCase{{"render", "--frames", "3"}, "--video FILE, --png DIR or both"},
                    BadCase{{"render", "--video", "v.mp4"}, "--frames N or --duration"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "0"}, "nothing to capture"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--segment-frames", "0"},
                            "--segment-frames takes"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--engine", "pbs"}, "local or slurm"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--jobs", "-1"}, "--jobs takes"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--wait"}, "--wait goes with"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--partition", "p"}, "go with --engine slurm"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--engine", "slurm", "--sbatch-arg", "x"},
                            "one sbatch option"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--frames", "4"}, "more than once"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--overwrite=yes"}, "takes no value"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--size", "63x36"}, "even width"},
                    BadCase{{"render", "--video", "out/", "--frames", "3"}, "names a folder"},
                    BadCase{{"task", "--workdir", "w", "--index", "1", "--render"}, "--render needs a value"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--segment-frames", "50"},
                            "--segment-frames 50 is not a multiple of the key-frame interval 60"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--keyframe-interval", "0"},
                            "--keyframe-interval takes"},
                    BadCase{{"render", "--png", "", "--frames", "3"}, "--png needs a non-empty path"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--wait=yes", "--engine=slurm"},
                            "takes no value"},
                    BadCase{{"render", "--video", "v.mp4", "--frames", "3", "--start", "1", "--first-frame", "60"},
                            "--start"},
                    BadCase{{"status"}, "one work folder"}, BadCase{{"status", "a", "b"}, "one work folder"},
                    BadCase{{"task", "--workdir", "w"}, "--index"}, BadCase{{"join", "--index", "1"}, "unknown option"}));

} // namespace
