#pragma once
#include "WorkFolder.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What each segment of a work folder is doing, read from its files.
class FarmStatus {
public:
    enum class State {
        Planned,
        Running,
        Done,
        Failed,
        Queued
    };
    struct Row {
        std::size_t index = 0;
        Segment segment;
        State state = State::Planned;
        std::int64_t framesDone = 0;
        std::string detail;  // host and task, the failure, the renderer
    };

    // Reads and checks every segment (a done segment's file is checksummed),
    // asking Slurm which of the folder's array tasks it still holds.
    static std::optional<FarmStatus> read(const WorkFolder& folder, std::string* error);
    // The same, with the tasks Slurm holds given (nullopt: not known).
    static std::optional<FarmStatus> read(const WorkFolder& folder, std::string* error,
                                          const std::optional<std::set<std::size_t>>& queued);
    std::string report() const;
    // "piece.mp4 and frames/": what a render makes.
    static std::string outputsText(const Manifest& manifest);
    // Seconds of rendering left, from the pace so far; nullopt without data.
    std::optional<double> secondsLeft() const;
    // "1:02:03"; a span too long to mean anything is said to be so.
    static std::string duration(double seconds);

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
// or one silent for too long, has failed; a time from the future counts as
// no sign of life.
bool taskAlive(const SegmentState& state, double now);

// Text from a work folder (a host name, a reason) as a terminal may show
// it: control characters and bytes that are not UTF-8 written as escapes
// (\n, \x1b), cut after limit bytes.
std::string printable(std::string_view text, std::size_t limit = 300);
