// A capture's frames against the window's own back buffer: the piece run in a
// (hidden) window of this process, with the same clock steps and the same
// per-frame sequence as the main loop, read after draw().

#include "CaptureProcess.h"
#include "PictureCompare.h"
#include "PngSequenceWriter.h"

#include "ofApp.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

RgbPicture readBackBuffer(int width, int height) {
    // Bottom row first, as GL reads; 8-bit values come back as exact k/255.
    std::vector<float> rgba = ofReadPixelsRGBA(0, 0, width, height);
    RgbPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float* src = &rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
            std::uint8_t* dst = &picture.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>(std::lround(src[c] * 255.0f));
        }
    }
    return picture;
}

TEST(CaptureWindowEndToEnd, FramesEqualTheWindowsBackBufferForTheSameClock) {
    // Like every GL test: a machine without X must not pass by skipping it.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (DISPLAY)";
    constexpr int frames = 3;
    const auto dir = freshTestFolder("window");
    auto run = runCapture({"--frames", std::to_string(frames), "--png", dir.string()});
    ASSERT_EQ(run.code, 0) << run.output;

    setenv("ALSOFT_DRIVERS", "null", 1);  // no sound from this test
    ofSetDataPathRoot(FOGLINE_BINARY_DIR "/data");
    ofGLWindowSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.windowMode = OF_FULLSCREEN;
    settings.setGLVersion(2, 1);
    ASSERT_TRUE(ofCreateWindow(settings));
    ASSERT_EQ(ofGetWidth(), 1920);
    ASSERT_EQ(ofGetHeight(), 1080);

    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    auto app = std::make_unique<ofApp>();
    app->setup();
    for (int u = 1; u <= frames; ++u) {
        clock->set(static_cast<std::uint64_t>(std::llround((u - 1) * 1e9 / 60.0)));
        app->update();
        const ofColor background = ofGetBackgroundColor();
        ofClear(background.r, background.g, background.b, background.a);
        ofSetupScreen();
        app->draw();
        EXPECT_EQ(comparePictures(loadRgb(dir / PngSequenceWriter::fileName(u - 1)), readBackBuffer(1920, 1080)), "")
            << "update " << u;
    }
    app.reset();
    ofSetClock(nullptr);
}

} // namespace
