#pragma once
#include "ofBaseApp.h"
#include "ofWindowState.h"  // what a piece asks of its window: size, mouse, frame rate

#include <functional>
#include <memory>
#include <string>

// The entry point of a piece made with the framework: its main() is
//
//   int main(int argc, char** argv) {
//       return ofxRunPiece(argc, argv, {"my-piece", 640, 360}, [] { return std::make_unique<MyApp>(); });
//   }
//
// and the program then runs the way the piece's own programs do:
//   my-piece                    the app in a window of the given size;
//   my-piece --capture OPTIONS  the app rendered offline, frame-exact and
//                               headless, to PNG frames or a video, with
//                               fogline-capture's options (--frames N,
//                               --png DIR, --video FILE, --start, --fps, ...;
//                               --size defaults to the window size);
//   my-piece --help             what it takes;
//   my-piece --version          the framework's version.
// Returns the process exit status: 0, 1 on failure, 2 for a bad command
// line (with one line on stderr), 128 + a signal that ended a capture.
struct ofxPieceSettings {
    std::string name = "piece";  // in messages and --help
    int width = 1280;            // the window, and the capture's default size
    int height = 720;
};

using ofxAppFactory = std::function<std::unique_ptr<ofBaseApp>()>;

int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp);
