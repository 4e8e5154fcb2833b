#include "SegmentTask.h"

#include "ChildProcess.h"
#include "InterruptWatch.h"
#include "MediaCheck.h"
#include "PngFrameNames.h"
#include "Programs.h"
#include "VideoCheck.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How often a running task shows it is alive, at the least.
constexpr double heartbeatSeconds = 5.0;
// The capture finishes its current frame on SIGTERM: seconds at full size.
constexpr std::chrono::seconds captureGrace{60};
// The descriptor the capture writes its progress report to.
constexpr int progressFd = 3;

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    return text;
}

} // namespace

SegmentTask::SegmentTask(WorkFolder folder, std::size_t index, std::string renderId)
    : folder(std::move(folder)), index(index), renderId(std::move(renderId)) {}

std::string SegmentTask::captureProgram() {
    return programBesideOwn("fogline-capture");
}

std::vector<std::string> SegmentTask::captureCommand(const SegmentPlan& plan) {
    if (plan.piece.empty()) return {captureProgram()};
    return {plan.piece, "--capture"};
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
    pending.append(data, size);
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "frame" && !value.empty() && value.size() <= 12 &&
            value.find_first_not_of("0123456789") == std::string::npos) {
            state.framesDone = std::stoll(value);
        } else if (key == "renderer") {
            renderer = value;
            log("renderer: " + renderer);
        } else if (key == "outcome") {
            outcome = value;
        }
    }
}

std::string SegmentTask::lastCaptureError(long offset) const {
    std::ifstream in(folder.logFile(index), std::ios::binary);
    if (!in || !in.seekg(offset)) return {};
    // "PROGRAM: error: why": fogline-capture, or a piece named as its own
    // code names it, which need not be its file's name. Log lines of the
    // app ("[error] module: ...") and a driver's "file:line: error:" are not.
    static const std::string mark = ": error: ";
    std::string found;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(mark);
        if (at != std::string::npos && at > 0 && line[0] != '[' && line.find(':') == at) {
            found = line.substr(at + mark.size());
        }
    }
    return found;
}

int SegmentTask::run() {
    InterruptWatch interrupts;
    std::string error;
    // A task of an earlier render (a cancelled array that still runs) must
    // not touch what the folder's render now owns, its log included.
    if (auto m = folder.load(nullptr); m && !renderId.empty() && m->renderId != renderId) {
        std::fprintf(stderr, "fogline-farm: segment %zu: the work folder now belongs to another render (%s); this "
                             "task of %s does nothing\n",
                     index, m->renderId.c_str(), renderId.c_str());
        return exitBadInput;
    }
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

    // The capture's lines go to the log; its progress comes as data on a
    // pipe of its own (--progress).
    int progress[2];
    if (pipe2(progress, O_CLOEXEC) != 0) {
        return fail(std::string("cannot make a pipe for the capture's progress: ") + std::strerror(errno), exitFailed);
    }
    fcntl(progress[0], F_SETFL, fcntl(progress[0], F_GETFL) | O_NONBLOCK);
    const off_t logStart = logFd >= 0 ? lseek(logFd, 0, SEEK_END) : 0;
    ChildProcess capture;
    ChildProcess::Options options;
    options.argv = captureCommand(manifest->plan);
    options.argv.insert(options.argv.end(), {"--progress", std::to_string(progressFd)});
    const auto args = captureArguments(manifest->plan, segment, folder.renderingFile(index).string(),
                                       folder.renderingPngFolder(index).string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdoutFd = logFd;
    options.stderrFd = logFd;
    options.extraFds = {{progress[1], progressFd}};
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
    close(progress[1]);
    const int report = progress[0];
    if (!started) {
        close(report);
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
    bool reportEnded = false;
    auto drain = [&] {
        ssize_t n;
        while ((n = ::read(report, buffer, sizeof buffer)) > 0) consume(buffer, static_cast<std::size_t>(n));
        if (n == 0) reportEnded = true;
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
        // Once the report has ended, only the clock wakes us.
        pollfd p{reportEnded ? -1 : report, POLLIN, 0};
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
    close(report);
    captureError = lastCaptureError(logStart);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

    if (InterruptWatch::requested()) return fail("interrupted", exitInterrupted);
    if (!ChildProcess::succeeded(*status) || outcome != "done") {
        const std::string said = outcome.empty() ? "" : ", reporting " + outcome;
        const std::string who = manifest->plan.piece.empty() ? "fogline-capture" : manifest->plan.piece + " --capture";
        return fail(who + " ended with " + ChildProcess::describe(*status) + said +
                        (captureError.empty() ? "" : ": " + captureError),
                    exitFailed);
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
        const auto names = PngFrameNames::framesIn(frames.string());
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
