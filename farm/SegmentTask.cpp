/*
 * Renders one segment: runs the capture as a child process, follows it over two pipes, checks the
 * files it leaves and records them in the manifest. The files are made under temporary names and
 * take their final ones only after the checks, with the manifest entry last. While the child runs,
 * consume() gathers from the progress pipe the outcome that run() later judges by, and forward()
 * passes the output to the log within a limit, until endOutput() writes what was held back. Once
 * the log is open, every failure in run() leaves through fail(), which clears the temporaries and
 * saves the reason in the state.
 */
#include "SegmentTask.h"

#include "ChildProcess.h"
#include "FarmStatus.h"
#include "InterruptWatch.h"
#include "MediaCheck.h"
#include "ProgramPath.h"
#include "SegmentCheck.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

// The capture's pipes; the read ends never wait, so one loop serves both.
bool openPipe(FileDescriptor::Pipe& pipe, std::string* error) {
    pipe = FileDescriptor::pipe();
    if (!pipe.read) {
        if (error) *error = std::string("cannot make a pipe for the capture: ") + std::strerror(errno);
        return false;
    }
    // Adds the flag to those already set. With a waiting read, one quiet pipe would hold up the
    // loop while the other filled and blocked the capture.
    fcntl(pipe.read.get(), F_SETFL, fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
    return true;
}

} // namespace

SegmentTask::SegmentTask(WorkFolder folder, std::size_t index, std::string renderId)
    : folder(std::move(folder)), index(index), renderId(std::move(renderId)) {}

std::string SegmentTask::captureProgram() {
    return programBesideOwn("fogline-capture");
}

// run() appends --progress and captureArguments() to either form. A piece p with the argument a
// starts as "p a --capture", so its own arguments stay ahead of the capture's.
std::vector<std::string> SegmentTask::captureCommand(const SegmentPlan& plan) {
    if (plan.piece.empty()) return {captureProgram()};
    std::vector<std::string> command = {plan.piece};
    command.insert(command.end(), plan.pieceArguments.begin(), plan.pieceArguments.end());
    command.push_back("--capture");
    return command;
}

// The range is this segment's, in absolute frames: the second segment of 60 in a render from frame
// 60 gets --first-frame 120 --frames 60. One capture makes both the video and the PNGs when the
// plan wants both. The plan's fixed options come last.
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

namespace {

// A file's identity as the kernel keeps it: any write or replacement
// changes its change time or its inode. Empty when it cannot be looked at.
std::string identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    // The nanoseconds are not padded, as the text is only compared for equality and never read
    // back as a time.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

} // namespace

// Empty when the programs and the executable still have the checksums in the plan. The shader
// folder is read on each call; the executable is read only when its identity differs from the
// stamp, which makes the second call in run() cheap.
std::string SegmentTask::versionProblem(const SegmentPlan& plan, std::string* stamp) {
    const std::string advice =
        ": the render's segments would be of two versions; render it again into another "
        "--workdir";
    if (!plan.shadersSha256.empty()) {
        const std::string shaders = plan.captureOption("--shaders");
        auto sum = MediaCheck::folderSha256(shaders, nullptr);
        // A folder that cannot be read fails like one that was edited: without a sum, nothing
        // shows that it is the same.
        if (!sum || *sum != plan.shadersSha256) {
            return "the programs in " + shaders + " are not those the render began with (edited since?)" + advice;
        }
    }
    const std::string program = plan.piece.empty() ? captureProgram() : plan.piece;
    // Taken before the checksum and compared with a second look after it. If the two differ the
    // stamp is left empty, and the next call reads the whole program again.
    const std::string now = identity(program);
    if (stamp && !now.empty() && now == *stamp) return {};
    auto sum = MediaCheck::sha256(program, nullptr);
    if (!sum || *sum != plan.pieceSha256) {
        return program + " is not the build the render began with (rebuilt since?)" + advice;
    }
    // Its identity after the checksum: a change during the read shows.
    if (stamp) *stamp = identity(program) == now ? now : std::string();
    return {};
}

void SegmentTask::log(const std::string& line) { writeLog(line + "\n"); }

// A log that cannot be written must not stop the render.
void SegmentTask::writeLog(const std::string& text) { (void)logFile.descriptor().writeAll(text); }

// Returns the code it is given, so that callers can report and leave in one statement. The state
// is saved last, with the reason, and stays in the folder; a failure to remove the temporaries is
// passed over so that it cannot hide that reason.
int SegmentTask::fail(const std::string& reason, int code) {
    log("fogline-farm: segment " + std::to_string(index) + " failed: " + reason);
    std::fprintf(stderr, "fogline-farm: segment %zu failed: %s (log: %s)\n", index, reason.c_str(),
                 folder.logFile(index).c_str());
    folder.removeTemporaries(index, nullptr);
    state.state = "failed";
    state.reason = reason;
    // Failures come either before the capture has started or after its exit status was taken, so
    // there is no process left for the state to name.
    state.capturePid = 0;
    state.updated = secondsSinceEpoch();
    folder.saveState(index, state);
    return code;
}

// A read may end in the middle of a line, so the rest waits in pending for the next call: "fra"
// and then "me=12\nout" set framesDone to 12 and leave "out". Lines without "=" and unknown keys
// are skipped, and a repeated key overwrites its earlier value.
void SegmentTask::consume(const char* data, std::size_t size) {
    pending.append(data, size);
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        // Twelve digits at the most fit 64 bits with ease, so stoll() can neither throw for range
        // nor meet a sign or a letter.
        if (key == "frame" && !value.empty() && value.size() <= 12 &&
            value.find_first_not_of("0123456789") == std::string::npos) {
            state.framesDone = std::stoll(value);
        } else if (key == "renderer") {
            renderer = value;
            log("renderer: " + renderer);
        } else if (key == "error") {
            captureError = value;
        } else if (key == "outcome") {
            outcome = value;
        }
    }
}

// The first outputLimit bytes go straight to the log; of what follows, only about the last
// outputTail bytes are held in memory. A capture that prints without end can therefore fill
// neither the disk nor the memory.
void SegmentTask::forward(const char* data, std::size_t size) {
    outputLine.append(data, size);
    std::size_t start = 0;
    for (auto nl = outputLine.find('\n'); nl != std::string::npos; nl = outputLine.find('\n', start)) {
        const std::string line = outputLine.substr(start, nl - start);
        start = nl + 1;
        // Once past the limit, every later line is kept in order at the end.
        if (outputKept.empty() && outputDropped == 0 && outputLogged + line.size() + 1 <= outputLimit) {
            writeLog(line + "\n");
            outputLogged += line.size() + 1;
            continue;
        }
        // Past the limit only the last lines are kept, written at the end.
        outputKept += line + "\n";
        // Cuts at the first newline at or after the excess, so only whole lines go. With a tail of
        // 10 and 14 bytes kept, the search starts at byte 4. It always finds a newline, because
        // the kept text ends in one; a line longer than the tail goes entirely.
        if (outputKept.size() > outputTail) {
            const auto cut = outputKept.find('\n', outputKept.size() - outputTail);
            outputDropped += cut + 1;
            outputKept.erase(0, cut + 1);
        }
    }
    // Only the unfinished line stays. The call below for one that has grown too long goes a single
    // level deep, because the newline it adds empties the buffer.
    outputLine.erase(0, start);
    // A line without an end is cut where the limit would be.
    if (outputLine.size() > outputTail) forward("\n", 1);
}

// To be called once the last output has been read. It completes a last line that has no newline,
// then writes the note on what was left out and after it the kept lines, so that the log stays in
// order of time.
void SegmentTask::endOutput() {
    if (!outputLine.empty()) forward("\n", 1);
    if (outputDropped > 0) {
        log("fogline-farm: " + std::to_string(outputDropped) + " bytes of the capture's output left out here");
    }
    writeLog(outputKept);
    outputKept.clear();
}

int SegmentTask::run() {
    InterruptWatch interrupts;
    std::string error;
    // Nothing is touched in a folder that is not a work folder, nor by a
    // task of an earlier render (a cancelled array that still runs): not
    // even its log.
    auto manifest = folder.load(&error);
    if (!manifest) {
        std::fprintf(stderr, "fogline-farm: segment %zu: %s; nothing done\n", index, error.c_str());
        return exitFailed;
    }
    // An empty renderId skips this test and works for whichever render holds the folder.
    if (!renderId.empty() && manifest->renderId != renderId) {
        std::fprintf(stderr,
                     "fogline-farm: segment %zu: the work folder now belongs to another render (%s); this "
                     "task of %s does nothing\n",
                     index, printable(manifest->renderId, 80).c_str(), printable(renderId, 80).c_str());
        return exitBadInput;
    }
    const SegmentPlan& plan = manifest->plan;
    const auto segments = plan.segments();
    // Segments count from 0: a plan of two has 0 and 1.
    if (index >= segments.size()) {
        std::fprintf(stderr, "fogline-farm: the plan has %zu segments; there is no segment %zu\n", segments.size(),
                     index);
        return exitBadInput;
    }
    const Segment segment = segments[index];
    if (auto log = folder.openLog(index, &error)) {
        logFile = std::move(*log);
    } else {
        std::fprintf(stderr, "fogline-farm: segment %zu: %s\n", index, error.c_str());
        return exitFailed;
    }

    // A task run again (a requeued Slurm task) keeps verified files.
    if (auto r = manifest->done.find(index); r != manifest->done.end()) {
        // The record alone is not enough; the files must still match it. If they do not, the
        // segment is rendered again from the start.
        if (folder.segmentMatches(plan, index, r->second)) return exitDone;
    }
    // Has to come after the test above, which keeps a finished segment. It removes what an earlier
    // attempt left, so that old files cannot mix with the new ones.
    if (!folder.clearSegment(index, &error)) return fail(error, exitFailed);

    // Filled in here but first saved once the capture runs and its process id is known, or by
    // fail().
    state.state = "running";
    state.host = hostName();
    state.pid = getpid();
    state.started = state.updated = secondsSinceEpoch();
    log("--- " + timestamp() + ": segment " + std::to_string(index) + ", frames " + std::to_string(segment.first) +
        "-" + std::to_string(segment.last()) + ", on " + state.host + ", task " + std::to_string(state.pid));
    // What renders must be what the render was planned with, before and
    // after: an edited program or a rebuilt piece fails the segment.
    if (const std::string problem = versionProblem(plan, &programStamp); !problem.empty()) {
        return fail(problem, exitFailed);
    }

    // The capture's lines come through a pipe of ours into the log (capped);
    // its progress as data on a pipe of its own (--progress).
    FileDescriptor::Pipe progress, output;
    if (!openPipe(progress, &error) || !openPipe(output, &error)) return fail(error, exitFailed);
    ChildProcess capture;
    ChildProcess::Options options;
    options.argv = captureCommand(plan);
    options.argv.insert(options.argv.end(), {"--progress", std::to_string(progressFd)});
    // The capture writes to the rendering names only. A file under a segment's final name has
    // therefore passed the checks, even if this task is killed midway.
    const auto args = captureArguments(plan, segment, folder.renderingFile(index).string(),
                                       folder.renderingPngFolder(index).string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // Both streams share one pipe, which keeps their lines in the order they were written.
    options.stdoutFd = output.write.get();
    options.stderrFd = output.write.get();
    options.extraFds = {{progress.write.get(), progressFd}};
    // Two renderers on one node's cores measured 30 % slower each: the
    // software renderer takes as many threads as the task has cores.
    const char* cpus = std::getenv("SLURM_CPUS_PER_TASK");
    const char* threads = std::getenv("LP_NUM_THREADS");
    // An LP_NUM_THREADS already in the environment wins over the number of cores Slurm reports.
    if (cpus && *cpus && !threads) {
        options.environment.push_back(std::string("LP_NUM_THREADS=") + cpus);
        threads = cpus;
    }
    if (threads) log(std::string("renderer threads: LP_NUM_THREADS=") + threads);
    const bool started = capture.start(options, &error);
    // Our copies of the write ends must go once the child has its own: while one is open here, the
    // pipes never report their end.
    progress.write.reset();
    output.write.reset();
    if (!started) return fail(error, exitFailed);
    state.capturePid = capture.id();
    folder.saveState(index, state);

    const auto begun = std::chrono::steady_clock::now();
    bool forwarded = false;
    auto forwardedAt = begun;
    double savedAt = secondsSinceEpoch();
    std::int64_t savedFrames = 0;
    char buffer[4096];
    bool reportEnded = false, outputEnded = false;
    auto drain = [&](const FileDescriptor& from, bool& ended, auto&& sink) {
        ssize_t n;
        while ((n = ::read(from.get(), buffer, sizeof buffer)) > 0) sink(buffer, static_cast<std::size_t>(n));
        // Only a read of 0 bytes is the end of the pipe. A negative result mostly means that
        // nothing is there yet, so the pipe stays in the poll.
        if (n == 0) ended = true;
    };
    auto drainBoth = [&] {
        drain(progress.read, reportEnded, [&](const char* d, std::size_t n) { consume(d, n); });
        drain(output.read, outputEnded, [&](const char* d, std::size_t n) { forward(d, n); });
    };
    std::optional<int> status;
    while (!status) {
        // Passed on once, to the capture's whole group. The loop then goes on reading, so the
        // capture can finish its frame and report; if it takes longer than captureGrace, it is
        // ended below.
        if (InterruptWatch::requested() && !forwarded) {
            capture.signalGroup(SIGTERM);
            forwarded = true;
            forwardedAt = std::chrono::steady_clock::now();
        }
        if (forwarded && std::chrono::steady_clock::now() - forwardedAt > captureGrace) {
            status = capture.terminate(std::chrono::seconds(1));
        }
        // Once both have ended, only the clock wakes us.
        pollfd p[2] = {{reportEnded ? -1 : progress.read.get(), POLLIN, 0},
                       {outputEnded ? -1 : output.read.get(), POLLIN, 0}};
        ::poll(p, 2, 250);
        // Reading without looking at the poll's results is fine, since the reads do not wait. An
        // ended pipe is polled as -1, which poll() ignores; otherwise its hang-up would wake the
        // loop at once, again and again. The limit of 250 ms lets an exit or a signal be noticed
        // while both pipes are quiet.
        drainBoth();
        if (!status) status = capture.poll();
        const double now = secondsSinceEpoch();
        // A new frame count is saved at once, a silent stretch about every five seconds: a frame
        // that takes 12 seconds still renews the state twice.
        if (state.framesDone != savedFrames || now - savedAt > heartbeatSeconds) {
            state.updated = now;
            folder.saveState(index, state);
            savedAt = now;
            savedFrames = state.framesDone;
        }
    }
    // Its last words after it ended.
    drainBoth();
    // The read just above matters as much as this flush: the capture may write "outcome=done"
    // after the loop's last read, and without that line a good render would count as failed.
    endOutput();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

    // Asked before the exit status, so that a capture stopped by our signal is reported as
    // interrupted and not as broken. A capture that still finished is given up as well.
    if (InterruptWatch::requested()) return fail("interrupted", exitInterrupted);
    // Both signs are needed: a successful exit and the capture's own word that it is done.
    if (!ChildProcess::succeeded(*status) || outcome != "done") {
        const std::string said = outcome.empty() ? "" : ", reporting " + outcome;
        const std::string who = plan.piece.empty() ? "fogline-capture" : plan.piece + " --capture";
        return fail(who + " ended with " + ChildProcess::describe(*status) + said +
                        (captureError.empty() ? "" : ": " + captureError),
                    exitFailed);
    }
    // Before any file is checked or recorded, so that frames from a program changed midway never
    // reach the manifest.
    if (const std::string problem = versionProblem(plan, &programStamp); !problem.empty()) {
        return fail("while the segment rendered, " + problem, exitFailed);
    }

    // Its exit status says little: the files themselves must hold every
    // frame, as the plan makes them.
    SegmentRecord record;
    record.frames = segment.frames;
    record.renderer = renderer;
    record.host = state.host;
    record.seconds = seconds;
    record.shadersSha256 = plan.shadersSha256;
    record.pieceSha256 = plan.pieceSha256;
    // Unknown for a piece without --size. The video check then supplies it, and the PNG check is
    // given that size in turn.
    std::optional<SegmentPlan::Size> size = plan.frameSize();
    if (plan.video) {
        const fs::path finished = folder.renderingFile(index);
        auto found = SegmentCheck::checkVideo(folder, finished, segment, size, &error);
        if (!found) return fail(error, exitFailed);
        size = found->size;
        record.codec = found->codec;
        record.pixelFormat = found->pixelFormat;
        auto sum = folder.sha256(finished, &error);
        if (!sum) return fail(error, exitFailed);
        record.sha256 = *sum;
    }
    if (plan.png) {
        const fs::path frames = folder.renderingPngFolder(index);
        auto found = SegmentCheck::checkPngs(folder, frames, segment, size, &error);
        if (!found) return fail(error, exitFailed);
        size = found;
        auto sums = folder.frameSums(frames, segment.first, segment.frames, &error);
        if (!sums) return fail(error, exitFailed);
        record.framesSha256 = MediaCheck::framesSha256(*sums);
    }
    record.width = size ? size->width : 0;
    record.height = size ? size->height : 0;
    std::error_code ec;
    // An error on the video keeps the PNGs from being moved. Files moved without a record do no
    // harm to a later run, which goes by the manifest and clears the segment first.
    if (plan.video) fs::rename(folder.renderingFile(index), folder.segmentFile(index), ec);
    if (!ec && plan.png) fs::rename(folder.renderingPngFolder(index), folder.pngFolder(index), ec);
    if (ec) return fail("cannot put the segment's files in place: " + ec.message(), exitFailed);
    // The record comes last because it is what makes the segment count as done. If it cannot be
    // written, the files are cleared again, so that none stay under final names without one.
    if (!folder.update([&](Manifest& m) { m.done[index] = record; }, &error)) {
        folder.clearSegment(index, nullptr);
        return fail(error, exitFailed);
    }
    // From here on the manifest speaks for the segment and the running state is out of date. An
    // error in removing it is ignored, as the result is already recorded.
    fs::remove(folder.stateFile(index), ec);
    log("done: " + std::to_string(segment.frames) + " frames of " + std::to_string(record.width) + " x " +
        std::to_string(record.height) + " verified" + (plan.video ? ", video sha256 " + record.sha256 : "") +
        (plan.png ? ", PNGs sha256 " + record.framesSha256 : ""));
    return exitDone;
}
