// What one steady frame of the real chain asks of the driver, counted by a
// recorder that wraps every GL entry point from outside the product code.
// On drivers that run GL on a thread of their own every query stalls the
// frame until that thread catches up, and every wasted change is work queued
// for nothing.

#include "GLCallAudit.h"
#include "GLCallRecorder.h"
#include "ChainGLTest.h"
#include "ofApp.h"
#include "ofClock.h"
#include "ofFrameStep.h"
#include "ofGraphics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

class GLCallCount : public ChainGLTest {
protected:
    void SetUp() override {
        ChainGLTest::SetUp();
        // setup()'s background, and a small size.
        ofBackground(0, 255);
        app = std::make_unique<ofApp>();
        app->width = 16;
        app->height = 9;
        app->allocateEffects();
    }

    void TearDown() override {
        app.reset();
        ChainGLTest::TearDown();
    }

    // One turn of the main loop, less the wait and the present.
    void frame() {
        ++frames;
        clock->set(static_cast<std::uint64_t>(frames) * 16'666'667ull);
        ofFrameScreen window;
        ofRunFrame(*app, window);
    }

    std::unique_ptr<ofApp> app;
    int frames = 0;
};

TEST_F(GLCallCount, SteadyFrameQueriesNothingMakesNothingAndWastesNoState) {
    // Past the start-up of the chain's schedule and of every cache.
    for (int i = 0; i < 6; ++i) frame();

    GLCallRecorder recorder;
    recorder.start();
    frame();  // lets the audit learn what GL holds when the counted frame starts
    const std::size_t begin = recorder.calls().size();
    frame();
    const std::size_t end = recorder.calls().size();
    frame();  // tells whether the counted frame's last changes get used
    recorder.stop();

    const GLCallAudit audit = GLCallAudit::of(recorder.calls(), begin, end);
    const std::string report = audit.report();
    std::printf("one steady frame: %s", report.c_str());

    // The recorder saw the frame: twelve passes and the screen, one quad each.
    ASSERT_EQ(audit.byName.count("glBegin"), 1u) << report;
    EXPECT_EQ(audit.byName.at("glBegin"), 13) << report;

    EXPECT_EQ(audit.queries, 0) << report;
    EXPECT_EQ(audit.creations, 0) << report;
    EXPECT_EQ(audit.deletions, 0) << report;
    EXPECT_TRUE(audit.wastedBinds.empty()) << report;
    EXPECT_TRUE(audit.wastedState.empty()) << report;
}

}  // namespace
