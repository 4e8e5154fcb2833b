#pragma once
// The page the web build runs in (web backend only). The page's script
// (web/page.js) decodes the data files, starts the program and shows what
// these calls report.
#include <cstdint>
#include <string>
#include <vector>

// A parameter of the page's address ("?frame=60" -> "60"); empty when absent.
std::string ofWebPageParameter(const std::string& name);

// Instead of running on the wall clock, ofRunApp runs one update per entry,
// with the clock set to it, then reads the window's picture back, hands it to
// the page and stops: an exact still frame.
void ofWebSetDrivenUpdates(std::vector<std::uint64_t> clockNanos);
const std::vector<std::uint64_t>& ofWebDrivenUpdates();

// Tells the page how things stand: "running", "failed" (with the message a
// person reads), "ended".
void ofWebReport(const std::string& state, const std::string& message = "");

// Hands the page the picture, RGBA with the top row first.
void ofWebShowStill(const std::vector<std::uint8_t>& rgba, int width, int height, double millisecondsPerUpdate);

// Lets the page follow the state of the sound's audio context ("suspended"
// until the user acts on the page, then "running").
void ofWebWatchAudio();

// Leaves full screen, if the page is in it; the toggle enters it otherwise.
void ofWebLeaveFullScreen();
void ofWebToggleFullScreen();
bool ofWebIsFullScreen();

// The page's title (a browser's stand-in for the window title).
void ofWebSetTitle(const std::string& title);
