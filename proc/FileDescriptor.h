#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

// One open file descriptor, closed when its owner goes; moved, never copied.
// Its reads and writes retry what a signal interrupts, never raise SIGPIPE
// (a reader that went away is EPIPE), and wait through poll() in short
// slices, so that whoever waits can give up: when stop() turns true (an
// interrupt was requested, say) or the timeout passes. A wait on a pipe, a
// FIFO or a socket therefore never outlasts the caller's patience, whatever
// the other end does. Failures return false with errno set: ECANCELED once
// stop() turned true, ETIMEDOUT once the timeout passed, else the system's.
class FileDescriptor {
public:
    using Stop = std::function<bool()>;
    static constexpr auto forever = std::chrono::milliseconds::max();

    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Hands the descriptor over without closing it.
    int release();
    // Closes the one held (if any) and holds fd instead.
    void reset(int fd = -1);
    // Closes it now, saying whether the system reported an error: for a
    // written file, the last chance to learn of a failed write (NFS, FUSE).
    bool close();

    // A pipe, both ends close-on-exec: {read end, write end}; invalid ends
    // with errno on failure.
    struct Pipe;
    static Pipe pipe();
    // A file in memory only, for a child's output; invalid with errno on failure.
    static FileDescriptor memoryFile(const char* name);
    // Opens path (O_CLOEXEC added); invalid with errno on failure.
    static FileDescriptor open(const std::string& path, int flags, mode_t mode = 0);

    // Writes all of data, waiting while the descriptor cannot take more.
    bool writeAll(std::string_view data, const Stop& stop = {}, std::chrono::milliseconds timeout = forever) const;
    bool writeAll(const void* data, std::size_t size, const Stop& stop = {},
                  std::chrono::milliseconds timeout = forever) const;
    // Writes data whole if the descriptor can take it now without waiting,
    // else nothing (false, EAGAIN). Whole only for data of at most
    // PIPE_BUF bytes on a pipe or FIFO, which the system writes at once.
    bool writeNow(std::string_view data) const;
    // Reads until the end (every writer of a pipe gone), appending to out;
    // more than limit bytes fail with EFBIG.
    bool readAll(std::string& out, const Stop& stop = {}, std::chrono::milliseconds timeout = forever,
                 std::size_t limit = static_cast<std::size_t>(-1)) const;
    // A file's whole content from its start, whatever its position: what a
    // child wrote into a memory file it shares with us.
    std::string contents() const;

private:
    int fd_ = -1;
};

struct FileDescriptor::Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
// closed), so that no file opened later takes one of their numbers and
// gets what is meant for standard output or error.
void reserveStandardDescriptors();
