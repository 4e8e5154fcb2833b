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

// Where a picture of width x height goes, in whole pixels, when it is shown
// scaled to fit a window of windowWidth x windowHeight, centred; and where a
// point of the window is in the picture's pixels (outside it when the point
// is in a border). The runner shows an app's own screen this way and gives
// it the pointer in its pixels, as a capture of that size would.
struct ofFit {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
    int pictureX(double windowX) const;
    int pictureY(double windowY) const;
};
ofFit ofFitToWindow(int width, int height, int windowWidth, int windowHeight);

// Whether the app has asked to end (ofExit()), for runners that have no
// window to close: the capture ends after the frame in hand.
void ofSetExitRequested(bool requested);
bool ofExitRequested();

// Frame rate and mouse back to their start values, for tests that share one
// process (the size is the window's, and stays).
void ofResetWindowState();
