#pragma once
#include "ofBaseApp.h"
#include "ofWindowState.h"
#include <memory>
#include <string>

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1, OF_GAME_MODE = 2 };

struct ofGLWindowSettings {
    int width = 1024;
    int height = 768;
    ofWindowMode windowMode = OF_WINDOW;
    std::string title;
    int glVersionMajor = 2;
    int glVersionMinor = 1;
    // The size the app sees (ofGetWidth, ofGetHeight) and draws at, when it
    // is not the window's: the app's screen is then shown scaled to fit the
    // window, centred, whatever the window's size. 0 x 0: the window's own.
    int appWidth = 0;
    int appHeight = 0;
    void setGLVersion(int major, int minor) { glVersionMajor = major; glVersionMinor = minor; }
};

// Key codes as keyPressed and keyReleased receive them: printable keys by
// their character (letters in upper case, Space 32), Escape 27, and these.
enum ofKey {
    OF_KEY_ESC = 27,
    OF_KEY_LEFT = 0x1001,
    OF_KEY_RIGHT = 0x1002,
    OF_KEY_UP = 0x1003,
    OF_KEY_DOWN = 0x1004,
    OF_KEY_HOME = 0x1005,
    OF_KEY_END = 0x1006,
};

// Initialises the platform (starts the elapsed-time clock), creates the
// window hidden at the first monitor's top-left with its context current.
// The renderer is the fixed-function one, so an OpenGL version of 3 or above
// is refused. On failure prints one line naming what is missing and returns
// false.
bool ofCreateWindow(const ofGLWindowSettings& settings);

// Runs the main loop with the app (taking ownership) until Escape, close or
// ofExit(), calls its exit() while the context stands, destroys the app, shuts sound down. Returns 0, or 1 when no window exists.
int ofRunApp(ofBaseApp* app);
int ofRunApp(std::shared_ptr<ofBaseApp> app);

// Ends the main loop once the current frame is shown, as Escape does.
void ofExit();

// The window's title; nothing without a window.
void ofSetWindowTitle(const std::string& title);
// Full screen on the first monitor, or back to the window it was before.
void ofToggleFullscreen();
bool ofIsFullscreen();
