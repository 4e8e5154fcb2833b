#include "BenchTable.h"
#include "CaptureBench.h"
#include "FrameBench.h"
#include "ThreadedDispatchBench.h"
#include "TinyFrameBench.h"
#include "ofGpuTimer.h"
#include "ofOffscreenContext.h"
#include "ofSoundPlayer.h"

#include "fogline_version.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const usage =
    "Usage: fogline-bench [--repeat N] [--capture-frames N] [--finish] [--no-capture] [--framework-only]\n"
    "Measures the piece on this machine (an X display is needed) and prints each\n"
    "figure beside its goal: the passes at 1920 x 1080, whole frames, the\n"
    "framework's own cost and heap allocations, start-up, fogline-capture\n"
    "throughput and peak memory, then the overhead ratio with its spread.\n"
    "\n"
    "Options:\n"
    "  --repeat N          repetitions of each measurement: full-size frames, runs\n"
    "                      with threaded dispatch on and off (default 5)\n"
    "  --capture-frames N  extra frames of the longer fogline-capture runs (default 2)\n"
    "  --finish            time passes with glFinish even where timer queries exist\n"
    "  --no-capture        skip the fogline-capture runs\n"
    "  --framework-only    only the framework's cost per frame, in a small hidden window\n"
    "  --help              print this text and exit\n"
    "  --version           print the version and exit\n";

constexpr int tinyFrames = 200;

// --framework-only: one line of figures, read back by ThreadedDispatchBench.
int frameworkOnly() {
    std::string error;
    auto context = ofOffscreenContext::create(16, 16, &error);
    if (!context) {
        std::fprintf(stderr, "fogline-bench: %s\n", error.c_str());
        return 1;
    }
    BenchTable table;
    const TinyFrameBench::Figures figures = TinyFrameBench(table, tinyFrames).measure();
    std::printf("%s\n", ThreadedDispatchBench::figuresLine(figures.wallMicros, figures.cpuMicros).c_str());
    return 0;
}

bool readCount(const char* text, int* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 10000) return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    int captureFrames = 2;
    bool forceFinish = false;
    bool capture = true;
    bool onlyFramework = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("fogline-bench " FOGLINE_VERSION);
            return 0;
        } else if (arg == "--framework-only") {
            onlyFramework = true;
        } else if (arg == "--finish") {
            forceFinish = true;
        } else if (arg == "--no-capture") {
            capture = false;
        } else if ((arg == "--repeat" || arg == "--capture-frames") && i + 1 < argc &&
                   readCount(argv[i + 1], arg == "--repeat" ? &repeats : &captureFrames)) {
            ++i;
        } else {
            std::fprintf(stderr, "fogline-bench: %s '%s' (see --help)\n",
                         arg == "--repeat" || arg == "--capture-frames" ? "needs a count from 1 to 10000 after"
                                                                        : "unknown option",
                         arg.c_str());
            return 2;
        }
    }
    // The piece starts its music; a benchmark stays silent.
    setenv("ALSOFT_DRIVERS", "null", 1);
    if (onlyFramework) return frameworkOnly();

    const auto start = std::chrono::steady_clock::now();
    BenchTable table;
    FrameBench frames(table, repeats, forceFinish);
    std::string error;
    if (!frames.run(&error)) {
        std::fprintf(stderr, "fogline-bench: %s\n", error.c_str());
        return 1;
    }
    const std::string renderer = ofGpuTimer::rendererDescription();
    frames.releaseApp();
    ofSoundShutdown();
    TinyFrameBench(table, tinyFrames).run();
    ThreadedDispatchBench(table, repeats).run();
    if (capture) CaptureBench(table, captureFrames).run(frames.renderMilliseconds(), frames.skippingRenderMilliseconds());

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fogline-bench: %s; %d repetitions of full-size frames; run took %.0f s\n\n", renderer.c_str(),
                repeats, seconds);
    table.print(stdout);
    std::printf("overhead ratio: %.3f (spread %.3f; in process CPU time %.3f, spread %.3f)\n", frames.overheadRatio(),
                frames.overheadSpread(), frames.cpuOverheadRatio(), frames.cpuOverheadSpread());
    return 0;
}
