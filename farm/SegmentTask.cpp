#include "SegmentTask.h"

#include "ChildProcess.h"
#include "InterruptWatch.h"
#include "MediaCheck.h"
#include "VideoEncoder.h"

#include "ofEGLContext.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
// How often a running task shows it is alive, at the least.
constexpr double heartbeatSeconds = 5.0;
// The capture finishes its current frame on SIGTERM: seconds at full size.
constexpr std::chrono::seconds captureGrace{60};
constexpr std::chrono::minutes remuxTimeout{10};

std::string rendererName() {
    std::string error;
    auto context = ofEGLContext::create(&error);
    if (!context) return "unknown (" + error + ")";
    return context->describe();
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    return text;
}

} // namespace

SegmentTask::SegmentTask(WorkFolder folder, std::size_t index) : folder(std::move(folder)), index(index) {}

std::string SegmentTask::captureProgram() {
    return programBesideOwn("fogline-capture");
}

std::vector<std::string> SegmentTask::captureArguments(const SegmentPlan& plan, const Segment& segment,
                                                       const std::string& videoFile) {
    // Enough digits that the capture's round(start * fps) gives back the frame.
    char start[64];
    std::snprintf(start, sizeof start, "%.9f", static_cast<double>(segment.first) / plan.fps);
    std::vector<std::string> args = {"--start", start, "--frames", std::to_string(segment.frames),
                                     "--fps", std::to_string(plan.fps), "--video", videoFile};
    args.insert(args.end(), plan.captureOptions.begin(), plan.captureOptions.end());
    return args;
}

void SegmentTask::log(const std::string& line) {
    if (logFd < 0) return;
    const std::string text = line + "\n";
    if (::write(logFd, text.data(), text.size()) < 0) {
        // A log that cannot be written must not stop the render.
    }
}

int SegmentTask::fail(const std::string& reason, int code) {
    log("fogline-farm: segment " + std::to_string(index) + " failed: " + reason);
    std::fprintf(stderr, "fogline-farm: segment %zu failed: %s (log: %s)\n", index, reason.c_str(),
                 folder.logFile(index).c_str());
    folder.removeTemporaries(index);
    state.state = "failed";
    state.reason = reason;
    state.capturePid = 0;
    state.updated = secondsSinceEpoch();
    folder.saveState(index, state);
    return code;
}

void SegmentTask::consume(const char* data, std::size_t size) {
    static const std::regex progress("([0-9]+)/([0-9]+) frames");
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            pending += c;
            continue;
        }
        // Drop the bar's "erase to end of line".
        for (auto esc = pending.find("\033[K"); esc != std::string::npos; esc = pending.find("\033[K")) {
            pending.erase(esc, 3);
        }
        std::smatch m;
        if (c == '\r') {
            if (std::regex_search(pending, m, progress)) state.framesDone = std::stoll(m[1]);
        } else if (!pending.empty()) {
            log(pending);
        }
        pending.clear();
    }
}

int SegmentTask::run() {
    InterruptWatch interrupts;
    std::string error;
    std::error_code ec;
    fs::create_directories(folder.logFile(index).parent_path(), ec);
    logFd = open(folder.logFile(index).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    auto manifest = folder.load(&error);
    if (!manifest) return fail(error, exitFailed);
    const auto segments = manifest->plan.segments();
    if (index >= segments.size()) {
        std::fprintf(stderr, "fogline-farm: the plan has %zu segments; there is no segment %zu\n", segments.size(),
                     index);
        return exitBadInput;
    }
    const Segment segment = segments[index];

    // A task run again (a requeued Slurm task) keeps a verified file.
    if (auto r = manifest->done.find(index); r != manifest->done.end()) {
        auto sum = MediaCheck::sha256(folder.segmentFile(index), nullptr);
        if (sum && *sum == r->second.sha256) return exitDone;
    }
    folder.clearSegment(index);

    state.state = "running";
    state.host = hostName();
    state.pid = getpid();
    state.started = state.updated = secondsSinceEpoch();
    log("--- " + timestamp() + ": segment " + std::to_string(index) + ", frames " + std::to_string(segment.first) +
        "-" + std::to_string(segment.last()) + ", on " + state.host + ", task " + std::to_string(state.pid));
    const std::string renderer = rendererName();
    log("renderer: " + renderer);

    ChildProcess capture;
    ChildProcess::Options options;
    // The capture draws its progress bar only on a terminal.
    options.terminal = true;
    // Two renderers on one node's cores measured 30 % slower each: the
    // software renderer takes as many threads as the task has cores.
    const char* cpus = std::getenv("SLURM_CPUS_PER_TASK");
    if (cpus && *cpus && !std::getenv("LP_NUM_THREADS")) options.setEnv.emplace_back("LP_NUM_THREADS", cpus);
    if (const char* threads = options.setEnv.empty() ? std::getenv("LP_NUM_THREADS") : cpus) {
        log(std::string("renderer threads: LP_NUM_THREADS=") + threads);
    }
    std::vector<std::string> argv = {captureProgram()};
    const auto args = captureArguments(manifest->plan, segment, folder.renderingFile(index).string());
    argv.insert(argv.end(), args.begin(), args.end());
    if (!capture.start(argv, options, &error)) return fail(error, exitFailed);
    state.capturePid = capture.id();
    folder.saveState(index, state);

    const auto started = std::chrono::steady_clock::now();
    bool forwarded = false;
    auto forwardedAt = started;
    double savedAt = secondsSinceEpoch();
    std::int64_t savedFrames = 0;
    char buffer[4096];
    for (;;) {
        if (InterruptWatch::requested() && !forwarded) {
            capture.signalGroup(SIGTERM);
            forwarded = true;
            forwardedAt = std::chrono::steady_clock::now();
        }
        if (forwarded && std::chrono::steady_clock::now() - forwardedAt > captureGrace) {
            capture.stop(std::chrono::seconds(1));
        }
        pollfd p{capture.terminalFd(), POLLIN, 0};
        ::poll(&p, 1, 250);
        ssize_t n;
        while ((n = ::read(capture.terminalFd(), buffer, sizeof buffer)) > 0) consume(buffer, static_cast<std::size_t>(n));
        const bool ended = capture.poll().has_value();
        const double now = secondsSinceEpoch();
        if (state.framesDone != savedFrames || now - savedAt > heartbeatSeconds) {
            state.updated = now;
            folder.saveState(index, state);
            savedAt = now;
            savedFrames = state.framesDone;
        }
        if (ended) break;
    }
    // The last words after it ended.
    ssize_t n;
    while ((n = ::read(capture.terminalFd(), buffer, sizeof buffer)) > 0) consume(buffer, static_cast<std::size_t>(n));
    if (!pending.empty()) consume("\n", 1);
    const int status = *capture.poll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (InterruptWatch::requested()) return fail("interrupted", exitInterrupted);
    if (!ChildProcess::succeeded(status)) return fail("fogline-capture ended with " + ChildProcess::describe(status), exitFailed);

    // Its exit status says little: the file itself must hold every frame.
    auto facts = MediaCheck::probeVideo(folder.renderingFile(index), &error);
    if (!facts) return fail(error, exitFailed);
    if (facts->frames != segment.frames || facts->width != frameWidth || facts->height != frameHeight) {
        return fail("the capture's file holds " + std::to_string(facts->frames) + " frames of " +
                        std::to_string(facts->width) + " x " + std::to_string(facts->height) + ", not " +
                        std::to_string(segment.frames) + " of 1920 x 1080",
                    exitFailed);
    }
    // A sound track in a segment shifts the concat demuxer's timing (its
    // start holds the AAC encoder's priming): the segments keep only video.
    fs::path finished = folder.renderingFile(index);
    if (facts->audio) {
        finished = folder.videoOnlyFile(index);
        ProgramResult r = runProgram({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                                      MediaCheck::ffmpegFileArgument(folder.renderingFile(index)), "-map", "0:v:0",
                                      "-c", "copy", "-f", "mp4", MediaCheck::ffmpegFileArgument(finished)},
                                     remuxTimeout, &error);
        fs::remove(folder.renderingFile(index), ec);
        auto stripped = r.ok() ? MediaCheck::probeVideo(finished, &error) : std::nullopt;
        if (!stripped || stripped->frames != segment.frames || stripped->audio) {
            fs::remove(finished, ec);
            return fail("cannot take the sound out of the segment file: " +
                            (error.empty() ? ChildProcess::describe(r.status) : error),
                        exitFailed);
        }
    }
    auto sum = MediaCheck::sha256(finished, &error);
    if (!sum) return fail(error, exitFailed);
    fs::rename(finished, folder.segmentFile(index), ec);
    if (ec) return fail("cannot rename " + finished.string() + ": " + ec.message(), exitFailed);
    SegmentRecord record{segment.frames, *sum, renderer, state.host, seconds};
    if (!folder.update([&](Manifest& m) { m.done[index] = record; }, &error)) {
        fs::remove(folder.segmentFile(index), ec);
        return fail(error, exitFailed);
    }
    fs::remove(folder.stateFile(index), ec);
    log("done: " + std::to_string(segment.frames) + " frames verified, sha256 " + *sum);
    return exitDone;
}
