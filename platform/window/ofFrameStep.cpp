/*
 * Makes a frame in a fixed order: update, bind, clear, set up, draw. The background is read after
 * update, so a colour set there shows in the same frame.
 */
#include "ofFrameStep.h"

#include "ofGraphics.h"

void ofFrameScreen::setupScreen() { ofSetupScreen(); }

void ofRunFrame(ofBaseApp& app, ofFrameScreen& screen) {
    app.update();
    screen.bind();
    ofDrawFrame(app, screen);
}

void ofDrawFrame(ofBaseApp& app, ofFrameScreen& screen) {
    ofDrawFrame([&app] { app.draw(); }, screen);
}

void ofDrawFrame(const std::function<void()>& draw, ofFrameScreen& screen) {
    const ofColor background = ofGetBackgroundColor();
    ofClear(background.r, background.g, background.b, background.a);
    screen.setupScreen();
    draw();
}
