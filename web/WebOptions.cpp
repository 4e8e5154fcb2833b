/*
 * Turns the address's name and value pairs into checked options, and a still's options into the
 * clock times of its updates. Parsing first settles which names are present, then reads their
 * values, and stops at the first error.
 */
#include "WebOptions.h"

#include "OptionValues.h"

#include <algorithm>
#include <map>

namespace {

constexpr int fps = 60;
// A still frame anywhere in ten days of the piece, as the capture allows.
constexpr double maxSeconds = 864000.0;
// 864000 s at 60 frames a second is frame 51,840,000, the same moment as the limit on start.
constexpr std::int64_t maxFrame = 864000LL * fps;

}  // namespace

// A new name needs its own reading step in parse, and the refusal text there spells the names out
// too.
const std::vector<std::string>& WebOptions::names() {
    static const std::vector<std::string> list = {"frame", "start", "size"};
    return list;
}

bool WebOptions::parse(const Parameters& given, WebOptions& out, std::string* error) {
    std::map<std::string, std::string> parameters;
    for (const auto& [name, value] : given) {
        const auto& known = names();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return cli::refuse(error, "it has no parameter " + cli::quoted(name) + " (only frame, start and size)");
        }
        // emplace leaves an existing entry alone and reports false, which is how a repeat is
        // noticed, even one with the same value.
        if (!parameters.emplace(name, value).second) return cli::refuse(error, name + " given more than once");
    }
    // Filled apart from out, so a refusal at any later step leaves the caller's options as they
    // were.
    WebOptions o;
    const auto frame = parameters.find("frame");
    const auto start = parameters.find("start");
    if (frame != parameters.end() && start != parameters.end()) {
        return cli::refuse(error, "give either frame or start, not both");
    }
    if (frame != parameters.end() || start != parameters.end()) {
        CaptureOptions timing;
        timing.fps = fps;
        timing.frames = 1;
        if (frame != parameters.end()) {
            std::int64_t first = 0;
            if (!cli::readWhole("frame", frame->second, 0, maxFrame, first, error)) return false;
            timing.firstFrame = first;
        } else if (!cli::readDecimal("start", start->second, 0.0, maxSeconds, "seconds", timing.start, error)) {
            return false;
        }
        // Set only when frame or start was given; size alone leaves still empty, which means the
        // running piece.
        o.still = timing;
    }
    if (const auto size = parameters.find("size"); size != parameters.end()) {
        cli::Size read;
        if (!cli::readSize("size", size->second, read, error)) return false;
        o.width = read.width;
        o.height = read.height;
    }
    out = o;
    return true;
}

std::vector<std::uint64_t> WebOptions::updateTimes() const {
    std::vector<std::uint64_t> times;
    if (!still) return times;
    const ofxTimeline timeline = still->timeline();
    // Both ends are included: the last update is the one shown. Without a still the list is empty.
    for (std::int64_t u = timeline.firstUpdate(); u <= timeline.lastUpdate(); ++u) times.push_back(timeline.updateTimeNanos(u));
    return times;
}
