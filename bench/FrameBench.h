#pragma once
#include "BenchTable.h"
#include "Samples.h"
#include "ofGpuTimer.h"

#include <memory>
#include <string>

class ofApp;
class ofOffscreenContext;

// The piece at its full 1920 x 1080 in a hidden window of that size: its
// start-up in parts, each pass of a frame timed alone, whole frames, and the
// memory that all this left resident.
class FrameBench {
public:
    // forceFinish: glFinish around each pass even where timer queries exist.
    FrameBench(BenchTable& table, int repeats, bool forceFinish);
    ~FrameBench();

    // False with *error when no window can be had.
    bool run(std::string* error);
    double overheadRatio() const { return ratio; }
    // A frame without its present: what an offline render costs.
    double renderMilliseconds() const { return renderMs; }
    // The same with the unused passes left out, as fogline-capture may.
    double skippingRenderMilliseconds() const { return skipRenderMs; }
    // Frees the app and its buffers; the context stays current.
    void releaseApp();

private:
    void startUp();
    void timePasses();
    void timeFrames();
    void reportMemory();
    void present();
    // `repeats` frames as the main loop runs them, each timed to its present.
    Samples timeWholeFrames();

    BenchTable& table;
    int repeats;
    bool forceFinish;
    ofGpuTimer::Method method = ofGpuTimer::Method::Finish;
    std::unique_ptr<ofOffscreenContext> context;
    std::unique_ptr<ofApp> app;
    double passSumMs = 0.0;
    double presentMs = 0.0;
    double renderMs = 0.0;
    double skipRenderMs = 0.0;
    double ratio = 0.0;
    int framesRun = 0;
};
