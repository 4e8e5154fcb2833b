#pragma once
#include "BenchTable.h"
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
    // Whole frame against the sum of its passes, in wall and in process CPU
    // time: the ratio of the medians, and how far the ratios of single
    // repetitions spread.
    double overheadRatio() const { return ratio; }
    double overheadSpread() const { return ratioSpread; }
    double cpuOverheadRatio() const { return cpuRatio; }
    double cpuOverheadSpread() const { return cpuRatioSpread; }
    // A frame without its present: what an offline render costs.
    double renderMilliseconds() const { return renderMs; }
    // The same with the unused passes left out, as fogline-capture may.
    double skippingRenderMilliseconds() const { return skipRenderMs; }
    // Frees the app and its buffers; the context stays current.
    void releaseApp();

private:
    void startUp();
    void measureFrames();
    void reportMemory();
    void present();

    BenchTable& table;
    int repeats;
    bool forceFinish;
    ofGpuTimer::Method method = ofGpuTimer::Method::Finish;
    std::unique_ptr<ofOffscreenContext> context;
    std::unique_ptr<ofApp> app;
    double presentMs = 0.0;
    double renderMs = 0.0;
    double skipRenderMs = 0.0;
    double ratio = 0.0;
    double ratioSpread = 0.0;
    double cpuRatio = 0.0;
    double cpuRatioSpread = 0.0;
    int framesRun = 0;
};
