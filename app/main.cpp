#include "FoglineOptions.h"
#include "LiveSnapshot.h"
#include "ofApp.h"
#include "ProgramTrial.h"
#include "ofAppRunner.h"
#include "ofUtils.h"

#include "fogline_version.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The hidden mode in which a live session tries a new program text in
    // a process of its own (ProgramTrial.h); not an option for people.
    if (argc == 2 && std::string(argv[1]) == ProgramTrial::hiddenOption) {
        return runProgramTrial();
    }
    FoglineOptions options;
    std::string error;
    if (!FoglineOptions::parse(std::vector<std::string>(argv + 1, argv + argc), options, &error)) {
        std::fprintf(stderr, "fogline: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(FoglineOptions::helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("fogline %s\n", FOGLINE_VERSION);
        return 0;
    }

    // Value-initialised: width and height read 0 until setup().
    std::unique_ptr<ofApp> app(new ofApp());
    app->renderWidth = options.renderSize.width;
    app->renderHeight = options.renderSize.height;
    app->fitToWindow = options.fitToWindow();
    if (options.live()) {
        // Before the window: a folder that cannot be used stops us at once.
        if (!app->programFiles(options.liveFolder).writeMissing(&error)) {
            std::fprintf(stderr, "fogline: %s\n", error.c_str());
            return 1;
        }
        app->liveFolder = options.liveFolder;
        app->frameLimitSeconds = options.frameLimitSeconds;
        // This very executable, as it is now: the name it was started by
        // may be relative or on PATH.
        ProgramTrial::Limits limits;
        limits.memoryMegabytes = static_cast<std::size_t>(options.trialMemoryMegabytes);
        app->liveCheck = checkApart(ofGetExecutablePath(), limits);
        app->liveSnapshot = [piece = app.get()](const std::vector<LiveSession::Update>& updates,
                                                const std::string& note) {
            LiveSnapshot::Piece shown{
                LiveSnapshot::programCommand("fogline-capture"), piece->liveFolder, piece->width, piece->height, {}};
            // As a capture draws it: 1:1, not scaled to the window.
            shown.draw = [piece] {
                const bool fit = piece->fitToWindow;
                piece->fitToWindow = false;
                piece->draw();
                piece->fitToWindow = fit;
            };
            LiveSnapshot::take(shown, updates, note);
        };
    }

    ofGLWindowSettings settings;
    const FoglineOptions::Size window = options.windowSize();
    settings.width = window.width;
    settings.height = window.height;
    settings.windowMode = options.windowed() ? OF_WINDOW : OF_FULLSCREEN;
    settings.title = options.live() ? "fogline" : "";
    settings.setGLVersion(2, 1);
    if (!ofCreateWindow(settings)) {
        return 1;
    }
    return ofRunApp(std::shared_ptr<ofBaseApp>(std::move(app)));
}
