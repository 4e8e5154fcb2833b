#include "ProgressReport.h"

#include "CaptureProcess.h"
#include "OutputSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProgressReport, BlocksOfKeyValueLinesEndedAsFfmpegEndsThem) {
    const fs::path file = freshTestFolder("progress-report") / "progress.txt";
    {
        ProgressReport report;
        std::string error;
        ASSERT_TRUE(report.open(file.string(), &error)) << error;
        report.start(3);
        report.renderer("llvmpipe\n(LLVM 15)");
        report.frame(1);
        report.end(1, "interrupted");
    }
    const std::string text = contents(file);
    EXPECT_EQ(text.rfind("total=3\nframe=0\nelapsed=", 0), 0u) << text;
    EXPECT_NE(text.find("\nrenderer=llvmpipe (LLVM 15)\nprogress=continue\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nframe=1\nelapsed="), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\noutcome=interrupted\nprogress=end\n")) << text;
    EXPECT_EQ(ProgressReport::value(text, "outcome"), "interrupted");
    EXPECT_EQ(ProgressReport::value(text, "frame"), "1");
    EXPECT_EQ(ProgressReport::value(text, "missing"), "");
}

TEST(ProgressReport, ATargetIsCheckedBeforeAnythingIsOpened) {
    const fs::path dir = freshTestFolder("progress-check");
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    struct Case {
        std::string target;
        std::string mentions;  // empty: allowed
    };
    const Case cases[] = {
        {"987", "--progress 987: descriptor 987 is not open for writing"},
        {std::to_string(readOnly), "is not open for writing"},
        {(dir / "no" / "such" / "p.txt").string(),
         "the progress folder " + (dir / "no" / "such").string() + " does not exist"},
        {dir.string(), "is a folder"},
        {(dir / "new.txt").string(), ""},
        {"/dev/stdout", ""},
    };
    for (const Case& c : cases) {
        OutputSet outputs;
        std::string error;
        EXPECT_EQ(ProgressReport::check(c.target, outputs, &error), c.mentions.empty()) << c.target;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.target << ": " << error;
    }
    close(readOnly);
    EXPECT_FALSE(fs::exists(dir / "new.txt")) << "checked, not made";
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// A reader that went away costs the capture nothing.
TEST(ProgressReport, AClosedReaderIsIgnored) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    ProgressReport report;
    std::string error;
    ASSERT_TRUE(report.open(std::to_string(fds[1]), &error)) << error;
    std::vector<std::string> warnings;
    report.setWarn([&](const std::string& w) { warnings.push_back(w); });
    // SIGPIPE left as it is: the write must not raise it.
    report.start(2);
    report.frame(1);
    report.end(2, "done");
    close(fds[1]);
    EXPECT_TRUE(warnings.empty());
}

// Anything else that ends the report early is said, once, and the capture
// goes on.
TEST(ProgressReport, AFailingWriteIsSaidOnce) {
    ProgressReport report;
    std::string error;
    ASSERT_TRUE(report.open("/dev/full", &error)) << error;
    std::vector<std::string> warnings;
    report.setWarn([&](const std::string& w) { warnings.push_back(w); });
    report.start(2);
    report.frame(1);
    report.end(2, "done");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "cannot write the progress report: No space left on device; the capture goes on without it");
}

// A reader that does not keep up: what has no room is left out, never
// waited for, but the first lines and the last block still reach it.
TEST(ProgressReport, AStalledReaderMissesLinesButNeverHoldsTheCaptureUp) {
    // A blocking pipe, as the farm hands one to its captures.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GT(fcntl(fds[0], F_SETPIPE_SZ, 8192), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // The first block goes whole; then a pipe full of nothing else.
    ProgressReport report;
    std::string error;
    ASSERT_TRUE(report.open(std::to_string(fds[1]), &error)) << error;
    report.start(100000);
    char fill[8192];
    std::memset(fill, '#', sizeof fill);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    while (write(fds[1], fill, sizeof fill) > 0 || write(fds[1], fill, 1) > 0) {}
    fcntl(fds[1], F_SETFL, 0);
    const auto started = std::chrono::steady_clock::now();
    report.renderer("llvmpipe");
    for (int k = 1; k <= 1000; ++k) report.frame(k);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(report.missed(), 1001);
    // The reader catches up: the next block carries what was held.
    std::string got;
    for (ssize_t n; (n = read(fds[0], fill, sizeof fill)) > 0;) got.append(fill, static_cast<std::size_t>(n));
    report.frame(1001);
    report.end(1001, "done");
    for (ssize_t n; (n = read(fds[0], fill, sizeof fill)) > 0;) got.append(fill, static_cast<std::size_t>(n));
    close(fds[0]);
    close(fds[1]);
    const std::string tail = got.substr(got.find_last_of('#') + 1);
    EXPECT_EQ(got.rfind("total=100000\nframe=0\n", 0), 0u) << got.substr(0, 80);
    EXPECT_EQ(tail.rfind("renderer=llvmpipe\nframe=1001\nelapsed=", 0), 0u) << tail;
    EXPECT_TRUE(tail.ends_with("\noutcome=done\nprogress=end\n")) << tail;
}

// A FIFO without a reader is waited for as long as nobody asks to stop.
TEST(ProgressReport, AFifoWithoutAReaderIsWaitedForUntilStopped) {
    const fs::path fifo = freshTestFolder("progress-fifo") / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    auto stopAfter = [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(200); };
    ProgressReport report;
    std::string error = "unchanged";
    EXPECT_FALSE(report.open(fifo.string(), &error, stopAfter));
    EXPECT_EQ(error, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

} // namespace
