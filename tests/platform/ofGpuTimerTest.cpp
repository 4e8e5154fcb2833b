/*
 * Times real GL clears and a plain sleep on a live context, and checks the reading, the method
 * used and the query objects held. A timer reads 0 until a begin() and end() pair has run.
 * ofGpuTimer::bestMethod() tells the tests what the platform offers, so the same expectations hold
 * with or without timer queries.
 */
#include "GLTestContext.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGLObject.h"
#include "ofGpuTimer.h"
#include "ofGraphics.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {

class ofGpuTimerTest : public GLTest {};

TEST_F(ofGpuTimerTest, BothMethodsTimeRealWorkAndReadZeroBeforeAny) {
    ofFbo target;
    target.allocate(256, 256, GL_RGBA32F, 0);
    for (ofGpuTimer::Method method : {ofGpuTimer::Method::TimerQuery, ofGpuTimer::Method::Finish}) {
        const std::string name = ofGpuTimer::describe(method);
        ofGpuTimer timer(method);
        // A request for TimerQuery ends as whatever bestMethod() gives, perhaps Finish; a request
        // for Finish is kept.
        EXPECT_EQ(timer.method(), method == ofGpuTimer::Method::TimerQuery ? ofGpuTimer::bestMethod() : method);
        EXPECT_EQ(timer.milliseconds(), 0.0) << name;
        timer.begin();
        target.begin();
        for (int i = 0; i < 20; ++i) ofClear(static_cast<float>(i), 0.0f, 0.0f, 255.0f);
        target.end();
        timer.end();
        const double ms = timer.milliseconds();
        EXPECT_TRUE(std::isfinite(ms) && ms > 0.0 && ms < 10000.0) << name << ": " << ms;
        EXPECT_EQ(ofGetGLError(), 0u) << name;
    }
}

TEST_F(ofGpuTimerTest, FinishMethodCountsTheWallClockBetweenBeginAndEnd) {
    ofGpuTimer timer(ofGpuTimer::Method::Finish);
    timer.begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    timer.end();
    // sleep_for() waits at least the time asked, so 30 ms is a firm lower bound; a busy machine
    // may sleep longer, so no upper one is set.
    EXPECT_GE(timer.milliseconds(), 30.0);
}

TEST_F(ofGpuTimerTest, OwnsOneQueryObjectOnlyWhenTimingWithQueries) {
    const int before = ofGLLiveObjectCount(ofGLKind::Query);
    {
        ofGpuTimer finishing(ofGpuTimer::Method::Finish);
        EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Query), before);
        ofGpuTimer querying(ofGpuTimer::Method::TimerQuery);
        const bool queries = ofGpuTimer::bestMethod() == ofGpuTimer::Method::TimerQuery;
        EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Query), before + (queries ? 1 : 0));
    }
    EXPECT_EQ(ofGLLiveObjectCount(ofGLKind::Query), before);
}

}  // namespace
