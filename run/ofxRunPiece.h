#pragma once
#include "ofBaseApp.h"
#include "ofxPieceMemory.h"
#include "ofWindowState.h"  // what a piece asks of its window: size, mouse, frame rate

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ofxFXObject;
struct ofShaderSourceMap;

// The entry point of a piece made with the framework: its main() is
//
//   int main(int argc, char** argv) {
//       return ofxRunPiece(argc, argv, {"my-piece", 640, 360}, [] { return std::make_unique<MyApp>(); });
//   }
//
// and the program then runs the way the framework's own piece does:
//   my-piece                    the app in a window of the given size;
//                               --window WxH and --size WxH for another
//                               window or render size (the picture scaled
//                               to fit the window);
//   my-piece --capture OPTIONS  the app rendered offline, frame-exact and
//                               headless, to PNG frames or a video with the
//                               piece's music (--frames N, --png DIR,
//                               --video FILE, --start, --fps, --size, ...);
//   my-piece --help             what it takes;
//   my-piece --version          its version.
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
// The list is checked before the app is set up: each a plain file name
// ending in .frag, given once, with an effect. A named program that does
// not build is said in one line naming its file and effect (and fails a
// capture).

// An option of the piece's own, read by the same rules as the framework's
// (--name VALUE or --name=VALUE, given once; --help and --version win over
// any mistake) and handed to the app's factory as given.
struct ofxPieceOption {
    std::string name{};       // "--palette"
    std::string valueName{};  // "NAME" as --help shows it; empty for a flag
    std::string help{};       // its lines in --help, '\n' between them
    bool window = true;       // taken by the window and --live
    bool capture = true;      // taken by --capture
};

// What the piece is, as every mode and tool of the framework tells it.
struct ofxPieceSettings {
    std::string name = "piece";  // its program: in every message, --help and the window's title
    int width = 1280;            // its render size unless --size says otherwise; its window's too
    int height = 720;
    // The render sizes --size takes: each side from minSide to maxSide
    // (at most 4096).
    int minSide = 1;
    int maxSide = 4096;
    // Its music, a sound file in its data folder, which its videos carry
    // (the capture's and the farm's). Empty: the sound its app starts with
    // ofSoundPlayer::play() in setup(), if any; without one its videos
    // have no sound, and the capture says so.
    std::string music{};
    std::vector<ofxPieceOption> options{};
    // How far back its picture depends on its past (ofxPieceMemory.h).
    ofxPieceMemory memory{};

    // How --help names it in its sentences; empty: the name.
    std::string title{};
    // Its own version, for --version; empty: "NAME (Fogline X.Y.Z)".
    std::string version{};
    // Without --window or --live: full screen, the picture 1:1 at its
    // top-left corner.
    bool fullScreen = false;
    // The window of --live without --window; 0 x 0: the render size.
    int liveWidth = 0;
    int liveHeight = 0;
    // The program that captures the piece when it is not this one with
    // --capture (the framework's own piece has fogline-capture): then this
    // program takes no --capture, and live snapshots name that one.
    std::string capture{};
    // What --help says last, after the options (its files, say).
    std::string helpNotes{};
};

// What a run of the piece was asked for, as its app's factory is told.
struct ofxPieceRun {
    enum class Mode {
        Window,
        Live,
        Capture
    };
    Mode mode = Mode::Window;
    // The render size: what ofGetWidth() and ofGetHeight() say in setup().
    int width = 0;
    int height = 0;
    struct Given {
        std::string name;
        std::string value;  // empty for a flag
    };
    // The piece's own options given, in order.
    std::vector<Given> options;

    bool has(const std::string& name) const;
    // The value given last; empty when not given.
    std::string value(const std::string& name) const;
};

// Makes the app: from nothing (`[] { return std::make_unique<App>(); }`), or
// from what the run asks (`[](const ofxPieceRun& run) { ... }`). The app is
// made once the window (or the capture's context) is there, and set up by
// the run.
class ofxAppFactory {
public:
    ofxAppFactory() = default;
    template <class F>
    requires std::invocable<F&, const ofxPieceRun&> ofxAppFactory(F f)
        : make([f = std::move(f)](const ofxPieceRun& run) mutable -> std::unique_ptr<ofBaseApp> { return f(run); }) {}
    template <class F>
    requires(std::invocable<F&> && !std::invocable<F&, const ofxPieceRun&>) ofxAppFactory(F f)
        : make([f = std::move(f)](const ofxPieceRun&) mutable -> std::unique_ptr<ofBaseApp> { return f(); }) {}

    std::unique_ptr<ofBaseApp> operator()(const ofxPieceRun& run) const { return make(run); }
    explicit operator bool() const { return static_cast<bool>(make); }

private:
    std::function<std::unique_ptr<ofBaseApp>(const ofxPieceRun&)> make;
};

// A program's file name ("rings.frag"; a "rings.vert" beside it is its
// vertex program) and the effect that runs it, in the app just made.
struct ofxProgram {
    std::string fileName{};
    ofxFXObject* effect = nullptr;
    // For a program written in a form of its own that the piece completes:
    // makes the text the effect runs from the file's (includes expanded;
    // map: where each line came from, kept true for the result); false with
    // *error, one line naming the file. None: the file's text as it stands.
    std::function<bool(std::string& text, ofShaderSourceMap& map, std::string* error)> prepare{};
};
using ofxPrograms = std::vector<ofxProgram>;
using ofxProgramList = std::function<ofxPrograms(ofBaseApp&)>;

int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
                const ofxProgramList& programs = {});

// The same for an App made by its default constructor, whose programs are
// named from the App itself.
template <class App, class Programs>
int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, Programs programs) {
    return ofxRunPiece(
        argc, argv, settings, [] { return std::make_unique<App>(); },
        [programs](ofBaseApp& app) -> ofxPrograms { return programs(static_cast<App&>(app)); });
}

// A program that only captures the piece (settings.capture names it, as
// fogline-capture): its whole command line is what --capture takes.
int ofxRunPieceCapture(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp,
                       const ofxProgramList& programs = {});
