#pragma once
#include <cstdint>
#include <string>
#include <vector>

// fogline-farm's command line: a command and its options.
struct FarmOptions {
    enum class Command { Help, Version, Render, Status, Task, Join };
    enum class Engine { Local, Slurm };

    Command command = Command::Help;

    static constexpr std::int64_t defaultSegmentFrames = 120;

    // render
    std::string video;  // the joined video; empty: none
    std::string png;    // the folder the PNGs go to; empty: none
    int fps = 60;
    std::int64_t firstFrame = 0;
    std::int64_t frames = 0;
    // Given, a multiple of the key-frame interval; by default the multiple
    // nearest above defaultSegmentFrames.
    std::int64_t segmentFrames = defaultSegmentFrames;
    int keyframeInterval = 60;
    Engine engine = Engine::Local;
    int jobs = 1;
    int cpusPerTask = 2;
    std::string partition;
    std::vector<std::string> sbatchArgs;
    bool wait = false;
    bool quiet = false;
    // Replace an existing video, and frames in the PNG folder this work
    // folder did not make; without it either refuses the render.
    bool overwrite = false;
    // The capture's own settings, passed on to every segment.
    std::string size;        // "WxH"; empty: the capture's default
    bool allPasses = false;
    bool noAudio = false;
    std::string shaders;     // a folder of programs; empty: the built-in ones
    std::string piece;       // a piece's executable whose --capture renders; empty: fogline-capture

    // render (default: beside the video), status, task and join
    std::string workdir;
    bool workdirGiven = false;
    // task: the segment to render
    std::int64_t index = -1;
    // task and join: the render they work for (the manifest's renderId)
    std::string renderId;

    // Parses argv[1..]. False with *error naming the problem in one line.
    static bool parse(const std::vector<std::string>& args, FarmOptions& out, std::string* error);
    static std::string helpText();
    // "piece.mp4" -> "piece.farm" beside it; "frames/" -> "frames.farm".
    static std::string defaultWorkdir(const std::string& output);
};
