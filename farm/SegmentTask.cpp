#include "SegmentTask.h"

#include "ChildProcess.h"
#include "InterruptWatch.h"
#include "MediaCheck.h"
#include "PngSequenceWriter.h"
#include "Programs.h"
#include "VideoCheck.h"

#include "ofEGLContext.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How often a running task shows it is alive, at the least.
constexpr double heartbeatSeconds = 5.0;
// The capture finishes its current frame on SIGTERM: seconds at full size.
constexpr std::chrono::seconds captureGrace{60};
// Wide enough that the capture's bar keeps its "done/total frames".
constexpr unsigned short terminalColumns = 160;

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
                                                       const std::string& videoFile, const std::string& pngFolder) {
    std::vector<std::string> args = {"--first-frame", std::to_string(segment.first), "--frames",
                                     std::to_string(segment.frames), "--fps", std::to_string(plan.fps)};
    if (plan.video) {
        args.insert(args.end(), {"--video", videoFile, "--keyframe-interval", std::to_string(plan.keyframeInterval)});
    }
    if (plan.png) args.insert(args.end(), {"--png", pngFolder});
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

std::optional<std::int64_t> SegmentTask::framesDone(const std::string& bar) {
    // "<digits>/<digits> frames"
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (auto words = bar.find(" frames"); words != std::string::npos; words = bar.find(" frames", words + 1)) {
        auto slash = words;
        while (slash > 0 && isDigit(bar[slash - 1])) --slash;
        if (slash == words || slash == 0 || bar[slash - 1] != '/') continue;
        auto start = slash - 1;
        while (start > 0 && isDigit(bar[start - 1])) --start;
        const auto digits = slash - 1 - start;
        if (digits == 0 || digits > 12) continue;
        return std::stoll(bar.substr(start, digits));
    }
    return std::nullopt;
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
        if (c == '\r') {
            if (auto done = framesDone(pending)) state.framesDone = *done;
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

    // A task run again (a requeued Slurm task) keeps verified files.
    if (auto r = manifest->done.find(index); r != manifest->done.end()) {
        if (folder.segmentMatches(manifest->plan, index, r->second)) return exitDone;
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

    // The capture draws its progress bar only on a terminal: it gets one.
    int terminal = -1, terminalSlave = -1;
    winsize size{};
    size.ws_col = terminalColumns;
    size.ws_row = 24;
    if (openpty(&terminal, &terminalSlave, nullptr, nullptr, &size) != 0) {
        return fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno), exitFailed);
    }
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    fcntl(terminalSlave, F_SETFD, FD_CLOEXEC);
    // Lines as written: a terminal turns "\n" into "\r\n", which would read
    // as a redrawn bar.
    termios modes{};
    if (tcgetattr(terminalSlave, &modes) == 0) {
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(terminalSlave, TCSANOW, &modes);
    }
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    ChildProcess capture;
    ChildProcess::Options options;
    options.argv = {captureProgram()};
    const auto args = captureArguments(manifest->plan, segment, folder.renderingFile(index).string(),
                                       folder.renderingPngFolder(index).string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdoutFd = terminalSlave;
    options.stderrFd = terminalSlave;
    // Two renderers on one node's cores measured 30 % slower each: the
    // software renderer takes as many threads as the task has cores.
    const char* cpus = std::getenv("SLURM_CPUS_PER_TASK");
    const char* threads = std::getenv("LP_NUM_THREADS");
    if (cpus && *cpus && !threads) {
        options.environment.push_back(std::string("LP_NUM_THREADS=") + cpus);
        threads = cpus;
    }
    if (threads) log(std::string("renderer threads: LP_NUM_THREADS=") + threads);
    const bool started = capture.start(options, &error);
    close(terminalSlave);
    if (!started) {
        close(terminal);
        return fail(error, exitFailed);
    }
    state.capturePid = capture.id();
    folder.saveState(index, state);

    const auto begun = std::chrono::steady_clock::now();
    bool forwarded = false;
    auto forwardedAt = begun;
    double savedAt = secondsSinceEpoch();
    std::int64_t savedFrames = 0;
    char buffer[4096];
    auto drain = [&] {
        ssize_t n;
        while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) consume(buffer, static_cast<std::size_t>(n));
    };
    std::optional<int> status;
    while (!status) {
        if (InterruptWatch::requested() && !forwarded) {
            capture.signalGroup(SIGTERM);
            forwarded = true;
            forwardedAt = std::chrono::steady_clock::now();
        }
        if (forwarded && std::chrono::steady_clock::now() - forwardedAt > captureGrace) {
            status = capture.terminate(std::chrono::seconds(1));
        }
        pollfd p{terminal, POLLIN, 0};
        ::poll(&p, 1, 250);
        drain();
        if (!status) status = capture.poll();
        const double now = secondsSinceEpoch();
        if (state.framesDone != savedFrames || now - savedAt > heartbeatSeconds) {
            state.updated = now;
            folder.saveState(index, state);
            savedAt = now;
            savedFrames = state.framesDone;
        }
    }
    // Its last words after it ended.
    drain();
    close(terminal);
    if (!pending.empty()) consume("\n", 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

    if (InterruptWatch::requested()) return fail("interrupted", exitInterrupted);
    if (!ChildProcess::succeeded(*status)) {
        return fail("fogline-capture ended with " + ChildProcess::describe(*status), exitFailed);
    }

    // Its exit status says little: the files themselves must hold every
    // frame.
    const SegmentPlan& plan = manifest->plan;
    SegmentRecord record{segment.frames, "", "", renderer, state.host, seconds};
    if (plan.video) {
        const fs::path finished = folder.renderingFile(index);
        if (!VideoCheck::verify(finished.string(), {segment.frames, false}, &error)) return fail(error, exitFailed);
        auto sum = MediaCheck::sha256(finished, &error);
        if (!sum) return fail(error, exitFailed);
        record.sha256 = *sum;
    }
    if (plan.png) {
        const fs::path frames = folder.renderingPngFolder(index);
        const auto names = PngSequenceWriter::framesIn(frames.string());
        if (static_cast<std::int64_t>(names.size()) != segment.frames) {
            return fail(frames.string() + " holds " + std::to_string(names.size()) + " frames, not " +
                            std::to_string(segment.frames),
                        exitFailed);
        }
        auto sum = MediaCheck::framesSha256(frames, segment.first, segment.frames, &error);
        if (!sum) return fail(error, exitFailed);
        record.framesSha256 = *sum;
    }
    ec.clear();
    if (plan.video) fs::rename(folder.renderingFile(index), folder.segmentFile(index), ec);
    if (!ec && plan.png) fs::rename(folder.renderingPngFolder(index), folder.pngFolder(index), ec);
    if (ec) return fail("cannot put the segment's files in place: " + ec.message(), exitFailed);
    if (!folder.update([&](Manifest& m) { m.done[index] = record; }, &error)) {
        folder.clearSegment(index);
        return fail(error, exitFailed);
    }
    fs::remove(folder.stateFile(index), ec);
    log("done: " + std::to_string(segment.frames) + " frames verified" +
        (plan.video ? ", video sha256 " + record.sha256 : "") + (plan.png ? ", PNGs sha256 " + record.framesSha256 : ""));
    return exitDone;
}
