#include "ofAppRunner.h"
#include "ofClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// "time" reads the elapsed time, which counts from the window request:
// whatever ran before it (here seven seconds of a driven clock) is not
// part of the piece's time. The window stays until the process ends.
TEST(ofCreateWindow, ElapsedTimeCountsFromTheWindowRequest) {
    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    clock->advance(7'000'000'000ull);
    ASSERT_FLOAT_EQ(ofGetElapsedTimef(), 7.0f);

    ofGLWindowSettings settings;
    settings.width = 64;
    settings.height = 32;
    settings.windowMode = OF_WINDOW;
    ASSERT_TRUE(ofCreateWindow(settings)) << "needs an X display";
    clock->advance(250'000'000ull);
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 0.25f);
    ofSetClock(nullptr);
}

}  // namespace
