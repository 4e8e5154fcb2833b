#pragma once
#include "ShaderFolder.h"
#include "ofBaseApp.h"
#include "ofWindowState.h"  // what a piece asks of its window: size, mouse, frame rate

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
//
// A piece that names its effects' programs, by file name, is also edited
// live and captured with the programs from a folder:
//
//   return ofxRunPiece<MyApp>(argc, argv, {"my-piece", 640, 360},
//                             [](MyApp& app) { return ofxPrograms{{"rings.frag", &app.rings}}; });
//
//   my-piece --live DIR          the window, with each program a file in DIR
//                                (written there when missing) that is
//                                reloaded when saved; Space, Left, Right,
//                                Home, F and S as in `fogline --live`, S's
//                                line printing the my-piece --capture command
//                                that renders the frame on screen again;
//   my-piece --capture --shaders DIR ...  the capture with DIR's programs.
struct ofxPieceSettings {
    std::string name = "piece";  // in messages and --help
    int width = 1280;            // the window, and the capture's default size
    int height = 720;
    // The music a capture's video carries (a name in the data folder, or a
    // path); empty: the piece has none, and its videos are silent.
    std::string music = "music.mp3";
    // The command a live snapshot prints to render its frame again, before
    // the capture's options; empty: this executable with --capture.
    std::string captureCommand = {};
};

using ofxAppFactory = std::function<std::unique_ptr<ofBaseApp>()>;
// Each program's file name ("rings.frag"; a "rings.vert" beside it is its
// vertex program) and the effect that runs it, in the app just made.
using ofxPrograms = std::vector<ShaderFolder::Program>;
using ofxProgramList = std::function<ofxPrograms(ofBaseApp&)>;

int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp);
int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
                const ofxProgramList& programs);

// The same for an App made by its default constructor, whose programs are
// named from the App itself.
template <class App, class Programs>
int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, Programs programs) {
    return ofxRunPiece(
        argc, argv, settings, [] { return std::make_unique<App>(); },
        [programs](ofBaseApp& app) -> ofxPrograms { return programs(static_cast<App&>(app)); });
}
