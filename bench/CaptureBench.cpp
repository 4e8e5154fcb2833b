/*
 * Starts fogline-capture through ChildRun, giving every run a numbered folder under one temporary
 * work folder, and turns the outcomes into table rows. run() sets its speed against in-process
 * render times, which must have been measured before; measureMemory() sets a long video against a
 * short one. Each makes the work folder and deletes it at its end, so neither depends on the
 * other. A failed run becomes a failed row and the remaining measurements go on.
 */
#include "CaptureBench.h"

#include "ofUtils.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The memory runs: small frames, so that the minutes go into the length.
constexpr int memoryFps = 5;
constexpr int hourSeconds = 3600;
constexpr int minuteSeconds = 60;

}  // namespace

bool CaptureBench::makeWorkDir() {
    if (!workDir.empty()) return true;
    // mkdtemp writes the name it chose over the X's, so this must be a writable array.
    char pattern[] = "/tmp/fogline-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    workDir = pattern;
    return true;
}

ChildRun CaptureBench::runCapture(int frameCount, const std::vector<std::string>& options, bool sampleHeld) {
    const fs::path runDir = fs::path(workDir) / ("run-" + std::to_string(++runs));
    std::error_code ec;
    fs::create_directories(runDir, ec);
    std::vector<std::string> args = {ofGetExecutableDir() + "/fogline-capture", "--frames", std::to_string(frameCount),
                                     "--quiet"};
    // By value, since the placeholder is replaced in the copy: the caller passes the same options
    // to several runs, and each run needs its own folder. 5 is the length of {out}.
    for (std::string option : options) {
        if (const auto at = option.find("{out}"); at != std::string::npos) option.replace(at, 5, runDir.string());
        args.push_back(option);
    }
    ChildRun run = ChildRun::run(args, (runDir / "capture.log").string(), {}, sampleHeld);
    // Each run's outputs go once measured: an hour of video is not kept.
    fs::remove_all(runDir / "png", ec);
    fs::remove(runDir / "video.mp4", ec);
    return run;
}

double CaptureBench::throughput(const std::vector<std::string>& options, std::string* failure, long* peakKb) {
    const ChildRun shortRun = runCapture(1, options);
    if (!shortRun.ok) {
        *failure = shortRun.failure;
        return 0.0;
    }
    const ChildRun longRun = runCapture(1 + frames, options);
    if (!longRun.ok) {
        *failure = longRun.failure;
        return 0.0;
    }
    *peakKb = longRun.peakKb;
    // Both runs carry the same fixed cost, which the subtraction removes. With frames = 60, a
    // 1-frame run of 4 s and a 61-frame run of 10 s give 60 / 6 = 10 frames/s.
    const double extra = longRun.seconds - shortRun.seconds;
    // A zero or negative difference would give an infinite or negative speed, so it counts as a
    // failure: 0 is returned and the caller shows the reason.
    if (extra <= 0.0) *failure = "the longer run took no longer";
    return extra > 0.0 ? frames / extra : 0.0;
}

void CaptureBench::run(double renderMilliseconds, double skippingRenderMilliseconds) {
    table.section(5, BenchTable::format("fogline-capture throughput (runs of 1 and %d frames; the difference)", 1 + frames));
    if (!makeWorkDir()) {
        table.failed("capture", "no temporary folder");
        return;
    }
    // A time of zero or less gives 0, which leaves out the ratio rows below; 40 ms gives 25
    // frames/s.
    auto perSecond = [](double ms) { return ms > 0.0 ? 1000.0 / ms : 0.0; };
    const double render = perSecond(renderMilliseconds);
    table.row("rendering alone (in-process, frame less present)", BenchTable::format("%.3f frames/s", render));

    long peakKb = 0;
    auto measure = [&](const char* what, const std::vector<std::string>& options) {
        std::string failure;
        const double fps = throughput(options, &failure, &peakKb);
        if (fps > 0.0) {
            table.row(what, BenchTable::format("%.3f frames/s", fps));
        } else {
            table.failed(what, failure);
        }
        return fps;
    };
    measure("writing PNGs", {"--png", "{out}/png", "--all-passes"});
    // With --all-passes this is set against renderMilliseconds; the later run without that option
    // is set against skippingRenderMilliseconds, so that both sides of a ratio do the same
    // drawing.
    const double video = measure("writing video", {"--video", "{out}/video.mp4", "--all-passes"});
    if (video > 0.0 && render > 0.0) {
        table.row("video / rendering alone", BenchTable::format("%.2f", video / render), ">= 0.90");
    }

    const double skippingRender = perSecond(skippingRenderMilliseconds);
    table.row("rendering alone, unused passes not drawn", BenchTable::format("%.3f frames/s", skippingRender));
    const double skippingVideo =
        measure("writing video, unused passes left out (the default)", {"--video", "{out}/video.mp4"});
    if (skippingVideo > 0.0 && skippingRender > 0.0) {
        table.row("  its video / its rendering alone", BenchTable::format("%.2f", skippingVideo / skippingRender), ">= 0.90");
    }
    if (peakKb > 0) {
        table.row("peak resident of the capture process", BenchTable::format("%.0f MB", peakKb * 1024.0 / 1.0e6));
    }
    std::error_code ec;
    fs::remove_all(workDir, ec);
    // Emptied so that the next makeWorkDir() creates a new folder instead of taking the deleted
    // one for present.
    workDir.clear();
}

void CaptureBench::measureMemory() {
    table.section(6,
                  BenchTable::format("fogline-capture memory: 64 x 36 video with its sound at %d frames/s", memoryFps));
    if (!makeWorkDir()) {
        table.failed("capture memory", "no temporary folder");
        return;
    }
    const std::vector<std::string> options = {"--size",  "64x36",          "--fps", std::to_string(memoryFps),
                                              "--video", "{out}/video.mp4"};
    long held[2] = {0, 0};
    const int seconds[2] = {minuteSeconds, hourSeconds};
    const char* names[2] = {"one minute", "one hour"};
    for (int i = 0; i < 2; ++i) {
        const std::string what = std::string("peak held (capture and ffmpeg), ") + names[i];
        // At 5 frames/s that is 300 frames for the minute and 18000 for the hour.
        const ChildRun run = runCapture(seconds[i] * memoryFps, options, true);
        if (!run.ok) {
            table.failed(what, run.failure);
        } else if (run.peakHeldKb <= 0) {
            // A run can succeed without one usable sample, and its 0 must not pass for a measured
            // peak.
            table.failed(what, "no /proc figures for the capture");
        } else {
            held[i] = run.peakHeldKb;
            table.row(what, BenchTable::format("%.1f MB in %.0f s (peak resident %.1f MB)", held[i] / 1024.0,
                                               run.seconds, run.peakKb / 1024.0));
        }
    }
    if (held[0] > 0 && held[1] > 0) {
        table.row("  the hour's more than the minute's", BenchTable::format("%.1f MB", (held[1] - held[0]) / 1024.0),
                  "a few MB at most");
    }
    std::error_code ec;
    fs::remove_all(workDir, ec);
    workDir.clear();
}
