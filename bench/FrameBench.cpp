#include "FrameBench.h"

#include "CpuTime.h"
#include "Samples.h"
#include "ofApp.h"
#include "ofFrameStep.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofOffscreenContext.h"

#include <array>
#include <chrono>
#include <fstream>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What each of the chain's six does, in its order (ofApp::chain()).
constexpr std::array<const char*, 6> roles = {"pattern generator",   "horizontal depth blur",
                                              "vertical depth blur", "fade band",
                                              "lens grade",          "raymarched overlay"};

// Kilobytes of a "Vm...:" line of /proc/self/status; -1 when absent.
long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

}  // namespace

FrameBench::FrameBench(BenchTable& table, int repeats, bool forceFinish)
    : table(table), repeats(repeats), forceFinish(forceFinish) {}

FrameBench::~FrameBench() { releaseApp(); }

void FrameBench::releaseApp() {
    if (context) context->makeCurrent();
    app.reset();
}

bool FrameBench::run(std::string* error) {
    table.section(4, "Start-up to the first presented frame");
    const Clock::time_point start = Clock::now();
    context = ofOffscreenContext::create(1920, 1080, error);
    if (!context) return false;
    table.row("context (hidden 1920 x 1080 window)", BenchTable::format("%.1f ms", millisecondsSince(start)));
    table.note(ofGpuTimer::rendererDescription());
    method = forceFinish ? ofGpuTimer::Method::Finish : ofGpuTimer::bestMethod();
    startUp();
    table.row("total", BenchTable::format("%.1f ms", millisecondsSince(start)));

    measureFrames();
    reportMemory();
    return true;
}

// setup()'s steps one by one, so that each part can be timed; the order and
// the arguments are those of ofApp::setup().
void FrameBench::startUp() {
    app = std::make_unique<ofApp>();
    app->width = 1920;
    app->height = 1080;
    ofSetFrameRate(60);
    ofBackground(0, 255);
    ofDisableBlendMode();
    ofDisableArbTex();

    double buffersMs = 0.0;
    double programsMs = 0.0;
    for (ofxFXObject* effect : {static_cast<ofxFXObject*>(&app->turingPattern), static_cast<ofxFXObject*>(&app->turingPatternA),
                                static_cast<ofxFXObject*>(&app->turingPatternB), static_cast<ofxFXObject*>(&app->turingPatternC),
                                static_cast<ofxFXObject*>(&app->turingPatternD), static_cast<ofxFXObject*>(&app->frontSide)}) {
        // ofxFXObject::allocate() in two timed halves.
        Clock::time_point t = Clock::now();
        effect->width = app->width;
        effect->height = app->height;
        effect->pair.allocate(effect->width, effect->height, effect->internalFormat);
        ofGpuTimer::finish();
        buffersMs += millisecondsSince(t);
        t = Clock::now();
        effect->rebuildProgram();
        ofGpuTimer::finish();
        programsMs += millisecondsSince(t);
    }
    table.row("12 pair buffers (allocate, clear)", BenchTable::format("%.1f ms", buffersMs));
    table.row("six program builds (with their 5 input buffers)", BenchTable::format("%.1f ms", programsMs));

    Clock::time_point t = Clock::now();
    app->noiseImage.load("noise.png");
    app->noiseImage.allocate(1920, 1080, OF_IMAGE_COLOR);
    table.row("image decode (noise.png)", BenchTable::format("%.1f ms", millisecondsSince(t)));

    t = Clock::now();
    app->music.load("music.mp3", false);
    app->music.play();
    table.row("music decode (music.mp3, whole)", BenchTable::format("%.1f ms", millisecondsSince(t)));

    t = Clock::now();
    ofFrameScreen window;
    ofRunFrame(*app, window);
    present();
    ++framesRun;
    table.row("first frame (update, draw, present)", BenchTable::format("%.1f ms", millisecondsSince(t)));
    table.note("the driver may compile programs lazily, at their first draw: that time falls in the first frame");
}

void FrameBench::present() {
    context->swapBuffers();
    ofGpuTimer::finish();
}

namespace {

// Wall and process CPU time of a stretch of work that ends with the GL
// pipeline drained, so that the driver's threads are done with it too.
class Stopwatch {
public:
    Stopwatch() : wall(Clock::now()), cpu(processCpuMilliseconds()) {}
    double wallMs() const { return millisecondsSince(wall); }
    double cpuMs() const { return processCpuMilliseconds() - cpu; }

private:
    Clock::time_point wall;
    double cpu;
};

struct Timing {
    Samples wall;
    Samples cpu;
    void add(double wallMs, double cpuMs) {
        wall.add(wallMs);
        cpu.add(cpuMs);
    }
};

// Times a stretch of work alone: the pipeline is drained before the
// stopwatch starts and when it stops, so that it measures its own work and
// nothing left over from before. As the chain's hook, it times each pass
// into its place and adds them up.
class PassTimer : public ofApp::PassHook {
public:
    using Passes = std::array<std::array<Timing, 6>, 2>;
    PassTimer(ofGpuTimer& timer, Passes& passes) : timer(timer), passes(passes) {}

    void start() {
        ofGpuTimer::finish();
        watch.emplace();
        timer.begin();
    }
    std::array<double, 2> stop(Timing& into) {
        timer.end();
        ofGpuTimer::finish();
        const std::array<double, 2> t{timer.milliseconds(), watch->cpuMs()};
        into.add(t[0], t[1]);
        return t;
    }

    void beforePass(int, int) override { start(); }
    void afterPass(int iteration, int position) override {
        const auto t = stop(passes[static_cast<std::size_t>(iteration)][static_cast<std::size_t>(position)]);
        sumWall += t[0];
        sumCpu += t[1];
    }
    double sumWall = 0.0;
    double sumCpu = 0.0;

private:
    ofGpuTimer& timer;
    Passes& passes;
    std::optional<Stopwatch> watch;
};

std::string wallAndCpu(const Timing& t) {
    return BenchTable::format("%.2f ms, CPU %.0f ms", t.wall.median(), t.cpu.median());
}

std::string ratioWithSpread(double ratio, const Samples& perRepetition) {
    return BenchTable::format("%.3f (spread %.3f)", ratio, perRepetition.spread());
}

}  // namespace

// Frames of three kinds in turn, `repeats` times over, so that a machine that
// speeds up or slows down meanwhile weighs on all of them alike: the pipeline
// of ofApp::update() with every pass timed alone (same calls, same order,
// same swaps, so the buffer schedule goes on unchanged), a whole frame as the
// main loop runs it, and a whole frame with the unused passes left out.
void FrameBench::measureFrames() {
    table.section(1, BenchTable::format("Passes at 1920 x 1080, median of %d frames (%s; process CPU time beside)",
                                        repeats, ofGpuTimer::describe(method)));
    ofGpuTimer timer(method);
    std::array<std::array<Timing, 6>, 2> passes;
    Timing screen, presentTime, passSum, whole, skipping;
    Samples wallRatios, cpuRatios;

    PassTimer passTimer(timer, passes);
    auto timed = [&](Timing& into, auto&& work) {
        passTimer.start();
        work();
        return passTimer.stop(into);
    };
    ofFrameScreen window;
    auto wholeFrame = [&](Timing& into) {
        ofGpuTimer::finish();
        Stopwatch watch;
        ofRunFrame(*app, window);
        present();
        const std::array<double, 2> t{watch.wallMs(), watch.cpuMs()};
        into.add(t[0], t[1]);
        ++framesRun;
        return t;
    };

    for (int repetition = 0; repetition < repeats; ++repetition) {
        double sumWall = 0.0;
        double sumCpu = 0.0;
        auto addUp = [&](const std::array<double, 2>& t) {
            sumWall += t[0];
            sumCpu += t[1];
        };
        // The chain as update() runs it (same calls, same order, same
        // swaps), each pass timed alone.
        passTimer.sumWall = passTimer.sumCpu = 0.0;
        app->runChain(&passTimer);
        addUp({passTimer.sumWall, passTimer.sumCpu});
        addUp(timed(screen, [&] { ofDrawFrame(*app, window); }));
        {
            ofGpuTimer::finish();
            Stopwatch watch;
            present();
            presentTime.add(watch.wallMs(), watch.cpuMs());
            addUp({watch.wallMs(), watch.cpuMs()});
        }
        ++framesRun;
        passSum.add(sumWall, sumCpu);

        const auto frame = wholeFrame(whole);
        wallRatios.add(frame[0] / sumWall);
        cpuRatios.add(frame[1] / sumCpu);
        app->skipUnusedPasses = true;
        wholeFrame(skipping);
        app->skipUnusedPasses = false;
    }

    for (int iteration = 0; iteration < 2; ++iteration) {
        for (int k = 0; k < 6; ++k) {
            // Which results anything ever samples or shows decides the note.
            const bool unused = (iteration == 1 && k < 5) || (iteration == 0 && k == 5);
            table.row(BenchTable::format("iteration %d, %d %s%s", iteration, k + 1, roles[static_cast<std::size_t>(k)],
                                         unused ? " *" : ""),
                      wallAndCpu(passes[iteration][k]));
        }
    }
    table.note("* its result is never sampled or shown");
    table.row("screen: clear and draw the overlay", wallAndCpu(screen));
    table.row("present (swap buffers, finish)", wallAndCpu(presentTime));
    presentMs = presentTime.wall.median();
    table.row("sum of the passes", wallAndCpu(passSum), BenchTable::format("%.2f ms for 60 frames/s", 1000.0 / 60.0));

    table.section(2, BenchTable::format("Whole frames (update, draw, present), median of %d, measured in turn with item 1",
                                        repeats));
    const double wholeMs = whole.wall.median();
    renderMs = wholeMs - presentMs;
    skipRenderMs = skipping.wall.median() - presentMs;
    table.row("whole frame", BenchTable::format("%.2f ms (%.2f frames/s), CPU %.0f ms", wholeMs, 1000.0 / wholeMs,
                                                whole.cpu.median()),
              BenchTable::format("%.2f ms", 1000.0 / 60.0));
    ratio = passSum.wall.median() > 0.0 ? wholeMs / passSum.wall.median() : 0.0;
    cpuRatio = passSum.cpu.median() > 0.0 ? whole.cpu.median() / passSum.cpu.median() : 0.0;
    ratioSpread = wallRatios.spread();
    cpuRatioSpread = cpuRatios.spread();
    table.row("whole frame / sum of its passes alone", ratioWithSpread(ratio, wallRatios), "<= 1.03");
    table.row("  the same in process CPU time", ratioWithSpread(cpuRatio, cpuRatios), "<= 1.03");
    table.note("ratio of the medians; spread: highest less lowest ratio of a frame to the passes measured just before it");
    table.row("whole frame, the six unused passes not drawn",
              BenchTable::format("%.2f ms (%.2f frames/s)", skipping.wall.median(), 1000.0 / skipping.wall.median()));
    table.row("  time saved", BenchTable::format("%.0f %%", 100.0 * (1.0 - skipping.wall.median() / wholeMs)));
}

void FrameBench::reportMemory() {
    table.section(6, "Memory");
    const long peakKb = statusKilobytes("VmHWM");
    const double buffers = 17.0 * 1920 * 1080 * 16;
    const double peak = static_cast<double>(peakKb) * 1024.0;
    table.row(BenchTable::format("peak resident (VmHWM) after %d full frames", framesRun),
              BenchTable::format("%.0f MB", peak / 1.0e6));
    table.row("17 float buffers of 1920 x 1080 x 16 bytes", BenchTable::format("%.0f MB", buffers / 1.0e6));
    table.row("peak / buffers", BenchTable::format("%.2f", peak / buffers), "near 1");
}
