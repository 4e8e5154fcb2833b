#include "CaptureOptions.h"

#include "VideoEncoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

// Ten days: far beyond the piece, small enough that no count overflows.
constexpr double maxSeconds = 864000.0;
constexpr int maxFps = 1000;
// As fogline --size: the chain holds seventeen float buffers of the render
// size, so a typo must not ask for tens of gigabytes.
constexpr std::int64_t maxSide = 4096;
constexpr std::int64_t maxFrameNumber = static_cast<std::int64_t>(maxSeconds) * maxFps;
// Digits before the point of the largest accepted number of seconds.
constexpr std::size_t maxSecondsDigits = 6;
// Long enough for any accepted count, short enough that none overflows.
constexpr std::size_t maxCountDigits = 12;
// An option's text is quoted back up to this length.
constexpr std::size_t quotedLength = 40;

enum class Parsed { ok, malformed, tooLarge };

std::string quoted(const std::string& text) {
    if (text.size() <= quotedLength) return "'" + text + "'";
    return "'" + text.substr(0, quotedLength) + "...'";
}

// Plain decimals only ("12", "0.5", ".5"): no sign, exponent, hex, inf or
// nan. Decides on the digits before converting, so no text can make the
// conversion fail.
Parsed parseDecimal(const std::string& text, double& value) {
    bool digits = false;
    bool point = false;
    std::size_t integerDigits = 0;  // significant ones, before the point
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
            if (!point && (integerDigits > 0 || c != '0')) ++integerDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return Parsed::malformed;
        }
    }
    if (!digits) return Parsed::malformed;
    if (integerDigits > maxSecondsDigits) return Parsed::tooLarge;
    double result = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result, std::chars_format::fixed);
    // Only an underflow is left: hundreds of zeros after the point.
    value = ec == std::errc() && end == text.data() + text.size() ? result : 0.0;
    return Parsed::ok;
}

Parsed parseCount(const std::string& text, std::int64_t& value) {
    if (text.empty()) return Parsed::malformed;
    std::int64_t result = 0;
    std::size_t significant = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Parsed::malformed;
        if (significant > 0 || c != '0') ++significant;
        if (significant > maxCountDigits) return Parsed::tooLarge;
        result = result * 10 + (c - '0');
    }
    value = result;
    return Parsed::ok;
}

// "T1,T2,...": whole nanoseconds, each at most maxSeconds.
bool parseNanosList(const std::string& text, std::vector<std::uint64_t>& times, std::string* why) {
    constexpr std::uint64_t maxNanos = static_cast<std::uint64_t>(maxSeconds) * 1000000000ull;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', begin), text.size());
        const std::string item = text.substr(begin, comma - begin);
        std::uint64_t value = 0;
        bool ok = !item.empty() && item.size() <= 20;
        for (std::size_t i = 0; ok && i < item.size(); ++i) {
            ok = item[i] >= '0' && item[i] <= '9' && value <= maxNanos;
            value = value * 10 + static_cast<std::uint64_t>(item[i] - '0');
        }
        if (!ok || value > maxNanos) {
            *why = quoted(item) + " is not whole nanoseconds up to ten days";
            return false;
        }
        if (times.size() == CaptureOptions::maxUpdateTimes) {
            *why = "more than " + std::to_string(CaptureOptions::maxUpdateTimes) + " times";
            return false;
        }
        times.push_back(value);
        if (comma == text.size()) return true;
        begin = comma + 1;
    }
}

// "X:Y,X:Y,...": whole numbers, a minus allowed (a pointer left of or
// above the window).
bool parsePointList(const std::string& text, std::vector<CaptureOptions::Point>& points) {
    constexpr int maxCoordinate = 1000000;
    auto number = [](const std::string& t, int& out) {
        const std::size_t digits = t.rfind('-', 0) == 0 ? 1 : 0;
        if (t.size() == digits || t.size() > digits + 7) return false;
        int v = 0;
        for (std::size_t i = digits; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
        }
        out = digits ? -v : v;
        return v <= maxCoordinate;
    };
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', begin), text.size());
        const std::string item = text.substr(begin, comma - begin);
        const std::size_t colon = item.find(':');
        CaptureOptions::Point p;
        if (colon == std::string::npos || !number(item.substr(0, colon), p.x) || !number(item.substr(colon + 1), p.y) ||
            points.size() == CaptureOptions::maxUpdateTimes) {
            return false;
        }
        points.push_back(p);
        if (comma == text.size()) return true;
        begin = comma + 1;
    }
}

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

const std::vector<std::string> valueOptions = {"--start", "--first-frame", "--duration", "--frames",
                                               "--fps",   "--png",         "--video",    "--shaders",
                                               "--keyframe-interval", "--size", "--progress",
                                               "--update-times", "--update-mouse"};
const std::vector<std::string> flagOptions = {"--quiet", "--no-audio", "--all-passes", "--skip-unused-passes",
                                              "--overwrite"};

bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names) {
        if (n == name) return true;
    }
    return false;
}

} // namespace

bool CaptureOptions::parse(const std::vector<std::string>& args, CaptureOptions& out, std::string* error) {
    CaptureOptions o;
    std::optional<double> duration;
    std::string durationText;
    bool haveFrames = false;
    bool haveStart = false;
    std::vector<std::string> seen;

    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            out = CaptureOptions{};
            (arg == "--version" ? out.version : out.help) = true;
            return true;
        }
    }

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) != 0 || name.size() == 2) {
            return fail(error, "unexpected argument " + quoted(name) + " (see --help)");
        }
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const bool takesValue = listed(valueOptions, name);
        if (!takesValue && !listed(flagOptions, name)) {
            return fail(error, "unknown option " + quoted(name) + " (see --help)");
        }
        if (listed(seen, name)) return fail(error, name + " given more than once");
        seen.push_back(name);
        if (!takesValue) {
            if (value) return fail(error, name + " takes no value");
            if (name == "--quiet") o.quiet = true;
            if (name == "--no-audio") o.noAudio = true;
            if (name == "--all-passes") o.allPasses = true;
            if (name == "--overwrite") o.overwrite = true;
            // --skip-unused-passes: the default now; still accepted.
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) return fail(error, name + " needs a value");
            value = args[++i];
        }
        const std::string& v = *value;

        if (name == "--start" || name == "--duration") {
            double seconds = 0.0;
            const Parsed parsed = parseDecimal(v, seconds);
            if (parsed == Parsed::malformed) {
                return fail(error, name + " takes a non-negative number of seconds, not " + quoted(v));
            }
            if (parsed == Parsed::tooLarge || seconds > maxSeconds) {
                return fail(error, name + " " + quoted(v) + " is too large (at most 864000 seconds)");
            }
            if (name == "--start") {
                o.start = seconds;
                haveStart = true;
            } else {
                duration = seconds;
                durationText = v;
            }
        } else if (name == "--frames" || name == "--first-frame") {
            std::int64_t n = 0;
            const Parsed parsed = parseCount(v, n);
            if (parsed == Parsed::malformed) {
                return fail(error, name + " takes a whole number of frames, not " + quoted(v));
            }
            if (parsed == Parsed::tooLarge || n > maxFrameNumber) {
                return fail(error, name + " " + quoted(v) + " is too large");
            }
            if (name == "--first-frame") {
                o.firstFrame = n;
            } else {
                if (n == 0) return fail(error, "--frames 0: nothing to capture");
                o.frames = n;
                haveFrames = true;
            }
        } else if (name == "--fps") {
            std::int64_t n = 0;
            if (parseCount(v, n) != Parsed::ok || n < 1 || n > maxFps) {
                return fail(error, "--fps takes a whole number from 1 to 1000, not " + quoted(v));
            }
            o.fps = static_cast<int>(n);
        } else if (name == "--keyframe-interval") {
            std::int64_t n = 0;
            if (parseCount(v, n) != Parsed::ok || n < 1 || n > maxKeyframeInterval) {
                return fail(error, "--keyframe-interval takes a whole number from 1 to 100000, not " + quoted(v));
            }
            o.keyframeInterval = static_cast<int>(n);
        } else if (name == "--size") {
            const auto x = v.find('x');
            std::int64_t w = 0;
            std::int64_t h = 0;
            if (x == std::string::npos || parseCount(v.substr(0, x), w) != Parsed::ok ||
                parseCount(v.substr(x + 1), h) != Parsed::ok || w < 1 || h < 1 || w > maxSide || h > maxSide) {
                return fail(error, "--size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(maxSide) + ", not " + quoted(v));
            }
            o.width = static_cast<int>(w);
            o.height = static_cast<int>(h);
        } else if (name == "--update-times") {
            std::string why;
            if (!parseNanosList(v, o.updateTimes, &why)) {
                return fail(error, "--update-times " + why);
            }
        } else if (name == "--update-mouse") {
            if (!parsePointList(v, o.updateMouse)) {
                return fail(error, "--update-mouse takes X:Y,X:Y,... in whole numbers, not " + quoted(v));
            }
        } else if (name == "--progress") {
            if (v.empty()) return fail(error, "--progress needs a descriptor number or a file");
            o.progress = v;
        } else {
            if (v.empty()) return fail(error, name + " needs a non-empty path");
            // "out/", "out/." or "..": the form of a folder, refused before
            // anything is created.
            if (name == "--video" && (v.back() == '/' || v == "." || v == ".." || v.ends_with("/.") ||
                                      v.ends_with("/.."))) {
                return fail(error, "--video " + quoted(v) + " names a folder; give a file name such as out/piece.mp4");
            }
            (name == "--png" ? o.pngDir : name == "--video" ? o.videoFile : o.shadersDir) = v;
        }
    }

    if (!o.updateMouse.empty() && o.updateMouse.size() != o.updateTimes.size()) {
        return fail(error, "--update-mouse gives " + std::to_string(o.updateMouse.size()) + " positions for " +
                               std::to_string(o.updateTimes.size()) + " --update-times");
    }
    if (!o.updateTimes.empty()) {
        // The times say which frame, and it is one.
        if (haveStart || o.firstFrame || haveFrames || duration) {
            return fail(error, "--update-times renders one frame at the times given: leave out --start, "
                               "--first-frame, --frames and --duration");
        }
        o.frames = 1;
        haveFrames = true;
    }
    if (haveStart && o.firstFrame) {
        return fail(error, "give either --start or --first-frame, not both");
    }
    if (haveFrames && duration) {
        return fail(error, "give either --frames or --duration, not both");
    }
    if (!haveFrames && !duration) {
        return fail(error, "say how much to capture: --frames N or --duration SECONDS");
    }
    if (duration) {
        o.frames = std::llround(*duration * o.fps);
        if (o.frames == 0) {
            return fail(error, "--duration " + quoted(durationText) + " is zero frames at " +
                                   std::to_string(o.fps) + " fps: nothing to capture");
        }
    }
    if (!o.videoFile.empty() && (o.width % 2 != 0 || o.height % 2 != 0)) {
        return fail(error, "--size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                               " with --video: H.264 (yuv420p) needs an even width and height");
    }
    if (o.pngDir.empty() && o.videoFile.empty()) {
        return fail(error, "nothing to write: give --png DIR, --video FILE or both");
    }
    out = o;
    return true;
}

std::string CaptureOptions::helpText() {
    std::string text = R"(Usage: fogline-capture (--frames N | --duration SECONDS) [--png DIR] [--video FILE] [options]

Renders Fogline offline, frame-exact, at 1920 x 1080: the picture a 1920 x 1080
monitor would show, with no frame dropped however slow the machine (or at
another render size with --size).

Options:
  --start SECONDS     where in the piece to begin (default 0)
  --first-frame F     where to begin, as a frame number: the same as
                      --start F/fps (instead of --start)
  --duration SECONDS  how much to capture, rounded to whole frames
  --frames N          how many frames to capture (instead of --duration)
  --fps N             frames per second of the capture, 1 to 1000 (default 60)
  --png DIR           write one PNG per frame into DIR, named by the frame's
                      number in the piece: frame_%06d.png of round(S * fps) + k
                      for output frame k (frame_000000.png first from 0)
  --video FILE        write an H.264 (yuv420p) video with the music (AAC),
                      taken from data/music.mp3 at the start time and cut to
                      the video's length, to the sample; music the piece
                      could not play (missing, empty, unreadable) means a
                      video without sound, said before rendering. Needs the
                      ffmpeg and ffprobe programs on PATH
  --keyframe-interval N
                      a key frame every N frames, counted from the capture's
                      first frame, 1 to 100000 (default 60); see Encoding
  --no-audio          a video without the music
  --size WxH          render the chain at W x H instead of 1920 x 1080 (each
                      from 1 to 4096; even with --video): the same piece at
                      another size, for pictures a software renderer affords
  --all-passes        draw all twelve passes of every frame; by default the six
                      whose results nothing samples or shows are left out (the
                      same frames in about half the time)
  --shaders DIR       render the programs in the files of DIR (as written
                      and edited with fogline --live DIR) instead of the
                      built-in ones; fails unless every one of them builds
  --update-times T1,T2,...
                      render one frame as a live session made it: one update
                      per time, in nanoseconds of the piece's clock, in the
                      order given (up to 64; the last is the frame's), from
                      a fresh chain, and write the picture after the last;
                      instead of --start and --frames. The PNG is numbered
                      by the frame the last time falls in. fogline --live's
                      snapshot key prints such a command
  --update-mouse X:Y,X:Y,...
                      with --update-times: the pointer's position in the
                      window at each of those updates (default 0:0)
  --skip-unused-passes
                      accepted for compatibility; leaving them out is the
                      default now
  --overwrite         replace an existing video, and remove the frames
                      (frame_*.png) an earlier capture left in the PNG folder
                      before writing; without it the capture refuses to start
                      when either is there. A target that is not a regular
                      file (a device, a FIFO, a link) is never written
  --quiet             no progress bar (the closing summary is still printed)
  --progress FD|FILE  progress for scripts, as ffmpeg's -progress: key=value
                      lines written to descriptor FD (already open) or to
                      FILE, in blocks ended by progress=continue: total=N
                      first, renderer=NAME once rendering starts, then
                      frame=K and elapsed=SECONDS after each frame; the last
                      block holds outcome=done, failed or interrupted and
                      ends with progress=end
  --version           the version, and nothing else
  --help              this text

At least one of --png and --video is needed. Options also take the form
--name=value.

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
nothing: the first is already being acted on.
Exit status: 0 on success, 2 for bad options, 1 for any other failure.
)";
    for (const auto& [mark, value] : {std::pair{"@QP@", VideoEncoder::quantiser},
                                      std::pair{"@THREADS@", VideoEncoder::encoderThreads}}) {
        text.replace(text.find(mark), std::string(mark).size(), std::to_string(value));
    }
    return text;
}
