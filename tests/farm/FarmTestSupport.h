#pragma once
#include "CaptureProcess.h"
#include "WorkFolder.h"

#include <filesystem>
#include <string>
#include <vector>

// A fresh, empty folder for one test's files in the build tree.
std::filesystem::path freshFarmFolder(const std::string& name);

// A plan of the given range with the capture settings the farm uses.
SegmentPlan testPlan(std::int64_t first, std::int64_t count, std::int64_t segmentFrames, int fps = 60);

// The size testPlan renders at.
constexpr int testWidth = 64, testHeight = 36;

// A record as a task makes one for a segment of the plan: of its programs
// and build, testWidth x testHeight, H.264 in yuv420p with video; on "here"
// by "test source" in one second. No checksums.
SegmentRecord recordFor(const SegmentPlan& plan, std::int64_t frames);

// What tasks would leave, without rendering the piece, in a new work folder
// whose manifest names output (the video, or else the PNG folder): for each
// segment of the plan, recorded as done, a small H.264 video-only file made
// by ffmpeg's test source and/or a folder of stand-in PNG files. False when
// ffmpeg failed.
bool makeDoneSegments(const WorkFolder& folder, const SegmentPlan& plan, const std::string& output);

// The built fogline-farm.
std::string farmProgram();

// a followed by b: argument lists put together.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b);
// A file's whole text; empty when it cannot be read.
std::string contents(const std::filesystem::path& file);

// ffmpeg -f framemd5 of one stream of a file (the first video stream by
// default; "0:a:0" the first audio stream), comment lines left out.
std::vector<std::string> videoFrameMd5(const std::filesystem::path& video, const std::string& stream = "0:v:0");
// The pts column of those lines.
std::vector<long long> presentationTimes(const std::vector<std::string>& md5Lines);

// Empty when both folders hold the same frame_*.png names with the same
// bytes; else the first difference.
std::string compareFrameFolders(const std::filesystem::path& a, const std::filesystem::path& b);

// Files in a folder (recursively) whose names say they are unfinished.
std::vector<std::string> unfinishedFiles(const std::filesystem::path& folder);

// fogline-farm run to its end: exit code (-1 on timeout) and all it printed.
struct FarmRun {
    int code = -1;
    std::string output;
};
FarmRun runFarm(const std::vector<std::string>& args, const CaptureProcess::Environment& env = {});

// Waits until the task of a segment has started its capture and returns the
// capture's pid; 0 if farmProcess ended first or it took too long.
long captureOf(const WorkFolder& folder, std::size_t index, CaptureProcess& farmProcess);

// Runs fogline-farm with args, kills the capture of one segment with
// SIGKILL as soon as it runs, and waits for the farm to end. code is -1
// when the capture never started or the farm did not end in time.
FarmRun renderKillingCapture(const std::vector<std::string>& args, const CaptureProcess::Environment& env,
                             const WorkFolder& folder, std::size_t index);

// Longest a test waits for a render of a few frames.
constexpr auto renderTimeout = std::chrono::minutes(20);
