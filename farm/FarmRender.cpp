#include "FarmRender.h"

#include "Programs.h"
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

namespace fs = std::filesystem;

FarmRender::FarmRender(FarmOptions options) : options(std::move(options)) {}

int FarmRender::fail(const std::string& message, int code) {
    std::fprintf(stderr, "fogline-farm: %s\n", message.c_str());
    return code;
}

SegmentPlan FarmRender::planFor(const FarmOptions& o) {
    SegmentPlan plan;
    plan.fps = o.fps;
    plan.firstFrame = o.firstFrame;
    plan.frameCount = o.frames;
    plan.segmentFrames = o.segmentFrames;
    plan.keyframeInterval = o.keyframeInterval;
    plan.video = !o.video.empty();
    plan.png = !o.png.empty();
    plan.music = plan.video;
    plan.version = FOGLINE_VERSION;
    // The join adds the music once; the segments keep only video.
    if (plan.video) plan.captureOptions = {"--no-audio"};
    return plan;
}

int FarmRender::run() {
    if (options.engine == FarmOptions::Engine::Slurm && !programOnPath("sbatch")) {
        return fail("--engine slurm needs sbatch on PATH (Slurm's client commands; run this on a submit host)",
                    exitBadInput);
    }
    const std::string capture = SegmentTask::captureProgram();
    if (!programOnPath(capture)) return fail("no fogline-capture beside fogline-farm (" + capture + ")");
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        if (!programOnPath(tool)) {
            return fail(std::string("the ") + tool + " program was not found on PATH (install Debian's ffmpeg package)");
        }
    }

    const WorkFolder folder(fs::absolute(options.workdir));
    const SegmentPlan plan = planFor(options);
    std::string error;
    // The joined video replaces a file of that name (a render run again
    // replaces its own), never a device, a FIFO or a link.
    if (plan.video && !OutputPath::checkTarget(options.video, true, &error)) return fail(error, exitBadInput);
    Manifest manifest;
    if (folder.exists()) {
        auto existing = folder.load(&error);
        if (!existing) return fail(error + "; use another --workdir");
        const std::string difference = plan.differenceFrom(existing->plan);
        if (!difference.empty()) {
            return fail("the work folder " + folder.path().string() + " holds another plan (this one is " + difference +
                            "); use another --workdir",
                        exitBadInput);
        }
        manifest = *existing;
    } else {
        manifest.plan = plan;
    }
    // Found out now, not after hours of rendering.
    if (plan.png && !OutputPath::prepareFolder(options.png, "PNG", &error)) return fail(error);
    if (!folder.create(&error)) return fail(error);

    // A render still running in this folder would race with this one.
    const auto segments = plan.segments();
    const double now = secondsSinceEpoch();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto state = folder.loadState(i);
        if (state && taskAlive(*state, now)) {
            return fail("segment " + std::to_string(i) + " is being rendered (task " + std::to_string(state->pid) +
                        " on " + state->host + "); wait for it, or see fogline-farm status " + folder.path().string());
        }
    }

    // Nor may tasks of an earlier submission that have not started yet.
    if (programOnPath("squeue") && SlurmEngine::stillQueued(manifest.arrayJob, manifest.joinJob).value_or(false)) {
        return fail("Slurm still holds jobs of an earlier render in this folder (" + manifest.arrayJob + ", " +
                    manifest.joinJob + "); wait for them or scancel them");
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
    manifest.output = plan.video ? fs::absolute(options.video).string() : "";
    manifest.pngOutput = plan.png ? fs::absolute(options.png).string() : "";
    manifest.pngJoined = false;
    manifest.engine = options.engine == FarmOptions::Engine::Slurm ? "slurm" : "local";
    manifest.arrayJob.clear();
    manifest.joinJob.clear();
    manifest.joinedSha256.clear();
    if (!folder.save(manifest, &error)) return fail(error);

    std::fprintf(stderr, "fogline-farm: %s; %zu to render, %zu kept; work folder %s\n", plan.describe().c_str(),
                 todo.size(), segments.size() - todo.size(), folder.path().c_str());
    if (options.engine == FarmOptions::Engine::Slurm) return SlurmEngine(folder, options).run(todo);

    const int rendered = LocalEngine(folder, options.jobs, options.quiet).run(todo);
    if (rendered != 0) return rendered;
    return SegmentJoin(folder).run();
}
