#include "FoglineOptions.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace {

bool fail(std::string* error, const std::string& message) {
    if (error) {
        *error = message;
    }
    return false;
}

std::optional<int> parseSide(const std::string& text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > FoglineOptions::maxSide) {
        return std::nullopt;
    }
    return value;
}

// "960x540": two whole numbers from 1 to maxSide.
std::optional<FoglineOptions::Size> parseSize(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) {
        return std::nullopt;
    }
    const auto width = parseSide(text.substr(0, x));
    const auto height = parseSide(text.substr(x + 1));
    if (!width || !height) {
        return std::nullopt;
    }
    return FoglineOptions::Size{*width, *height};
}

} // namespace

FoglineOptions::Size FoglineOptions::windowSize() const {
    if (window.width > 0) {
        return window;
    }
    return live() ? defaultLiveWindow : defaultRenderSize;
}

bool FoglineOptions::parse(const std::vector<std::string>& args, FoglineOptions& out, std::string* error) {
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            out = FoglineOptions{};
            (arg == "--version" ? out.version : out.help) = true;
            return true;
        }
    }
    FoglineOptions o;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name != "--live" && name != "--window" && name != "--size" && name != "--frame-limit") {
            return fail(error, (name.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + name +
                                   "' (see --help)");
        }
        for (const auto& s : seen) {
            if (s == name) {
                return fail(error, name + " given more than once");
            }
        }
        seen.push_back(name);
        if (!value) {
            if (i + 1 >= args.size()) {
                return fail(error, name + " needs a value");
            }
            value = args[++i];
        }
        if (name == "--live") {
            if (value->empty()) {
                return fail(error, "--live needs a non-empty folder");
            }
            o.liveFolder = *value;
            continue;
        }
        if (name == "--frame-limit") {
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(value->c_str(), &end);
            if (value->empty() || *end != '\0' || errno != 0 || !(seconds >= 0.1 && seconds <= 3600.0)) {
                return fail(error, "--frame-limit takes seconds from 0.1 to 3600, not '" + *value + "'");
            }
            o.frameLimitSeconds = seconds;
            continue;
        }
        const auto size = parseSize(*value);
        if (!size) {
            return fail(error, name + " takes WIDTHxHEIGHT, each from 1 to " + std::to_string(maxSide) + ", not '" +
                                   *value + "'");
        }
        if (name == "--window") {
            o.window = *size;
        } else {
            o.renderSize = *size;
            o.sizeGiven = true;
        }
    }
    out = o;
    return true;
}

std::string FoglineOptions::helpText() {
    return R"(Usage: fogline [--live DIR] [--window WxH] [--size WxH] [--frame-limit S]

Without options, plays the piece full screen at 1920 x 1080; Escape ends it.

Options:
  --live DIR     live editing: the six programs are files in DIR (written
                 there unless DIR holds them already; nothing is replaced)
                 and every save reloads its effect while the piece runs.
                 Keys: Space pauses and resumes (with the music), Left and
                 Right step back and forward 5 s, Home goes back to 0,
                 F toggles full screen, S writes the frame on screen as a
                 PNG beside DIR and prints the fogline-capture command
                 that renders it again, Escape ends
  --window WxH   a window of that size (default 960x540 with --live);
                 the picture is scaled to fit it
  --size WxH     render the chain at that size instead of 1920x1080
  --frame-limit S  with --live: a program just loaded whose frame takes
                 longer than S seconds (default 3) is replaced again by
                 its effect's last good program
  --version      the version
  --help         this text

Options also take the form --name=value. Exit status: 0, or 2 for bad
options, 1 when the piece cannot start.

Files:
  noise.png and music.mp3, in data/ beside the executable, or else in
  ../share/fogline relative to it (an installed tree).
)";
}
