#pragma once
#include "OptionValues.h"

#include <cstdint>
#include <string>
#include <vector>

// What `fogline` was asked to do, read from its command line. Without
// arguments: the piece as it always was, full screen at 1920 x 1080.
struct FoglineOptions {
    using Size = cli::Size;
    static constexpr Size defaultRenderSize{1920, 1080};
    static constexpr Size defaultLiveWindow{960, 540};

    std::string liveFolder;          // --live DIR: edit the programs as files there
    Size window{};                   // --window WxH; zero when not given
    Size renderSize = defaultRenderSize;  // --size WxH
    double frameLimitSeconds = 3.0;       // --frame-limit S
    std::int64_t trialMemoryMegabytes = 512;  // --trial-memory MB
    bool sizeGiven = false;
    bool help = false;
    bool version = false;

    bool live() const { return !liveFolder.empty(); }
    // Windowed when live or asked for; otherwise full screen as before.
    bool windowed() const { return live() || window.width > 0; }
    Size windowSize() const;
    // Any option that changes the window or the render size draws the
    // picture scaled to fit the window instead of 1:1 at its corner.
    bool fitToWindow() const { return windowed() || sizeGiven; }

    // Parses argv[1..]; false with *error naming the problem in one line.
    // --help and --version win over everything else.
    static bool parse(const std::vector<std::string>& args, FoglineOptions& out, std::string* error);
    static std::string helpText();
};
