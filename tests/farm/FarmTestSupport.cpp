/*
 * Fakes rendered work folders, runs the built fogline-farm and reads back what it left, so that
 * tests can judge a run by its files and its output. A test usually takes a folder from
 * freshFarmFolder, a plan from testPlan and lets makeDoneSegments fill a work folder, whose
 * manifest ties the segment files to their checksums. The farm then runs as a separate process
 * that shares nothing with the test but the files on disk. The readers at the end turn videos and
 * frame folders into lists and strings that compare with a plain equality.
 */
#include "FarmTestSupport.h"

#include "Programs.h"
#include "MediaCheck.h"
#include "PngFrameNames.h"
#include "FfmpegCommand.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <sstream>

namespace fs = std::filesystem;

fs::path freshFarmFolder(const std::string& name) {
    const fs::path folder = fs::path(FOGLINE_BINARY_DIR) / "test-farm" / name;
    // Deleting first makes a rerun start clean. Two users of the same name would wipe each other's
    // files, so names must differ between tests that may run at the same time.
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
    // The key frame interval follows the segment length; a test that needs another one sets it on
    // the returned plan.
    plan.keyframeInterval = static_cast<int>(segmentFrames);
    plan.version = "test";
    plan.captureOptions = {"--no-audio", "--size", std::to_string(testWidth) + "x" + std::to_string(testHeight)};
    return plan;
}

SegmentRecord recordFor(const SegmentPlan& plan, std::int64_t frames) {
    SegmentRecord record;
    record.frames = frames;
    record.renderer = "test source";
    record.host = "here";
    record.seconds = 1.0;
    // Both checksums are copied from the plan, so the record counts as part of the same render
    // until a test changes one of them.
    record.shadersSha256 = plan.shadersSha256;
    record.pieceSha256 = plan.pieceSha256;
    record.width = testWidth;
    record.height = testHeight;
    if (plan.video) {
        record.codec = "h264";
        record.pixelFormat = "yuv420p";
    }
    return record;
}

bool makeDoneSegments(const WorkFolder& folder, const SegmentPlan& plan, const std::string& output) {
    if (!folder.create(nullptr)) return false;
    Manifest m;
    m.plan = plan;
    (plan.video ? m.output : m.pngOutput) = output;
    const auto segments = plan.segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // A reference into the manifest: the checksums set further down land in m without being
        // stored again.
        SegmentRecord& record = m.done[i];
        record = recordFor(plan, segments[i].frames);
        if (plan.video) {
            // The capture's encoder settings, at a small size; each segment
            // shows its own frame numbers so that order can be checked.
            const std::string source =
                "testsrc2=size=" + std::to_string(testWidth) + "x" + std::to_string(testHeight) +
                ":rate=" + std::to_string(plan.fps) + ",trim=start_frame=" + std::to_string(segments[i].first) +
                ":end_frame=" + std::to_string(segments[i].first + segments[i].frames) + ",setpts=N/FRAME_RATE/TB";
            // trim's end_frame is exclusive: for segment 1 of testPlan(600, 235, 47) the source
            // runs from frame 647 to 694 and gives 47 pictures. setpts then restarts the times, so
            // each segment file begins at 0 whatever its place in the range.
            std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
            const auto codec = FfmpegCommand::videoCodecArguments(plan.keyframeInterval);
            argv.insert(argv.end(), codec.begin(), codec.end());
            argv.push_back(folder.segmentFile(i).string());
            ProgramResult r = runProgram(argv, std::chrono::minutes(2));
            auto sum = MediaCheck::sha256(folder.segmentFile(i), nullptr);
            // Leaving here skips the save at the end, so a half-made set of segments is not
            // recorded as done.
            if (!r.ok() || !sum) return false;
            record.sha256 = *sum;
        }
        if (plan.png) {
            // Stand-ins: the farm checks and places PNGs, it never decodes them.
            fs::create_directories(folder.pngFolder(i));
            for (std::int64_t k = segments[i].first; k <= segments[i].last(); ++k) {
                std::ofstream(folder.pngFolder(i) / PngFrameNames::fileName(k)) << "frame " << k;
            }
            auto sum = MediaCheck::framesSha256(folder.pngFolder(i), segments[i].first, segments[i].frames, nullptr);
            if (!sum) return false;
            record.framesSha256 = *sum;
        }
    }
    // Saved once, after all segments have their checksums.
    return folder.save(m, nullptr);
}

std::string farmProgram() {
    return (fs::path(FOGLINE_BINARY_DIR) / "fogline-farm").string();
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string contents(const fs::path& file) {
    std::string text;
    // With NUL as the delimiter one getline takes all lines, newlines included. It fits text
    // files; reading would stop at a zero byte.
    std::getline(std::ifstream(file), text, '\0');
    return text;
}

std::vector<std::string> videoFrameMd5(const fs::path& video, const std::string& stream) {
    ProgramResult r = runProgram({"ffmpeg", "-v", "error", "-i", video.string(), "-map", stream, "-f", "framemd5", "-"},
                                 std::chrono::minutes(5));
    std::vector<std::string> lines;
    // A failed ffmpeg gives an empty list, so callers check the number of lines before they index
    // into it.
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
        // The fields are padded with spaces, which stoll skips: from "0, 5, 5, 1, 3456, <hash>"
        // the third field " 5" gives 5. Input must be whole framemd5 lines, as stoll throws on a
        // field without a number.
        times.push_back(std::stoll(pts));
    }
    return times;
}

std::string compareFrameFolders(const fs::path& a, const fs::path& b) {
    const auto names = PngFrameNames::framesIn(a.string());
    // Comparing the name lists first means the loop below looks up names that both folders have.
    if (names != PngFrameNames::framesIn(b.string())) {
        return "other frames in " + b.string() + " than in " + a.string();
    }
    for (const auto& name : names) {
        if (MediaCheck::sha256(a / name, nullptr) != MediaCheck::sha256(b / name, nullptr)) return name + " differs";
    }
    return "";
}

std::vector<std::string> unfinishedFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder ends the loop at once and gives an empty list instead
    // of an exception, so this can be polled before the files exist.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const char* mark : {"partial", "rendering", "video-only", ".tmp-"}) {
            // A path is listed once per mark it contains; tests ask whether the list is empty, not
            // how long it is.
            if (name.find(mark) != std::string::npos) names.push_back(it->path().string());
        }
    }
    return names;
}

FarmRun runFarm(const std::vector<std::string>& args, const CaptureProcess::Environment& env) {
    static int runs = 0;
    std::vector<std::string> argv = {farmProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pid separates test processes running side by side, the counter the runs within one
    // process; freshFarmFolder would otherwise delete a log still in use.
    const fs::path log = freshFarmFolder("logs-" + std::to_string(getpid()) + "-" + std::to_string(++runs)) / "out.txt";
    CaptureProcess process(argv, env, log);
    FarmRun run;
    if (auto code = process.wait(std::chrono::duration_cast<std::chrono::seconds>(renderTimeout))) run.code = *code;
    // Read before the log's folder is removed in the next step.
    run.output = process.output();
    fs::remove_all(log.parent_path());
    return run;
}

long captureOf(const WorkFolder& folder, std::size_t index, CaptureProcess& farmProcess) {
    const auto deadline = std::chrono::steady_clock::now() + renderTimeout;
    // wait with zero seconds only asks whether the farm has ended, so a farm that fails early ends
    // the loop instead of using up the whole timeout.
    while (farmProcess.started() && std::chrono::steady_clock::now() < deadline &&
           !farmProcess.wait(std::chrono::seconds(0))) {
        auto state = folder.loadState(index);
        // Both are needed: a state of "running" without a pid yet is polled again.
        if (state && state->state == "running" && state->capturePid > 0) return state->capturePid;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

FarmRun renderKillingCapture(const std::vector<std::string>& args, const CaptureProcess::Environment& env,
                             const WorkFolder& folder, std::size_t index) {
    std::vector<std::string> argv = {farmProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path log = freshFarmFolder("killing-" + std::to_string(getpid())) / "out.txt";
    CaptureProcess process(argv, env, log);
    FarmRun run;
    const long capture = captureOf(folder, index, process);
    // The check also guards the kill: a pid of 0 would send SIGKILL to the test's own process
    // group. Without a capture there is no wait either, and code keeps its -1.
    if (capture > 0) {
        kill(static_cast<pid_t>(capture), SIGKILL);
        if (auto code = process.wait(std::chrono::duration_cast<std::chrono::seconds>(renderTimeout))) run.code = *code;
    }
    run.output = process.output();
    fs::remove_all(log.parent_path());
    return run;
}
