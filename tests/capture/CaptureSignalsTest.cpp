// Signals as shells and schedulers deliver them around a capture: an
// ignore it was started with is kept (nohup), and a --progress reader that
// never comes or stops reading never holds it: Ctrl-C ends it at once, with
// its usual cleanup, and a slow reader only misses lines.

#include "CaptureProcess.h"
#include "ProcessTable.h"
#include "ProgressReport.h"
#include "VideoCheck.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Long enough at this size to be running when the signals come, short
// enough to finish in a few seconds when they are ignored.
const std::vector<std::string> smallRun = {"--size", "32x18", "--frames", "300"};

std::vector<std::string> leftBehind(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().find(".partial-") != std::string::npos) found.push_back(e.path());
    }
    for (const auto& e : processTable()) {
        if (e.parent == getpid() && e.alive()) found.push_back("process " + e.name);
    }
    return found;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The wait a process is in, as the kernel names it ("hrtimer_nanosleep").
std::string waitingIn(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string text;
    std::getline(in, text);
    return text;
}

struct IgnoredCase {
    std::string name;
    std::vector<std::string> before;  // the capture's argv starts with these
    std::vector<int> signals;
};

class CaptureSignalsEndToEnd : public testing::TestWithParam<IgnoredCase> {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

// Started with the signal ignored, as "nohup cmd" and "cmd &" in a script
// start it: the signal changes nothing and the video is made.
TEST_P(CaptureSignalsEndToEnd, AnIgnoreItWasStartedWithIsKept) {
    const IgnoredCase& c = GetParam();
    const fs::path dir = freshTestFolder("signals-" + c.name);
    std::vector<std::string> argv = c.before;
    argv.push_back(CaptureProcess::executable().string());
    argv.insert(argv.end(), smallRun.begin(), smallRun.end());
    argv.insert(argv.end(), {"--video", (dir / "v.mp4").string()});
    CaptureProcess capture(argv, {}, dir / "output.txt");
    ASSERT_TRUE(capture.started());
    // Once its video has a temporary file, its handlers are long set.
    const bool rendering = capture.waitUntil([&] {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().rfind("v.partial-", 0) == 0) return true;
        }
        return false;
    });
    ASSERT_TRUE(rendering) << capture.output();
    for (int sig : c.signals) {
        capture.signal(sig);
        std::this_thread::sleep_for(50ms);
    }
    const auto code = capture.waitWhileRunning();
    ASSERT_EQ(code, 0) << capture.output();
    std::string error;
    EXPECT_TRUE(VideoCheck::verify((dir / "v.mp4").string(), {300, true}, &error)) << error;
    EXPECT_TRUE(leftBehind(dir).empty()) << leftBehind(dir).front();
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureSignalsEndToEnd,
                         testing::Values(IgnoredCase{"Nohup", {"/usr/bin/nohup"}, {SIGHUP}},
                                         IgnoredCase{"BackgroundOfAScript",
                                                     {"/bin/sh", "-c", "trap '' INT QUIT; exec \"$@\"", "sh"},
                                                     {SIGINT, SIGQUIT}}),
                         [](const testing::TestParamInfo<IgnoredCase>& info) { return info.param.name; });

// A FIFO no one reads: the capture waits for a reader, and Ctrl-C ends the
// wait with nothing made.
TEST(CaptureProgressReaderEndToEnd, AFifoWithoutAReaderIsLeftOnCtrlC) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path dir = freshTestFolder("progress-no-reader");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<std::string> argv{CaptureProcess::executable().string()};
    argv.insert(argv.end(), smallRun.begin(), smallRun.end());
    argv.insert(argv.end(), {"--video", (dir / "v.mp4").string(), "--png", (dir / "frames").string(), "--progress",
                             (dir / "fifo").string()});
    CaptureProcess capture(argv, {}, dir / "output.txt");
    ASSERT_TRUE(capture.waitUntil([&] { return waitingIn(capture.pid()).find("nanosleep") != std::string::npos; }))
        << capture.output();
    const auto signalled = std::chrono::steady_clock::now();
    capture.signal(SIGINT);
    const auto code = capture.wait(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    ASSERT_EQ(code, 130) << capture.output();
    EXPECT_NE(capture.output().find("interrupted by SIGINT while waiting for a reader of --progress"),
              std::string::npos)
        << capture.output();
    EXPECT_FALSE(present(dir / "v.mp4"));
    EXPECT_FALSE(present(dir / "frames"));
    EXPECT_TRUE(leftBehind(dir).empty()) << leftBehind(dir).front();
}

// A reader that opened the FIFO and stopped reading: the capture goes on
// (it misses lines, never its progress), and Ctrl-C still ends it at once.
TEST(CaptureProgressReaderEndToEnd, AStalledReaderNeitherHoldsTheCaptureNorItsCtrlC) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "to the end");
        const fs::path dir = freshTestFolder(std::string("progress-stalled-") + (interrupt ? "int" : "end"));
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // Two pages: a few dozen blocks fill it.
        ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 8192), 0);
        std::vector<std::string> argv{CaptureProcess::executable().string()};
        argv.insert(argv.end(), smallRun.begin(), smallRun.end());
        argv.insert(argv.end(), {"--video", (dir / "v.mp4").string(), "--progress", (dir / "fifo").string()});
        CaptureProcess capture(argv, {}, dir / "output.txt");
        const bool full = capture.waitUntil([&] {
            int queued = 0;
            return ioctl(reader, FIONREAD, &queued) == 0 && queued > 8192 - 100;
        });
        ASSERT_TRUE(full) << capture.output();
        std::optional<int> code;
        if (interrupt) {
            const auto signalled = std::chrono::steady_clock::now();
            capture.signal(SIGINT);
            code = capture.wait(10s);
            EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
            EXPECT_EQ(code, 130) << capture.output();
            EXPECT_FALSE(present(dir / "v.mp4"));
        } else {
            code = capture.waitWhileRunning();
            EXPECT_EQ(code, 0) << capture.output();
            std::string error;
            EXPECT_TRUE(VideoCheck::verify((dir / "v.mp4").string(), {300, true}, &error)) << error;
        }
        close(reader);
        EXPECT_TRUE(leftBehind(dir).empty()) << leftBehind(dir).front();
    }
}

}  // namespace
