#include "FarmRender.h"

#include "ProgramPath.h"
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

FarmRender::FarmRender(FarmOptions options) : options(std::move(options)) {}

int FarmRender::fail(const std::string& message, int code) {
    std::fprintf(stderr, "fogline-farm: %s\n", message.c_str());
    return code;
}

namespace {

// A piece given as GLSL files (a .frag file or a folder of passes), which
// fogline-play renders, rather than a program of its own.
bool playedPiece(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) || (fs::is_regular_file(path, ec) && fs::path(path).extension() == ".frag");
}

constexpr std::chrono::seconds memoryQueryTimeout{60};

// Whether fogline-play plays the piece (its answer to `--capture
// --print-memory`: "memory=..."; each segment's capture runs the lead-in
// that the memory asks, so every range is exact).
bool playable(const SegmentPlan& plan, std::string* error) {
    std::vector<std::string> argv = SegmentTask::captureCommand(plan);
    argv.push_back("--print-memory");
    std::string why;
    const ProgramResult r = runProgram(argv, memoryQueryTimeout, &why);
    bool answered = false;
    for (std::size_t at = 0; r.ok() && at < r.output.size();) {
        const std::size_t end = std::min(r.output.find('\n', at), r.output.size());
        answered = answered || r.output.compare(at, 7, "memory=") == 0;
        at = end + 1;
    }
    if (!answered) {
        // fogline-play's own line says what the files are not.
        constexpr std::string_view own = "fogline-play: ";
        std::string said = !why.empty() ? why : r.ok() ? "no memory= line" : r.lastLine();
        if (said.rfind(own, 0) == 0) said.erase(0, own.size());
        if (error) {
            *error = "--piece " + plan.pieceArguments.front() +
                     ": not an executable file, nor a piece of GLSL files (" + said + ")";
        }
        return false;
    }
    return true;
}

} // namespace

std::optional<SegmentPlan> FarmRender::planFor(const FarmOptions& o, std::string* error, const std::string& capture) {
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
    // The program that renders is what the pixels are, as the programs'
    // files are: a rebuild is another plan, and every task checks it.
    std::string program = capture.empty() ? SegmentTask::captureProgram() : capture;
    if (!o.piece.empty() && playedPiece(o.piece)) {
        // Its files are what the pixels are, as --shaders' are: fogline-play
        // renders them from the folder, and an edit makes another plan.
        if (!o.shaders.empty()) {
            if (error) *error = "--shaders: the piece " + o.piece + " is its own programs";
            return std::nullopt;
        }
        fs::path given = fs::absolute(o.piece).lexically_normal();
        if (!given.has_filename()) given = given.parent_path();
        const std::string folder = fs::is_directory(given) ? given.string() : given.parent_path().string();
        plan.piece = programBesideOwn("fogline-play");
        plan.pieceArguments = {given.string()};
        if (::access(plan.piece.c_str(), X_OK) != 0) {
            if (error) *error = "--piece " + o.piece + ": no fogline-play beside fogline-farm (" + plan.piece + ")";
            return std::nullopt;
        }
        if (!playable(plan, error)) return std::nullopt;
        auto files = MediaCheck::folderSha256(folder, error);
        if (!files) return std::nullopt;
        plan.shadersSha256 = *files;
        plan.captureOptions.insert(plan.captureOptions.end(), {"--shaders", folder});
        program = plan.piece;
    } else if (!o.piece.empty()) {
        std::error_code ec;
        if (!fs::is_regular_file(o.piece, ec) || ::access(o.piece.c_str(), X_OK) != 0) {
            if (error) *error = "--piece " + o.piece + ": not an executable file";
            return std::nullopt;
        }
        plan.piece = fs::absolute(o.piece).lexically_normal().string();
        program = o.piece;
    }
    auto sum = MediaCheck::sha256(program, error);
    if (!sum) return std::nullopt;
    plan.pieceSha256 = *sum;
    if (!plan.check(error)) return std::nullopt;
    return plan;
}

namespace {

// Whether a file is one an earlier join of this folder made.
bool madeByJoin(const std::optional<Manifest>& m, const std::string& video) {
    if (!m || video.empty() || m->output != fs::absolute(video).string()) return false;
    return m->ownsVideo(MediaCheck::sha256(video, nullptr).value_or(""));
}

// The frame_*.png in a PNG folder that are not regular files: never
// replaced, so refused before anything renders.
std::string oddFrame(const std::string& png) {
    for (const auto& name : PngFrameNames::framesIn(png)) {
        struct stat st {};
        if (lstat((fs::path(png) / name).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            return (fs::path(png) / name).string() + " is " + WorkFile::kindName(st.st_mode) +
                   "; it is never replaced, even with --overwrite";
        }
    }
    return {};
}

// The PNG folder's frames, judged against the work folder: whose they are.
struct FramesThere {
    std::vector<std::string> foreign;            // not this folder's
    std::map<std::string, std::string> ownSums;  // this folder's, whose segment renders again
};

// A frame is this folder's when it is a segment's own file (a hard link)
// or a copy of it, or when its checksum is one this folder published under
// its name. The ones whose segment is rendered again are known by their
// checksums from here on, as the segment's file goes.
FramesThere judgeFrames(const std::optional<Manifest>& m, const WorkFolder& folder, const std::string& png,
                        const std::set<std::size_t>& kept) {
    FramesThere there;
    const bool ours = m && m->pngOutput == fs::absolute(png).string();
    for (const auto& name : PngFrameNames::framesIn(png)) {
        const fs::path path = fs::path(png) / name;
        const std::int64_t k = PngFrameNames::frameNumber(name);
        if (!ours || k < m->plan.firstFrame || k >= m->plan.firstFrame + m->plan.frameCount) {
            there.foreign.push_back(name);
            continue;
        }
        const auto i = static_cast<std::size_t>((k - m->plan.firstFrame) / m->plan.segmentFrames);
        const fs::path own = folder.pngFolder(i) / name;
        struct stat mine {};
        struct stat theirs {};
        auto segmentFile = WorkFile::open(folder.path(), own.lexically_relative(folder.path()), O_RDONLY, nullptr);
        const bool linked = segmentFile && fstat(segmentFile->fd(), &mine) == 0 && stat(path.c_str(), &theirs) == 0 &&
                            mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
        // A link of a kept segment stays what it is: no need to read it.
        if (linked && kept.count(i)) continue;
        const std::string sum = MediaCheck::sha256(path, nullptr).value_or("");
        const bool copy = segmentFile && MediaCheck::sha256(segmentFile->fd(), own.string(), nullptr) == sum;
        if (linked || copy || m->ownsFrame(name, sum)) {
            if (!kept.count(i)) there.ownSums[name] = sum;
        } else {
            there.foreign.push_back(name);
        }
    }
    return there;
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
        // The partition and every --sbatch-arg, asked of the scheduler
        // before anything is made.
        if (!SlurmEngine::checkSubmission(options, &error)) return fail(error, exitBadInput);
        if (auto limit = SlurmEngine::maxArraySize(); limit && plan.segmentCount() > *limit) {
            return fail(std::to_string(plan.segmentCount()) + " segments, but this cluster's MaxArraySize holds " +
                            std::to_string(*limit) + " in one array: give a larger --segment-frames",
                        exitBadInput);
        }
    }
    const WorkFolder folder(fs::absolute(options.workdir));
    // The work folder is the farm's alone: no output in it or around it,
    // and no folder of someone else's taken as one.
    if (const std::string overlap = folder.overlapWith(options.video, options.png); !overlap.empty()) {
        return fail(overlap, exitBadInput);
    }
    if (!folder.adoptable(&error)) return fail(error, exitBadInput);

    // Everything that can refuse the render does so before anything is
    // made; a folder that would change the meaning of --workdir's default
    // is named, so that its finished segments are not silently left.
    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(folder.path(), ec));
    const auto earlier = folder.exists() ? folder.load(nullptr) : std::nullopt;
    auto refuse = [&](const std::string& message, int code) {
        std::string hint;
        if (!options.workdirGiven && earlier && !earlier->done.empty() && earlier->plan.differenceFrom(plan).empty()) {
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
    if (plan.png) {
        if (!OutputPath::checkFolderWritable(options.png, "PNG", &error)) return refuse(error, exitFailed);
        if (const std::string odd = oddFrame(options.png); !odd.empty()) return refuse(odd, exitBadInput);
    }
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
    if (!folder.refuseLinks(&error)) return refuseHeld(error, exitFailed);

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

    // A render still running in this folder would race with this one.
    const auto segments = plan.segments();
    const double now = secondsSinceEpoch();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto state = folder.loadState(i, &error);
        if (!state && !error.empty()) return refuseHeld(error, exitFailed);
        if (state && taskAlive(*state, now)) {
            return refuseHeld("segment " + std::to_string(i) + " is being rendered (task " +
                                  std::to_string(state->pid) + " on " + printable(state->host, 80) +
                                  "); wait for it, or see fogline-farm status " + folder.path().string(),
                              exitFailed);
        }
    }

    // Nor may tasks of an earlier submission that have not started yet.
    if (programOnPath("squeue") && SlurmEngine::stillQueued(manifest.arrayJob, manifest.joinJob).value_or(false)) {
        return refuseHeld("Slurm still holds jobs of an earlier render in this folder (" +
                              printable(manifest.arrayJob, 40) + ", " + printable(manifest.joinJob, 40) +
                              "); wait for them or scancel them",
                          exitFailed);
    }

    // Keep what verifies; everything else is rendered again.
    std::set<std::size_t> kept;
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto r = manifest.done.find(i);
        if (r != manifest.done.end() && folder.segmentMatches(plan, i, r->second)) {
            kept.insert(i);
        } else {
            todo.push_back(i);
        }
    }
    // Frames in the PNG folder that this folder did not make stay, unless
    // --overwrite; its own are known by their checksums from here on.
    FramesThere frames;
    if (plan.png) {
        frames = judgeFrames(current, folder, options.png, kept);
        if (!frames.foreign.empty() && !options.overwrite) {
            return refuseHeld("the PNG folder " + options.png + " holds " + std::to_string(frames.foreign.size()) +
                                  " frame(s) this render did not make (" + frames.foreign.front() +
                                  (frames.foreign.size() > 1 ? " to " + frames.foreign.back() : "") +
                                  "); give --overwrite to replace them",
                              exitBadInput);
        }
    }
    for (std::size_t i : todo) {
        if (manifest.done.count(i)) {
            std::fprintf(stderr, "fogline-farm: segment %zu does not match its checksum; rendering it again\n", i);
            manifest.done.erase(i);
        }
        if (!folder.clearSegment(i, &error)) return refuseHeld(error, exitFailed);
    }
    const std::string output = plan.video ? fs::absolute(options.video).string() : "";
    const std::string pngOutput = plan.png ? fs::absolute(options.png).string() : "";
    // What was published elsewhere is not this folder's here.
    if (manifest.output != output) manifest.publishedVideo.clear();
    if (manifest.pngOutput != pngOutput) manifest.publishedFrames.clear();
    for (const auto& [name, sum] : frames.ownSums) manifest.notePublishedFrame(name, sum);
    manifest.overwrite = options.overwrite;
    manifest.output = output;
    manifest.pngOutput = pngOutput;
    manifest.pngJoined = false;
    manifest.engine = options.engine == FarmOptions::Engine::Slurm ? "slurm" : "local";
    manifest.arrayJob.clear();
    manifest.joinJob.clear();
    manifest.joinedSha256.clear();
    manifest.joinError.clear();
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
