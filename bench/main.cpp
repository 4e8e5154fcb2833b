/*
 * Reads the options and takes one of three ways: a single line of framework figures for a parent
 * process, the capture's peak memory alone, or the whole benchmark. In the whole benchmark the
 * parts run one after another and add to one shared table, printed at the end together with the
 * overhead ratio. The exit status is 2 for bad options, 1 when something could not be run or
 * measured, and 0 otherwise.
 */
#include "BenchTable.h"
#include "CaptureBench.h"
#include "FrameBench.h"
#include "ThreadedDispatchBench.h"
#include "TinyFrameBench.h"
#include "ofGpuTimer.h"
#include "ofOffscreenContext.h"
#include "ofSoundPlayer.h"

#include "OptionTable.h"
#include "OptionValues.h"
#include "fogline_version.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both the parser and the help text draw on this table, so a row added here is accepted and
// documented at once, but has no effect until readSettings() acts on its name. A nullptr in the
// second place marks an option that takes no value.
const std::vector<cli::OptionRule>& rules() {
    static const std::vector<cli::OptionRule> table = {
        {"--repeat", "N",
         "repetitions of each measurement: full-size frames, runs\n"
         "with threaded dispatch on and off (default 5)"},
        {"--capture-frames", "N",
         "extra frames of the longer fogline-capture runs (default 2)"},
        {"--finish", nullptr,
         "time passes with glFinish even where timer queries exist"},
        {"--no-capture", nullptr,
         "skip the fogline-capture runs"},
        {"--capture-memory", nullptr,
         "only the capture's peak memory: an hour of 64 x 36 video\n"
         "(at 5 frames/s) against a minute (a few minutes)"},
        {"--framework-only", nullptr,
         "only the framework's cost per frame, in a small hidden window"},
        {"--help", nullptr,
         "print this text and exit"},
        {"--version", nullptr,
         "print the version and exit"},
    };
    return table;
}

std::string usage() {
    return "Usage: fogline-bench [--repeat N] [--capture-frames N] [--finish] [--no-capture] [--framework-only]\n"
           "                    [--capture-memory]\n"
           "Measures the piece on this machine (an X display is needed) and prints each\n"
           "figure beside its goal: the passes at 1920 x 1080, whole frames, the\n"
           "framework's own cost and heap allocations, start-up, fogline-capture\n"
           "throughput and peak memory, then the overhead ratio with its spread.\n"
           "\n"
           "Options:\n" +
           cli::helpList(rules(), 22);
}

// Shared by the full benchmark and the --framework-only children, so that their figures rest on
// the same number of frames.
constexpr int tinyFrames = 200;

// --framework-only: one line of figures, read back by ThreadedDispatchBench.
int frameworkOnly() {
    std::string error;
    // Each child makes its own context, which is when the mesa_glthread setting in its environment
    // takes effect.
    auto context = ofOffscreenContext::create(16, 16, &error);
    if (!context) {
        std::fprintf(stderr, "fogline-bench: %s\n", error.c_str());
        return 1;
    }
    // Needed by the constructor alone: measure() adds no rows, and the table is not printed.
    BenchTable table;
    const TinyFrameBench::Figures figures = TinyFrameBench(table, tinyFrames).measure();
    // Has to stay the last line of output, since the parent reads the last line of the log and
    // nothing before it.
    std::printf("%s\n", ThreadedDispatchBench::figuresLine(figures.wallMicros, figures.cpuMicros).c_str());
    return 0;
}

struct Settings {
    int repeats = 5;
    int captureFrames = 2;
    bool forceFinish = false;
    bool capture = true;
    bool onlyFramework = false;
    bool onlyCaptureMemory = false;
};

bool readSettings(const std::vector<std::string>& args, Settings& settings, std::string* error) {
    std::vector<cli::GivenOption> given;
    if (!cli::readOptions(args, 0, rules(), given, error)) return false;
    for (const auto& [name, value] : given) {
        if (name == "--repeat" || name == "--capture-frames") {
            std::int64_t count = 0;
            // The lower bound gives each measurement at least one repetition, and the upper one
            // makes the cast to int exact. On a refusal settings may already hold earlier options,
            // so the caller has to stop there, as main() does.
            if (!cli::readWhole(name, value, 1, 10000, count, error)) return false;
            (name == "--repeat" ? settings.repeats : settings.captureFrames) = static_cast<int>(count);
        }
        if (name == "--framework-only") settings.onlyFramework = true;
        if (name == "--finish") settings.forceFinish = true;
        if (name == "--no-capture") settings.capture = false;
        if (name == "--capture-memory") settings.onlyCaptureMemory = true;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Answered before the settings are read and before anything is drawn, so help and version need
    // no display.
    switch (cli::helpOrVersion(args)) {
    case cli::Request::Help: std::fputs(usage().c_str(), stdout); return 0;
    case cli::Request::Version: std::puts("fogline-bench " FOGLINE_VERSION); return 0;
    case cli::Request::Run: break;
    }
    Settings settings;
    if (std::string error; !readSettings(args, settings, &error)) {
        std::fprintf(stderr, "fogline-bench: %s\n", error.c_str());
        return 2;
    }
    const int repeats = settings.repeats;
    // The piece starts its music; a benchmark stays silent.
    setenv("ALSOFT_DRIVERS", "null", 1);
    // Tested first, so --framework-only wins when --capture-memory is given as well.
    if (settings.onlyFramework) return frameworkOnly();
    if (settings.onlyCaptureMemory) {
        BenchTable table;
        CaptureBench(table, settings.captureFrames).measureMemory();
        std::printf("\n");
        table.print(stdout);
        for (const std::string& item : table.unmeasured()) {
            std::fprintf(stderr, "fogline-bench: not measured: %s\n", item.c_str());
        }
        return table.unmeasured().empty() ? 0 : 1;
    }

    const auto start = std::chrono::steady_clock::now();
    BenchTable table;
    FrameBench frames(table, repeats, settings.forceFinish);
    std::string error;
    if (!frames.run(&error)) {
        std::fprintf(stderr, "fogline-bench: %s\n", error.c_str());
        return 1;
    }
    const std::string renderer = ofGpuTimer::rendererDescription();
    // The full-size app is let go before TinyFrameBench builds its own. The frames object stays,
    // as its render times and overhead ratios are still read below. No context is made here for
    // the tiny frames, which need one current: they rely on the one frames.run() leaves.
    frames.releaseApp();
    ofSoundShutdown();
    TinyFrameBench(table, tinyFrames).run();
    // repeats counts rounds, and a round is one child per setting: the default 5 starts ten
    // processes.
    ThreadedDispatchBench(table, repeats).run();
    if (settings.capture) CaptureBench(table, settings.captureFrames).run(frames.renderMilliseconds(), frames.skippingRenderMilliseconds());

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fogline-bench: %s; %d repetitions of full-size frames; run took %.0f s\n\n", renderer.c_str(),
                repeats, seconds);
    table.print(stdout);
    std::printf("overhead ratio: %.3f (spread %.3f; in process CPU time %.3f, spread %.3f)\n", frames.overheadRatio(),
                frames.overheadSpread(), frames.cpuOverheadRatio(), frames.cpuOverheadSpread());
    // A figure that could not be measured is a failed benchmark, not a
    // table with a hole in it.
    for (const std::string& item : table.unmeasured()) std::fprintf(stderr, "fogline-bench: not measured: %s\n", item.c_str());
    return table.unmeasured().empty() ? 0 : 1;
}
