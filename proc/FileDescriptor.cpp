#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait asks stop(): a Ctrl-C is acted on within this.
constexpr auto pollSlice = std::chrono::milliseconds(50);

Clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
    return timeout == FileDescriptor::forever ? Clock::time_point::max() : Clock::now() + timeout;
}

// Until fd is ready for events (or reports an error or hang-up, which the
// next read or write then says), stop() turns true or the deadline passes.
bool waitReady(int fd, short events, const FileDescriptor::Stop& stop, Clock::time_point deadline) {
    for (;;) {
        if (stop && stop()) {
            errno = ECANCELED;
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, pollSlice).count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// A write into a pipe whose reader has gone raises SIGPIPE, which ends the
// process unless it is ignored: held back on this thread for the call and
// consumed, so that the write just fails with EPIPE whatever the process
// does with the signal.
ssize_t writeQuietly(int fd, const void* data, std::size_t size) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !pendingBefore) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return n;
}

// Whether a read or write on fd can wait on its other end: a blocking
// pipe, FIFO, socket or terminal. Those are only touched once poll() says
// they are ready, and in pieces small enough to go at once.
bool mayWait(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    // Linux frees the number whatever close() says: never retried.
    return ::close(std::exchange(fd_, -1)) == 0;
}

FileDescriptor::Pipe FileDescriptor::pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

FileDescriptor FileDescriptor::memoryFile(const char* name) { return FileDescriptor(memfd_create(name, MFD_CLOEXEC)); }

FileDescriptor FileDescriptor::open(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

bool FileDescriptor::writeAll(std::string_view data, const Stop& stop, std::chrono::milliseconds timeout) const {
    return writeAll(data.data(), data.size(), stop, timeout);
}

bool FileDescriptor::writeAll(const void* data, std::size_t size, const Stop& stop,
                              std::chrono::milliseconds timeout) const {
    const auto deadline = deadlineAfter(timeout);
    const bool careful = mayWait(fd_);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (careful && !waitReady(fd_, POLLOUT, stop, deadline)) return false;
        const ssize_t n = writeQuietly(fd_, p, careful ? std::min<std::size_t>(size, PIPE_BUF) : size);
        if (n < 0 && errno == EAGAIN) {
            if (!waitReady(fd_, POLLOUT, stop, deadline)) return false;
            continue;
        }
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileDescriptor::writeNow(std::string_view data) const {
    // A non-blocking descriptor says itself whether there is room (a pipe
    // takes a small write whole or not at all); poll() would also refuse
    // a pipe whose last page still has room.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
        const ssize_t n = writeQuietly(fd_, data.data(), data.size());
        if (n < 0) return false;
        return static_cast<std::size_t>(n) == data.size() || writeAll(data.substr(static_cast<std::size_t>(n)));
    }
    pollfd p{fd_, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return false;
    if (ready == 0 || (p.revents & POLLOUT) == 0) {
        // An error or hang-up is the write's to say.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
            errno = EAGAIN;
            return false;
        }
    }
    const ssize_t n = writeQuietly(fd_, data.data(), data.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < data.size()) {
        // Only a regular file or a device takes part of a small write:
        // the rest is written as any write is.
        return writeAll(data.substr(static_cast<std::size_t>(n)));
    }
    return true;
}

bool FileDescriptor::readAll(std::string& out, const Stop& stop, std::chrono::milliseconds timeout,
                             std::size_t limit) const {
    const auto deadline = deadlineAfter(timeout);
    const bool careful = mayWait(fd_);
    char buffer[65536];
    std::size_t got = 0;
    for (;;) {
        if (careful && !waitReady(fd_, POLLIN, stop, deadline)) return false;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!waitReady(fd_, POLLIN, stop, deadline)) return false;
            continue;
        }
        if (n < 0) return false;
        if (n == 0) return true;
        got += static_cast<std::size_t>(n);
        if (got > limit) {
            errno = EFBIG;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string FileDescriptor::contents() const {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

void reserveStandardDescriptors() {
    // open() takes the lowest free number: each closed one of 0, 1, 2 in turn.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0) return;
        if (fd > STDERR_FILENO) {
            ::close(fd);
            return;
        }
    }
}
