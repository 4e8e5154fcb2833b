/*
 * Feeds raw frames to an ffmpeg child process and turns its output into a finished video. start()
 * prepares the log, the pipes and a temporary file and launches the child, write() sends it
 * frames, and finish() closes the input, waits, verifies and publishes. A failed write sets
 * broken, after which further writes are refused and finish() only cleans up. tempPath names the
 * temporary file still to be removed and is emptied once that file is published or discarded.
 */
#include "VideoEncoder.h"

#include "OutputPath.h"
#include "Programs.h"
#include "VideoCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How long ffmpeg gets to go on its own after its input broke or on discard.
constexpr auto exitGrace = std::chrono::seconds(2);

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

} // namespace

// Covers an encoder dropped without finish(). The child is ended before the file is removed, so
// that ffmpeg is not still writing to it. After finish() tempPath is empty and nothing is left to
// discard.
VideoEncoder::~VideoEncoder() {
    frames.reset();
    soundFeed.cancel();
    if (child.running()) child.terminate(std::chrono::milliseconds(0));
    if (!tempPath.empty()) discard();
}

bool VideoEncoder::findPrograms(const std::string& ffmpeg, std::string* error) {
    // The checking program is looked up as well, since finish() depends on it: without this, its
    // absence would show only after every frame had been rendered.
    for (const std::string& program : {ffmpeg, std::string(VideoCheck::program)}) {
        if (!programOnPath(program)) {
            return fail(error, "cannot write the video: the " + program +
                                   " program was not found on PATH (install Debian's ffmpeg package)");
        }
    }
    return true;
}

bool VideoEncoder::start(const Settings& s, std::string* error) {
    settings = s;
    sound = s.music.present();

    // ffmpeg writes only errors ("-loglevel error"), into a file that lives
    // in memory only and is read when it has finished.
    log = FileDescriptor::memoryFile("ffmpeg-log");
    if (!log) return fail(error, std::string("cannot create a log for ffmpeg: ") + std::strerror(errno));
    FileDescriptor::Pipe input = FileDescriptor::pipe();
    FileDescriptor::Pipe soundPipe = sound ? FileDescriptor::pipe() : FileDescriptor::Pipe{};
    if (!input.read || (sound && !soundPipe.read)) {
        return fail(error, std::string("cannot create a pipe for ffmpeg: ") + std::strerror(errno));
    }
    // Made after the log and the pipes, so that a failure there leaves no file behind.
    tempPath = OutputPath::createTemporary(s.path, error);
    if (tempPath.empty()) return false;

    FfmpegCommand command(s.program);
    command.rawVideoInput(s.width, s.height, s.fps);
    if (sound) command.soundInput(s.music.sampleRate, s.music.channels);
    command.encodeVideo(s.keyframeInterval);

    ChildProcess::Options options;
    options.argv = command.arguments(tempPath, s.fps, fs::path(s.path).extension().empty());
    options.stdinFd = input.read.get();
    // Both output streams share one log, so finish() treats a complaint on either as a failure.
    options.stdoutFd = log.get();
    options.stderrFd = log.get();
    if (sound) options.extraFds.push_back({soundPipe.read.get(), FfmpegCommand::soundFd});
    std::string why;
    const bool started = child.start(options, &why);
    // Only ffmpeg reads them now: once it has gone, our writes fail.
    input.read.reset();
    soundPipe.read.reset();
    if (!started) {
        discard();
        if (why.find("not found") != std::string::npos) why += " (install Debian's ffmpeg package)";
        return fail(error, "cannot write the video: " + why);
    }
    frames = std::move(input.write);
    // Writes that never block, so that a stalled ffmpeg cannot hold us.
    fcntl(frames.get(), F_SETFL, fcntl(frames.get(), F_GETFL) | O_NONBLOCK);
    // The slice of the music that goes with the frames, decoded by the same
    // decoder as the piece's player, fed as ffmpeg reads it.
    if (sound) soundFeed.start(std::move(soundPipe.write), s.music, s.startFrame, s.frames, s.fps, s.stop);
    return true;
}

std::string VideoEncoder::ffmpegSaid() const { return log ? VideoCheck::complaints(log.contents()) : std::string(); }

// Ends the child before reading its log, so that the exit status and the messages in the error are
// final. The temporary file stays until finish() or the destructor discards it.
bool VideoEncoder::failWrite(const std::string& what, std::string* error) {
    broken = true;
    frames.reset();
    // It lost its input: let it go on its own for a moment, then end it.
    std::optional<int> status = child.wait(exitGrace, settings.stop);
    // No status means the grace period ran out or a stop was requested.
    if (!status) status = child.terminate(std::chrono::milliseconds(0));
    soundFeed.cancel();
    const std::string said = ffmpegSaid();
    std::string detail = ChildProcess::describe(*status) + (said.empty() ? "" : ": " + said);
    return fail(error, what + " (" + detail + ")");
}

bool VideoEncoder::write(const std::uint8_t* rgb, std::int64_t, std::string* error) {
    if (broken || !frames) return fail(error, "the video encoder has already failed");
    // Three bytes per pixel, multiplied as size_t so that large frames do not overflow int: 3840 x
    // 2160 gives 24883200 bytes.
    const std::size_t size = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height) * 3;
    if (!frames.writeAll(rgb, size, settings.stop, settings.stallTimeout)) {
        // An interruption returns without waiting for ffmpeg; broken makes finish() end it.
        if (errno == ECANCELED) {
            broken = true;
            return fail(error, "interrupted");
        }
        if (errno == ETIMEDOUT) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%.1f s", std::chrono::duration<double>(settings.stallTimeout).count());
            return failWrite(std::string("ffmpeg took no input for ") + limit, error);
        }
        return failWrite("ffmpeg stopped taking frames", error);
    }
    // Counts only frames handed over whole; finish() expects the file to hold this many.
    ++framesIn;
    return true;
}

bool VideoEncoder::finish(bool keep, std::string* error) {
    // Closing the pipe is what tells ffmpeg that the input has ended, so it must come before the
    // wait.
    frames.reset();
    if (!keep || broken || !child.running()) {
        soundFeed.cancel();
        if (child.running()) child.terminate(std::chrono::milliseconds(0));
        discard();
        // Without keep, discarding is what was asked for and counts as success, even after an
        // earlier failure.
        return !keep || fail(error, "the video encoder failed earlier");
    }
    std::optional<int> status = child.wait(settings.finishTimeout, settings.stop);
    if (!status) {
        child.terminate(std::chrono::milliseconds(0));
        soundFeed.cancel();
        discard();
        // The wait gives up on a stop request as well as on the timeout; asking stop() again tells
        // which message fits.
        if (settings.stop && settings.stop()) return fail(error, "interrupted while ffmpeg was finishing the video");
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.finishTimeout).count();
        return fail(error, "ffmpeg did not finish the video within " + std::to_string(seconds) + " s");
    }
    // ffmpeg has ended, so the feed has too: all of the sound taken, or
    // a write that failed.
    std::string soundError;
    // The feed is finished whatever ffmpeg's status, but its result is judged last: an ffmpeg that
    // failed also breaks the sound writes, and its own message is nearer the cause.
    const bool soundWhole = !sound || soundFeed.finish(&soundError);
    const std::string said = ffmpegSaid();
    if (!ChildProcess::succeeded(*status)) {
        discard();
        return fail(error, "ffmpeg failed (" + ChildProcess::describe(*status) + (said.empty() ? "" : ": " + said) + ")");
    }
    if (!said.empty()) {
        discard();
        return fail(error, "ffmpeg reported an error although it exited with status 0: " + said);
    }
    if (!soundWhole) {
        discard();
        return fail(error, soundError + " (ffmpeg ended before taking all of it)");
    }
    VideoCheck::Expected expected;
    expected.frames = framesIn;
    expected.audio = sound;
    std::string why;
    // Verification works on the temporary file, and a failure there skips publish(), so a bad
    // video never reaches the target name.
    if (!VideoCheck::verify(tempPath, settings.path, expected, &why, settings.stop) ||
        !OutputPath::publish(tempPath, settings.path, settings.overwrite, &why)) {
        discard();
        return fail(error, why);
    }
    // Published: with the name cleared, the destructor has nothing to remove.
    tempPath.clear();
    return true;
}

// Does nothing when called again. A failed removal is ignored, so the caller's error message
// stands.
void VideoEncoder::discard() {
    if (tempPath.empty()) return;
    std::error_code ec;
    fs::remove(tempPath, ec);
    tempPath.clear();
}
