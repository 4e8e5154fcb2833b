#pragma once

// What the window reports to the app between frames: the size of its default
// framebuffer, the mouse position, and the frame rate the loop aims for. The
// runner keeps them up to date; ofSetupScreen reads the size.

void ofSetWindowSize(int width, int height);
int ofGetWidth();
int ofGetHeight();

void ofSetFrameRate(int fps);
int ofGetTargetFrameRate();

int ofGetMouseX();
int ofGetMouseY();
void ofSetMousePosition(int x, int y);  // fed by the window's events

// Where a picture of width x height goes when it is drawn scaled to fit the
// window, centred: its top-left corner and its scale.
struct ofFit {
    float x = 0.0f;
    float y = 0.0f;
    float scale = 1.0f;
};
ofFit ofFitToWindow(float width, float height);

// Frame rate and mouse back to their start values, for tests that share one
// process (the size is the window's, and stays).
void ofResetWindowState();
