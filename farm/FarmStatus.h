#pragma once
#include "WorkFolder.h"

#include <optional>
#include <string>
#include <vector>

// What each segment of a work folder is doing, read from its files.
class FarmStatus {
public:
    enum class State { Planned, Running, Done, Failed };
    struct Row {
        std::size_t index = 0;
        Segment segment;
        State state = State::Planned;
        std::int64_t framesDone = 0;
        std::string detail;  // host and task, the failure, the renderer
    };

    // Reads and checks every segment (a done segment's file is checksummed).
    static std::optional<FarmStatus> read(const WorkFolder& folder, std::string* error);
    std::string report() const;
    // "piece.mp4 and frames/": what a render makes.
    static std::string outputsText(const Manifest& manifest);
    // Seconds of rendering left, from the pace so far; nullopt without data.
    std::optional<double> secondsLeft() const;

    // A task that has not updated its state for this long is taken as dead.
    static constexpr double silenceLimit = 60.0;

private:
    WorkFolder folder{"."};
    Manifest manifest;
    std::vector<Row> rows;
    bool joined = false;
    double now = 0;
    std::vector<SegmentState> running;
};

// The state a task left, judged: a task on this host whose process is gone,
// or one silent for too long, has failed.
bool taskAlive(const SegmentState& state, double now);
