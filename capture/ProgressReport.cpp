#include "ProgressReport.h"

#include "OutputPath.h"
#include "OutputSet.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The last block's patience with a reader that is slow to take it.
constexpr auto lastBlockWait = std::chrono::seconds(1);
// How often a FIFO is tried while it has no reader.
constexpr auto readerPoll = std::chrono::milliseconds(50);
// A renderer's name is cut here, so that each block is written at once.
constexpr std::size_t maxRendererName = 512;

bool refuse(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

bool ProgressReport::isDescriptor(const std::string& target) {
    return !target.empty() && target.size() <= 6 && target.find_first_not_of("0123456789") == std::string::npos;
}

bool ProgressReport::check(const std::string& target, OutputSet& outputs, std::string* error) {
    if (target.empty()) return true;
    if (isDescriptor(target)) {
        const int descriptor = std::stoi(target);
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            return refuse(error, "--progress " + target + ": descriptor " + target + " is not open for writing");
        }
        outputs.addDescriptor("--progress", descriptor);
        return true;
    }
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return refuse(error, "--progress " + target + " is a folder, not a file");
        if (S_ISSOCK(st.st_mode)) return refuse(error, "--progress " + target + " is a socket, not a file");
    } else if (!OutputPath::checkFileFolder(target, "progress", error)) {
        if (error) *error = "--progress " + target + ": " + *error;
        return false;
    }
    outputs.addFile("--progress", target);
    return true;
}

bool ProgressReport::open(const std::string& target, std::string* error, const FileDescriptor::Stop& stop) {
    started = std::chrono::steady_clock::now();
    if (target.empty()) return true;
    if (isDescriptor(target)) {
        const int given = std::stoi(target);
        // Not handed on to ffmpeg; written through a copy of our own.
        fcntl(given, F_SETFD, fcntl(given, F_GETFD) | FD_CLOEXEC);
        out = FileDescriptor(fcntl(given, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!out) return refuse(error, "--progress " + target + ": " + std::strerror(errno));
        return true;
    }
    // Without waiting: a FIFO without a reader says so (ENXIO) and is
    // tried again, so that a signal can end the wait.
    for (;;) {
        out = FileDescriptor::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0644);
        if (out || errno != ENXIO) break;
        if (stop && stop()) {
            if (error) error->clear();
            return false;
        }
        std::this_thread::sleep_for(readerPoll);
    }
    if (!out) return refuse(error, "--progress " + target + ": cannot write it: " + std::strerror(errno));
    return true;
}

std::string ProgressReport::elapsed() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return text;
}

bool ProgressReport::failed(int errorNumber) {
    broken = true;
    // A reader that went away is expected; a full disk or a failing device
    // is not, and the report would end short without a word.
    if (errorNumber != EPIPE && warn_) {
        warn_(std::string("cannot write the progress report: ") + std::strerror(errorNumber) +
              "; the capture goes on without it");
    }
    return false;
}

void ProgressReport::send(const std::string& keep, const std::string& rest) {
    if (!out || broken) return;
    const std::string block = held + keep + rest + "progress=continue\n";
    const bool sent = out.writeNow(block);
    const int savedErrno = errno;
    if (sent) {
        held.clear();
    } else if (savedErrno == EAGAIN) {
        held += keep;
        ++missed_;
    } else {
        failed(savedErrno);
    }
}

void ProgressReport::start(std::int64_t total) {
    send("total=" + std::to_string(total) + "\n", "frame=0\nelapsed=" + elapsed() + "\n");
}

void ProgressReport::renderer(const std::string& name) {
    std::string line = name.substr(0, maxRendererName);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    send("renderer=" + line + "\n", "");
}

void ProgressReport::frame(std::int64_t done) {
    send("", "frame=" + std::to_string(done) + "\nelapsed=" + elapsed() + "\n");
}

void ProgressReport::end(std::int64_t done, const std::string& outcome) {
    if (!out || broken) return;
    const std::string block =
        held + "frame=" + std::to_string(done) + "\nelapsed=" + elapsed() + "\noutcome=" + outcome + "\nprogress=end\n";
    // However the capture ends, interrupted too: no stop, a bounded wait.
    if (out.writeAll(block, {}, lastBlockWait)) {
        held.clear();
    } else if (errno != ETIMEDOUT) {
        failed(errno);
    }
}

std::string ProgressReport::value(const std::string& block, const std::string& key) {
    const std::string mark = key + "=";
    std::string found;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos) end = block.size();
        if (block.compare(pos, mark.size(), mark) == 0) found = block.substr(pos + mark.size(), end - pos - mark.size());
        pos = end + 1;
    }
    return found;
}
