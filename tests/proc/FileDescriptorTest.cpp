// The descriptor owner every tool reads and writes through: a wait on the
// other end of a pipe gives up when asked or when its time is up, a reader
// that went away is an error and never a SIGPIPE, and nothing is written
// half when it could not go at once.

#include "FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe of one page whose reader reads nothing.
FileDescriptor::Pipe fullPipe() {
    FileDescriptor::Pipe p = FileDescriptor::pipe();
    EXPECT_TRUE(p.read && p.write);
    fcntl(p.read.get(), F_SETPIPE_SZ, 4096);
    fcntl(p.write.get(), F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    while (::write(p.write.get(), page.data(), page.size()) > 0 || ::write(p.write.get(), "x", 1) > 0) {}
    fcntl(p.write.get(), F_SETFL, 0);
    return p;
}

TEST(FileDescriptor, AWaitForAFullPipeEndsOnStopOrTimeout) {
    struct Case {
        const char* name;
        bool blocking;
        bool byStop;
        int errorNumber;
    };
    for (const Case& c :
         {Case{"blocking, stopped", true, true, ECANCELED}, Case{"blocking, timed out", true, false, ETIMEDOUT},
          Case{"non-blocking, stopped", false, true, ECANCELED}}) {
        SCOPED_TRACE(c.name);
        FileDescriptor::Pipe p = fullPipe();
        if (!c.blocking) fcntl(p.write.get(), F_SETFL, O_NONBLOCK);
        const auto started = Clock::now();
        const auto stop = [&] { return c.byStop && Clock::now() - started > 200ms; };
        EXPECT_FALSE(p.write.writeAll(std::string(10000, 'y'), stop, c.byStop ? FileDescriptor::forever : 200ms));
        EXPECT_EQ(errno, c.errorNumber);
        EXPECT_LT(Clock::now() - started, 2s);
        EXPECT_FALSE(p.write.writeNow("frame=1\n"));
        EXPECT_EQ(errno, EAGAIN);
    }
}

TEST(FileDescriptor, AReaderThatWentAwayIsEpipeNotASignal) {
    // SIGPIPE at its default, which would end the process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        FileDescriptor::Pipe p = FileDescriptor::pipe();
        p.read.reset();
        const bool failed = !p.write.writeAll("lost") && errno == EPIPE;
        const bool failedNow = !p.write.writeNow("lost") && errno == EPIPE;
        _exit(failed && failedNow ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(FileDescriptor, ReadsAllAWriterSendsAndOwnsItsDescriptor) {
    FileDescriptor::Pipe p = FileDescriptor::pipe();
    const std::string sent(300000, 'z');
    std::thread writer([&, out = std::move(p.write)]() mutable {
        EXPECT_TRUE(out.writeAll(sent));
        out.reset();
    });
    std::string got = "before:";
    EXPECT_TRUE(p.read.readAll(got, {}, 30s));
    writer.join();
    EXPECT_EQ(got, "before:" + sent);

    // Moved, closed once; released, not closed.
    FileDescriptor a = FileDescriptor::open("/dev/null", O_RDONLY);
    const int number = a.get();
    FileDescriptor b = std::move(a);
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), number);
    const int kept = b.release();
    EXPECT_GE(fcntl(kept, F_GETFD), 0);
    FileDescriptor(kept).reset();
    EXPECT_LT(fcntl(kept, F_GETFD), 0);
}

// A program started with stderr closed must not make its next file fd 2.
TEST(FileDescriptor, ClosedStandardDescriptorsAreReserved) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(STDIN_FILENO);
        close(STDERR_FILENO);
        reserveStandardDescriptors();
        const int next = open("/dev/null", O_RDONLY);
        _exit(next > STDERR_FILENO && fcntl(STDIN_FILENO, F_GETFD) >= 0 && fcntl(STDERR_FILENO, F_GETFD) >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
