#include "BenchTable.h"
#include "CaptureBench.h"
#include "FrameBench.h"
#include "TinyFrameBench.h"
#include "ofGpuTimer.h"
#include "ofSoundPlayer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const usage =
    "Usage: fogline-bench [--repeat N] [--capture-frames N] [--finish] [--no-capture]\n"
    "  --repeat N          full-size frames per measurement (default 5)\n"
    "  --capture-frames N  extra frames of the longer fogline-capture runs (default 2)\n"
    "  --finish            time passes with glFinish even where timer queries exist\n"
    "  --no-capture        skip the fogline-capture runs\n";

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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--finish") {
            forceFinish = true;
        } else if (arg == "--no-capture") {
            capture = false;
        } else if ((arg == "--repeat" || arg == "--capture-frames") && i + 1 < argc &&
                   readCount(argv[i + 1], arg == "--repeat" ? &repeats : &captureFrames)) {
            ++i;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    // The piece starts its music; a benchmark stays silent.
    setenv("ALSOFT_DRIVERS", "null", 1);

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
    TinyFrameBench(table, 200).run();
    if (capture) CaptureBench(table, captureFrames).run(frames.renderMilliseconds(), frames.skippingRenderMilliseconds());

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fogline-bench: %s; %d repetitions of full-size frames; run took %.0f s\n\n", renderer.c_str(),
                repeats, seconds);
    table.print(stdout);
    std::printf("overhead ratio: %.3f\n", frames.overheadRatio());
    return 0;
}
