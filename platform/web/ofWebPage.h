#pragma once
// The page the web build runs in (web backend only). The page's script
// (web/page.js) decodes the data files, starts the program and shows what
// these calls report.
#include "ofRenderSizeLadder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A parameter of the page's address ("?frame=60" -> "60", "?frame=" -> "");
// none when absent.
std::optional<std::string> ofWebPageParameter(const std::string& name);

// Instead of running on the wall clock, ofRunApp runs one update per entry,
// with the clock set to it, then reads the window's picture back, hands it to
// the page and stops: an exact still frame.
void ofWebSetDrivenUpdates(std::vector<std::uint64_t> clockNanos);
const std::vector<std::uint64_t>& ofWebDrivenUpdates();

// The running piece's render size follows what the browser's renderer
// affords (ofRenderSizeLadder, limited to the canvas's pixels on the page):
// ofRunApp measures each frame and, when the ladder changes the size,
// resizes the canvas, calls `resize` and reports "size" to the page.
void ofWebAdaptRenderSize(ofRenderSizeLadder ladder, std::function<void(int width, int height)> resize);

// Instead of the app's setup() in one go, ofRunApp runs these in turn, each
// in a task of its own, and the piece's frames after them: the page answers
// scripts and input in between. A step returning false runs again in the
// next task.
void ofWebSetUpInSteps(std::vector<std::function<bool()>> steps);

// How many times the page was hidden or shown again (a tab in the
// background has no frames).
int ofWebVisibilityChanges();

// Whether the page found that the browser draws in software (no GPU).
bool ofWebSoftwareRenderer();

// The pixels the canvas covers on the page.
void ofWebCanvasPixels(int* width, int* height);

// Tells the page how things stand: "running", "failed" (with the message a
// person reads), "size" (the render size and why), "ended".
void ofWebReport(const std::string& state, const std::string& message = "");

// Counts a frame drawn, for the page's scripts.
void ofWebFrameDrawn();

// Hands the page the picture, RGBA with the top row first.
void ofWebShowStill(const std::vector<std::uint8_t>& rgba, int width, int height, double millisecondsPerUpdate);

// Lets the page follow the state of the sound's audio context ("suspended"
// until the user acts on the page, then "running").
void ofWebWatchAudio();

// Records a span of work, from startMs (emscripten_performance_now()) to
// now, in the page's performance timeline (User Timing): a browser's
// profiler and a test's driver see what each span cost.
void ofWebMeasure(const std::string& name, double startMs);

// Leaves full screen, if the page is in it; the toggle enters it otherwise.
void ofWebLeaveFullScreen();
void ofWebToggleFullScreen();
bool ofWebIsFullScreen();

// The page's title (a browser's stand-in for the window title).
void ofWebSetTitle(const std::string& title);
