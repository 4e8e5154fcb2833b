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

    // renderId: the render the task belongs to (empty: whichever holds the
    // folder); a task of another refuses to touch the folder.
    SegmentTask(WorkFolder folder, std::size_t index, std::string renderId = {});
    int run();

    // fogline-capture beside this executable.
    static std::string captureProgram();
    // What renders the plan's segments: fogline-capture, or its piece with
    // --capture.
    static std::vector<std::string> captureCommand(const SegmentPlan& plan);
    // The arguments of the capture that renders a segment into the video
    // file and/or the PNG folder the plan asks for.
    static std::vector<std::string> captureArguments(const SegmentPlan& plan, const Segment& segment,
                                                     const std::string& videoFile, const std::string& pngFolder);

private:
    int fail(const std::string& reason, int code);
    void log(const std::string& line);
    // Reads the capture's progress report (key=value lines): the frames
    // done go to the state file, the renderer to the record.
    void consume(const char* data, std::size_t size);
    // The capture's last "PROGRAM: error:" line in the log from offset on:
    // the cause.
    std::string lastCaptureError(long offset) const;

    WorkFolder folder;
    std::size_t index;
    std::string renderId;
    SegmentState state;
    std::string captureError;  // the capture's cause of failure, for the farm's line
    std::string renderer = "unknown";
    std::string outcome;  // the report's last word
    int logFd = -1;
    std::string pending;
};
