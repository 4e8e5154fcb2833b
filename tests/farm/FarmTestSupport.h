#pragma once
#include "CaptureProcess.h"
#include "PictureCompare.h"
#include "WorkFolder.h"

#include <filesystem>
#include <string>
#include <vector>

// A fresh, empty folder for one test's files in the build tree.
std::filesystem::path freshFarmFolder(const std::string& name);

// A plan of the given range with the capture settings the farm uses.
SegmentPlan testPlan(std::int64_t first, std::int64_t count, std::int64_t segmentFrames, int fps = 60);

// Small H.264 video-only files made by ffmpeg's test source, one per
// segment of the plan, recorded as done in a new work folder: what tasks
// would leave, without rendering the piece. False when ffmpeg failed.
bool makeDoneSegments(const WorkFolder& folder, const SegmentPlan& plan, const std::string& output);

// The built fogline-farm.
std::string farmProgram();

// ffmpeg -f framemd5 of a file's first video stream, comment lines left out.
std::vector<std::string> videoFrameMd5(const std::filesystem::path& video);
// The pts column of those lines.
std::vector<long long> presentationTimes(const std::vector<std::string>& md5Lines);

// Decoded frames of a video as 8-bit RGB pictures.

std::vector<RgbPicture> decodeRgbFrames(const std::filesystem::path& video, int width, int height);
// Peak signal-to-noise ratio of two pictures of one size, in dB.
double psnr(const RgbPicture& a, const RgbPicture& b);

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
