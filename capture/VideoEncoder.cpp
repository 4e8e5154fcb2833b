#include "VideoEncoder.h"

#include "OutputPath.h"
#include "VideoCheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int pollMilliseconds = 50;
// How long ffmpeg gets to go on its own after its input broke or on discard.
constexpr auto exitGrace = std::chrono::seconds(2);

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// A write into a pipe whose reader has gone raises SIGPIPE, which ends the
// process unless it is ignored: held back on this thread for the call and
// consumed, so that the write just fails with EPIPE whatever the process
// does with the signal.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t n = ::write(fd, data, size);
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return n;
}

} // namespace

VideoEncoder::~VideoEncoder() {
    if (pipeFd >= 0) close(pipeFd);
    if (child.running()) child.terminate(std::chrono::milliseconds(0));
    if (!tempPath.empty()) discard();
    if (logFd >= 0) close(logFd);
}

bool VideoEncoder::start(const Settings& s, std::string* error) {
    settings = s;
    sound = s.music.present();

    // ffmpeg writes only errors ("-loglevel error"), into a file that lives
    // in memory only and is read when it has finished.
    logFd = ChildProcess::memoryFile("ffmpeg-log");
    if (logFd < 0) return fail(error, std::string("cannot create a log for ffmpeg: ") + std::strerror(errno));
    int soundData = -1;
    if (sound) {
        soundData = ChildProcess::memoryFile("ffmpeg-sound");
        if (soundData < 0) return fail(error, std::string("cannot hold the music: ") + std::strerror(errno));
        // The slice of the music that goes with the frames, in a file that
        // lives in memory only, decoded by the same decoder as the piece's
        // player.
        if (!SoundTrack::write(soundData, s.music, s.startFrame, s.frames, s.fps, error)) {
            close(soundData);
            return false;
        }
    }
    tempPath = OutputPath::createTemporary(s.path, error);
    if (tempPath.empty()) {
        if (soundData >= 0) close(soundData);
        return false;
    }

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (soundData >= 0) close(soundData);
        discard();
        return fail(error, std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    FfmpegCommand command(s.program);
    command.rawVideoInput(s.width, s.height, s.fps);
    if (sound) command.soundInput(s.music.sampleRate, s.music.channels);
    command.encodeVideo(s.keyframeInterval);

    ChildProcess::Options options;
    options.argv = command.arguments(tempPath, s.fps, fs::path(s.path).extension().empty());
    options.stdinFd = fds[0];
    options.stdoutFd = logFd;
    options.stderrFd = logFd;
    if (soundData >= 0) options.extraFds.push_back({soundData, FfmpegCommand::soundFd});
    std::string why;
    const bool started = child.start(options, &why);
    close(fds[0]);
    if (soundData >= 0) close(soundData);
    if (!started) {
        close(fds[1]);
        discard();
        if (why.find("not found") != std::string::npos) why += " (install Debian's ffmpeg package)";
        return fail(error, "cannot write the video: " + why);
    }
    pipeFd = fds[1];
    // Writes that never block, so that a stalled ffmpeg cannot hold us.
    fcntl(pipeFd, F_SETFL, fcntl(pipeFd, F_GETFL) | O_NONBLOCK);
    return true;
}

std::string VideoEncoder::ffmpegSaid() const {
    return logFd >= 0 ? VideoCheck::complaints(ChildProcess::readFile(logFd)) : std::string();
}

bool VideoEncoder::failWrite(const std::string& what, std::string* error) {
    broken = true;
    if (pipeFd >= 0) {
        close(pipeFd);
        pipeFd = -1;
    }
    // It lost its input: let it go on its own for a moment, then end it.
    std::optional<int> status = child.wait(exitGrace, settings.stop);
    if (!status) status = child.terminate(std::chrono::milliseconds(0));
    const std::string said = ffmpegSaid();
    std::string detail = ChildProcess::describe(*status) + (said.empty() ? "" : ": " + said);
    return fail(error, what + " (" + detail + ")");
}

bool VideoEncoder::write(const std::uint8_t* rgb, std::int64_t, std::string* error) {
    if (broken || pipeFd < 0) return fail(error, "the video encoder has already failed");
    std::size_t left = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height) * 3;
    auto lastProgress = std::chrono::steady_clock::now();
    while (left > 0) {
        if (settings.stop && settings.stop()) {
            broken = true;
            return fail(error, "interrupted");
        }
        pollfd p{pipeFd, POLLOUT, 0};
        const int ready = poll(&p, 1, pollMilliseconds);
        if (ready < 0 && errno != EINTR) return failWrite(std::string("cannot wait for ffmpeg: ") + std::strerror(errno), error);
        if (ready <= 0) {
            if (std::chrono::steady_clock::now() - lastProgress > settings.stallTimeout) {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%.1f s", std::chrono::duration<double>(settings.stallTimeout).count());
                return failWrite(std::string("ffmpeg took no input for ") + limit, error);
            }
            continue;
        }
        ssize_t n = writeWithoutSigpipe(pipeFd, rgb, left);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return failWrite("ffmpeg stopped taking frames", error);
        rgb += n;
        left -= static_cast<std::size_t>(n);
        lastProgress = std::chrono::steady_clock::now();
    }
    ++framesIn;
    return true;
}

bool VideoEncoder::finish(bool keep, std::string* error) {
    if (pipeFd >= 0) {
        close(pipeFd);
        pipeFd = -1;
    }
    if (!keep || broken || !child.running()) {
        if (child.running()) child.terminate(std::chrono::milliseconds(0));
        discard();
        return !keep || fail(error, "the video encoder failed earlier");
    }
    std::optional<int> status = child.wait(settings.finishTimeout, settings.stop);
    if (!status) {
        child.terminate(std::chrono::milliseconds(0));
        discard();
        if (settings.stop && settings.stop()) return fail(error, "interrupted while ffmpeg was finishing the video");
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.finishTimeout).count();
        return fail(error, "ffmpeg did not finish the video within " + std::to_string(seconds) + " s");
    }
    const std::string said = ffmpegSaid();
    if (!ChildProcess::succeeded(*status)) {
        discard();
        return fail(error, "ffmpeg failed (" + ChildProcess::describe(*status) + (said.empty() ? "" : ": " + said) + ")");
    }
    if (!said.empty()) {
        discard();
        return fail(error, "ffmpeg reported an error although it exited with status 0: " + said);
    }
    VideoCheck::Expected expected;
    expected.frames = framesIn;
    expected.audio = sound;
    std::string why;
    if (!VideoCheck::verify(tempPath, expected, &why, settings.stop)) {
        // Named as the user knows it.
        if (auto at = why.find(tempPath); at != std::string::npos) why.replace(at, tempPath.size(), settings.path);
        discard();
        return fail(error, why);
    }
    if (!OutputPath::publish(tempPath, settings.path, settings.overwrite, &why)) {
        discard();
        return fail(error, why);
    }
    tempPath.clear();
    return true;
}

void VideoEncoder::discard() {
    if (tempPath.empty()) return;
    std::error_code ec;
    fs::remove(tempPath, ec);
    tempPath.clear();
}
