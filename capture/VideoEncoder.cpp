#include "VideoEncoder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// ffmpeg reads "-x" as an option and "proto:..." as a protocol; the file:
// prefix and an absolute path keep any file name a plain file name.
std::string plainFileArgument(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return "file:" + (ec ? path : absolute.string());
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace

std::string VideoEncoder::temporaryPath(const std::string& path) {
    fs::path p(path);
    fs::path name = p.stem();
    name += ".partial";
    name += p.extension();  // ffmpeg picks the container from the extension
    return (p.parent_path() / name).string();
}

VideoEncoder::~VideoEncoder() {
    if (child > 0) {
        closeAndWait(nullptr);
        discard();
    }
    if (logFd >= 0) close(logFd);
}

bool VideoEncoder::start(const Settings& s, std::string* error) {
    settings = s;
    tempPath = temporaryPath(s.path);

    // ffmpeg's complaints go to an unlinked temporary file, read back when
    // something goes wrong.
    char logTemplate[] = "/tmp/fogline-capture-ffmpeg-XXXXXX";
    logFd = mkostemp(logTemplate, O_CLOEXEC);
    if (logFd < 0) return fail(error, std::string("cannot create a temporary file in /tmp: ") + std::strerror(errno));
    unlink(logTemplate);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(error, std::string("cannot create a pipe: ") + std::strerror(errno));

    std::vector<std::string> args = {s.program, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "rgb24",
                                     "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
                                     "-framerate", std::to_string(s.fps), "-i", "pipe:0"};
    if (!s.musicPath.empty()) {
        char start[64];
        std::snprintf(start, sizeof start, "%.6f", s.musicStart);
        args.insert(args.end(), {"-ss", start, "-i", plainFileArgument(s.musicPath), "-map", "0:v:0", "-map", "1:a:0"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"});
    if (!s.musicPath.empty()) {
        // Silence past the music's end, and the sound cut where the frames end
        // (also when the capture is interrupted).
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-af", "apad", "-shortest"});
    }
    if (fs::path(s.path).extension().empty()) args.insert(args.end(), {"-f", "mp4"});
    args.push_back(plainFileArgument(tempPath));

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);

    // A group of its own keeps the terminal's Ctrl-C away from ffmpeg: the
    // capture decides when the video ends and closes it properly.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, s.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        if (rc == ENOENT) {
            return fail(error, "cannot write the video: the " + s.program +
                                   " program was not found on PATH (install Debian's ffmpeg package)");
        }
        return fail(error, "cannot start " + s.program + ": " + std::strerror(rc));
    }
    child = pid;
    pipeFd = fds[1];
    return true;
}

bool VideoEncoder::write(const std::uint8_t* rgb, std::int64_t, std::string* error) {
    if (broken || pipeFd < 0) return fail(error, "the video encoder has already failed");
    std::size_t left = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height) * 3;
    while (left > 0) {
        ssize_t n = ::write(pipeFd, rgb, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = true;
            std::string why;
            closeAndWait(&why);
            return fail(error, "ffmpeg stopped taking frames" + (why.empty() ? std::string() : " (" + why + ")"));
        }
        rgb += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool VideoEncoder::finish(bool keep, std::string* error) {
    if (child <= 0) {
        // Never started, or ffmpeg already went away during write().
        discard();
        return !keep || fail(error, "the video encoder failed earlier");
    }
    std::string why;
    const bool clean = closeAndWait(&why);
    if (!keep) {
        discard();
        return true;
    }
    if (!clean) {
        discard();
        return fail(error, "ffmpeg failed (" + why + ")");
    }
    std::error_code ec;
    fs::rename(tempPath, settings.path, ec);
    if (ec) {
        discard();
        return fail(error, "cannot rename " + tempPath + " to " + settings.path + ": " + ec.message());
    }
    return true;
}

bool VideoEncoder::closeAndWait(std::string* error) {
    if (pipeFd >= 0) {
        close(pipeFd);
        pipeFd = -1;
    }
    if (child <= 0) return fail(error, "ffmpeg is not running");
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    child = -1;
    if (r < 0) return fail(error, std::string("cannot wait for ffmpeg: ") + std::strerror(errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string complaint = ffmpegComplaint();
    return fail(error, describeStatus(status) + (complaint.empty() ? std::string() : ": " + complaint));
}

// The last lines ffmpeg wrote, on one line.
std::string VideoEncoder::ffmpegComplaint() const {
    if (logFd < 0) return {};
    std::string text;
    char buffer[4096];
    off_t size = lseek(logFd, 0, SEEK_END);
    off_t from = size > static_cast<off_t>(sizeof buffer) ? size - static_cast<off_t>(sizeof buffer) : 0;
    ssize_t n = pread(logFd, buffer, sizeof buffer, from);
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    std::string joined;
    const std::size_t keep = 3;
    for (std::size_t i = lines.size() > keep ? lines.size() - keep : 0; i < lines.size(); ++i) {
        if (!joined.empty()) joined += " / ";
        joined += lines[i];
    }
    return joined;
}

void VideoEncoder::discard() {
    std::error_code ec;
    fs::remove(tempPath, ec);
}
