#include "CaptureOptions.h"
#include "CaptureRunner.h"
#include "ofApp.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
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
    // The app starts its music in setup(); a capture must stay silent, so
    // OpenAL gets its null device.
    setenv("ALSOFT_DRIVERS", "null", 1);
    CaptureRunner runner(options, [skip = options.skipUnusedPasses] {
        auto app = std::make_unique<ofApp>();
        app->skipUnusedPasses = skip;
        return app;
    });
    return runner.run();
}
