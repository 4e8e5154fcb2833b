#pragma once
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
