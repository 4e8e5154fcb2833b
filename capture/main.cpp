#include "CaptureOptions.h"
#include "CaptureRunner.h"
#include "ofApp.h"

#include "fogline_version.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int capture(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CaptureOptions options;
    std::string error;
    if (!CaptureOptions::parse(args, options, &error)) {
        std::fprintf(stderr, "fogline-capture: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(CaptureOptions::helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("fogline-capture %s\n", FOGLINE_VERSION);
        return 0;
    }
    if (std::error_code ec; !options.shadersDir.empty() && !std::filesystem::is_directory(options.shadersDir, ec)) {
        std::fprintf(stderr, "fogline-capture: --shaders %s: not a folder\n", options.shadersDir.c_str());
        return 2;
    }
    // The app starts its music in setup(); a capture must stay silent, so
    // OpenAL gets its null device.
    setenv("ALSOFT_DRIVERS", "null", 1);
    CaptureRunner runner(options, [skip = !options.allPasses, shaders = options.shadersDir, w = options.width,
                                   h = options.height] {
        auto app = std::make_unique<ofApp>();
        app->renderWidth = w;
        app->renderHeight = h;
        app->skipUnusedPasses = skip;
        app->shaderFolder = shaders;
        return app;
    });
    if (!options.shadersDir.empty()) {
        // What is exported must be what was edited: a program that does not
        // build is a failed capture, not the built-in one in its place.
        runner.setSetupCheck([dir = options.shadersDir](ofBaseApp& app, std::string* error) {
            const std::string failure = static_cast<ofApp&>(app).programFailure();
            if (!failure.empty()) {
                *error = "the programs in " + dir + " do not all build: " + failure;
            }
            return failure.empty();
        });
    }
    return runner.run();
}

} // namespace

int main(int argc, char** argv) {
    // Nothing is expected to throw; if anything does (out of memory), it is
    // still one line and a failure status, and the destructors on the way
    // have ended ffmpeg and removed the temporary files.
    try {
        return capture(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fogline-capture: error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "fogline-capture: error: unexpected failure\n");
    }
    return CaptureRunner::exitFailed;
}
