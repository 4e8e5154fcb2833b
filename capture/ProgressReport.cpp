#include "ProgressReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "ofLog.h"

ProgressReport::~ProgressReport() {
    if (ownFd && fd >= 0) close(fd);
}

bool ProgressReport::open(const std::string& target, std::string* error) {
    started = std::chrono::steady_clock::now();
    if (target.empty()) return true;
    const bool number = target.size() <= 6 && target.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
        const int descriptor = std::stoi(target);
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            if (error) *error = "--progress " + target + ": descriptor " + target + " is not open for writing";
            return false;
        }
        // Not handed on to ffmpeg.
        fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
        fd = descriptor;
        return true;
    }
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "--progress " + target + ": cannot write it: " + std::strerror(errno);
        return false;
    }
    ownFd = true;
    return true;
}

std::string ProgressReport::elapsed() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return text;
}

void ProgressReport::write(const std::string& block) {
    if (fd < 0 || broken) return;
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = true;
            // A reader that went away is expected; a full disk or a failing
            // device is not, and the report would end short without a word.
            if (n < 0 && errno != EPIPE) {
                ofLogWarning("ProgressReport::write()", std::string("cannot write the progress report: ") +
                                                             std::strerror(errno) + "; the capture goes on without it");
            }
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void ProgressReport::start(std::int64_t total) {
    write("total=" + std::to_string(total) + "\nframe=0\nelapsed=" + elapsed() + "\nprogress=continue\n");
}

void ProgressReport::renderer(const std::string& name) {
    std::string line = name;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    write("renderer=" + line + "\nprogress=continue\n");
}

void ProgressReport::frame(std::int64_t done) {
    write("frame=" + std::to_string(done) + "\nelapsed=" + elapsed() + "\nprogress=continue\n");
}

void ProgressReport::end(std::int64_t done, const std::string& outcome) {
    write("frame=" + std::to_string(done) + "\nelapsed=" + elapsed() + "\noutcome=" + outcome + "\nprogress=end\n");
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
