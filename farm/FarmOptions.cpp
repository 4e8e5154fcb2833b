/*
 * Turns fogline-farm's arguments into a FarmOptions or a refusal with a message. parse() answers
 * help and version requests first, then goes by the command word: render to parseRender(), task
 * and join to parseTask(), while status just takes a folder. Tables of rules say which options a
 * command accepts, and the one for render also supplies its help text. Capture settings pass
 * through a CaptureOptionReader and are copied over once it has finished, after which the rules
 * between options are checked.
 */
#include "FarmOptions.h"

#include "CaptureOptions.h"
#include "OptionTable.h"
#include "OptionValues.h"
#include "SlurmEngine.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t maxSegmentFrames = 1000000;
// This limit and maxCpus keep both counts well within int, to which parseRender() narrows them
// after reading 64 bits.
constexpr int maxJobs = 256;
constexpr int maxCpus = 4096;

// The options each command takes; everything else is refused.
const std::vector<cli::OptionRule>& renderRules() {
    // A rule holds the name, the value's placeholder (nullptr for a flag) and the help text; a
    // final true lets the option be repeated. A new rule also needs a branch in parseRender() or a
    // place in readByCapture(): the chain of branches has no final else, so the option would be
    // accepted and then ignored.
    static const std::vector<cli::OptionRule> rules = {
        {"--video", "FILE", "the joined video (H.264 with the music as AAC)"},
        {"--png", "DIR",
         "the frames as PNGs in DIR, named as fogline-capture\n"
         "names them; hard links into the work folder where the\n"
         "file system allows, else copies (at least one of\n"
         "--video and --png)"},
        {"--start", "SECONDS", "where in the piece to begin (default 0)"},
        {"--first-frame", "F", "the same start as a frame number"},
        {"--duration", "SECONDS", "how much to render, rounded to whole frames"},
        {"--frames", "N", "how many frames to render (instead of --duration)"},
        {"--fps", "N", "frames per second, 1 to 1000 (default 60)"},
        {"--keyframe-interval", "N",
         "the video's key frame every N frames from the first\n"
         "(default 60), as fogline-capture's option"},
        {"--segment-frames", "K",
         "frames per segment; with --video a multiple of the\n"
         "key-frame interval, so that every segment begins on a\n"
         "key frame (default 120, or the multiple of N next\n"
         "above it)"},
        {"--workdir", "DIR",
         "manifest, segment files and logs (default: the\n"
         "video's name, or else the PNG folder's, with .farm\n"
         "instead of its extension, beside it)"},
        {"--engine", "local|slurm",
         "local (default): segments as child processes here;\n"
         "slurm: one sbatch array job for the segments and one\n"
         "join job that runs when all of them succeeded"},
        {"--jobs", "J",
         "local: segments rendered at once (default 1: the\n"
         "software renderer already uses every core)"},
        {"--cpus-per-task", "C",
         "slurm: cores per segment task (default 2); the\n"
         "renderer gets as many threads (LP_NUM_THREADS)"},
        {"--partition", "P", "slurm: the partition to run in"},
        {"--sbatch-arg", "ARG",
         "slurm: one more sbatch option in its long form, e.g.\n"
         "--time=4:00:00 (repeatable); options the farm sets\n"
         "itself (--array, --output, --dependency, ...) are\n"
         "refused; the jobs are tried with sbatch --test-only\n"
         "before anything is made",
         true},
        {"--wait", nullptr,
         "slurm: wait for the join; exit non-zero if any task\n"
         "or the join failed"},
        {"--quiet", nullptr, "no progress display"},
        {"--overwrite", nullptr,
         "replace an existing file at --video, and frame_*.png\n"
         "in the PNG folder that this work folder did not make\n"
         "(frames outside the range are removed); without it\n"
         "the render refuses to start when either is there"},
        {"--size", "WxH",
         "render at W x H (fogline-capture's --size): a cheap\n"
         "preview; --size, --all-passes, --no-audio and\n"
         "--shaders are part of the plan, passed to every\n"
         "capture, and a resume with others is another plan"},
        {"--all-passes", nullptr, "draw all twelve passes (fogline-capture's option)"},
        {"--no-audio", nullptr, "a video without the music"},
        {"--shaders", "DIR",
         "the programs in the files of DIR (fogline-capture's\n"
         "option); their checksum is recorded in the plan"},
        {"--piece", "PATH",
         "render another piece: PATH is its executable, made\n"
         "with the framework's ofxRunPiece, whose --capture\n"
         "renders each segment instead of fogline-capture; the\n"
         "join takes the music it names (--print-music); its\n"
         "path and checksum are recorded in the plan. Each\n"
         "segment's capture runs the lead-in the piece's memory\n"
         "asks: for one that remembers from its start, every\n"
         "update before the segment's first frame. PATH may\n"
         "also be a piece in GLSL files (a .frag file or a\n"
         "folder of passes), rendered by fogline-play beside\n"
         "this program, the folder's checksum in the plan"},
    };
    return rules;
}

// The range, the outputs and the capture's own settings: read by the
// capture's reader, so they mean exactly what they mean to fogline-capture.
bool readByCapture(const std::string& name) {
    // A name listed here never reaches parseRender()'s own branches; the capture's reader takes it
    // instead. Options such as --segment-frames, which concern the division into segments, stay
    // outside the list.
    static const char* const names[] = {"--video", "--png",   "--start",   "--first-frame", "--duration",
                                        "--frames", "--fps",  "--keyframe-interval", "--size", "--shaders",
                                        "--all-passes", "--no-audio"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// task and join: run by the farm itself (sbatch scripts, the local engine),
// not by people, so not in --help.
const std::vector<cli::OptionRule>& taskRules() {
    // joinRules() picks entries from this table by position, so a change of order here changes
    // what join accepts.
    static const std::vector<cli::OptionRule> rules = {
        {"--workdir", "DIR", "the render's work folder"},
        {"--index", "N", "the segment to render"},
        {"--render", "ID", "the render it works for"}};
    return rules;
}

const std::vector<cli::OptionRule>& joinRules() {
    // Entries 0 and 2 are --workdir and --render. --index is left out, so a join that is given one
    // is refused.
    static const std::vector<cli::OptionRule> rules = {taskRules()[0], taskRules()[2]};
    return rules;
}

// Works in three steps: each option by itself, then the capture settings together, then the rules
// between options. The last step needs all the values, so the order on the command line does not
// matter to it. After a refusal o may be half filled, and parse() drops it.
bool parseRender(const std::vector<std::string>& args, FarmOptions& o, std::string* error) {
    std::vector<cli::GivenOption> given;
    // Reading starts at 1 because args[0] is the command word.
    if (!cli::readOptions(args, 1, renderRules(), given, error)) return false;
    // Lives across the whole loop because a start in seconds becomes a frame number only with the
    // frame rate, which may come later on the line.
    CaptureOptionReader range;
    // Tells a given 120 from the default 120: a given length is checked against the key-frame
    // interval, the default is rounded up to fit it.
    bool segmentFramesGiven = false;
    bool outputGiven = false;
    for (const auto& option : given) {
        const auto& [name, value] = option;
        if (readByCapture(name)) {
            if (!range.read(option, error)) return false;
            outputGiven = outputGiven || name == "--video" || name == "--png";
        } else if (name == "--segment-frames") {
            if (!cli::readWhole(name, value, 1, maxSegmentFrames, o.segmentFrames, error)) return false;
            segmentFramesGiven = true;
        } else if (name == "--engine") {
            if (value == "local") {
                o.engine = FarmOptions::Engine::Local;
            } else if (value == "slurm") {
                o.engine = FarmOptions::Engine::Slurm;
            } else {
                return cli::refuse(error, "--engine takes local or slurm, not " + cli::quoted(value));
            }
        } else if (name == "--jobs" || name == "--cpus-per-task") {
            std::int64_t n = 0;
            // Both options share this branch but keep their own upper limit, 256 for --jobs and
            // 4096 for --cpus-per-task.
            if (!cli::readWhole(name, value, 1, name == "--jobs" ? maxJobs : maxCpus, n, error)) return false;
            (name == "--jobs" ? o.jobs : o.cpusPerTask) = static_cast<int>(n);
        } else if (name == "--workdir") {
            // An empty workdir means further down that none was given, so an empty value has to be
            // refused here.
            if (value.empty()) return cli::refuse(error, "--workdir needs a non-empty path");
            o.workdir = value;
            // Once the default is filled in, workdir alone no longer shows whether the user chose
            // it.
            o.workdirGiven = true;
        } else if (name == "--partition") {
            if (value.empty()) return cli::refuse(error, "--partition needs a name");
            o.partition = value;
        } else if (name == "--sbatch-arg") {
            // rfind() limited to position 0 is a test of the prefix: "--time=2:00:00" passes and
            // "time=2:00:00" does not. A single dash is enough here; the next check judges the
            // option itself.
            if (value.rfind("-", 0) != 0) {
                return cli::refuse(error, "--sbatch-arg takes one sbatch option such as --time=2:00:00, not " +
                                              cli::quoted(value));
            }
            // refusal() returns its reason as text, and an empty text means the option is
            // accepted.
            if (const std::string why = SlurmEngine::refusal(value); !why.empty()) {
                return cli::refuse(error, "--sbatch-arg " + cli::quoted(value) + " is refused: " + why);
            }
            // Collected in the order given, since this option may be repeated.
            o.sbatchArgs.push_back(value);
        } else if (name == "--wait") {
            o.wait = true;
        } else if (name == "--quiet") {
            o.quiet = true;
        } else if (name == "--overwrite") {
            o.overwrite = true;
        } else if (name == "--piece") {
            if (value.empty()) return cli::refuse(error, "--piece needs a non-empty path");
            o.piece = value;
        }
    }
    // Can be decided only after the loop, as either output may be the last option. This runs
    // before finish(), so a missing output is reported ahead of whatever finish() would refuse.
    if (!outputGiven) return cli::refuse(error, "say where the frames go: --video FILE, --png DIR or both");
    CaptureOptions capture;
    // Nothing is copied from capture into o unless this succeeds.
    if (!range.finish(capture, error)) return false;
    o.video = capture.videoFile;
    o.png = capture.pngDir;
    o.fps = capture.fps;
    // From here on the start is a frame number, whether it was given in seconds or in frames.
    o.firstFrame = capture.timeline().startFrame();
    o.frames = capture.frames;
    o.keyframeInterval = capture.keyframeInterval;
    // The comparison is with a default CaptureOptions, so size stays empty when the default size
    // is given explicitly. A change in one dimension records both.
    if (capture.width != CaptureOptions{}.width || capture.height != CaptureOptions{}.height) {
        o.size = std::to_string(capture.width) + "x" + std::to_string(capture.height);
    }
    o.shaders = capture.shadersDir;
    o.allPasses = capture.allPasses;
    o.noAudio = capture.noAudio;
    // Segments join exactly only when each begins on a key frame of the
    // whole range's video.
    if (!o.video.empty()) {
        const std::int64_t interval = o.keyframeInterval;
        if (!segmentFramesGiven) {
            // Rounds the default up to whole intervals. With an interval of 60, (120 + 59) / 60 *
            // 60 stays 120; with 50, 169 / 50 is 3, giving 150; with 250 it gives 250. The
            // division needs an interval of at least 1. For PNGs alone this is skipped and the
            // length stays as it was.
            o.segmentFrames = (FarmOptions::defaultSegmentFrames + interval - 1) / interval * interval;
        } else if (o.segmentFrames % interval != 0) {
            // A given length is refused rather than adjusted: 100 frames with an interval of 60
            // leave a remainder of 40, so the second segment would begin between key frames.
            return cli::refuse(error, "--segment-frames " + std::to_string(o.segmentFrames) +
                                          " is not a multiple of the key-frame interval " + std::to_string(interval) +
                                          " (--keyframe-interval): segments must begin on key frames");
        }
    }
    // Checked after the loop because --engine may follow the options it rules out. They are
    // refused with the local engine rather than dropped silently.
    if (o.engine == FarmOptions::Engine::Local) {
        if (o.wait) return cli::refuse(error, "--wait goes with --engine slurm (the local engine always waits)");
        if (!o.partition.empty() || !o.sbatchArgs.empty()) {
            return cli::refuse(error, "--partition and --sbatch-arg go with --engine slurm");
        }
    }
    // Comes last because it needs the outputs. When both are given, the video names the folder.
    if (o.workdir.empty()) o.workdir = FarmOptions::defaultWorkdir(o.video.empty() ? o.png : o.video);
    return true;
}

// Serves task with needsIndex and join without it. Unlike render, neither has a default work
// folder.
bool parseTask(const std::vector<std::string>& args, FarmOptions& o, bool needsIndex, std::string* error) {
    std::vector<cli::GivenOption> given;
    if (!cli::readOptions(args, 1, needsIndex ? taskRules() : joinRules(), given, error)) return false;
    for (const auto& [name, value] : given) {
        if (name == "--workdir") {
            o.workdir = value;
        } else if (name == "--index") {
            // The highest index accepted is 1000000 * 1000, or 1000000000, multiplied in 64 bits.
            if (!cli::readWhole(name, value, 0, maxSegmentFrames * 1000, o.index, error)) return false;
        } else if (name == "--render") {
            // Not required here: without --render, renderId stays empty and parsing still
            // succeeds.
            o.renderId = value;
        }
    }
    // Catches an empty value as well as a missing option. args[0] makes the message name the
    // command, task or join.
    if (o.workdir.empty()) return cli::refuse(error, args[0] + " needs --workdir DIR");
    // index starts at -1 and the reader accepts nothing below 0, so a negative value means that it
    // was not given.
    if (needsIndex && o.index < 0) return cli::refuse(error, "task needs --index N");
    return true;
}

} // namespace

// stem() drops only the last extension: "out/a.b.mp4" gives "out/a.b.farm". A path ending in a
// slash has no file name, so "out/frames/" is first cut to "out/frames" and gives
// "out/frames.farm". A bare "piece.mp4" has no parent and gives the relative "piece.farm".
std::string FarmOptions::defaultWorkdir(const std::string& output) {
    fs::path p(output);
    if (!p.has_filename()) p = p.parent_path();  // "frames/"
    fs::path name = p.stem();
    name += ".farm";
    return (p.parent_path() / name).string();
}

bool FarmOptions::parse(const std::vector<std::string>& args, FarmOptions& out, std::string* error) {
    // Such a request wins over any command, and out is reset so that it carries no values from
    // before.
    if (const auto request = cli::helpOrVersion(args); request != cli::Request::Run) {
        out = FarmOptions{};
        out.command = request == cli::Request::Version ? Command::Version : Command::Help;
        return true;
    }
    // Has to come before args[0] is read below.
    if (args.empty()) return cli::refuse(error, "say what to do: render, status DIR or --help");
    FarmOptions o;
    const std::string& command = args[0];
    if (command == "render") {
        o.command = Command::Render;
        if (!parseRender(args, o, error)) return false;
    } else if (command == "status") {
        o.command = Command::Status;
        // Needs exactly one argument after the command. One beginning with "--" is taken for a
        // mistyped option; a folder with such a name can be given as "./--name".
        if (args.size() != 2 || args[1].empty() || args[1].rfind("--", 0) == 0) {
            return cli::refuse(error, "status takes one work folder: fogline-farm status DIR");
        }
        o.workdir = args[1];
    } else if (command == "task") {
        o.command = Command::Task;
        if (!parseTask(args, o, true, error)) return false;
    } else if (command == "join") {
        o.command = Command::Join;
        if (!parseTask(args, o, false, error)) return false;
    } else {
        return cli::refuse(error, "unknown command " + cli::quoted(command) + " (see --help)");
    }
    // The caller's object changes only here or for help and version, so a refusal leaves it as it
    // was.
    out = o;
    return true;
}

// The option list is built from renderRules(), so a new rule appears by itself. The prose around
// it is fixed text, and limits or exit statuses named there must be kept in step by hand.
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
)" + cli::helpList(renderRules(), 24) + R"(
status DIR prints each segment's state (planned, running with the frames
done, done and verified, failed with its log, queued in Slurm) and an
estimate of the time left.

The range means what it means to fogline-capture: the render's video
decodes to the frames of `fogline-capture --start S --frames N --video ...`
with the same --keyframe-interval, and its PNGs are those of
`fogline-capture ... --png DIR`. Every task checks that the programs
(--shaders) and the program that renders are those the render began with,
and looks at the files its capture made (every PNG's header, the video's
decoded stream) before it records them. Without --overwrite the join
replaces only what this work folder made before (its earlier video, its
frames, known by their checksums); a frame that appeared meanwhile is kept
and named, and nothing else there is touched. The work folder is the
farm's alone: no link in it is followed, no folder holding anything but a
manifest is taken as one, no output may lie in it or around it. Every
refusal comes before the first segment: the outputs' folders and the work
folder are shown writable, the plan within bounds (at most 1001 segments,
or the cluster's MaxArraySize), the Slurm options tried with sbatch
--test-only. One render at a time holds a work folder; a second is refused
at once. Slurm nodes need this build at the same path with its data/
beside it, the same ffmpeg, and the work folder on storage every node sees.

Exit status: 0 on success, 2 for bad options or a work folder of another
plan, 1 for any other failure, 130 when interrupted.
)";
}
