// fogline-farm on a real Slurm cluster: one node on localhost, brought up
// for this suite by slurm-cluster.sh (as root) and stopped after it.

#include "ChildProcess.h"
#include "FarmTestSupport.h"
#include "Programs.h"
#include "SlurmEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Brings the cluster up once for the suite and keeps the outcome in static members. The suite hook
// only records why it could not go on, in skipReason or setupError, and SetUp turns that into a
// skip or a failure for each test. slurmConf is filled in last, so a path there means that the
// cluster reported itself ready.
class FarmSlurmEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (getuid() != 0) {
            skipReason = "needs root to run slurmd";
            return;
        }
        // A folder of this process's own: ctest runs each test of the suite
        // as a process, and each brings up a cluster of its own.
        const fs::path dir = freshFarmFolder("slurm-cluster-" + std::to_string(getpid()));
        // The script gets this path as its argument. The loop below waits for the file and expects
        // its first line to name the cluster's configuration.
        const fs::path ready = dir / "ready";
        cluster = std::make_unique<ChildProcess>();
        ChildProcess::Options options;
        options.argv = {"bash", std::string(FOGLINE_TEST_DIR) + "/farm/slurm-cluster.sh", ready.string()};
        // Close-on-exec keeps this descriptor out of other programs started from here; the script
        // gets the log as its stdout and stderr instead.
        const int log = open((dir / "cluster.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        options.stdoutFd = options.stderrFd = log;
        std::string error;
        const bool started = cluster->start(options, &error);
        // Closed before the result is looked at, so the early return below does not leave it open.
        close(log);
        if (!started) {
            setupError = error;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        // Three things end the wait: the ready file, two minutes gone by, or poll() giving a
        // result, which saves sitting out the deadline when the script has already ended.
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline &&
               !cluster->poll()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Reading a file that is not there leaves the line empty, so the one prefix check below
        // covers a timeout and a script that ended early alike.
        std::string line;
        std::getline(std::ifstream(ready), line);
        if (line.rfind("SLURM_CONF=", 0) != 0) {
            std::ifstream log(dir / "cluster.log");
            // A NUL as delimiter makes getline take the whole log rather than its first line, so
            // the failure message carries all that the script printed.
            std::getline(log, setupError, '\0');
            setupError = "the test cluster did not come up: " + setupError;
            return;
        }
        // "SLURM_CONF=" is 11 characters long: "SLURM_CONF=/a/slurm.conf" leaves "/a/slurm.conf".
        slurmConf = line.substr(11);
    }

    // Without a cluster object (the skipped case) there is nothing to stop. After a failed start
    // the process is still terminated, but its exit status and folder are checked only if the
    // cluster had come up.
    static void TearDownTestSuite() {
        if (!cluster) return;
        const int status = cluster->terminate(std::chrono::seconds(30));
        // Nothing left behind: the script removes its folder once every
        // daemon is gone.
        if (!slurmConf.empty()) {
            EXPECT_TRUE(ChildProcess::succeeded(status)) << ChildProcess::describe(status);
            // The script's folder is taken to be the one that holds the configuration file.
            EXPECT_FALSE(fs::exists(fs::path(slurmConf).parent_path()));
        }
        cluster.reset();
    }

    // Both macros leave SetUp early, and gtest then does not run the test's body, so the tests can
    // count on slurmConf being set.
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_EQ(setupError, "");
    }

    // Handed to each farm run that has to reach this cluster, since the farm finds it through
    // SLURM_CONF.
    CaptureProcess::Environment env() const { return {{"SLURM_CONF", slurmConf}}; }

    static std::unique_ptr<ChildProcess> cluster;
    // An empty skipReason or setupError means that there is nothing to report, which is why SetUp
    // compares with the empty string.
    static std::string slurmConf, skipReason, setupError;
};

std::unique_ptr<ChildProcess> FarmSlurmEndToEnd::cluster;
std::string FarmSlurmEndToEnd::slurmConf, FarmSlurmEndToEnd::skipReason, FarmSlurmEndToEnd::setupError;

// Loses one segment's capture to a kill, then runs the same command again. Only the lost segment
// may be rendered the second time, and the joined result must match a capture made in one go.
TEST_F(FarmSlurmEndToEnd, RendersWhatAStraightCaptureRendersAndResumesAfterAKilledTask) {
    const fs::path dir = freshFarmFolder("slurm");
    const fs::path video = dir / "slurm.mp4";
    const fs::path frames = dir / "frames";
    // The command below passes no --workdir, so the farm has to choose this folder itself:
    // slurm.mp4 gives slurm.farm beside it.
    const WorkFolder folder(dir / "slurm.farm");
    // Segments of 2 and 1 frames, a key frame every 2.
    const std::vector<std::string> range = {"--start", "0.5", "--frames", "3", "--keyframe-interval", "2"};
    std::vector<std::string> args = {"render", "--engine", "slurm", "--wait", "--cpus-per-task", "2", "--video",
                                     video.string(), "--png", frames.string(), "--segment-frames", "2",
                                     "--sbatch-arg=--time=30"};
    // The same range goes to the straight capture further down; the comparison at the end means
    // something only if both cover the same frames with the same key frames.
    args.insert(args.end(), range.begin(), range.end());

    // Segment 1's capture ends by signal 9 while segment 0 completes. Because of --wait the
    // command stays until the jobs are over, so its exit code tells how the render went.
    const FarmRun first = renderKillingCapture(args, env(), folder, 1);
    EXPECT_EQ(first.code, 1) << first.output;
    EXPECT_NE(first.output.find("segment job "), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("segment 1 failed: fogline-capture ended with killed by signal 9"), std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("the join did not run"), std::string::npos) << first.output;
    EXPECT_FALSE(fs::exists(video));
    FarmRun status = runFarm({"status", folder.path().string()});
    // --start 0.5 falls on frame 30, at 60 frames a second. Three frames from there are 30 to 32,
    // and cut by two they give 30-31 and 32-32.
    EXPECT_NE(status.output.find("segment 0    frames 30-31  done, verified"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("segment 1    frames 32-32  failed"), std::string::npos) << status.output;
    // The renderer took as many threads as the task had cores; the log
    // keeps what the capture said, its progress bar left out.
    std::string log;
    std::getline(std::ifstream(folder.logFile(0)), log, '\0');
    EXPECT_NE(log.find("LP_NUM_THREADS=2"), std::string::npos) << log;
    EXPECT_NE(log.find("\nfogline-capture: wrote 2 of 2 frames"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;

    FarmRun second = runFarm(args, env());
    ASSERT_EQ(second.code, 0) << second.output;
    // Segment 0 passed its check and is kept, so the new array has the single task for segment 1.
    EXPECT_NE(second.output.find("1 to render, 1 kept"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("(1 tasks), join job "), std::string::npos) << second.output;

    // The frames of one straight capture: decoded, at even times, and as
    // PNGs byte for byte.
    std::vector<std::string> straight = {"--video", (dir / "straight.mp4").string(), "--png",
                                         (dir / "straight").string()};
    straight.insert(straight.end(), range.begin(), range.end());
    auto capture = runCapture(straight);
    ASSERT_EQ(capture.code, 0) << capture.output;
    const auto md5 = videoFrameMd5(video);
    // Evenly spaced times show that the seam is clean: frames 0 and 1 come from the first segment
    // and 2 from the second, with no gap or repeat between them.
    EXPECT_EQ(presentationTimes(md5), (std::vector<long long>{0, 1, 2}));
    // The videos are compared by the checksums of their decoded frames, so the two files
    // themselves need not have the same bytes.
    EXPECT_EQ(md5, videoFrameMd5(dir / "straight.mp4"));
    EXPECT_EQ(compareFrameFolders(dir / "straight", frames), "");
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
}

// Gives the digits that directly follow the first occurrence of the words: "segment job 12 (2
// tasks)" with "segment job " gives "12". The result is empty if the words are missing or no digit
// follows. When the digits run to the end of the output, find_first_not_of returns npos and substr
// cuts the oversized length down to what is there.
std::string jobAfter(const std::string& output, const std::string& words) {
    const auto at = output.find(words);
    if (at == std::string::npos) return {};
    const auto start = at + words.size();
    return output.substr(start, output.find_first_not_of("0123456789", start) - start);
}

// Paths sbatch would expand or a shell would split; a second render while
// the first one's jobs are held; a cancelled array; then the next render
// gives the straight capture's frames, and the logs it names are there.
TEST_F(FarmSlurmEndToEnd, OddPathsASecondRenderAndACancelledArray) {
    const fs::path dir = freshFarmFolder("slurm-odd") / "100% 'of \"it\"\nhere";
    fs::create_directories(dir);
    // sbatch replaces %j in its output file names with the job number, so an unescaped folder name
    // would send the logs somewhere else.
    const WorkFolder folder(dir / "w %j");
    const std::vector<std::string> range = {"--first-frame", "40", "--frames", "2", "--keyframe-interval", "1",
                                            "--size", "32x18"};
    std::vector<std::string> args = {"render", "--engine", "slurm", "--png", (dir / "frames").string(), "--video",
                                     (dir / "v.mp4").string(), "--workdir", folder.path().string(),
                                     "--segment-frames", "1", "--sbatch-arg=--time=30"};
    args.insert(args.end(), range.begin(), range.end());

    // Without --wait the command returns once the jobs are submitted, so exit code 0 says nothing
    // yet about the frames.
    const FarmRun first = runFarm(args, env());
    ASSERT_EQ(first.code, 0) << first.output;
    const std::string array = jobAfter(first.output, "segment job ");
    const std::string joinJob = jobAfter(first.output, "join job ");
    ASSERT_FALSE(array.empty() || joinJob.empty()) << first.output;

    const FarmRun second = runFarm(args, env());
    EXPECT_EQ(second.code, 1) << second.output;
    EXPECT_NE(second.output.find("Slurm still holds jobs of an earlier render in this folder (" + array + ", " +
                                 joinJob + ")"),
              std::string::npos)
        << second.output;
    // The refusal is a single line, although the folder's own name contains a line break.
    EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '\n'), 1) << second.output;

    // Cancelled: the join goes with it (its dependency can never be met).
    ProgramResult cancel = runProgram({"env", "SLURM_CONF=" + slurmConf, "scancel", array},
                                      std::chrono::seconds(30));
    ASSERT_TRUE(cancel.ok()) << cancel.output;
    // stillQueued runs inside this process and takes no environment, unlike runFarm, so the
    // variable has to be set for the test itself.
    setenv("SLURM_CONF", slurmConf.c_str(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // No answer from Slurm counts as still queued. The loop then keeps asking, and the assertion
    // after it fails rather than taking silence for an empty queue.
    while (SlurmEngine::stillQueued(array, joinJob).value_or(true) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_FALSE(SlurmEngine::stillQueued(array, joinJob).value_or(true));

    // The third run waits, so its exit code covers the segments and the join, and the files can be
    // compared right after it.
    args.push_back("--wait");
    const FarmRun third = runFarm(args, env());
    ASSERT_EQ(third.code, 0) << third.output;
    const std::string join2 = jobAfter(third.output, "join job ");
    // The log has to be at the literal path. Had the %j or the line break in the folder's name
    // been interpreted on the way to sbatch, it would not be here.
    EXPECT_TRUE(fs::exists(folder.path() / "logs" / ("slurm-join-" + join2 + ".out"))) << third.output;

    std::vector<std::string> straight = {"--png", (dir / "straight").string(), "--video",
                                         (dir / "straight.mp4").string()};
    straight.insert(straight.end(), range.begin(), range.end());
    auto capture = runCapture(straight);
    ASSERT_EQ(capture.code, 0) << capture.output;
    EXPECT_EQ(compareFrameFolders(dir / "straight", dir / "frames"), "");
    EXPECT_EQ(videoFrameMd5(dir / "v.mp4"), videoFrameMd5(dir / "straight.mp4"));
    EXPECT_EQ(unfinishedFiles(dir), std::vector<std::string>{});
}

// What the farm sets itself cannot come through --sbatch-arg, and what
// the scheduler would refuse (an unknown partition, a bad time) is refused
// before anything is made: one line each, no work folder.
TEST_F(FarmSlurmEndToEnd, SbatchOptionsAreRefusedBeforeAnythingIsMade) {
    const fs::path dir = freshFarmFolder("slurm-refused");
    // Valid as it stands; each case adds its own arguments, so a refusal comes from those alone.
    const std::vector<std::string> render = {
        "render",    "--engine",          "slurm", "--png", (dir / "frames").string(), "--frames", "1",
        "--workdir", (dir / "w").string()};
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases;
    // sbatch also takes shortened long options and one-letter forms, so --arr and -a have to be
    // caught just like --array.
    for (const char* own : {"--array=0-3", "--arr=0-3", "--output=/tmp/x.out", "--error=/tmp/x.err",
                            "--dependency=afterok:1", "--job-name=mine", "--wrap=true", "--parsable", "--test-only",
                            "--partition=fog", "--cpus-per-task=1", "--wait", "--hold", "-a"}) {
        cases.push_back({{std::string("--sbatch-arg=") + own}, "--sbatch-arg '" + std::string(own) + "' is refused: "});
    }
    // These two get past the farm's own list of options and are turned down with the scheduler's
    // reason. --time itself is allowed, as the other tests use it; only its value is bad here.
    cases.push_back({{"--partition", "nosuch"}, "sbatch refuses the farm's jobs: invalid partition specified: nosuch"});
    cases.push_back({{"--sbatch-arg=--time=bogus"}, "sbatch refuses the farm's jobs: Invalid --time"});
    for (const auto& c : cases) {
        std::vector<std::string> args = render;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const FarmRun run = runFarm(args, env());
        // Exit code 2 sets a refused command apart from a render that failed, which gives 1.
        EXPECT_EQ(run.code, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        // The cases share one folder, so something made by one of them would also fail those after
        // it.
        EXPECT_FALSE(fs::exists(dir / "w")) << c.args.front();
        EXPECT_FALSE(fs::exists(dir / "frames")) << c.args.front();
    }
}

// Polls the folder's manifest until it names a join job other than the one passed as before, and
// returns that number. An earlier render's number stays in the manifest until the next submission
// is saved: with "7" as before, a 7 is passed over and an 8 is returned. A manifest that cannot be
// loaded yet is simply tried again. The result is empty if the render ends first or two minutes
// pass.
std::string joinJobOf(const WorkFolder& folder, const std::string& before, CaptureProcess& render) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline && !render.wait(std::chrono::seconds(0))) {
        auto m = folder.load(nullptr);
        if (m && !m->joinJob.empty() && m->joinJob != before) return m->joinJob;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// --wait tells a join that never ran (cancelled) from one that ran and
// failed, says what to do, and the same command then finishes.
TEST_F(FarmSlurmEndToEnd, WaitTellsAJoinThatNeverRanFromOneThatFailed) {
    const fs::path dir = freshFarmFolder("slurm-wait");
    const WorkFolder folder(dir / "w");
    const fs::path frames = dir / "frames";
    // Starts with the program itself because CaptureProcess takes a whole command line; runFarm at
    // the end of the test gets the same list without it.
    const std::vector<std::string> args = {farmProgram(),
                                           "render",
                                           "--engine",
                                           "slurm",
                                           "--wait",
                                           "--png",
                                           frames.string(),
                                           "--first-frame",
                                           "40",
                                           "--frames",
                                           "1",
                                           "--size",
                                           "32x18",
                                           "--workdir",
                                           folder.path().string(),
                                           "--sbatch-arg=--time=30"};

    // Held back a few seconds, so that the join is cancelled before it can run.
    auto held = args;
    held.push_back("--sbatch-arg=--begin=now+3");
    CaptureProcess cancelled(held, env(), dir / "cancelled.txt");
    const std::string join1 = joinJobOf(folder, "", cancelled);
    ASSERT_FALSE(join1.empty()) << cancelled.output();
    ProgramResult cancel = runProgram({"env", "SLURM_CONF=" + slurmConf, "scancel", join1}, std::chrono::seconds(30));
    ASSERT_TRUE(cancel.ok()) << cancel.output;
    auto code = cancelled.wait(std::chrono::duration_cast<std::chrono::seconds>(renderTimeout));
    // No value means that the wait timed out, so this has to stand before the code is
    // dereferenced.
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1) << cancelled.output();
    EXPECT_NE(cancelled.output().find("the join (job " + join1 + ") never ran"), std::string::npos)
        << cancelled.output();
    // Only the join was cancelled and the segments had finished, so a rerun has nothing left but
    // joining.
    EXPECT_NE(cancelled.output().find("Every segment is done: the same command joins them"), std::string::npos)
        << cancelled.output();
    // A join that never started wrote no log, so the message must not send the user to one.
    EXPECT_EQ(cancelled.output().find("slurm-join-" + join1), std::string::npos) << cancelled.output();

    // The join held back a few seconds, and a frame of someone else's put
    // where it would go meanwhile: the join fails, and says why.
    auto delayed = args;
    delayed.push_back("--sbatch-arg=--begin=now+5");
    CaptureProcess failing(delayed, env(), dir / "failing.txt");
    // join1 is still in the manifest when this render starts, and passing it keeps the cancelled
    // job from being taken for the new one.
    const std::string join2 = joinJobOf(folder, join1, failing);
    ASSERT_FALSE(join2.empty()) << failing.output();
    fs::create_directories(frames);
    // --first-frame 40 makes this the very name the join wants to write. The temporary stream is
    // closed at the end of the statement, so the file is complete before the join looks.
    std::ofstream(frames / "frame_000040.png") << "mine";
    code = failing.wait(std::chrono::duration_cast<std::chrono::seconds>(renderTimeout));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1) << failing.output();
    EXPECT_NE(failing.output().find("the join failed: 1 frame(s) (frame_000040.png) appeared in " + frames.string()),
              std::string::npos)
        << failing.output();
    EXPECT_NE(failing.output().find("(log: " + (folder.path() / "logs").string() + "/slurm-join-" + join2 + ".out)"),
              std::string::npos)
        << failing.output();

    // With the foreign frame out of the way, the unchanged command has to finish.
    fs::remove(frames / "frame_000040.png");
    const FarmRun done = runFarm(std::vector<std::string>(args.begin() + 1, args.end()), env());
    EXPECT_EQ(done.code, 0) << done.output;
    EXPECT_NE(done.output.find("complete and verified"), std::string::npos) << done.output;
}

// Ctrl-C on --wait stops the waiting, not the jobs, and says so.
TEST_F(FarmSlurmEndToEnd, AnInterruptedWaitSaysTheJobsGoOn) {
    const fs::path dir = freshFarmFolder("slurm-wait-interrupted");
    const WorkFolder folder(dir / "w");
    // A start time ten minutes off keeps the jobs queued, so the signal arrives while the command
    // is still waiting.
    CaptureProcess render(
        {farmProgram(), "render", "--engine", "slurm", "--wait", "--png", (dir / "frames").string(), "--frames", "1",
         "--size", "32x18", "--workdir", folder.path().string(), "--sbatch-arg=--begin=now+600"},
        env(), dir / "render.txt");
    const std::string joinJob = joinJobOf(folder, "", render);
    ASSERT_FALSE(joinJob.empty()) << render.output();
    // Dereferenced unchecked because joinJobOf has just loaded this manifest; it relies on the
    // array's number being saved no later than the join's.
    const std::string arrayJob = folder.load(nullptr)->arrayJob;
    kill(render.pid(), SIGINT);
    auto code = render.wait(std::chrono::seconds(30));
    ASSERT_TRUE(code);
    // 130 is the shell's convention for an interrupted program: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(*code, 130) << render.output();
    EXPECT_NE(render.output().find("interrupted: no longer waiting, but the jobs go on in Slurm (" + arrayJob + " " +
                                   joinJob + ")"),
              std::string::npos)
        << render.output();
    setenv("SLURM_CONF", slurmConf.c_str(), 1);
    // Here no answer counts as not queued, the reverse of the cancelled-array test, because this
    // test must fail unless Slurm confirms that the jobs are there.
    EXPECT_TRUE(SlurmEngine::stillQueued(arrayJob, joinJob).value_or(false));
    // Otherwise the jobs would stay queued for the rest of their ten minutes. The command relies
    // on the SLURM_CONF set just above to find the cluster.
    runProgram({"scancel", arrayJob, joinJob}, std::chrono::seconds(30));
}

} // namespace
