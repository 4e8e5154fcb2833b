#pragma once
// The page the web build runs in (web backend only). The page's script
// (web/page.js) decodes the data files, starts the program and shows what
// these calls report.
#include "ofRenderSizeLadder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A parameter of the page's address ("?frame=60" -> "60", "?frame=" -> "");
// none when absent.
std::optional<std::string> ofWebPageParameter(const std::string& name);
// Every parameter of the address, in order and decoded, repeats and all; a
// %00 or another control character stays in its text.
std::vector<std::pair<std::string, std::string>> ofWebPageParameters();

// Instead of running on the wall clock, ofRunApp runs one update per entry,
// with the clock set to it, then reads the window's picture back, hands it to
// the page and stops: an exact still frame.
void ofWebSetDrivenUpdates(std::vector<std::uint64_t> clockNanos);
const std::vector<std::uint64_t>& ofWebDrivenUpdates();

// The running piece's render size follows what the browser's renderer
// affords (ofRenderSizeLadder, limited to the canvas's pixels on the page):
// ofRunApp measures each frame and, when the ladder changes the size, calls
// `resize` and reports "size" to the page; the canvas takes the new size
// when its picture is whole (see ofWebSetLeadIn).
void ofWebAdaptRenderSize(ofRenderSizeLadder ladder, std::function<void(int width, int height)> resize);

// Updates an app needs after its buffers are made afresh (a new render
// size, a restored context) before its picture is whole: that many run
// without drawing on the canvas, which keeps its last picture meanwhile.
void ofWebSetLeadIn(int updates);

// The piece's time follows this player's music (ofMusicClock): the picture
// waits until the music can be heard, its time is then the music's
// position, and "ended" is reported once the music has played to its end.
// Without it the time is the wall clock from the first frame.
class ofSoundPlayer;
void ofWebFollowMusic(const ofSoundPlayer* music);

// What makes the app's GL objects again once a lost WebGL context is given
// back (the backend's own are made again first), a step a task as the
// set-up; the piece then goes on at its clock's time.
void ofWebSetRestoreSteps(std::vector<std::function<bool()>> steps);

// Instead of the app's setup() in one go, ofRunApp runs these in turn, each
// in a task of its own, and the piece's frames after them: the page answers
// scripts and input in between. A step returning false runs again in the
// next task.
void ofWebSetUpInSteps(std::vector<std::function<bool()>> steps);

// How many times the page was hidden, frozen, shown or resumed again (a tab
// in the background has no frames). While it is hidden or frozen the sound's
// audio context is suspended, so that the music holds its place.
int ofWebPauseCount();

// Whether the page found that the browser draws in software (no GPU).
bool ofWebSoftwareRenderer();

// The pixels the canvas covers on the page.
void ofWebCanvasPixels(int* width, int* height);

// Tells the page how things stand: "running", "failed" (with the message a
// person reads), "size" (the render size and why), "ended" (the music has
// played to its end; the picture goes on), "lost" and "restored" (the WebGL
// context).
void ofWebReport(const std::string& state, const std::string& message = "");

// Counts a frame drawn, for the page's scripts.
void ofWebFrameDrawn();
// The time of the picture an update made, for the page's scripts.
void ofWebPictureTime(double seconds);

// Hands the page the picture, RGBA with the top row first.
void ofWebShowStill(const std::vector<std::uint8_t>& rgba, int width, int height, double millisecondsPerUpdate);

// Lets the page follow the state of the sound's audio context ("suspended"
// until the user acts on the page, then "running"), and has it suspended
// while the page is hidden or frozen.
void ofWebWatchAudio();
// The audio context's state: "none" (no device), "suspended" or "running".
std::string ofWebAudioState();
// Asks a suspended audio context to run (the browser decides).
void ofWebResumeAudio();

// Whether the WebGL context is lost now, and sizes the canvas's drawing
// buffer (what the picture is drawn in; the page scales it to the window).
bool ofWebContextLost();
void ofWebCanvasBufferSize(int* width, int* height);
void ofWebSetCanvasBufferSize(int width, int height);
// Forgets emscripten's records of GL objects of a lost context: their names
// are never handed out again, and deleting one does nothing.
void ofWebForgetLostObjects();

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
