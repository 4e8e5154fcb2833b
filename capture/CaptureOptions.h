#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What fogline-capture was asked to do, read from its command line.
struct CaptureOptions {
    double start = 0.0;       // seconds into the piece
    std::int64_t frames = 0;  // output frames, from --frames or --duration
    int fps = 60;
    std::string pngDir;       // empty: no PNG sequence
    std::string videoFile;    // empty: no video
    bool quiet = false;
    bool skipUnusedPasses = false;  // --skip-unused-passes: same frames, less drawing
    bool help = false;        // --help: print helpText() and do nothing else

    // Parses argv[1..]; on failure returns false with *error naming the
    // problem in one line. --help wins over everything else.
    static bool parse(const std::vector<std::string>& args, CaptureOptions& out, std::string* error);
    static std::string helpText();

    // Update number u (from 1) runs with the clock at (u - 1) / fps seconds.
    // Output frame k shows update firstOutputUpdate() + k.
    std::int64_t firstOutputUpdate() const;
    // The first update run at all: up to five lead-in updates, never before 1.
    std::int64_t firstUpdate() const;
    std::int64_t lastUpdate() const { return firstOutputUpdate() + frames - 1; }
    // Elapsed time of update u in whole nanoseconds.
    std::uint64_t updateTimeNanos(std::int64_t update) const;
    // Where the music starts so that it stays in step with frame 0.
    double audioStartSeconds() const;
};
