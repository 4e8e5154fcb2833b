#include "ofxRunPiece.h"

#include "CaptureOptions.h"
#include "CaptureRunner.h"
#include "ofAppRunner.h"

#include "fogline_version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

std::string helpText(const ofxPieceSettings& settings) {
    const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    return "Usage: " + settings.name + " [--capture CAPTURE-OPTIONS]\n\n" +
           "Without options, runs in a " + size + " window; Escape ends it.\n" +
           "  --capture   render offline, frame-exact and headless, with the options of\n"
           "              fogline-capture (see --capture --help); --size defaults to " +
           size + "\n" + "  --help      show this and exit\n" + "  --version   show the framework's version and exit\n";
}

int printVersion(const ofxPieceSettings& settings) {
    std::printf("%s (Fogline %s)\n", settings.name.c_str(), FOGLINE_VERSION);
    return 0;
}

int capture(std::vector<std::string> args, const ofxPieceSettings& settings, const ofxAppFactory& makeApp) {
    const bool sized = std::any_of(args.begin(), args.end(),
                                   [](const std::string& a) { return a == "--size" || a.rfind("--size=", 0) == 0; });
    if (!sized) {
        args.push_back("--size");
        args.push_back(std::to_string(settings.width) + "x" + std::to_string(settings.height));
    }
    CaptureOptions options;
    std::string error;
    if (!CaptureOptions::parse(args, options, &error)) {
        std::fprintf(stderr, "%s: --capture: %s\n", settings.name.c_str(), error.c_str());
        return 2;
    }
    if (options.version) {
        return printVersion(settings);
    }
    if (options.help) {
        std::fputs(CaptureOptions::helpText().c_str(), stdout);
        return 0;
    }
    if (!options.shadersDir.empty()) {
        // The folder of programs belongs to the piece's own six effects.
        std::fprintf(stderr, "%s: --capture: --shaders is fogline-capture's alone\n", settings.name.c_str());
        return 2;
    }
    // A capture is silent: OpenAL gets its null device for whatever the app
    // plays.
    setenv("ALSOFT_DRIVERS", "null", 1);
    CaptureRunner runner(options, makeApp);
    return runner.run();
}

int window(const ofxPieceSettings& settings, const ofxAppFactory& makeApp) {
    ofGLWindowSettings window;
    window.width = settings.width;
    window.height = settings.height;
    window.windowMode = OF_WINDOW;
    window.title = settings.name;
    window.setGLVersion(2, 1);
    if (!ofCreateWindow(window)) {
        return 1;
    }
    return ofRunApp(std::shared_ptr<ofBaseApp>(makeApp()));
}

int run(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return window(settings, makeApp);
    }
    if (args.front() == "--help" || args.front() == "-h") {
        std::fputs(helpText(settings).c_str(), stdout);
        return 0;
    }
    if (args.front() == "--version") {
        return printVersion(settings);
    }
    if (args.front() == "--capture") {
        return capture(std::vector<std::string>(args.begin() + 1, args.end()), settings, makeApp);
    }
    std::fprintf(stderr, "%s: unexpected argument \"%s\" (see --help)\n", settings.name.c_str(), args.front().c_str());
    return 2;
}

} // namespace

int ofxRunPiece(int argc, char** argv, const ofxPieceSettings& settings, const ofxAppFactory& makeApp) {
    // Nothing is expected to throw; if anything does (out of memory), it is
    // one line and a failure status, as in the piece's own programs.
    try {
        return run(argc, argv, settings, makeApp);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", settings.name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: error: unexpected failure\n", settings.name.c_str());
    }
    return CaptureRunner::exitFailed;
}
