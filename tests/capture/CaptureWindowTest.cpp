// A capture's frames against the window's own back buffer: the piece run in a
// (hidden) window of this process, with the same clock steps and the same
// per-frame sequence as the main loop, read after draw().

#include "CaptureOptions.h"
#include "CaptureProcess.h"
#include "PictureCompare.h"
#include "PngSequenceWriter.h"

#include "ofApp.h"
#include "ofAppRunner.h"
#include "ofClock.h"
#include "ofFrameStep.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The music example's app, as its own file has it.
#define main musicBarsMain
#include "../../examples/music-bars.cpp"
#undef main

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

// A full-screen 1920 x 1080 window as the piece opens it, silent, with the
// build's data.
void openScreenWindow() {
    setenv("ALSOFT_DRIVERS", "null", 1);  // no sound from these tests
    ofSetDataPathRoot(FOGLINE_BINARY_DIR "/data");
    ofGLWindowSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.windowMode = OF_FULLSCREEN;
    settings.setGLVersion(2, 1);
    ASSERT_TRUE(ofCreateWindow(settings));
    ASSERT_EQ(ofGetWidth(), 1920);
    ASSERT_EQ(ofGetHeight(), 1080);
}

TEST(CaptureWindowEndToEnd, FramesEqualTheWindowsBackBufferForTheSameClock) {
    // Like every GL test: a machine without X must not pass by skipping it.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (DISPLAY)";
    constexpr int frames = 3;
    const auto dir = freshTestFolder("window");
    auto run = runCapture({"--frames", std::to_string(frames), "--png", dir.string()});
    ASSERT_EQ(run.code, 0) << run.output;

    ASSERT_NO_FATAL_FAILURE(openScreenWindow());

    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    auto app = std::make_unique<ofApp>();
    app->setup();
    ofFrameScreen window;
    for (int u = 1; u <= frames; ++u) {
        clock->set(static_cast<std::uint64_t>(std::llround((u - 1) * 1e9 / 60.0)));
        ofRunFrame(*app, window);
        EXPECT_EQ(comparePictures(loadRgb(dir / PngSequenceWriter::fileName(u - 1)), readBackBuffer(1920, 1080)), "")
            << "update " << u;
    }
    app.reset();
    ofSetClock(nullptr);
}

// The music input follows the piece's time, not the sound device: a frame of
// the music example from its --capture is the window's at the same time.
TEST(CaptureWindowEndToEnd, MusicExampleFrameEqualsTheWindowsAtTheSameTime) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (DISPLAY)";
    const auto dir = freshTestFolder("music-window");
    const std::vector<std::string> args = {"--start", "30", "--frames", "1", "--size", "1920x1080", "--png", dir.string()};
    CaptureOptions options;
    std::string error;
    ASSERT_TRUE(CaptureOptions::parse(args, options, &error)) << error;
    std::vector<std::string> argv = {FOGLINE_BINARY_DIR "/fogline-example-music-bars", "--capture"};
    argv.insert(argv.end(), args.begin(), args.end());
    CaptureProcess example(argv, {}, dir / "output.txt");
    ASSERT_EQ(example.waitWhileRunning(), 0) << example.output();
    const RgbPicture captured = loadRgb(dir / PngSequenceWriter::fileName(options.timeline().startFrame()));
    ASSERT_EQ(captured.width, 1920) << example.output();

    ASSERT_NO_FATAL_FAILURE(openScreenWindow());
    auto clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    auto app = std::make_unique<App>();
    app->setup();
    ASSERT_TRUE(app->player.isLoaded());
    const ofxTimeline timeline = options.timeline();
    ofFrameScreen window;
    for (std::int64_t u = timeline.firstUpdate(); u <= timeline.lastUpdate(); ++u) {
        clock->set(timeline.updateTimeNanos(u));
        ofRunFrame(*app, window);
    }
    // Music at 30 s: some bars stand.
    EXPECT_GT(*std::max_element(app->music.getSpectrum().begin(), app->music.getSpectrum().end()), 0.3f);
    EXPECT_EQ(comparePictures(captured, readBackBuffer(1920, 1080)), "");
    app.reset();
    ofSetClock(nullptr);
}

} // namespace
