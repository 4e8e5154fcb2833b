#include "FarmTestSupport.h"

#include "ChildProcess.h"
#include "MediaCheck.h"

#include <sstream>

namespace fs = std::filesystem;

fs::path freshFarmFolder(const std::string& name) {
    const fs::path folder = fs::path(FOGLINE_BINARY_DIR) / "test-farm" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

SegmentPlan testPlan(std::int64_t first, std::int64_t count, std::int64_t segmentFrames, int fps) {
    SegmentPlan plan;
    plan.fps = fps;
    plan.firstFrame = first;
    plan.frameCount = count;
    plan.segmentFrames = segmentFrames;
    plan.version = "test";
    plan.captureOptions = {"--skip-unused-passes"};
    return plan;
}

bool makeDoneSegments(const WorkFolder& folder, const SegmentPlan& plan, const std::string& output) {
    if (!folder.create(nullptr)) return false;
    Manifest m;
    m.plan = plan;
    m.output = output;
    const auto segments = plan.segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The capture's encoder settings, at a small size; each segment
        // shows its own frame numbers so that order can be checked.
        const std::string source = "testsrc2=size=64x36:rate=" + std::to_string(plan.fps) + ",trim=start_frame=" +
                                   std::to_string(segments[i].first) + ":end_frame=" +
                                   std::to_string(segments[i].first + segments[i].frames) + ",setpts=N/FRAME_RATE/TB";
        ProgramResult r = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264",
                                      "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                                      folder.segmentFile(i).string()},
                                     std::chrono::minutes(2));
        auto sum = MediaCheck::sha256(folder.segmentFile(i), nullptr);
        if (!r.ok() || !sum) return false;
        m.done[i] = {segments[i].frames, *sum, "test source", "here", 1.0};
    }
    return folder.save(m, nullptr);
}

std::string farmProgram() {
    return (fs::path(FOGLINE_BINARY_DIR) / "fogline-farm").string();
}

std::vector<std::string> videoFrameMd5(const fs::path& video) {
    ProgramResult r = runProgram({"ffmpeg", "-v", "error", "-i", video.string(), "-map", "0:v:0", "-f", "framemd5", "-"},
                                 std::chrono::minutes(5));
    std::vector<std::string> lines;
    if (!r.ok()) return lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

std::vector<long long> presentationTimes(const std::vector<std::string>& md5Lines) {
    std::vector<long long> times;
    for (const auto& line : md5Lines) {
        // stream, dts, pts, duration, size, hash
        std::istringstream in(line);
        std::string stream, dts, pts;
        std::getline(in, stream, ',');
        std::getline(in, dts, ',');
        std::getline(in, pts, ',');
        times.push_back(std::stoll(pts));
    }
    return times;
}
