#include "CaptureBench.h"

#include "ofUtils.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

ChildRun CaptureBench::runCapture(int frameCount, const std::vector<std::string>& options) {
    std::vector<std::string> args = {ofGetExecutableDir() + "/fogline-capture", "--frames", std::to_string(frameCount),
                                     "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    return ChildRun::run(args, workDir + "/capture.log");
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
    const double extra = longRun.seconds - shortRun.seconds;
    return extra > 0.0 ? frames / extra : 0.0;
}

void CaptureBench::run(double renderMilliseconds, double skippingRenderMilliseconds) {
    table.section(5, BenchTable::format("fogline-capture throughput (runs of 1 and %d frames; the difference)", 1 + frames));
    char pattern[] = "/tmp/fogline-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        table.row("capture", "not measured: no temporary folder");
        return;
    }
    workDir = pattern;
    auto perSecond = [](double ms) { return ms > 0.0 ? 1000.0 / ms : 0.0; };
    const double render = perSecond(renderMilliseconds);
    table.row("rendering alone (in-process, frame less present)", BenchTable::format("%.3f frames/s", render));

    long peakKb = 0;
    auto measure = [&](const char* what, const std::vector<std::string>& options) {
        std::string failure;
        const double fps = throughput(options, &failure, &peakKb);
        table.row(what, fps > 0.0 ? BenchTable::format("%.3f frames/s", fps) : "failed: " + failure);
        return fps;
    };
    measure("writing PNGs", {"--png", workDir + "/png", "--all-passes"});
    const double video = measure("writing video", {"--video", workDir + "/video.mp4", "--all-passes"});
    if (video > 0.0 && render > 0.0) {
        table.row("video / rendering alone", BenchTable::format("%.2f", video / render), ">= 0.90");
    }

    const double skippingRender = perSecond(skippingRenderMilliseconds);
    table.row("rendering alone, unused passes not drawn", BenchTable::format("%.3f frames/s", skippingRender));
    const double skippingVideo =
        measure("writing video, unused passes left out (the default)", {"--video", workDir + "/video.mp4"});
    if (skippingVideo > 0.0 && skippingRender > 0.0) {
        table.row("  its video / its rendering alone", BenchTable::format("%.2f", skippingVideo / skippingRender), ">= 0.90");
    }
    if (peakKb > 0) {
        table.row("peak resident of the capture process", BenchTable::format("%.0f MB", peakKb * 1024.0 / 1.0e6));
    }
    std::error_code ec;
    fs::remove_all(workDir, ec);
}
