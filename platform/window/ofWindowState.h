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

// Whether the app has asked to end (ofExit()), for runners that have no
// window to close: the capture ends after the frame in hand.
void ofSetExitRequested(bool requested);
bool ofExitRequested();

// Frame rate and mouse back to their start values, for tests that share one
// process (the size is the window's, and stays).
void ofResetWindowState();
