/*
 * Times whole frames of the piece at 8 x 8 pixels and counts the heap allocations made in them.
 * measure() does the work and adds nothing to the table, so a child process can use it alone for
 * its one line of figures; run() turns the same figures into rows. The warm-up frames run like the
 * others but are left out of the results.
 */
#include "TinyFrameBench.h"

#include "AllocationCounter.h"
#include "CpuTime.h"
#include "Samples.h"
#include "ofApp.h"
#include "ofFrameStep.h"
#include "ofGpuTimer.h"
#include "ofGraphics.h"
#include "ofScreenTarget.h"

#include <chrono>
#include <memory>

namespace {
constexpr int size = 8;
constexpr int warmUpFrames = 20;
}  // namespace

void TinyFrameBench::run() {
    table.section(3, BenchTable::format("Framework per frame, effects at %d x %d, %d frames after %d warm-up", size, size,
                                     frames, warmUpFrames));
    const Figures figures = measure();
    table.row("update and draw (GL submission), wall", BenchTable::format("%.1f us per frame", figures.wallMicros));
    table.row("  CPU time of the thread", BenchTable::format("%.1f us per frame", figures.cpuMicros));
    table.row("heap allocations (operator new)", BenchTable::format("%.2f per frame", figures.allocationsPerFrame),
              "0 per frame");
}

TinyFrameBench::Figures TinyFrameBench::measure() {
    ofScreenTarget screen;
    screen.allocate(size, size);
    screen.bind();
    // setup() without the image and the music, at the tiny size.
    auto app = std::make_unique<ofApp>();
    app->width = size;
    app->height = size;
    ofBackground(0, 255);
    ofDisableBlendMode();
    ofDisableArbTex();
    app->allocateEffects();

    Samples micros;
    Samples cpuMicros;
    long long allocations = 0;
    for (int frame = 0; frame < warmUpFrames + frames; ++frame) {
        // The allocation counter is read outermost and the CPU clock innermost: the wall time
        // takes in two reads of the CPU clock, the CPU figure little beyond the frame.
        const long long before = AllocationCounter::total();
        const auto t = std::chrono::steady_clock::now();
        const double cpu = threadCpuMilliseconds();
        ofRunFrame(*app, screen);
        const double cpuMs = threadCpuMilliseconds() - cpu;
        const auto elapsed = std::chrono::steady_clock::now() - t;
        const long long made = AllocationCounter::total() - before;
        // Outside the timing: keeps the driver's queue from growing.
        ofGpuTimer::finish();
        if (frame >= warmUpFrames) {
            micros.add(std::chrono::duration<double, std::micro>(elapsed).count());
            cpuMicros.add(cpuMs * 1000.0);
            allocations += made;
        }
    }
    app.reset();
    screen.unbind();
    // A median hides a stalled frame, but the allocations are a mean, so rare ones still show: 2
    // in 200 frames give 0.01. frames must be at least 1, as it is the divisor.
    return {micros.median(), cpuMicros.median(), static_cast<double>(allocations) / frames};
}
