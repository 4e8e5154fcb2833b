#pragma once
#include "WorkFile.h"
#include "WorkFolder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Renders one segment of a work folder's plan with fogline-capture, checks
// the files it made and records them. Run as "fogline-farm task" by both
// engines: as a child here, or as one task of a Slurm array on a node.
class SegmentTask {
public:
    static constexpr int exitDone = 0;
    static constexpr int exitFailed = 1;
    static constexpr int exitBadInput = 2;
    static constexpr int exitInterrupted = 130;

    // What one run of the capture may put in the log; past it only the
    // last part is kept.
    static constexpr std::size_t outputLimit = 256 << 10;
    static constexpr std::size_t outputTail = 16 << 10;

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
    // Empty when the plan's programs (--shaders) and the program that
    // renders are those the plan was made with; else why not, in words.
    // stamp: the program's identity on the file system when its checksum
    // last matched; while it is the same (no rebuild, no write since), the
    // program is not read again. Set to its identity now.
    static std::string versionProblem(const SegmentPlan& plan, std::string* stamp = nullptr);

private:
    int fail(const std::string& reason, int code);
    void log(const std::string& line);
    // Reads the capture's progress report (key=value lines): the frames
    // done go to the state file, the renderer to the record.
    void consume(const char* data, std::size_t size);
    // The capture's own output into the log, up to outputLimit and then its
    // last part; its last "PROGRAM: error:" line kept as the cause.
    void forward(const char* data, std::size_t size);
    void endOutput();

    WorkFolder folder;
    std::size_t index;
    std::string renderId;
    SegmentState state;
    std::string captureError;  // the capture's cause of failure, for the farm's line
    std::string renderer = "unknown";
    std::string outcome;  // the report's last word
    std::string programStamp;
    WorkFile logFile;
    std::string pending;
    std::string outputLine;  // the capture's output after its last newline
    std::size_t outputLogged = 0;
    std::size_t outputDropped = 0;
    std::string outputKept;  // the last lines past the limit
};
