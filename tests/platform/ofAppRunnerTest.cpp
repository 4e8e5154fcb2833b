#include "GLTestContext.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofWindowState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

// An app's own screen shown in a window of another size: where it goes, and
// the window's points in its pixels, the borders outside them.
TEST(ofFitToWindow, PlacesThePictureAndMapsThePointerIntoItsPixels) {
    const struct {
        int width, height, windowWidth, windowHeight;
        ofFit place;  // x, y, width, height
        double windowX, windowY;
        int pictureX, pictureY;
    } cases[] = {
        {64, 36, 128, 72, {0, 0, 128, 72}, 96, 54, 48, 27},           // twice as large
        {64, 36, 64, 36, {0, 0, 64, 36}, 63.9, 0, 63, 0},             // 1:1
        {64, 36, 100, 100, {0, 22, 100, 56}, 99.5, 22, 63, 0},        // bars above and below
        {64, 36, 100, 100, {0, 22, 100, 56}, 100, 10, 64, -8},        // in the bar: outside
        {36, 64, 100, 100, {22, 0, 56, 100}, 21, 50, -1, 32},         // bars at the sides
        {64, 36, 0, 0, {0, 0, 0, 0}, 5.5, 7, 5, 7},                   // no window yet: as given
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in " << c.windowWidth << "x"
                                          << c.windowHeight << " at " << c.windowX << "," << c.windowY);
        const ofFit fit = ofFitToWindow(c.width, c.height, c.windowWidth, c.windowHeight);
        EXPECT_EQ(fit.x, c.place.x);
        EXPECT_EQ(fit.y, c.place.y);
        EXPECT_EQ(fit.width, c.place.width);
        EXPECT_EQ(fit.height, c.place.height);
        EXPECT_EQ(fit.pictureX(c.windowX), c.pictureX);
        EXPECT_EQ(fit.pictureY(c.windowY), c.pictureY);
    }
}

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

// The renderer is the fixed-function one, which core profiles (3.2 and
// above) leave out: a version of 3 or above is refused in one line before
// anything opens, and 2.1 still opens after.
TEST(ofCreateWindow, RefusesOpenGL3AndAboveInOneLine) {
    for (const auto& [major, minor] : {std::pair{3, 0}, std::pair{3, 2}, std::pair{4, 6}}) {
        const std::string version = std::to_string(major) + "." + std::to_string(minor);
        SCOPED_TRACE(version);
        LogCapture log;
        ofGLWindowSettings settings;
        settings.width = 32;
        settings.height = 16;
        settings.setGLVersion(major, minor);
        EXPECT_FALSE(ofCreateWindow(settings));
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.lines()[0].level, OF_LOG_ERROR);
        EXPECT_NE(log.lines()[0].message.find("OpenGL " + version), std::string::npos) << log.dump();
    }
    ofGLWindowSettings settings;
    settings.width = 32;
    settings.height = 16;
    ASSERT_TRUE(ofCreateWindow(settings)) << "needs an X display";
    EXPECT_FALSE(ofIsGLProgrammableRenderer());
}

// The loop's contract with the app: setup once, then update and draw per
// frame; ofExit() ends the loop after the frame it was called in, and exit()
// comes once, after the last draw and while GL still works, before the app
// is destroyed.
TEST(ofRunApp, CallsExitOnceAfterTheLastFrameAndBeforeTheDestructor) {
    struct Calls {
        std::string order;
        bool contextAtExit = false;
    };
    class App : public ofBaseApp {
    public:
        explicit App(Calls& calls) : calls(calls) {}
        ~App() override { calls.order += 'D'; }
        void setup() override { calls.order += 'S'; }
        void update() override {
            calls.order += 'u';
            if (++frames == 3) ofExit();
        }
        void draw() override { calls.order += 'd'; }
        void exit() override {
            calls.order += 'X';
            ofFbo fbo;
            fbo.allocate(4, 4, GL_RGBA);
            calls.contextAtExit = fbo.isAllocated();
        }

    private:
        Calls& calls;
        int frames = 0;
    };

    ofGLWindowSettings settings;
    settings.width = 32;
    settings.height = 16;
    settings.windowMode = OF_WINDOW;
    ASSERT_TRUE(ofCreateWindow(settings)) << "needs an X display";
    Calls calls;
    EXPECT_EQ(ofRunApp(std::make_shared<App>(calls)), 0);
    EXPECT_EQ(calls.order, "SudududXD");
    EXPECT_TRUE(calls.contextAtExit);
}

}  // namespace
