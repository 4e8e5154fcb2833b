/*
 * Describes the piece to the framework and builds what a run needs. foglinePiece() gives the fixed
 * settings, makeFoglineApp() creates the app and hands it the run's choices before setup(), and
 * the two program functions pair the app's file names with its effects, once for the framework and
 * once for a ShaderFolder.
 */
#include "FoglinePiece.h"

#include "fogline_version.h"

namespace {

// Named once because the option table and the run.has() test in makeFoglineApp() must use the same
// spelling.
constexpr const char* allPasses = "--all-passes";

}  // namespace

ofxPieceSettings foglinePiece() {
    ofxPieceSettings piece;
    piece.name = "fogline";
    piece.width = 1920;
    piece.height = 1080;
    piece.title = "Fogline";
    piece.version = FOGLINE_VERSION;
    piece.music = "music.mp3";
    // A pattern reaches the screen four updates after it was made, with the
    // time of the update before that.
    piece.memory = ofxPieceMemory::lastUpdates(5);
    piece.fullScreen = true;
    piece.liveWidth = 960;
    piece.liveHeight = 540;
    piece.capture = "fogline-capture";
    piece.options = {
        {allPasses, "",
         "draw all twelve passes of every frame; by default the six\n"
         "whose results nothing samples or shows are left out (the\n"
         "same frames in about half the time)",
         false, true},
        {"--skip-unused-passes", "",
         "accepted for compatibility; leaving them out is the\n"
         "default now",
         false, true},
    };
    piece.helpNotes =
        "Files:\n"
        "  noise.png and music.mp3, in data/ beside the executable, or else in\n"
        "  ../share/fogline relative to it (an installed tree).\n";
    return piece;
}

std::unique_ptr<ofBaseApp> makeFoglineApp(const ofxPieceRun& run) {
    // Value-initialised: all storage zero before the constructor runs.
    std::unique_ptr<ofApp> app(new ofApp());
    // setup() copies these into width and height and allocates the effects from them, so they have
    // to be set before it runs.
    app->renderWidth = run.width;
    app->renderHeight = run.height;
    app->skipUnusedPasses = run.mode == ofxPieceRun::Mode::Capture && !run.has(allPasses);
    return app;
}

ofxPrograms foglinePrograms(ofBaseApp& app) {
    ofxPrograms programs;
    // The cast is unchecked: app must be an ofApp, as makeFoglineApp() makes it.
    for (const ofApp::Program& program : static_cast<ofApp&>(app).programs()) {
        programs.push_back({program.fileName, program.effect});
    }
    return programs;
}

// The result points at effects that are members of app, so app must outlive it.
ShaderFolder foglineProgramFolder(ofApp& app, const std::string& folder) {
    std::vector<ShaderFolder::Program> programs;
    for (const ofApp::Program& program : app.programs()) programs.push_back({program.fileName, program.effect});
    return ShaderFolder(folder, std::move(programs));
}
