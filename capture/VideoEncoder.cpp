#include "VideoEncoder.h"

#include "OutputPath.h"
#include "VideoCheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int pollMilliseconds = 50;
// How long ffmpeg gets to go on its own after its input broke or on discard.
constexpr auto exitGrace = std::chrono::seconds(2);
// The music reaches ffmpeg as this child descriptor.
constexpr int soundFd = 3;
// Silence past the music's end is written this many samples at a time.
constexpr std::int64_t silenceChunk = 4096;
// The mp4 muxer's own movie time scale: milliseconds.
constexpr std::int64_t millisecondTimescale = 1000;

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

bool writeFully(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::int64_t VideoEncoder::firstSample(std::int64_t startFrame, int fps, int sampleRate) {
    return (startFrame * sampleRate + fps / 2) / fps;
}

std::int64_t VideoEncoder::sampleCount(std::int64_t frames, int fps, int sampleRate) {
    return (frames * sampleRate + fps / 2) / fps;
}

std::vector<std::string> VideoEncoder::videoCodecArguments(int keyframeInterval) {
    const std::string interval = std::to_string(keyframeInterval);
    // Rate control by CRF would weigh each frame against its neighbours and
    // the lookahead past a segment's end; x264 splits frames across its
    // threads differently for other counts, and its default follows the
    // machine's cores.
    return {"-c:v", "libx264", "-preset", "medium", "-qp", std::to_string(quantiser), "-g", interval, "-keyint_min",
            interval, "-sc_threshold", "0", "-x264-params",
            "threads=" + std::to_string(encoderThreads) + ":open-gop=0", "-pix_fmt", "yuv420p"};
}

std::int64_t VideoEncoder::movieTimescale(int fps, int sampleRate) {
    // The edit lists that cut each track to its length are counted in this
    // scale; at milliseconds 235 frames of sound at 60 fps came out 29
    // samples short.
    return std::lcm<std::int64_t>(fps, sampleRate > 0 ? sampleRate : millisecondTimescale);
}

VideoEncoder::~VideoEncoder() {
    if (pipeFd >= 0) close(pipeFd);
    if (child.running()) child.terminate(std::chrono::milliseconds(0));
    if (!tempPath.empty()) discard();
    if (logFd >= 0) close(logFd);
}

// The slice of the music that goes with the frames, as raw samples in a
// file that lives in memory only: exact to the sample at both ends, decoded
// by the same decoder as the piece's player.
bool VideoEncoder::writeSound(int fd, const Music& m, std::int64_t startFrame, std::int64_t frames, int fps,
                              std::string* error) {
    const std::int64_t first = firstSample(startFrame, fps, m.sampleRate);
    const std::int64_t count = sampleCount(frames, fps, m.sampleRate);
    const std::int64_t available = static_cast<std::int64_t>(m.samples->size()) / m.channels;
    const std::int64_t fromMusic = std::clamp<std::int64_t>(available - first, 0, count);
    const std::size_t channels = static_cast<std::size_t>(m.channels);
    if (fromMusic > 0 &&
        !writeFully(fd, m.samples->data() + static_cast<std::size_t>(first) * channels,
                    static_cast<std::size_t>(fromMusic) * channels * sizeof(std::int16_t))) {
        return fail(error, std::string("cannot hold the music for ffmpeg: ") + std::strerror(errno));
    }
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(silenceChunk) * channels, 0);
    for (std::int64_t left = count - fromMusic; left > 0;) {
        const std::int64_t n = std::min(left, silenceChunk);
        if (!writeFully(fd, silence.data(), static_cast<std::size_t>(n) * channels * sizeof(std::int16_t))) {
            return fail(error, std::string("cannot hold the music for ffmpeg: ") + std::strerror(errno));
        }
        left -= n;
    }
    return lseek(fd, 0, SEEK_SET) == 0 || fail(error, std::string("cannot rewind the music: ") + std::strerror(errno));
}

bool VideoEncoder::start(const Settings& s, std::string* error) {
    settings = s;
    sound = s.music.samples && s.music.sampleRate > 0 && s.music.channels > 0;

    // ffmpeg writes only errors ("-loglevel error"), into a file that lives
    // in memory only and is read when it has finished.
    logFd = ChildProcess::memoryFile("ffmpeg-log");
    if (logFd < 0) return fail(error, std::string("cannot create a log for ffmpeg: ") + std::strerror(errno));
    int soundData = -1;
    if (sound) {
        soundData = ChildProcess::memoryFile("ffmpeg-sound");
        if (soundData < 0) return fail(error, std::string("cannot hold the music: ") + std::strerror(errno));
        if (!writeSound(soundData, s.music, s.startFrame, s.frames, s.fps, error)) {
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
    std::vector<std::string> args = {s.program, "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "rgb24",
                                     "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
                                     "-framerate", std::to_string(s.fps), "-i", "pipe:0"};
    if (sound) {
        args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(s.music.sampleRate), "-ac",
                                 std::to_string(s.music.channels), "-i", "pipe:" + std::to_string(soundFd),
                                 "-map", "0:v:0", "-map", "1:a:0"});
    }
    const auto codec = videoCodecArguments(s.keyframeInterval);
    args.insert(args.end(), codec.begin(), codec.end());
    if (sound) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
    args.insert(args.end(),
                {"-movie_timescale", std::to_string(movieTimescale(s.fps, sound ? s.music.sampleRate : 0))});
    if (fs::path(s.path).extension().empty()) args.insert(args.end(), {"-f", "mp4"});
    args.push_back(plainFileArgument(tempPath));

    ChildProcess::Options options;
    options.argv = args;
    options.stdinFd = fds[0];
    options.stdoutFd = logFd;
    options.stderrFd = logFd;
    if (soundData >= 0) options.extraFds.push_back({soundData, soundFd});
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
