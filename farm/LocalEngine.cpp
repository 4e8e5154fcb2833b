/*
 * Renders the given segments on this machine by running this same program once per segment, with a
 * limit on how many run at a time. A single loop handles an interrupt, fills free slots, collects
 * ended tasks, redraws the progress and sleeps briefly. Tasks report back through the work folder:
 * their state files feed the bars, and the manifest says which segments are done. The manifest
 * must therefore be saved, with its render id, before the run starts. The result is 0 when every
 * segment is done, 1 after a failure and 130 after an interrupt; the caller joins only on 0.
 */
#include "LocalEngine.h"

#include "ChildProcess.h"
#include "FarmStatus.h"
#include "Programs.h"
#include "InterruptWatch.h"
#include "ProgressBar.h"
#include "ofUtils.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A task stopped by SIGTERM lets its capture finish the frame in hand.
constexpr std::chrono::seconds taskGrace{90};
// How soon a finished task's slot is given to the next, and how often the
// display is drawn.
constexpr std::chrono::milliseconds tick{50};
constexpr std::chrono::milliseconds redraw{250};
// "segment 12   " before each bar.
constexpr int labelWidth = 13;

// The start time is taken once the child has started, so a segment's wait for a slot does not slow
// its shown pace.
struct Running {
    ChildProcess child;
    std::chrono::steady_clock::time_point started;
};

} // namespace

LocalEngine::LocalEngine(WorkFolder folder, int jobs, bool quiet)
    : folder(std::move(folder)), jobs(jobs), quiet(quiet) {}

int LocalEngine::run(const std::vector<std::size_t>& todo) {
    InterruptWatch interrupts;
    std::string error;
    auto manifest = folder.load(&error);
    if (!manifest) {
        std::fprintf(stderr, "fogline-farm: %s\n", error.c_str());
        return 1;
    }
    const auto segments = manifest->plan.segments();
    std::int64_t framesTotal = 0, framesBefore = 0;
    for (const auto& s : segments) framesTotal += s.frames;
    // The caller removes the segments to render from the done records before saving, so no frame
    // counts both here and as part of this run.
    for (const auto& [i, r] : manifest->done) framesBefore += r.frames;

    const bool live = !quiet && isatty(STDERR_FILENO);
    std::deque<std::size_t> waiting(todo.begin(), todo.end());
    std::map<std::size_t, Running> running;
    std::vector<std::size_t> failed;
    std::int64_t framesFinished = 0;
    std::size_t finished = 0;
    int drawnLines = 0;
    bool stopping = false;
    std::chrono::steady_clock::time_point stopAt;
    const auto begun = std::chrono::steady_clock::now();
    // Set one interval back, so that the first pass draws at once.
    auto drawnAt = begun - redraw;

    // Wipes the bars and prints in their place; the next draw puts them back below the message.
    // Resetting the line count keeps that draw from moving up over the message. Without a live
    // display the count stays zero and no escape codes are written.
    auto say = [&](const std::string& line) {
        if (drawnLines > 0) std::fprintf(stderr, "\033[%dA\r\033[J", drawnLines);
        drawnLines = 0;
        std::fprintf(stderr, "fogline-farm: %s\n", line.c_str());
    };
    auto segmentText = [&](std::size_t i) {
        return "segment " + std::to_string(i) + " (frames " + std::to_string(segments[i].first) + "-" +
               std::to_string(segments[i].last()) + ")";
    };
    // Redraws in place: up by the lines drawn last time, then each line overwritten and cleared to
    // its end. The final clear to the end of the screen removes bars left over when fewer tasks
    // run than before, as after an interrupt, when tasks end without a message.
    auto draw = [&] {
        if (!live) return;
        winsize size{};
        // Falls back to 80 columns when the terminal gives no width.
        const int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        std::string text;
        if (drawnLines > 0) text += "\033[" + std::to_string(drawnLines) + "A\r";
        int lines = 0;
        std::int64_t framesRunning = 0;
        for (auto& [i, r] : running) {
            auto state = folder.loadState(i);
            // A task that has not written its state yet counts as zero frames.
            const std::int64_t done = state ? state->framesDone : 0;
            framesRunning += done;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
            char label[labelWidth + 1];
            std::snprintf(label, sizeof label, "segment %-4zu ", i);
            text += label + ProgressBar::format(done, segments[i].frames, seconds, columns - labelWidth) + "\033[K\n";
            ++lines;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        const std::int64_t framesNow = framesFinished + framesRunning;
        // The overall rate counts only this run's frames; the bar all of them.
        std::string overall = ProgressBar::format(framesBefore + framesNow, framesTotal, 0, columns - labelWidth - 30);
        if (framesNow > 0) {
            // Wall-clock time already includes the parallel tasks, so nothing is divided by their
            // number. With 1000 frames in all, 400 from before and 150 rendered in 30 s, the 450
            // left take 90 s.
            const double left =
                static_cast<double>(framesTotal - framesBefore - framesNow) * seconds / static_cast<double>(framesNow);
            overall += "  " + FarmStatus::duration(left) + " left";
        }
        text += "overall      " + overall + ", " + std::to_string(finished) + " of " + std::to_string(todo.size()) +
                " segments\033[K\n\033[J";
        ++lines;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        drawnLines = lines;
    };

    while (!waiting.empty() || !running.empty()) {
        // Runs once per interrupt. Emptying the queue lets the loop end as soon as the running
        // tasks have ended.
        if (InterruptWatch::requested() && !stopping) {
            stopping = true;
            stopAt = std::chrono::steady_clock::now();
            waiting.clear();
            say("interrupted: stopping " + std::to_string(running.size()) + " running segment(s)");
            for (auto& [i, r] : running) r.child.signalGroup(SIGTERM);
        }
        while (!stopping && !waiting.empty() && static_cast<int>(running.size()) < jobs) {
            const std::size_t i = waiting.front();
            waiting.pop_front();
            Running r;
            ChildProcess::Options options;
            // The render id is the one in the manifest loaded above, so the task is started for
            // this render and not for an earlier one in the same folder.
            options.argv = {ofGetExecutablePath(), "task",     "--workdir", folder.path().string(),
                            "--index",    std::to_string(i), "--render",  manifest->renderId};
            // What the task says goes to its log, not over the progress display.
            const auto log = folder.openLog(i, &error);
            if (log) options.stdoutFd = options.stderrFd = log->fd();
            if (!log || !r.child.start(options, &error)) {
                // A segment that cannot start is counted as failed, and the loop goes on to the
                // next instead of giving up the run.
                say(segmentText(i) + " cannot start: " + error);
                failed.push_back(i);
                continue;
            }
            r.started = std::chrono::steady_clock::now();
            if (!live) say(segmentText(i) + " started");
            running.emplace(i, std::move(r));
        }
        for (auto it = running.begin(); it != running.end();) {
            auto status = it->second.child.poll();
            // Tasks still going 90 s after the interrupt are terminated, so the loop cannot wait
            // on them without end.
            if (!status && stopping && std::chrono::steady_clock::now() - stopAt > taskGrace) {
                status = it->second.child.terminate(std::chrono::seconds(1));
            }
            if (!status) {
                ++it;
                continue;
            }
            const std::size_t i = it->first;
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second.started).count();
            // Done means recorded as verified, whatever the exit status says.
            auto m = folder.load(nullptr);
            // Both are needed: a successful exit and a done record. The manifest is read again
            // each time because the task is a process of its own, and the copy loaded at the start
            // does not change.
            const bool done = ChildProcess::succeeded(*status) && m && m->done.count(i);
            // Counts tasks that ended in any way, failed ones included.
            ++finished;
            if (done) {
                framesFinished += segments[i].frames;
                char text[64];
                std::snprintf(text, sizeof text, " done in %.1f s", seconds);
                say(segmentText(i) + text);
            } else if (!stopping) {
                // The task's own reason is preferred, made printable because it comes from a file;
                // the exit status serves when there is none. Tasks that end after an interrupt are
                // not listed as failures.
                auto state = folder.loadState(i);
                const std::string reason = state && !state->reason.empty() ? printable(state->reason)
                                                                           : "task " + ChildProcess::describe(*status);
                say(segmentText(i) + " failed: " + reason + "; log: " + folder.logFile(i).string());
                failed.push_back(i);
            }
            // Erasing returns the next entry, which keeps the walk over the map valid.
            it = running.erase(it);
        }
        // The last task's end is drawn even if the interval has not passed.
        if (const auto now = std::chrono::steady_clock::now(); now - drawnAt >= redraw || running.empty()) {
            draw();
            drawnAt = now;
        }
        if (!running.empty()) std::this_thread::sleep_for(tick);
    }
    if (live && drawnLines > 0) std::fprintf(stderr, "\033[%dA\r\033[J", drawnLines);
    // By shell convention 130 is 128 plus SIGINT's number, 2. It comes before the failure check,
    // so an interrupted run returns it even if segments had failed.
    if (stopping) return 130;
    if (!failed.empty()) {
        std::fprintf(stderr,
                     "fogline-farm: %zu of %zu segments failed; nothing joined. The same command renders only "
                     "what is missing.\n",
                     failed.size(), todo.size());
        return 1;
    }
    return 0;
}
