#include "ProgressReport.h"

#include "CaptureProcess.h"
#include "GLTestContext.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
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

TEST(ProgressReport, ADescriptorMustBeOpenForWriting) {
    ProgressReport report;
    std::string error;
    EXPECT_FALSE(report.open("987", &error));
    EXPECT_EQ(error, "--progress 987: descriptor 987 is not open for writing");
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_FALSE(report.open(std::to_string(readOnly), &error));
    close(readOnly);
    EXPECT_FALSE(report.open("/proc/fogline/progress", &error));
    EXPECT_NE(error.find("cannot write it"), std::string::npos) << error;
}

// A reader that went away costs the capture nothing.
TEST(ProgressReport, AClosedReaderIsIgnored) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    ProgressReport report;
    std::string error;
    ASSERT_TRUE(report.open(std::to_string(fds[1]), &error)) << error;
    // As the capture has it while it runs (InterruptWatch).
    const auto previous = signal(SIGPIPE, SIG_IGN);
    report.start(2);
    report.frame(1);
    report.end(2, "done");
    signal(SIGPIPE, previous);
    close(fds[1]);
}

// Anything else that ends the report early is said, once, and the capture
// goes on.
TEST(ProgressReport, AFailingWriteIsSaidOnce) {
    ProgressReport report;
    std::string error;
    ASSERT_TRUE(report.open("/dev/full", &error)) << error;
    LogCapture log;
    report.start(2);
    report.frame(1);
    report.end(2, "done");
    EXPECT_EQ(log.count(OF_LOG_WARNING, "cannot write the progress report: No space left on device"), 1) << log.dump();
    EXPECT_EQ(log.lines().size(), 1u) << log.dump();
}

} // namespace
