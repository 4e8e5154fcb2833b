/*
 * Turns fogline's command line into a FoglineOptions value and builds its help text. One table of
 * rules feeds both cli::readOptions(), which splits the arguments into names and values, and
 * cli::helpList(), so an option added there appears in the help but still needs its own branch in
 * parse(). parse() works in two passes: it converts the values first, then checks the options that
 * depend on another one.
 */
#include "FoglineOptions.h"

#include "OptionTable.h"

namespace {

const std::vector<cli::OptionRule>& rules() {
    static const std::vector<cli::OptionRule> table = {
        {"--live", "DIR", R"(live editing: the six programs are files in DIR (written
there unless DIR holds them already; nothing is replaced)
and every save reloads its effect while the piece runs.
Keys: Space pauses and resumes (with the music), Left and
Right step back and forward 5 s, Home goes back to 0,
F toggles full screen, S writes the frame on screen as a
PNG beside DIR and prints the fogline-capture command
that renders it again, Escape ends)"},
        {"--window", "WxH", "a window of that size (default 960x540 with --live);\nthe picture is scaled to fit it"},
        {"--size", "WxH", "render the chain at that size instead of 1920x1080"},
        {"--frame-limit", "S", R"(with --live: a program just loaded whose frame takes
longer than S seconds (default 3) is replaced again by
its effect's last good program)"},
        {"--trial-memory", "MB", R"(with --live: a new program's trial may use this many
megabytes (default 512) beyond what its process needs to
start; a text that takes more is refused)"},
        {"--version", nullptr, "the version"},
        {"--help", nullptr, "this text"},
    };
    return table;
}

} // namespace

FoglineOptions::Size FoglineOptions::windowSize() const {
    // A zero width means --window was not given. The fallback then depends on --live alone:
    // 960x540 with it, 1920x1080 without, whatever --size says.
    if (window.width > 0) {
        return window;
    }
    return live() ? defaultLiveWindow : defaultRenderSize;
}

bool FoglineOptions::parse(const std::vector<std::string>& args, FoglineOptions& out, std::string* error) {
    if (cli::takeHelpOrVersion(args, out)) return true;
    std::vector<cli::GivenOption> given;
    if (!cli::readOptions(args, 0, rules(), given, error)) return false;
    // Values collect in a local, so a refusal halfway through the options leaves none of them in
    // out.
    FoglineOptions o;
    for (const auto& [name, value] : given) {
        if (name == "--live") {
            // live() only tests for a non-empty liveFolder, so an empty value let through would
            // start the ordinary piece without a word.
            if (value.empty()) return cli::refuse(error, "--live needs a non-empty folder");
            o.liveFolder = value;
        } else if (name == "--frame-limit") {
            if (!cli::readDecimal(name, value, 0.1, 3600.0, "seconds", o.frameLimitSeconds, error)) return false;
        } else if (name == "--trial-memory") {
            if (!cli::readWhole(name, value, 16, 1 << 20, o.trialMemoryMegabytes, error)) return false;
        } else if (name == "--window") {
            if (!cli::readSize(name, value, o.window, error)) return false;
        } else if (name == "--size") {
            if (!cli::readSize(name, value, o.renderSize, error)) return false;
            // Recorded apart from the size itself: --size 1920x1080 equals the default, yet
            // fitToWindow() has to turn true for it.
            o.sizeGiven = true;
        }
    }
    // Runs once all values are in, because the order is free: --frame-limit 5 --live DIR is valid,
    // but a test in the first loop would find live() still false.
    for (const auto& [name, value] : given) {
        if ((name == "--frame-limit" || name == "--trial-memory") && !o.live()) {
            return cli::refuse(error, name + " is for live editing: give it with --live DIR");
        }
    }
    out = o;
    return true;
}

std::string FoglineOptions::helpText() {
    return R"(Usage: fogline [--live DIR [--frame-limit S] [--trial-memory MB]] [--window WxH] [--size WxH]

Without options, plays the piece full screen at 1920 x 1080; Escape ends it.

Options:
)" + cli::helpList(rules(), 17) + R"(
Options also take the form --name=value. Exit status: 0, or 2 for bad
options, 1 when the piece cannot start.

Files:
  noise.png and music.mp3, in data/ beside the executable, or else in
  ../share/fogline relative to it (an installed tree).
)";
}
