/*
 * Holds one process-wide record of window size, pointer, target frame rate and exit request behind
 * plain setters and getters. The fit code stands apart from that record: ofFitToWindow() works
 * from its arguments alone, and the ofFit it returns maps window points back to picture pixels.
 */
#include "ofWindowState.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int defaultFrameRate = 60;

struct WindowState {
    int width = 0;
    int height = 0;
    int frameRate = defaultFrameRate;
    int mouseX = 0;
    int mouseY = 0;
    bool exitRequested = false;
};

WindowState state;

}  // namespace

void ofSetWindowSize(int width, int height) {
    state.width = width;
    state.height = height;
}
int ofGetWidth() { return state.width; }
int ofGetHeight() { return state.height; }

void ofSetFrameRate(int fps) { state.frameRate = fps; }
int ofGetTargetFrameRate() { return state.frameRate; }

int ofGetMouseX() { return state.mouseX; }
int ofGetMouseY() { return state.mouseY; }
void ofSetMousePosition(int x, int y) {
    state.mouseX = x;
    state.mouseY = y;
}

ofFit ofFitToWindow(int width, int height, int windowWidth, int windowHeight) {
    ofFit fit;
    fit.pictureWidth = width;
    fit.pictureHeight = height;
    if (width <= 0 || height <= 0 || windowWidth <= 0 || windowHeight <= 0) return fit;
    // The smaller ratio lets both sides fit: 200 x 100 in 400 x 400 gives min(2, 4) = 2, so 400 x
    // 200 at y = 100.
    const double scale = std::min(static_cast<double>(windowWidth) / width, static_cast<double>(windowHeight) / height);
    fit.width = std::max(1, static_cast<int>(std::lround(width * scale)));
    fit.height = std::max(1, static_cast<int>(std::lround(height * scale)));
    fit.x = (windowWidth - fit.width) / 2;
    fit.y = (windowHeight - fit.height) / 2;
    return fit;
}

int ofFit::pictureX(double windowX) const {
    if (width <= 0) return static_cast<int>(windowX);
    // floor, not a plain cast, which would pull -0.5 to 0: a point just left of the picture must
    // give -1, outside it.
    return static_cast<int>(std::floor((windowX - x) * pictureWidth / width));
}

int ofFit::pictureY(double windowY) const {
    if (height <= 0) return static_cast<int>(windowY);
    return static_cast<int>(std::floor((windowY - y) * pictureHeight / height));
}

void ofSetExitRequested(bool requested) { state.exitRequested = requested; }
bool ofExitRequested() { return state.exitRequested; }

void ofResetWindowState() {
    state.frameRate = defaultFrameRate;
    state.mouseX = state.mouseY = 0;
}
