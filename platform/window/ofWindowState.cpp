#include "ofWindowState.h"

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

void ofSetExitRequested(bool requested) { state.exitRequested = requested; }
bool ofExitRequested() { return state.exitRequested; }

void ofResetWindowState() {
    state.frameRate = defaultFrameRate;
    state.mouseX = state.mouseY = 0;
}
