#include "FarmOptions.h"

#include "CaptureOptions.h"

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t maxSegmentFrames = 1000000;
constexpr int maxJobs = 256;
constexpr int maxCpus = 4096;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::optional<std::int64_t> parseCount(const std::string& text, std::int64_t low, std::int64_t high) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

struct OptionRule {
    const char* name;
    bool takesValue;
    bool repeats;
};

// The options each command takes; everything else is refused.
const std::vector<OptionRule>& renderOptions() {
    static const std::vector<OptionRule> rules = {
        {"--video", true, false},     {"--png", true, false},            {"--keyframe-interval", true, false},
        {"--start", true, false},          {"--first-frame", true, false},          {"--duration", true, false},
        {"--frames", true, false},    {"--fps", true, false},            {"--segment-frames", true, false},
        {"--engine", true, false},    {"--jobs", true, false},           {"--workdir", true, false},
        {"--partition", true, false}, {"--sbatch-arg", true, true},      {"--cpus-per-task", true, false},
        {"--wait", false, false},     {"--quiet", false, false},         {"--overwrite", false, false},
        {"--size", true, false},      {"--all-passes", false, false},    {"--no-audio", false, false},
        {"--shaders", true, false},   {"--piece", true, false}};
    return rules;
}

const std::vector<OptionRule>& taskOptions() {
    static const std::vector<OptionRule> rules = {
        {"--workdir", true, false}, {"--index", true, false}, {"--render", true, false}};
    return rules;
}

// Splits "--name value" and "--name=value" pairs, checking names against rules.
bool readPairs(const std::vector<std::string>& args, std::size_t from, const std::vector<OptionRule>& rules,
               std::vector<std::pair<std::string, std::string>>& pairs, std::string* error) {
    std::vector<std::string> seen;
    for (std::size_t i = from; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) != 0 || name.size() == 2) {
            return fail(error, "unexpected argument '" + name + "' (see --help)");
        }
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const OptionRule* rule = nullptr;
        for (const auto& s : rules) {
            if (name == s.name) rule = &s;
        }
        if (!rule) return fail(error, "unknown option '" + name + "' (see --help)");
        if (!rule->repeats) {
            for (const auto& s : seen) {
                if (s == name) return fail(error, name + " given more than once");
            }
            seen.push_back(name);
        }
        if (!rule->takesValue) {
            if (value) return fail(error, name + " takes no value");
            pairs.emplace_back(name, "");
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) return fail(error, name + " needs a value");
            value = args[++i];
        }
        pairs.emplace_back(name, *value);
    }
    return true;
}

bool parseRender(const std::vector<std::string>& args, FarmOptions& o, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!readPairs(args, 1, renderOptions(), pairs, error)) return false;
    // The range means exactly what it means to fogline-capture.
    std::vector<std::string> range;
    bool segmentFramesGiven = false;
    for (const auto& [name, value] : pairs) {
        if (name == "--start" || name == "--first-frame" || name == "--duration" || name == "--frames" ||
            name == "--fps" || name == "--keyframe-interval" || name == "--size" || name == "--shaders") {
            range.insert(range.end(), {name, value});
        } else if (name == "--video" || name == "--png") {
            if (value.empty()) return fail(error, name + " needs a non-empty path");
            (name == "--video" ? o.video : o.png) = value;
        } else if (name == "--segment-frames") {
            auto k = parseCount(value, 1, maxSegmentFrames);
            if (!k) return fail(error, "--segment-frames takes a whole number from 1 to 1000000, not '" + value + "'");
            o.segmentFrames = *k;
            segmentFramesGiven = true;
        } else if (name == "--engine") {
            if (value == "local") {
                o.engine = FarmOptions::Engine::Local;
            } else if (value == "slurm") {
                o.engine = FarmOptions::Engine::Slurm;
            } else {
                return fail(error, "--engine takes local or slurm, not '" + value + "'");
            }
        } else if (name == "--jobs") {
            auto j = parseCount(value, 1, maxJobs);
            if (!j) return fail(error, "--jobs takes a whole number from 1 to 256, not '" + value + "'");
            o.jobs = static_cast<int>(*j);
        } else if (name == "--cpus-per-task") {
            auto c = parseCount(value, 1, maxCpus);
            if (!c) return fail(error, "--cpus-per-task takes a whole number from 1 to 4096, not '" + value + "'");
            o.cpusPerTask = static_cast<int>(*c);
        } else if (name == "--workdir") {
            if (value.empty()) return fail(error, "--workdir needs a non-empty path");
            o.workdir = value;
        } else if (name == "--partition") {
            if (value.empty()) return fail(error, "--partition needs a name");
            o.partition = value;
        } else if (name == "--sbatch-arg") {
            if (value.rfind("-", 0) != 0) {
                return fail(error, "--sbatch-arg takes one sbatch option such as --time=2:00:00, not '" + value + "'");
            }
            o.sbatchArgs.push_back(value);
        } else if (name == "--wait") {
            o.wait = true;
        } else if (name == "--quiet") {
            o.quiet = true;
        } else if (name == "--overwrite") {
            o.overwrite = true;
        } else if (name == "--all-passes") {
            o.allPasses = true;
        } else if (name == "--no-audio") {
            o.noAudio = true;
        } else if (name == "--piece") {
            if (value.empty()) return fail(error, "--piece needs a non-empty path");
            o.piece = value;
        }
    }
    if (o.video.empty() && o.png.empty()) return fail(error, "say where the frames go: --video FILE, --png DIR or both");
    if (!o.video.empty()) range.insert(range.end(), {"--video", o.video});
    if (!o.png.empty()) range.insert(range.end(), {"--png", o.png});
    CaptureOptions capture;
    if (!CaptureOptions::parse(range, capture, error)) return false;
    o.fps = capture.fps;
    o.firstFrame = capture.startFrame();
    o.frames = capture.frames;
    o.keyframeInterval = capture.keyframeInterval;
    if (capture.width != CaptureOptions{}.width || capture.height != CaptureOptions{}.height) {
        o.size = std::to_string(capture.width) + "x" + std::to_string(capture.height);
    }
    o.shaders = capture.shadersDir;
    // Segments join exactly only when each begins on a key frame of the
    // whole range's video.
    if (!o.video.empty()) {
        const std::int64_t interval = o.keyframeInterval;
        if (!segmentFramesGiven) {
            o.segmentFrames = (FarmOptions::defaultSegmentFrames + interval - 1) / interval * interval;
        } else if (o.segmentFrames % interval != 0) {
            return fail(error, "--segment-frames " + std::to_string(o.segmentFrames) +
                                   " is not a multiple of the key-frame interval " + std::to_string(interval) +
                                   " (--keyframe-interval): segments must begin on key frames");
        }
    }
    if (o.engine == FarmOptions::Engine::Local) {
        if (o.wait) return fail(error, "--wait goes with --engine slurm (the local engine always waits)");
        if (!o.partition.empty() || !o.sbatchArgs.empty()) {
            return fail(error, "--partition and --sbatch-arg go with --engine slurm");
        }
    }
    if (o.workdir.empty()) o.workdir = FarmOptions::defaultWorkdir(o.video.empty() ? o.png : o.video);
    return true;
}

bool parseTask(const std::vector<std::string>& args, FarmOptions& o, bool needsIndex, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!readPairs(args, 1, taskOptions(), pairs, error)) return false;
    for (const auto& [name, value] : pairs) {
        if (name == "--workdir") {
            o.workdir = value;
        } else if (name == "--index") {
            if (!needsIndex) return fail(error, "unknown option '--index' (see --help)");
            auto i = parseCount(value, 0, maxSegmentFrames * 1000);
            if (!i) return fail(error, "--index takes a segment number, not '" + value + "'");
            o.index = *i;
        } else if (name == "--render") {
            o.renderId = value;
        }
    }
    if (o.workdir.empty()) return fail(error, args[0] + " needs --workdir DIR");
    if (needsIndex && o.index < 0) return fail(error, "task needs --index N");
    return true;
}

} // namespace

std::string FarmOptions::defaultWorkdir(const std::string& output) {
    fs::path p(output);
    if (!p.has_filename()) p = p.parent_path();  // "frames/"
    fs::path name = p.stem();
    name += ".farm";
    return (p.parent_path() / name).string();
}

bool FarmOptions::parse(const std::vector<std::string>& args, FarmOptions& out, std::string* error) {
    FarmOptions o;
    if (args.empty()) return fail(error, "say what to do: render, status DIR or --help");
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            out = FarmOptions{};
            return true;
        }
    }
    const std::string& command = args[0];
    if (command == "--version") {
        if (args.size() > 1) return fail(error, "--version takes nothing else");
        o.command = Command::Version;
    } else if (command == "render") {
        o.command = Command::Render;
        if (!parseRender(args, o, error)) return false;
    } else if (command == "status") {
        o.command = Command::Status;
        if (args.size() != 2 || args[1].empty() || args[1].rfind("--", 0) == 0) {
            return fail(error, "status takes one work folder: fogline-farm status DIR");
        }
        o.workdir = args[1];
    } else if (command == "task") {
        o.command = Command::Task;
        if (!parseTask(args, o, true, error)) return false;
    } else if (command == "join") {
        o.command = Command::Join;
        if (!parseTask(args, o, false, error)) return false;
    } else {
        return fail(error, "unknown command '" + command + "' (see --help)");
    }
    out = o;
    return true;
}

std::string FarmOptions::helpText() {
    return R"(Usage: fogline-farm render (--video FILE | --png DIR)... (--frames N | --duration SECONDS) [options]
       fogline-farm status DIR

Renders a range of Fogline in segments, each by its own fogline-capture
process, on this machine or across a Slurm cluster, then joins them: the
video without re-encoding, with the music muxed once, decoding to exactly
the frames of one fogline-capture of the range; the PNGs put into one
folder, byte for byte those of one capture. Running the same render again
resumes it: segments whose files verify are kept, the rest rendered.

render options:
  --video FILE          the joined video (H.264 with the music as AAC)
  --png DIR             the frames as PNGs in DIR, named as fogline-capture
                        names them; hard links into the work folder where the
                        file system allows, else copies (at least one of
                        --video and --png)
  --start SECONDS       where in the piece to begin (default 0)
  --first-frame F       the same start as a frame number
  --duration SECONDS    how much to render, rounded to whole frames
  --frames N            how many frames to render (instead of --duration)
  --fps N               frames per second, 1 to 1000 (default 60)
  --keyframe-interval N the video's key frame every N frames from the first
                        (default 60), as fogline-capture's option
  --segment-frames K    frames per segment; with --video a multiple of the
                        key-frame interval, so that every segment begins on a
                        key frame (default 120, or the multiple of N next
                        above it)
  --workdir DIR         manifest, segment files and logs (default: the
                        video's name, or else the PNG folder's, with .farm
                        instead of its extension, beside it)
  --engine local|slurm  local (default): segments as child processes here;
                        slurm: one sbatch array job for the segments and one
                        join job that runs when all of them succeeded
  --jobs J              local: segments rendered at once (default 1: the
                        software renderer already uses every core)
  --cpus-per-task C     slurm: cores per segment task (default 2); the
                        renderer gets as many threads (LP_NUM_THREADS)
  --partition P         slurm: the partition to run in
  --sbatch-arg ARG      slurm: one more sbatch option, e.g. --time=4:00:00
                        (repeatable)
  --wait                slurm: wait for the join; exit non-zero if any task
                        or the join failed
  --quiet               no progress display
  --overwrite           replace an existing file at --video, and frame_*.png
                        in the PNG folder that this work folder did not make
                        (frames outside the range are removed); without it
                        the render refuses to start when either is there
  --size WxH            render at W x H (fogline-capture's --size): a cheap
                        preview; --size, --all-passes, --no-audio and
                        --shaders are part of the plan, passed to every
                        capture, and a resume with others is another plan
  --all-passes          draw all twelve passes (fogline-capture's option)
  --no-audio            a video without the music
  --shaders DIR         the programs in the files of DIR (fogline-capture's
                        option); their checksum is recorded in the plan
  --piece PATH          render another piece: PATH is its executable, made
                        with the framework's ofxRunPiece, whose --capture
                        renders each segment instead of fogline-capture; the
                        join takes the music from its data folder; its path
                        and checksum are recorded in the plan

status DIR prints each segment's state (planned, running with the frames
done, done and verified, failed with its log) and an estimate of the time
left.

The range means what it means to fogline-capture: the render's video
decodes to the frames of `fogline-capture --start S --frames N --video ...`
with the same --keyframe-interval, and its PNGs are those of
`fogline-capture ... --png DIR`. Without --overwrite the join replaces only
what this work folder made before (its earlier video, its frames); nothing
else there is touched. Every refusal comes before the first segment: the
outputs' folders and the work folder are shown writable, the plan within
bounds (at most 1001 segments, or the cluster's MaxArraySize). One render at
a time holds a work folder; a second is refused at once. Slurm nodes need
this build at the same path with its data/ beside it, the same ffmpeg, and
the work folder on storage every node sees.

Exit status: 0 on success, 2 for bad options or a work folder of another
plan, 1 for any other failure, 130 when interrupted.
)";
}
