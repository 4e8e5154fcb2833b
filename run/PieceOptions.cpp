/*
 * Turns a piece's command line into PieceOptions and writes the matching help. Both start from one
 * table, PieceRules, built anew from the piece's settings on each call, so what is listed and what
 * is accepted stay together. parse() first settles the lines that bypass the table (the trial, a
 * leading --capture, help and version), then lets the table split the rest into names and values,
 * checks each value, and last checks the options that depend on one another.
 */
#include "PieceOptions.h"

#include "ProgramTrial.h"

#include "fogline_version.h"

#include <algorithm>
#include <deque>

namespace {

constexpr const char* captureOption = "--capture";

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// The window's rules, their texts made for the piece. Rules point into
// `texts`, whose elements never move: the table is built in place.
class PieceRules {
public:
    // The order of the add() calls is the order in which --help lists the options. What the
    // piece's settings rule out is left out of the table, so the reader does not know it; --live
    // alone stays known through `hidden`.
    PieceRules(const ofxPieceSettings& piece, bool programs) {
        const std::string size = sizeText(piece.width, piece.height);
        if (programs) {
            add("--live", "DIR",
                "live editing: the programs are files in DIR (written\n"
                "there unless DIR holds them already; nothing is replaced)\n"
                "and every save reloads its effect while the piece runs.\n"
                "Keys: Space pauses and resumes (with the music), Left and\n"
                "Right step back and forward 5 s, Home goes back to 0,\n"
                "F toggles full screen, S writes the frame on screen as a\n"
                "PNG beside DIR and prints the " +
                    PieceOptions::captureName(piece) +
                    " command\n"
                    "that renders it again, Escape ends)");
        } else {
            // Known, so that asking for it gets a word on why not.
            hidden.push_back({"--live", "DIR", ""});
        }
        const cli::Size live = liveSize(piece);
        // A full-screen piece has a default window only with --live. A windowed one of 800x800
        // with a live size of 1200x800 and programs reads "800x800, 1200x800 with --live"; where
        // the two sizes agree, or there are no programs, the piece's size stands alone.
        const std::string windowDefault = piece.fullScreen ? sizeText(live.width, live.height) + " with --live"
                                          : programs && (live.width != piece.width || live.height != piece.height)
                                              ? size + ", " + sizeText(live.width, live.height) + " with --live"
                                              : size;
        add("--window", "WxH",
            "a window of that size (default " + windowDefault + ");\nthe picture is scaled to fit it");
        std::string sizeHelp = "render at that size instead of " + size;
        // The range is mentioned only when the piece narrows it; parse() enforces the same two
        // limits for --size.
        if (piece.minSide != 1 || piece.maxSide != cli::maxSide) {
            sizeHelp += ",\neach side from " + std::to_string(piece.minSide) + " to " + std::to_string(piece.maxSide);
        }
        add("--size", "WxH", sizeHelp);
        if (programs) {
            add("--frame-limit", "S",
                "with --live: a program just loaded whose frame takes\n"
                "longer than S seconds (default 3) is replaced again by\n"
                "its effect's last good program");
            add("--trial-memory", "MB",
                "with --live: a new program's trial may use this many\n"
                "megabytes (default 512) beyond what its process needs to\n"
                "start; a text that takes more is refused");
        }
        if (piece.capture.empty()) {
            add(captureOption, "",
                "first, then the capture's options: render offline,\n"
                "frame-exact and headless (--capture --help lists them)");
        }
        // Only options marked for the window enter the table; isOwn() repeats this test when
        // parse() sorts what was given.
        for (const ofxPieceOption& option : piece.options) {
            if (option.window) add(option.name, option.valueName, option.help);
        }
        add("--version", "", "the version");
        add("--help", "", "this text");
    }
    // A copy's rules would still point into the first object's texts and dangle once that one is
    // gone.
    PieceRules(const PieceRules&) = delete;
    PieceRules& operator=(const PieceRules&) = delete;

    // Both live sides must be positive to count; with only one set, the piece's own size is used
    // whole.
    static cli::Size liveSize(const ofxPieceSettings& piece) {
        if (piece.liveWidth > 0 && piece.liveHeight > 0) return {piece.liveWidth, piece.liveHeight};
        return {piece.width, piece.height};
    }

    // What --help lists, and what the line is read by.
    std::vector<cli::OptionRule> shown;
    // The rules are copied but the strings are not: the result holds pointers into `texts` and is
    // good only while this object lives.
    std::vector<cli::OptionRule> all() const {
        std::vector<cli::OptionRule> rules = shown;
        rules.insert(rules.end(), hidden.begin(), hidden.end());
        return rules;
    }

private:
    void add(const std::string& name, const std::string& valueName, const std::string& help) {
        // A deque leaves its elements in place when it grows at the end. In a vector, growth would
        // move the strings, and a short one keeps its characters inside itself, so pointers handed
        // out earlier would dangle.
        const char* n = texts.emplace_back(name).c_str();
        // An empty valueName becomes a null pointer in the rule, which marks an option that takes
        // no value, such as --version.
        const char* v = valueName.empty() ? nullptr : texts.emplace_back(valueName).c_str();
        shown.push_back({n, v, texts.emplace_back(help).c_str()});
    }

    std::deque<std::string> texts;
    std::vector<cli::OptionRule> hidden;
};

bool isOwn(const ofxPieceSettings& piece, const std::string& name) {
    return std::any_of(piece.options.begin(), piece.options.end(),
                       [&](const ofxPieceOption& option) { return option.window && option.name == name; });
}

}  // namespace

// A given --window wins, then the live size, then the piece's own; a width of 0 means that
// --window was not given.
cli::Size PieceOptions::windowSize(const ofxPieceSettings& piece) const {
    if (window.width > 0) return window;
    if (live()) return PieceRules::liveSize(piece);
    return {piece.width, piece.height};
}

std::string PieceOptions::captureName(const ofxPieceSettings& piece) {
    return piece.capture.empty() ? piece.name + " " + captureOption : piece.capture;
}

std::string PieceOptions::versionLine(const std::string& program, const ofxPieceSettings& piece) {
    if (!piece.version.empty()) return program + " " + piece.version + "\n";
    return program + " (Fogline " FOGLINE_VERSION ")\n";
}

bool PieceOptions::parse(const std::vector<std::string>& args, const ofxPieceSettings& piece, bool programs,
                         PieceOptions& out, std::string* error) {
    // Values gather in `o` and reach `out` only when the whole line has passed, so an option
    // refused further down leaves none of them there.
    PieceOptions o;
    o.renderSize = {piece.width, piece.height};
    // The trial must be the only argument; beside others, its option gets no special treatment.
    if (args.size() == 1 && args.front() == ProgramTrial::hiddenOption) {
        o.trial = true;
        out = o;
        return true;
    }
    // Taken before anything else is read, since what follows belongs to the capture's own options
    // and this table would not know them: "--capture --help" must reach the capture, not print the
    // window's help.
    if (!args.empty() && args.front() == captureOption && piece.capture.empty()) {
        o.capture = true;
        o.captureArgs.assign(args.begin() + 1, args.end());
        out = o;
        return true;
    }
    if (cli::takeHelpOrVersion(args, out)) return true;
    const PieceRules rules(piece, programs);
    std::vector<cli::GivenOption> given;
    // `rules` must outlive this call, as all() hands over pointers into it.
    if (!cli::readOptions(args, 0, rules.all(), given, error)) return false;
    for (const auto& option : given) {
        const auto& [name, value] = option;
        if (name == "--live") {
            // --live is in the table even for a piece without programs, just so that this refusal
            // can give the reason.
            if (!programs) return cli::refuse(error, "--live: this piece names no programs to edit");
            if (value.empty()) return cli::refuse(error, "--live needs a non-empty folder");
            o.liveFolder = value;
        } else if (name == "--frame-limit") {
            if (!cli::readDecimal(name, value, 0.1, 3600.0, "seconds", o.frameLimitSeconds, error)) return false;
        } else if (name == "--trial-memory") {
            // From 16 to 1048576 megabytes (1 << 20).
            if (!cli::readWhole(name, value, 16, 1 << 20, o.trialMemoryMegabytes, error)) return false;
        } else if (name == "--window") {
            // The window takes no limits from the piece, unlike --size below: the picture is only
            // scaled to fit it.
            if (!cli::readSize(name, value, o.window, error)) return false;
        } else if (name == "--size") {
            if (!cli::readSize(name, value, piece.minSide, piece.maxSide, o.renderSize, error)) return false;
            o.sizeGiven = true;
        } else if (name == captureOption) {
            // A leading --capture was dealt with above, so one that arrives here stands after
            // another option, as in "--size 640x480 --capture".
            return cli::refuse(error, std::string(captureOption) + " comes first, the capture's options after it");
        } else if (isOwn(piece, name)) {
            o.own.push_back(option);
        }
    }
    for (const auto& [name, value] : given) {
        // Checked after the loop because the order is free: "--frame-limit 5 --live DIR" is as
        // good as the other way round.
        if ((name == "--frame-limit" || name == "--trial-memory") && !o.live()) {
            return cli::refuse(error, name + " is for live editing: give it with --live DIR");
        }
    }
    out = o;
    return true;
}

std::string PieceOptions::helpText(const ofxPieceSettings& piece, bool programs) {
    const PieceRules rules(piece, programs);
    std::string usage = "Usage: " + piece.name +
                        (programs ? " [--live DIR [--frame-limit S] [--trial-memory MB]]" : "") +
                        " [--window WxH] [--size WxH]";
    for (const ofxPieceOption& option : piece.options) {
        // An option "--seed" with the value name "N" adds " [--seed N]", one without a value just
        // its name.
        if (option.window) usage += " [" + option.name + (option.valueName.empty() ? "" : " " + option.valueName) + "]";
    }
    if (piece.capture.empty()) usage += "\n       " + piece.name + " --capture CAPTURE-OPTIONS";
    const std::string size = std::to_string(piece.width) + " x " + std::to_string(piece.height);
    std::string text = usage + "\n\nWithout options, plays the piece " +
                       (piece.fullScreen ? "full screen at " + size : "in a " + size + " window") +
                       "; Escape ends it.\n\nOptions:\n" + cli::helpList(rules.shown, 17) +
                       "\nOptions also take the form --name=value. Exit status: 0, or 2 for bad\n"
                       "options, 1 when the piece cannot start" +
                       (piece.capture.empty() ? ", 128 + the signal that ended a capture" : "") + ".\n";
    if (!piece.helpNotes.empty()) text += "\n" + piece.helpNotes;
    return text;
}
