/*
 * Turns a capture's command line into a CaptureOptions, or into one message saying why not.
 * parse() settles help and version first, then splits the arguments by a table of the capture's
 * rules plus the caller's own. The caller's options are handed back unread; the others pass one at
 * a time through CaptureOptionReader::read(), which judges each value alone and gathers it.
 * finish() comes last, since options may stand in any order: it checks how they combine, works out
 * the frame count and fills the result. helpText() prints from the same rules.
 */
#include "CaptureOptions.h"

#include "OptionValues.h"
#include "VideoEncoder.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

namespace {

// Ten days: far beyond the piece, small enough that no count overflows.
constexpr double maxSeconds = 864000.0;
constexpr int maxFps = 1000;
// The loosest bound on a frame number, 864,000,000, used while --fps may still be unread. finish()
// applies the tighter one for the rate actually asked.
constexpr std::int64_t maxFrameNumber = static_cast<std::int64_t>(maxSeconds) * maxFps;

// "T1,T2,...": whole nanoseconds, each at most maxSeconds.
bool parseNanosList(const std::string& text, std::vector<std::uint64_t>& times, std::string* why) {
    // 8.64e14, far inside 64 bits, so the product cannot overflow and each accepted time converts
    // to unsigned without change.
    constexpr std::int64_t maxNanos = static_cast<std::int64_t>(maxSeconds) * 1000000000;
    std::size_t begin = 0;
    while (true) {
        // When no comma is left, find() gives npos and min() turns it into the end of the text, so
        // the last item is cut out like the others. "5,7" gives "5", then "7" with comma at the
        // end, which stops the loop. After "5," one more item follows, an empty one, and it is
        // parsed rather than skipped.
        const std::size_t comma = std::min(text.find(',', begin), text.size());
        const std::string item = text.substr(begin, comma - begin);
        const auto value = cli::parseWhole(item, 0, maxNanos);
        if (!value) {
            *why = cli::quoted(item) + " is not whole nanoseconds up to ten days";
            return false;
        }
        // Tested before the push, so a list of exactly maxUpdateTimes passes and the next item is
        // refused.
        if (times.size() == CaptureOptions::maxUpdateTimes) {
            *why = "more than " + std::to_string(CaptureOptions::maxUpdateTimes) + " times";
            return false;
        }
        times.push_back(static_cast<std::uint64_t>(*value));
        if (comma == text.size()) return true;
        begin = comma + 1;
    }
}

// "X:Y,X:Y,...": whole numbers, a minus allowed (a pointer left of or
// above the window).
bool parsePointList(const std::string& text, std::vector<CaptureOptions::Point>& points) {
    constexpr int maxCoordinate = 1000000;
    // The sign is taken off, the rest parsed as a magnitude up to maxCoordinate, and the sign put
    // back: "-12" is read as 12 and stored as -12. out is written only when the parse succeeds.
    auto number = [](const std::string& t, int& out) {
        const bool minus = t.rfind('-', 0) == 0;
        const auto v = cli::parseWhole(std::string_view(t).substr(minus ? 1 : 0), 0, maxCoordinate);
        if (v) out = static_cast<int>(minus ? -*v : *v);
        return v.has_value();
    };
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', begin), text.size());
        const std::string item = text.substr(begin, comma - begin);
        const std::size_t colon = item.find(':');
        CaptureOptions::Point p;
        // The missing colon must be tested first: npos + 1 wraps to 0, and the second substr would
        // then hand the whole item to y. The split is at the first colon, so "1:2:3" leaves "2:3"
        // for y. Too many points end in the same plain false, so the caller has one message for
        // all these cases.
        if (colon == std::string::npos || !number(item.substr(0, colon), p.x) || !number(item.substr(colon + 1), p.y) ||
            points.size() == CaptureOptions::maxUpdateTimes) {
            return false;
        }
        points.push_back(p);
        if (comma == text.size()) return true;
        begin = comma + 1;
    }
}

// "--png --overwrite" is an option left without its path, not a folder to
// make; a path that does begin so is written ./--name.
bool pathNotAnOption(const std::string& name, const std::string& value, std::string* error) {
    if (value.rfind("--", 0) != 0) return true;
    return cli::refuse(error, name + " " + cli::quoted(value) + " looks like an option, not a path (for a path " +
                                  "that begins so, write ./" + value + ")");
}

// The rows stand in the order the help prints them, and a nullptr value name marks an option
// without a value. A new row also needs a branch in CaptureOptionReader::read(), or in parse() if
// it works alone as printMusicOption does.
const std::vector<cli::OptionRule>& rules() {
    static const std::vector<cli::OptionRule> table = {
        {"--start", "SECONDS",
         "where in the piece to begin (default 0)"},
        {"--first-frame", "F",
         "where to begin, as a frame number: the same as\n"
         "--start F/fps (instead of --start)"},
        {"--duration", "SECONDS",
         "how much to capture, rounded to whole frames"},
        {"--frames", "N",
         "how many frames to capture (instead of --duration)"},
        {"--fps", "N",
         "frames per second of the capture, 1 to 1000 (default 60)"},
        {"--png", "DIR",
         "write one PNG per frame into DIR, named by the frame's\n"
         "number in the piece: frame_%06d.png of round(S * fps) + k\n"
         "for output frame k (frame_000000.png first from 0);\n"
         "DIR is made if missing, its parent must exist"},
        {"--video", "FILE",
         "write an H.264 (yuv420p) video with the piece's music\n"
         "(AAC) from the start time, cut to the video's length,\n"
         "to the sample (see Music below). Needs the ffmpeg and\n"
         "ffprobe programs on PATH"},
        {"--keyframe-interval", "N",
         "a key frame every N frames, counted from the capture's\n"
         "first frame, 1 to 100000 (default 60); see Encoding"},
        {"--no-audio", nullptr,
         "a video without the music"},
        {"--size", "WxH",
         "render at W x H instead of the piece's own size (even\n"
         "with --video): the same piece at another size, for\n"
         "pictures a software renderer affords"},
        {"--shaders", "DIR",
         "render the programs in the files of DIR (as written\n"
         "and edited with the piece's --live DIR) instead of the\n"
         "built-in ones; fails unless every one of them builds"},
        {"--update-times", "T1,T2,...",
         "render one frame as a live session made it: one update\n"
         "per time, in nanoseconds of the piece's clock, in the\n"
         "order given (up to 64; the last is the frame's), from\n"
         "a fresh chain, and write the picture after the last;\n"
         "instead of --start and --frames. The PNG is numbered\n"
         "by the frame the last time falls in. The snapshot key\n"
         "of --live prints such a command"},
        {"--update-mouse", "X:Y,X:Y,...",
         "with --update-times: the pointer's position in the\n"
         "window at each of those updates (default 0:0)"},
        {"--overwrite", nullptr,
         "replace an existing video, and remove the frames\n"
         "(frame_*.png) an earlier capture left in the PNG folder\n"
         "before writing; without it the capture refuses to start\n"
         "when either is there. A target that is not a regular\n"
         "file (a device, a FIFO, a link) is never written"},
        {"--quiet", nullptr,
         "no progress bar (the closing summary is still printed)"},
        {"--progress", "FD|FILE",
         "progress for scripts, as ffmpeg's -progress: key=value\n"
         "lines written to descriptor FD (already open) or to\n"
         "FILE (its folder must exist; a FIFO waits for its\n"
         "reader), in blocks ended by progress=continue: total=N\n"
         "first, renderer=NAME once rendering starts, then\n"
         "frame=K (written) and elapsed=SECONDS after each\n"
         "frame (a reader too slow misses blocks; it never holds\n"
         "the capture up); the last block holds outcome=done,\n"
         "failed or interrupted and ends with progress=end"},
        {CaptureOptions::printMusicOption, nullptr,
         "print the file of the piece's music as one line,\n"
         "music=PATH (music= when it has none), and nothing else:\n"
         "how fogline-farm's join asks for it; given alone"},
        {"--version", nullptr,
         "the version, and nothing else"},
        {"--help", nullptr,
         "this text"},
    };
    return table;
}

} // namespace

// Stores one option in o_, or refuses it and returns false. Only the value itself is judged here;
// anything that depends on another option waits for finish(), because that option may come later
// on the command line. The have flags record that an option was given, which the value cannot
// tell: --start 0 stores the same number as the default.
bool CaptureOptionReader::read(const cli::GivenOption& option, std::string* error) {
    const auto& [name, v] = option;
    if (name == "--start" || name == "--duration") {
        double seconds = 0.0;
        if (!cli::readDecimal(name, v, 0.0, maxSeconds, "seconds", seconds, error)) return false;
        if (name == "--start") {
            o_.start = seconds;
            haveStart_ = true;
        } else {
            // Kept in seconds because --fps may still follow: --duration 2 --fps 30 has to give 60
            // frames in either order. The text as typed is kept for the message in finish().
            duration_ = seconds;
            durationText_ = v;
        }
    } else if (name == "--first-frame") {
        std::int64_t n = 0;
        if (!cli::readWhole(name, v, 0, maxFrameNumber, n, error)) return false;
        o_.firstFrame = n;
    } else if (name == "--frames") {
        // The range 0 to 0 matches zero alone, which gets a message of its own before the general
        // range check would refuse it.
        if (cli::parseWhole(v, 0, 0)) return cli::refuse(error, "--frames 0: nothing to capture");
        if (!cli::readWhole(name, v, 1, maxFrameNumber, o_.frames, error)) return false;
        haveFrames_ = true;
    } else if (name == "--fps") {
        std::int64_t n = 0;
        if (!cli::readWhole(name, v, 1, maxFps, n, error)) return false;
        o_.fps = static_cast<int>(n);
    } else if (name == "--keyframe-interval") {
        std::int64_t n = 0;
        if (!cli::readWhole(name, v, 1, CaptureOptions::maxKeyframeInterval, n, error)) return false;
        o_.keyframeInterval = static_cast<int>(n);
    } else if (name == "--size") {
        cli::Size size;
        // An odd width or height passes here, as only finish() knows whether a video was asked for
        // as well.
        if (!cli::readSize(name, v, size, error)) return false;
        o_.width = size.width;
        o_.height = size.height;
    } else if (name == "--update-times") {
        std::string why;
        if (!parseNanosList(v, o_.updateTimes, &why)) return cli::refuse(error, "--update-times " + why);
    } else if (name == "--update-mouse") {
        if (!parsePointList(v, o_.updateMouse)) {
            return cli::refuse(error, "--update-mouse takes X:Y,X:Y,... in whole numbers, not " + cli::quoted(v));
        }
    } else if (name == "--progress") {
        if (v.empty()) return cli::refuse(error, "--progress needs a descriptor number or a file");
        if (!pathNotAnOption(name, v, error)) return false;
        o_.progress = v;
    } else if (name == "--png" || name == "--video" || name == "--shaders") {
        if (v.empty()) return cli::refuse(error, name + " needs a non-empty path");
        if (!pathNotAnOption(name, v, error)) return false;
        // "out/", "out/." or "..": the form of a folder, refused before
        // anything is created.
        if (name == "--video" &&
            (v.back() == '/' || v == "." || v == ".." || v.ends_with("/.") || v.ends_with("/.."))) {
            return cli::refuse(error, "--video " + cli::quoted(v) +
                                          " names a folder; give a file name such as out/piece.mp4");
        }
        (name == "--png" ? o_.pngDir : name == "--video" ? o_.videoFile : o_.shadersDir) = v;
    } else if (name == "--quiet") {
        o_.quiet = true;
    } else if (name == "--no-audio") {
        o_.noAudio = true;
    } else if (name == "--all-passes") {
        // Fogline's, which fogline-farm reads with the capture's and passes on.
        o_.allPasses = true;
    } else {
        // Whatever no branch above has matched lands here, so a row added to rules() needs its own
        // branch before this one. In a build with assertions a forgotten one stops at this line.
        assert(name == "--overwrite" && "an option of the table not read");
        o_.overwrite = true;
    }
    return true;
}

// Works on copies, so a refusal leaves both the reader and out as they were; out is assigned once,
// after the last check. The order matters: --update-times settles the frame count first, then the
// ways of giving a start and a length are checked against each other, and only then is a duration
// turned into frames.
bool CaptureOptionReader::finish(CaptureOptions& out, std::string* error) {
    CaptureOptions o = o_;
    bool haveFrames = haveFrames_;
    // One position per update, or none at all. Positions without any times are refused here too,
    // as 2 positions for 0 times.
    if (!o.updateMouse.empty() && o.updateMouse.size() != o.updateTimes.size()) {
        return cli::refuse(error, "--update-mouse gives " + std::to_string(o.updateMouse.size()) + " positions for " +
                                      std::to_string(o.updateTimes.size()) + " --update-times");
    }
    if (!o.updateTimes.empty()) {
        // The times say which frame, and it is one.
        if (haveStart_ || o.firstFrame || haveFrames || duration_) {
            return cli::refuse(error, "--update-times renders one frame at the times given: leave out --start, "
                                      "--first-frame, --frames and --duration");
        }
        // Set only after the test above, which would otherwise take this count for a --frames the
        // user gave. Marking it as present lets the check for a missing length pass.
        o.frames = 1;
        haveFrames = true;
    }
    if (haveStart_ && o.firstFrame) {
        return cli::refuse(error, "give either --start or --first-frame, not both");
    }
    if (haveFrames && duration_) {
        return cli::refuse(error, "give either --frames or --duration, not both");
    }
    // Past this point exactly one of the two is present, so the frame count has a single source.
    if (!haveFrames && !duration_) {
        return cli::refuse(error, "say how much to capture: --frames N or --duration SECONDS");
    }
    // Ten days at the rate asked, as --start and --duration are bounded.
    const std::int64_t tenDays = static_cast<std::int64_t>(maxSeconds) * o.fps;
    // At 60 fps the limit is 51,840,000, while read() let through anything up to 864,000,000. A
    // number equal to the limit is still accepted.
    if (o.firstFrame && *o.firstFrame > tenDays) {
        return cli::refuse(error, "--first-frame " + std::to_string(*o.firstFrame) + " is more than ten days at " +
                                      std::to_string(o.fps) + " fps (at most " + std::to_string(tenDays) + ")");
    }
    // A duration needs no such test: it is at most maxSeconds, so its frames cannot exceed
    // tenDays.
    if (haveFrames && o.frames > tenDays) {
        return cli::refuse(error, "--frames " + std::to_string(o.frames) + " is more than ten days at " +
                                      std::to_string(o.fps) + " fps (at most " + std::to_string(tenDays) + ")");
    }
    if (duration_) {
        // Rounds to the nearest frame, halves upward: 0.5 s at 25 fps is 12.5 and becomes 13. A
        // short duration can round to nothing, as 0.01 s at 30 fps (0.3) does, and is refused
        // instead of giving an empty capture.
        o.frames = std::llround(*duration_ * o.fps);
        if (o.frames == 0) {
            return cli::refuse(error, "--duration " + cli::quoted(durationText_) + " is zero frames at " +
                                          std::to_string(o.fps) + " fps: nothing to capture");
        }
    }
    // yuv420p keeps one colour sample for each 2 x 2 block of pixels, so both sides must divide by
    // two. 641x360 is refused with --video and accepted with --png alone.
    if (!o.videoFile.empty() && (o.width % 2 != 0 || o.height % 2 != 0)) {
        return cli::refuse(error, "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                                      " with --video: H.264 (yuv420p) needs an even width and height");
    }
    if (o.pngDir.empty() && o.videoFile.empty()) {
        return cli::refuse(error, "nothing to write: give --png DIR, --video FILE or both");
    }
    out = o;
    return true;
}

// For a caller with no options of its own: with an empty rule list nothing can land in own, so it
// is dropped.
bool CaptureOptions::parse(const std::vector<std::string>& args, CaptureOptions& out, std::string* error) {
    std::vector<cli::GivenOption> own;
    return parse(args, {}, out, own, error);
}

// True does not always mean a capture to run: help, version and the music request return early,
// without the checks of finish(), so the caller has to look for those in out first. When it
// returns false, own may already hold some of the caller's options.
bool CaptureOptions::parse(const std::vector<std::string>& args, const std::vector<cli::OptionRule>& ownRules,
                           CaptureOptions& out, std::vector<cli::GivenOption>& own, std::string* error) {
    own.clear();
    if (cli::takeHelpOrVersion(args, out)) return true;
    // A copy, since rules() returns one table shared for the life of the program and the caller's
    // rows must not stay in it.
    std::vector<cli::OptionRule> table = rules();
    table.insert(table.end(), ownRules.begin(), ownRules.end());
    std::vector<cli::GivenOption> given;
    if (!cli::readOptions(args, 0, table, given, error)) return false;
    CaptureOptionReader reader;
    for (const auto& option : given) {
        // The caller's rules are asked first, so a name found in both lists goes to the caller and
        // the reader does not see it. These options come back in the order given, their values
        // unchecked.
        const bool theirs = std::any_of(ownRules.begin(), ownRules.end(),
                                        [&](const cli::OptionRule& rule) { return option.name == rule.name; });
        if (theirs) {
            own.push_back(option);
        } else if (option.name == printMusicOption) {
            // Counts the raw arguments, so anything beside the option is refused, even what stands
            // after it and has not been looked at yet. finish() is skipped because it would ask
            // for a length and an output, which this request has no use for.
            if (args.size() != 1) return cli::refuse(error, std::string(printMusicOption) + " is given alone");
            out = CaptureOptions{};
            out.printMusic = true;
            return true;
        } else if (!reader.read(option, error)) {
            return false;
        }
    }
    return reader.finish(out, error);
}

// Builds the text for one piece: its program name, title, size and music are set into the fixed
// wording, and the option list is put together anew from rules() so that it can differ from piece
// to piece.
std::string CaptureOptions::helpText(const Piece& piece) {
    std::vector<cli::OptionRule> table;
    for (const cli::OptionRule& rule : rules()) {
        // A piece whose live is empty gets a help text without --shaders.
        if (rule.name == std::string("--shaders") && piece.live.empty()) continue;
        table.push_back(rule);
        // The piece's own after the size, which they are most like.
        if (rule.name == std::string("--size")) table.insert(table.end(), piece.own.begin(), piece.own.end());
    }
    const std::string size = std::to_string(piece.width) + " x " + std::to_string(piece.height);
    std::string text = "Usage: " + piece.program +
                       " (--frames N | --duration SECONDS) [--png DIR] [--video FILE] [options]\n\n"
                       "Renders " +
                       piece.title + " offline, frame-exact, at " + size + ": the picture a " + size +
                       "\nmonitor would show, with no frame dropped however slow the machine (or at\n"
                       "another render size with --size).\n\nOptions:\n" +
                       cli::helpList(table, 22) + R"(
At least one of --png and --video is needed. Options also take the form
--name=value.

)" + "Music: " + piece.music +
                       R"(. The video's sound is that music
from the capture's start, decoded as the piece decodes it, cut to the video's
length to the sample; no music, or music the piece could not play (missing,
empty, unreadable), means a video without sound, said once before rendering.

Timing: the piece's clock is driven in fixed steps. Update u (counted from 1,
like the window's frames) runs with time = (u - 1) / fps seconds. Output frame
k (from 0) of a capture that starts at S seconds shows update
u = round(S * fps) + k + 1. Each picture depends on the five updates before
it, so before its first frame a capture runs those five updates, with their
times, and writes none of them (from update 1 when fewer lie before). Frame k
of a capture from S therefore equals frame round(S * fps) + k of a capture
from 0, and both are written as the same PNG name.

Encoding: x264, preset medium, at a constant quantiser (QP @QP@), with
@THREADS@ encoder threads whatever the machine, and a key frame exactly every N
frames from the first (closed groups of pictures, none at scene cuts): the
video stream depends on the frames and N alone. Captures of consecutive
ranges, each a multiple of N frames long but the last, joined without
re-encoding (ffmpeg's concat demuxer, as fogline-farm does) decode to exactly
the frames of one capture of the whole range, given the same ffmpeg.

Without a display server the capture renders through EGL (Mesa's surfaceless
platform); with one it may use a hidden window. The pictures are the same.

Outputs: the video is written under a temporary name beside it and gets its
name only once ffmpeg has finished without an error and the file reads back
with every frame (checked with ffprobe); each PNG likewise. A capture that
fails or is interrupted never leaves a video under the final name, nor any
temporary file: only whole frames stay.

Signals: Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT end the capture after
the frame being drawn: ffmpeg is ended, the unfinished video is removed, the
PNGs already written stay, one line says what was kept, and the exit status
is 128 + the signal's number (130 for Ctrl-C). A second signal changes
nothing: the first is already being acted on. A signal the capture was
started with ignored (under nohup, say) stays ignored.
Exit status: 0 on success, 2 for bad options, 1 for any other failure.
)";
    // The raw text cannot name constants, so marks stand in for them and the encoder's own values
    // are filled in, which keeps the help true when those change. Each mark must be in the text:
    // if find() returned npos, replace() would throw. Only the first occurrence is replaced, so a
    // mark may be used once. Both pairs need the same type for the list to compile, hence
    // constants of one type.
    for (const auto& [mark, value] : {std::pair{"@QP@", VideoEncoder::quantiser},
                                      std::pair{"@THREADS@", VideoEncoder::encoderThreads}}) {
        text.replace(text.find(mark), std::string(mark).size(), std::to_string(value));
    }
    return text;
}
