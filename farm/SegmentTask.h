#pragma once
#include "WorkFolder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Renders one segment of a work folder's plan with fogline-capture, checks
// the file it made and records it. Run as "fogline-farm task" by both
// engines: as a child here, or as one task of a Slurm array on a node.
class SegmentTask {
public:
    static constexpr int exitDone = 0;
    static constexpr int exitFailed = 1;
    static constexpr int exitBadInput = 2;
    static constexpr int exitInterrupted = 130;

    SegmentTask(WorkFolder folder, std::size_t index);
    int run();

    // fogline-capture beside this executable.
    static std::string captureProgram();
    // The arguments of the capture that renders a segment into the video
    // file and/or the PNG folder the plan asks for.
    static std::vector<std::string> captureArguments(const SegmentPlan& plan, const Segment& segment,
                                                     const std::string& videoFile, const std::string& pngFolder);

    // The "done" of the capture's progress bar ("[###...] 3/10 frames ...").
    static std::optional<std::int64_t> framesDone(const std::string& bar);

private:
    int fail(const std::string& reason, int code);
    void log(const std::string& line);
    // Feeds what the capture writes to its terminal: lines go to the log,
    // its progress bar's "done/total frames" to the state file.
    void consume(const char* data, std::size_t size);

    WorkFolder folder;
    std::size_t index;
    SegmentState state;
    int logFd = -1;
    std::string pending;
};
