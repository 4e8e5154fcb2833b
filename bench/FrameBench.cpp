#include "FrameBench.h"

#include "Samples.h"
#include "ofApp.h"
#include "ofGraphics.h"
#include "ofOffscreenContext.h"

#include <array>
#include <chrono>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct ChainLink {
    ofxFXObject* effect;
    const char* role;
};

// update()'s order, which is not the order of declaration.
std::array<ChainLink, 6> chainOf(ofApp& app) {
    return {{{&app.turingPatternA, "pattern generator"},
             {&app.turingPatternB, "horizontal depth blur"},
             {&app.turingPatternC, "vertical depth blur"},
             {&app.turingPatternD, "fade band"},
             {&app.turingPattern, "lens grade"},
             {&app.frontSide, "raymarched overlay"}}};
}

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

    timePasses();
    timeFrames();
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
    app->update();
    ofClear(0.0f, 255.0f);
    ofSetupScreen();
    app->draw();
    present();
    ++framesRun;
    table.row("first frame (update, draw, present)", BenchTable::format("%.1f ms", millisecondsSince(t)));
    table.note("the driver may compile programs lazily, at their first draw: that time falls in the first frame");
}

void FrameBench::present() {
    context->swapBuffers();
    ofGpuTimer::finish();
}

// The pipeline of ofApp::update() with a timer around every pass: same
// calls, same order, same swaps, so the buffer schedule goes on unchanged.
void FrameBench::timePasses() {
    table.section(1, BenchTable::format("Passes at 1920 x 1080, median of %d frames (%s)", repeats,
                                     ofGpuTimer::describe(method)));
    const auto chain = chainOf(*app);
    static const std::string inputName = "tex0";
    std::array<std::array<ofGpuTimer, 6>, 2> timers{{{ofGpuTimer(method), ofGpuTimer(method), ofGpuTimer(method),
                                                     ofGpuTimer(method), ofGpuTimer(method), ofGpuTimer(method)},
                                                    {ofGpuTimer(method), ofGpuTimer(method), ofGpuTimer(method),
                                                     ofGpuTimer(method), ofGpuTimer(method), ofGpuTimer(method)}}};
    ofGpuTimer screenTimer(method);
    std::array<std::array<Samples, 6>, 2> passMs;
    Samples screenMs;
    Samples presentSamples;

    for (int frame = 0; frame < repeats; ++frame) {
        for (int iteration = 0; iteration < 2; ++iteration) {
            const ofxFXObject* upstream = nullptr;
            for (int k = 0; k < 6; ++k) {
                ofxFXObject* effect = chain[k].effect;
                timers[iteration][k].begin();
                effect->beginPass();
                if (upstream != nullptr) effect->setTextureUniform(inputName, upstream->getTexture(), 0);
                if (iteration == 1) effect->runPasses();
                effect->endPass();
                timers[iteration][k].end();
                upstream = effect;
            }
        }
        for (const ChainLink& link : chain) link.effect->swap();
        screenTimer.begin();
        ofClear(0.0f, 255.0f);
        ofSetupScreen();
        app->draw();
        screenTimer.end();
        const Clock::time_point t = Clock::now();
        present();
        presentSamples.add(millisecondsSince(t));
        ++framesRun;
        for (int iteration = 0; iteration < 2; ++iteration) {
            for (int k = 0; k < 6; ++k) passMs[iteration][k].add(timers[iteration][k].milliseconds());
        }
        screenMs.add(screenTimer.milliseconds());
    }

    passSumMs = 0.0;
    for (int iteration = 0; iteration < 2; ++iteration) {
        for (int k = 0; k < 6; ++k) {
            const double ms = passMs[iteration][k].median();
            passSumMs += ms;
            // Which results anything ever samples or shows decides the note.
            const bool unused = (iteration == 1 && k < 5) || (iteration == 0 && k == 5);
            table.row(BenchTable::format("iteration %d, %d %s%s", iteration, k + 1, chain[k].role, unused ? " *" : ""),
                      BenchTable::format("%.2f ms", ms));
        }
    }
    table.note("* its result is never sampled or shown");
    presentMs = presentSamples.median();
    passSumMs += screenMs.median() + presentMs;
    table.row("screen: clear and draw the overlay", BenchTable::format("%.2f ms", screenMs.median()));
    table.row("present (swap buffers, finish)", BenchTable::format("%.2f ms", presentMs));
    table.row("sum of the passes", BenchTable::format("%.2f ms", passSumMs),
              BenchTable::format("%.2f ms for 60 frames/s", 1000.0 / 60.0));
}

Samples FrameBench::timeWholeFrames() {
    Samples frameMs;
    for (int frame = 0; frame < repeats; ++frame) {
        const Clock::time_point t = Clock::now();
        app->update();
        ofClear(0.0f, 255.0f);
        ofSetupScreen();
        app->draw();
        present();
        frameMs.add(millisecondsSince(t));
        ++framesRun;
    }
    return frameMs;
}

// Whole frames as the main loop runs them, minus the wait for the frame
// timer, which is pacing, not cost.
void FrameBench::timeFrames() {
    table.section(2, BenchTable::format("Whole frames (update, draw, present), median of %d", repeats));
    const Samples frameMs = timeWholeFrames();
    const double whole = frameMs.median();
    renderMs = whole - presentMs;
    ratio = passSumMs > 0.0 ? whole / passSumMs : 0.0;
    table.row("whole frame", BenchTable::format("%.2f ms (%.2f frames/s)", whole, 1000.0 / whole),
              BenchTable::format("%.2f ms", 1000.0 / 60.0));
    table.row("whole frame / sum of its passes alone", BenchTable::format("%.3f", ratio), "<= 1.03");

    // What an offline render gains by leaving out the unused passes.
    app->skipUnusedPasses = true;
    const Samples skippingMs = timeWholeFrames();
    app->skipUnusedPasses = false;
    skipRenderMs = skippingMs.median() - presentMs;
    table.row("whole frame, the six unused passes not drawn",
              BenchTable::format("%.2f ms (%.2f frames/s)", skippingMs.median(), 1000.0 / skippingMs.median()));
    table.row("  time saved", BenchTable::format("%.0f %%", 100.0 * (1.0 - skippingMs.median() / whole)));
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
