#include "CaptureOptions.h"

#include <cmath>
#include <optional>

namespace {

// The chain shows a pattern four updates after it was generated, with the
// time of the update before that: five updates lead up to any picture.
constexpr std::int64_t leadInUpdates = 5;
// Ten days: far beyond the piece, small enough that no count overflows.
constexpr double maxSeconds = 864000.0;
constexpr int maxFps = 1000;

// Plain decimals only ("12", "0.5", ".5"): no sign, exponent, hex, inf or nan.
std::optional<double> parseDecimal(const std::string& text) {
    bool digits = false;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    return std::stod(text);
}

std::optional<std::int64_t> parseCount(const std::string& text) {
    if (text.empty() || text.size() > 12) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool fail(std::string* error, const std::string& message) {
    if (error) {
        *error = message;
    }
    return false;
}

} // namespace

bool CaptureOptions::parse(const std::vector<std::string>& args, CaptureOptions& out, std::string* error) {
    CaptureOptions o;
    std::optional<double> duration;
    std::string durationText;
    bool haveFrames = false;
    std::vector<std::string> seen;

    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            out = CaptureOptions{};
            out.help = true;
            return true;
        }
    }

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) != 0 || name.size() == 2) {
            return fail(error, "unexpected argument '" + name + "' (see --help)");
        }
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const bool takesValue = name == "--start" || name == "--duration" || name == "--frames" ||
                                name == "--fps" || name == "--png" || name == "--video";
        const bool flag = name == "--quiet" || name == "--skip-unused-passes";
        if (!takesValue && !flag) {
            return fail(error, "unknown option '" + name + "' (see --help)");
        }
        for (const auto& s : seen) {
            if (s == name) {
                return fail(error, name + " given more than once");
            }
        }
        seen.push_back(name);
        if (!takesValue) {
            if (value) {
                return fail(error, name + " takes no value");
            }
            if (name == "--quiet") {
                o.quiet = true;
            } else {
                o.skipUnusedPasses = true;
            }
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                return fail(error, name + " needs a value");
            }
            value = args[++i];
        }
        const std::string& v = *value;

        if (name == "--start" || name == "--duration") {
            auto seconds = parseDecimal(v);
            if (!seconds) {
                return fail(error, name + " takes a non-negative number of seconds, not '" + v + "'");
            }
            if (*seconds > maxSeconds) {
                return fail(error, name + " " + v + " is too large (at most 864000 seconds)");
            }
            if (name == "--start") {
                o.start = *seconds;
            } else {
                duration = *seconds;
                durationText = v;
            }
        } else if (name == "--frames") {
            auto n = parseCount(v);
            if (!n) {
                return fail(error, "--frames takes a whole number of frames, not '" + v + "'");
            }
            if (*n == 0) {
                return fail(error, "--frames 0: nothing to capture");
            }
            if (*n > static_cast<std::int64_t>(maxSeconds) * maxFps) {
                return fail(error, "--frames " + v + " is too large");
            }
            o.frames = *n;
            haveFrames = true;
        } else if (name == "--fps") {
            auto n = parseCount(v);
            if (!n || *n < 1 || *n > maxFps) {
                return fail(error, "--fps takes a whole number from 1 to 1000, not '" + v + "'");
            }
            o.fps = static_cast<int>(*n);
        } else {
            if (v.empty()) {
                return fail(error, name + " needs a non-empty path");
            }
            (name == "--png" ? o.pngDir : o.videoFile) = v;
        }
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
            return fail(error, "--duration " + durationText + " is zero frames at " +
                                   std::to_string(o.fps) + " fps: nothing to capture");
        }
    }
    if (o.pngDir.empty() && o.videoFile.empty()) {
        return fail(error, "nothing to write: give --png DIR, --video FILE or both");
    }
    out = o;
    return true;
}

std::int64_t CaptureOptions::firstOutputUpdate() const {
    return std::llround(start * fps) + 1;
}

std::int64_t CaptureOptions::firstUpdate() const {
    std::int64_t first = firstOutputUpdate() - leadInUpdates;
    return first < 1 ? 1 : first;
}

std::uint64_t CaptureOptions::updateTimeNanos(std::int64_t update) const {
    // Exact integer arithmetic, rounded to the nearest nanosecond.
    const std::uint64_t n = static_cast<std::uint64_t>(update - 1);
    const std::uint64_t f = static_cast<std::uint64_t>(fps);
    return (n * 1000000000ull + f / 2) / f;
}

double CaptureOptions::audioStartSeconds() const {
    return static_cast<double>(firstOutputUpdate() - 1) / fps;
}

std::string CaptureOptions::helpText() {
    return R"(Usage: fogline-capture (--frames N | --duration SECONDS) [--png DIR] [--video FILE] [options]

Renders Fogline offline, frame-exact, at 1920 x 1080: the picture a 1920 x 1080
monitor would show, with no frame dropped however slow the machine.

Options:
  --start SECONDS     where in the piece to begin (default 0)
  --duration SECONDS  how much to capture, rounded to whole frames
  --frames N          how many frames to capture (instead of --duration)
  --fps N             frames per second of the capture, 1 to 1000 (default 60)
  --png DIR           write frame_000000.png, frame_000001.png, ... into DIR
  --video FILE        write an H.264 (yuv420p) video with the music (AAC),
                      taken from data/music.mp3 at the start time and cut to
                      the video's length; needs the ffmpeg program on PATH
  --quiet             no progress bar (the closing summary is still printed)
  --skip-unused-passes
                      leave out the drawing of the six passes of every frame
                      whose results nothing samples or shows: the same
                      frames in about half the time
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
from 0.

Without a display server the capture renders through EGL (Mesa's surfaceless
platform); with one it may use a hidden window. The pictures are the same.

Ctrl-C finishes the current frame, closes the video (playable, with the frames
so far), reports how many frames were written and exits with status 130.
Exit status: 0 on success, 2 for bad options, 1 for any other failure.
)";
}
