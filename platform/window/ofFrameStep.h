#pragma once
// One frame of an app, as every runner makes it. The desktop and web runners,
// the capture and the benchmark all step through here, so that a captured
// frame is drawn exactly as the window draws it.
#include "ofBaseApp.h"

#include <functional>

// What a frame is drawn into: by default the window as it stands. A runner
// makes bind() follow the window's size; an off-screen target stands in for
// the window by binding itself.
class ofFrameScreen {
public:
    virtual ~ofFrameScreen() = default;
    // Between update and the clear: the screen current, its size the
    // window size.
    virtual void bind() {}
    // (0, 0) at the top-left, y down, one unit a pixel: ofSetupScreen().
    virtual void setupScreen();
};

// update, the screen bound, then ofDrawFrame.
void ofRunFrame(ofBaseApp& app, ofFrameScreen& screen);
// The drawing half alone: cleared to the background colour, set up, draw.
void ofDrawFrame(ofBaseApp& app, ofFrameScreen& screen);
// The same with another draw in the app's place (a snapshot's, drawn 1:1).
void ofDrawFrame(const std::function<void()>& draw, ofFrameScreen& screen);
