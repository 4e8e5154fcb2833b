#include "FarmRender.h"

#include "Programs.h"
#include "MediaCheck.h"
#include "PngFrameNames.h"
#include "FarmStatus.h"
#include "LocalEngine.h"
#include "OutputPath.h"
#include "SegmentJoin.h"
#include "SegmentTask.h"
#include "SlurmEngine.h"
#include "WorkFolder.h"

#include "fogline_version.h"

#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

FarmRender::FarmRender(FarmOptions options) : options(std::move(options)) {}

int FarmRender::fail(const std::string& message, int code) {
    std::fprintf(stderr, "fogline-farm: %s\n", message.c_str());
    return code;
}

std::optional<SegmentPlan> FarmRender::planFor(const FarmOptions& o, std::string* error) {
    SegmentPlan plan;
    plan.fps = o.fps;
    plan.firstFrame = o.firstFrame;
    plan.frameCount = o.frames;
    plan.segmentFrames = o.segmentFrames;
    plan.keyframeInterval = o.keyframeInterval;
    plan.video = !o.video.empty();
    plan.png = !o.png.empty();
    plan.music = plan.video && !o.noAudio;
    plan.version = FOGLINE_VERSION;
    // The join adds the music once; the segments keep only video.
    if (plan.video) plan.captureOptions = {"--no-audio"};
    if (!o.size.empty()) plan.captureOptions.insert(plan.captureOptions.end(), {"--size", o.size});
    if (o.allPasses) plan.captureOptions.push_back("--all-passes");
    if (!o.shaders.empty()) {
        // The programs are part of what the pixels are: their files'
        // checksum makes an edited folder another plan.
        std::error_code ec;
        if (!fs::is_directory(o.shaders, ec)) {
            if (error) *error = "--shaders " + o.shaders + ": not a folder";
            return std::nullopt;
        }
        auto sum = MediaCheck::folderSha256(o.shaders, error);
        if (!sum) return std::nullopt;
        plan.shadersSha256 = *sum;
        plan.captureOptions.insert(plan.captureOptions.end(), {"--shaders", fs::absolute(o.shaders).string()});
    }
    if (!o.piece.empty()) {
        // Its program is what the pixels are, as the programs' files are.
        std::error_code ec;
        if (!fs::is_regular_file(o.piece, ec) || ::access(o.piece.c_str(), X_OK) != 0) {
            if (error) *error = "--piece " + o.piece + ": not an executable file";
            return std::nullopt;
        }
        auto sum = MediaCheck::sha256(o.piece, error);
        if (!sum) return std::nullopt;
        plan.piece = fs::absolute(o.piece).lexically_normal().string();
        plan.pieceSha256 = *sum;
    }
    if (!plan.check(error)) return std::nullopt;
    return plan;
}

namespace {

// Whether a file is the one an earlier join of this folder made.
bool madeByJoin(const std::optional<Manifest>& m, const std::string& video) {
    if (!m || video.empty() || m->joinedSha256.empty() || m->output != fs::absolute(video).string()) return false;
    auto sum = MediaCheck::sha256(video, nullptr);
    return sum && *sum == m->joinedSha256;
}

// The frame_*.png in the PNG folder that this work folder did not make: not
// a segment's own file (a hard link) nor a copy of it.
std::vector<std::string> foreignFrames(const std::optional<Manifest>& m, const WorkFolder& folder,
                                       const std::string& png) {
    std::vector<std::string> foreign;
    const bool ours = m && m->pngOutput == fs::absolute(png).string();
    for (const auto& name : PngFrameNames::framesIn(png)) {
        bool made = false;
        const std::int64_t k = PngFrameNames::frameNumber(name);
        if (ours && k >= m->plan.firstFrame && k < m->plan.firstFrame + m->plan.frameCount) {
            const auto i = static_cast<std::size_t>((k - m->plan.firstFrame) / m->plan.segmentFrames);
            const fs::path own = folder.pngFolder(i) / name;
            std::error_code ec;
            made = fs::exists(own, ec) &&
                   (fs::equivalent(own, fs::path(png) / name, ec) ||
                    MediaCheck::sha256(own, nullptr) == MediaCheck::sha256(fs::path(png) / name, nullptr));
        }
        if (!made) foreign.push_back(name);
    }
    return foreign;
}

} // namespace

int FarmRender::run() {
    if (options.engine == FarmOptions::Engine::Slurm && !programOnPath("sbatch")) {
        return fail("--engine slurm needs sbatch on PATH (Slurm's client commands; run this on a submit host)",
                    exitBadInput);
    }
    const std::string capture = SegmentTask::captureProgram();
    if (options.piece.empty() && !programOnPath(capture)) {
        return fail("no fogline-capture beside fogline-farm (" + capture + ")");
    }
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        if (!programOnPath(tool)) {
            return fail(std::string("the ") + tool + " program was not found on PATH (install Debian's ffmpeg package)");
        }
    }
    std::string error;
    const auto planned = planFor(options, &error);
    if (!planned) return fail(error, exitBadInput);
    const SegmentPlan& plan = *planned;
    if (options.engine == FarmOptions::Engine::Slurm) {
        if (auto limit = SlurmEngine::maxArraySize(); limit && plan.segmentCount() > *limit) {
            return fail(std::to_string(plan.segmentCount()) + " segments, but this cluster's MaxArraySize holds " +
                            std::to_string(*limit) + " in one array: give a larger --segment-frames",
                        exitBadInput);
        }
    }
    const WorkFolder folder(fs::absolute(options.workdir));

    // Everything that can refuse the render does so before anything is
    // made; a folder that would change the meaning of --workdir's default
    // is named, so that its finished segments are not silently left.
    const bool existed = fs::exists(folder.path());
    const auto earlier = folder.exists() ? folder.load(nullptr) : std::nullopt;
    auto refuse = [&](const std::string& message, int code) {
        std::string hint;
        if (earlier && !earlier->done.empty() && earlier->plan.differenceFrom(plan).empty()) {
            hint = "; to keep its " + std::to_string(earlier->done.size()) +
                   " finished segments with other outputs, give --workdir " + folder.path().string();
        }
        return fail(message + hint, code);
    };
    if (plan.video) {
        const fs::path parent = fs::path(options.video).parent_path();
        if (!OutputPath::checkTarget(options.video, options.overwrite || madeByJoin(earlier, options.video), &error) ||
            !OutputPath::checkFolderWritable(parent.empty() ? "." : parent.string(), "video", &error)) {
            return refuse(error, exitBadInput);
        }
    }
    if (plan.png && !OutputPath::checkFolderWritable(options.png, "PNG", &error)) return refuse(error, exitFailed);
    if (!existed && !OutputPath::checkFolderWritable(folder.path().string(), "work", &error)) return fail(error);

    // One render per work folder, from here to the end.
    if (!folder.create(&error)) return fail(error);
    auto lock = folder.lockRender(&error);
    if (!lock) return fail(error);
    // A refusal from here leaves no work folder that was not there.
    auto refuseHeld = [&](const std::string& message, int code) {
        if (!existed && !folder.exists()) {
            std::error_code ec;
            fs::remove_all(folder.path(), ec);
        }
        return refuse(message, code);
    };

    Manifest manifest;
    std::optional<Manifest> current;
    if (folder.exists()) {
        current = folder.load(&error);
        if (!current) return refuseHeld(error + "; use another --workdir", exitFailed);
        const std::string difference = plan.differenceFrom(current->plan);
        if (!difference.empty()) {
            return refuseHeld("the work folder " + folder.path().string() + " holds another plan (this one is " +
                                  difference + "); use another --workdir",
                              exitBadInput);
        }
        manifest = *current;
    } else {
        manifest.plan = plan;
    }
    if (plan.png) {
        const auto foreign = foreignFrames(current, folder, options.png);
        if (!foreign.empty() && !options.overwrite) {
            return refuseHeld("the PNG folder " + options.png + " holds " + std::to_string(foreign.size()) +
                                  " frame(s) this render did not make (" + foreign.front() +
                                  (foreign.size() > 1 ? " to " + foreign.back() : "") +
                                  "); give --overwrite to replace them",
                              exitBadInput);
        }
    }

    // A render still running in this folder would race with this one.
    const auto segments = plan.segments();
    const double now = secondsSinceEpoch();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto state = folder.loadState(i);
        if (state && taskAlive(*state, now)) {
            return refuseHeld("segment " + std::to_string(i) + " is being rendered (task " +
                                  std::to_string(state->pid) + " on " + state->host + "); wait for it, or see " +
                                  "fogline-farm status " + folder.path().string(),
                              exitFailed);
        }
    }

    // Nor may tasks of an earlier submission that have not started yet.
    if (programOnPath("squeue") && SlurmEngine::stillQueued(manifest.arrayJob, manifest.joinJob).value_or(false)) {
        return refuseHeld("Slurm still holds jobs of an earlier render in this folder (" + manifest.arrayJob + ", " +
                              manifest.joinJob + "); wait for them or scancel them",
                          exitFailed);
    }

    // Keep what verifies; everything else is rendered again.
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto r = manifest.done.find(i);
        if (r != manifest.done.end()) {
            if (folder.segmentMatches(plan, i, r->second)) continue;
            std::fprintf(stderr, "fogline-farm: segment %zu does not match its checksum; rendering it again\n", i);
            manifest.done.erase(r);
        }
        folder.clearSegment(i);
        todo.push_back(i);
    }
    manifest.replaceableSha256 =
        madeByJoin(current, options.video) ? current->joinedSha256 : std::string();
    manifest.overwrite = options.overwrite;
    manifest.output = plan.video ? fs::absolute(options.video).string() : "";
    manifest.pngOutput = plan.png ? fs::absolute(options.png).string() : "";
    manifest.pngJoined = false;
    manifest.engine = options.engine == FarmOptions::Engine::Slurm ? "slurm" : "local";
    manifest.arrayJob.clear();
    manifest.joinJob.clear();
    manifest.joinedSha256.clear();
    manifest.renderId = hostName() + ":" + std::to_string(getpid()) + ":" +
                        std::to_string(static_cast<long long>(secondsSinceEpoch() * 1000));
    if (!folder.save(manifest, &error)) return fail(error);

    std::fprintf(stderr, "fogline-farm: %s; %zu to render, %zu kept; work folder %s\n", plan.describe().c_str(),
                 todo.size(), segments.size() - todo.size(), folder.path().c_str());
    if (options.engine == FarmOptions::Engine::Slurm) return SlurmEngine(folder, options).run(todo, manifest.renderId);

    const int rendered = LocalEngine(folder, options.jobs, options.quiet).run(todo);
    if (rendered != 0) return rendered;
    return SegmentJoin(folder, manifest.renderId).run();
}
