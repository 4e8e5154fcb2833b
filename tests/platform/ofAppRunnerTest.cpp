#include "GLTestContext.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofFbo.h"
#include "ofGLConstants.h"
#include "ofGraphics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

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
