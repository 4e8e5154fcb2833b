// fogline-farm run as a program on the complete piece with the local engine,
// at a few frames: every frame costs a full 1920 x 1080 pass through the
// chain, and every segment a capture's start-up and five lead-in updates.

#include "Programs.h"
#include "FarmTestSupport.h"
#include "PngSequenceWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

bool processAlive(long pid) {
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

// Frames 30 to 32 in segments of two: one segment of a length that is not
// a multiple of 3 joined to another.
const std::vector<std::string> rangeArgs = {"--start", "0.5", "--frames", "3", "--segment-frames", "2"};

TEST(FarmLocalEndToEnd, KilledTaskFailsItsSegmentAndTheNextRenderRedoesOnlyThat) {
    const fs::path dir = freshFarmFolder("local");
    const fs::path video = dir / "piece.mp4";
    const WorkFolder folder(dir / "piece.farm");

    // The pictures a straight capture of the range gives, losslessly.
    auto truth = runCapture({"--start", "0.5", "--frames", "3", "--png", (dir / "truth").string()});
    ASSERT_EQ(truth.code, 0) << truth.output;

    std::vector<std::string> args = {"render", "--video", video.string(), "--quiet"};
    args.insert(args.end(), rangeArgs.begin(), rangeArgs.end());
    const FarmRun first = renderKillingCapture(args, {}, folder, 1);
    EXPECT_EQ(first.code, 1) << first.output;
    EXPECT_NE(first.output.find("segment 1 (frames 32-32) failed: fogline-capture ended with killed by signal 9"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("log: " + folder.logFile(1).string()), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("1 of 2 segments failed; nothing joined"), std::string::npos) << first.output;
    EXPECT_FALSE(fs::exists(video));
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
    FarmRun status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("segment 0    frames 30-31  done, verified"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("segment 1    frames 32-32  failed (fogline-capture ended with killed by signal 9"),
              std::string::npos)
        << status.output;

    FarmRun second = runFarm(args);
    ASSERT_EQ(second.code, 0) << second.output;
    EXPECT_NE(second.output.find("1 to render, 1 kept"), std::string::npos) << second.output;
    status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("joined: " + video.string() + " (verified)"), std::string::npos) << status.output;

    // Three frames at even times, each closest to its own straight-capture
    // picture (neighbours differ by little at 60 fps, so this is the test
    // that the right frame sits in the right place), and the sound exactly
    // as long.
    const auto md5 = videoFrameMd5(video);
    EXPECT_EQ(presentationTimes(md5), (std::vector<long long>{0, 1, 2}));
    const auto frames = decodeRgbFrames(video, 1920, 1080);
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        double best = 0;
        std::size_t bestIndex = 99;
        for (std::size_t t = 0; t < 3; ++t) {
            const double p = psnr(frames[k], loadRgb(dir / "truth" / PngSequenceWriter::fileName(30 + static_cast<std::int64_t>(t))));
            if (p > best) {
                best = p;
                bestIndex = t;
            }
        }
        EXPECT_EQ(bestIndex, k) << "frame " << k;
        EXPECT_GT(best, 40.0) << "frame " << k;
    }
    ProgramResult probe = runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=duration_ts", "-of", "default=nw=1", video.string()},
                                     std::chrono::minutes(1));
    EXPECT_NE(probe.output.find("duration_ts=2205"), std::string::npos) << probe.output;

    // A segment file changed behind the farm's back is rendered again, and
    // the result is the same.
    {
        std::fstream f(folder.segmentFile(0), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-10, std::ios::end);
        f.put('x');
    }
    FarmRun third = runFarm(args);
    ASSERT_EQ(third.code, 0) << third.output;
    EXPECT_NE(third.output.find("segment 0 does not match its checksum; rendering it again"), std::string::npos)
        << third.output;
    EXPECT_NE(third.output.find("1 to render, 1 kept"), std::string::npos) << third.output;
    EXPECT_EQ(videoFrameMd5(video), md5);
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
}

TEST(FarmLocalEndToEnd, OneFrameInASegmentLargerThanTheRange) {
    const fs::path dir = freshFarmFolder("one-frame");
    const fs::path video = dir / "one.mp4";
    FarmRun run = runFarm({"render", "--video", video.string(), "--start", "1", "--frames", "1", "--segment-frames", "120"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("frames 60-60 (1 at 60 fps) in 1 segments of 120"), std::string::npos) << run.output;
    EXPECT_EQ(presentationTimes(videoFrameMd5(video)), std::vector<long long>{0});
}

TEST(FarmLocalEndToEnd, InterruptStopsEveryTaskAndLeavesNoTemporaryFiles) {
    const fs::path dir = freshFarmFolder("interrupt");
    const WorkFolder folder(dir / "w");
    std::vector<std::string> argv = {farmProgram(), "render", "--video", (dir / "v.mp4").string(), "--workdir",
                                     folder.path().string(), "--jobs", "2"};
    argv.insert(argv.end(), rangeArgs.begin(), rangeArgs.end());
    CaptureProcess process(argv, {}, dir / "out.txt");
    const long first = captureOf(folder, 0, process);
    const long second = captureOf(folder, 1, process);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    process.signal(SIGINT);
    auto code = process.wait(std::chrono::minutes(5));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 130) << process.output();
    EXPECT_FALSE(processAlive(first));
    EXPECT_FALSE(processAlive(second));
    EXPECT_FALSE(fs::exists(dir / "v.mp4"));
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
    FarmRun status = runFarm({"status", folder.path().string()});
    EXPECT_NE(status.output.find("0 done, 0 running, 2 failed"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("failed (interrupted"), std::string::npos) << status.output;
}

TEST(FarmBadInputEndToEnd, RefusedWithOneLineAndNothingTouched) {
    const fs::path dir = freshFarmFolder("bad");
    std::ofstream(dir / "a-file") << "not a folder";
    // A work folder of another plan, with something of the user's in it.
    const WorkFolder other(dir / "other");
    ASSERT_TRUE(other.create(nullptr));
    Manifest m;
    m.plan = testPlan(0, 6, 2);
    ASSERT_TRUE(other.save(m, nullptr));
    std::ofstream(other.path() / "keep.txt") << "mine";
    std::string manifestBefore;
    std::getline(std::ifstream(other.manifestFile()), manifestBefore, '\0');

    struct Case {
        std::vector<std::string> args;
        CaptureProcess::Environment env;
        int code;
        std::string message;
    };
    const std::string video = (dir / "v.mp4").string();
    const std::vector<Case> cases = {
        {{"render", "--video", video, "--frames", "3", "--engine", "slurm"}, {{"PATH", "/nonexistent"}}, 2,
         "--engine slurm needs sbatch on PATH"},
        {{"render", "--video", video, "--frames", "3", "--workdir", other.path().string()}, {}, 2,
         "holds another plan (this one is frames 0-2 (3 at 60 fps) in 1 segments of 120 instead of frames 0-5"},
        {{"render", "--video", video, "--frames", "3", "--workdir", (dir / "a-file" / "w").string()}, {}, 1,
         "cannot create the work folder"},
        {{"status", (dir / "nothing").string()}, {}, 1, "is not a work folder of fogline-farm"},
        {{"render", "--video", "/dev/null", "--frames", "3", "--workdir", (dir / "w").string()}, {}, 2, "/dev/null"},
        {{"render", "--video", video}, {}, 2, "say how much to capture"},
    };
    for (const auto& c : cases) {
        FarmRun run = runFarm(c.args, c.env);
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    std::string manifestAfter;
    std::getline(std::ifstream(other.manifestFile()), manifestAfter, '\0');
    EXPECT_EQ(manifestAfter, manifestBefore);
    EXPECT_TRUE(fs::exists(other.path() / "keep.txt"));
    EXPECT_FALSE(fs::exists(video));
}

} // namespace
