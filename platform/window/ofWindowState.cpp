#include "ofWindowState.h"

namespace {

constexpr int defaultFrameRate = 60;

struct WindowState {
    int width = 0;
    int height = 0;
    int frameRate = defaultFrameRate;
    int mouseX = 0;
    int mouseY = 0;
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

ofFit ofFitToWindow(float width, float height) {
    if (width <= 0.0f || height <= 0.0f) return {};
    const float w = static_cast<float>(state.width);
    const float h = static_cast<float>(state.height);
    const float scale = w / width < h / height ? w / width : h / height;
    return {(w - width * scale) / 2.0f, (h - height * scale) / 2.0f, scale};
}

void ofResetWindowState() {
    state.frameRate = defaultFrameRate;
    state.mouseX = state.mouseY = 0;
}
