#include "WebOptions.h"


namespace {

constexpr int fps = 60;
// A still frame anywhere in ten days of the piece, as the capture allows.
constexpr std::int64_t maxFrame = 864000LL * fps;
constexpr double maxSeconds = 864000.0;
constexpr std::int64_t maxWholeSeconds = 864000;
// Nine digits: nanoseconds, and the numerator stays far below 2^53.
constexpr std::size_t maxFractionDigits = 9;
constexpr int maxSide = 4096;  // as fogline-capture --size
constexpr std::size_t quotedLength = 20;

std::string quoted(const std::string& text) {
    return "'" + (text.size() <= quotedLength ? text : text.substr(0, quotedLength) + "...") + "'";
}

bool digitsOnly(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Digits, at most `limit`; leading zeros allowed.
std::optional<std::int64_t> count(const std::string& text, std::int64_t limit) {
    if (!digitsOnly(text)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

// Plain decimals ("12", "0.5", ".5"). The digits make two exact integers,
// so their one division is the correctly rounded value, as a decimal
// conversion gives.
std::optional<double> seconds(const std::string& text) {
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string part = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() && part.empty()) return std::nullopt;
    const auto wholeValue = whole.empty() ? std::optional<std::int64_t>(0) : count(whole, maxWholeSeconds);
    if (!wholeValue || part.size() > maxFractionDigits || (!part.empty() && !digitsOnly(part))) return std::nullopt;
    std::int64_t scale = 1;
    std::int64_t numerator = *wholeValue;
    for (char c : part) {
        scale *= 10;
        numerator = numerator * 10 + (c - '0');
    }
    const double value = static_cast<double>(numerator) / static_cast<double>(scale);
    if (value > maxSeconds) return std::nullopt;
    return value;
}

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

const std::vector<std::string>& WebOptions::names() {
    static const std::vector<std::string> list = {"frame", "start", "size"};
    return list;
}

bool WebOptions::parse(const std::map<std::string, std::string>& parameters, WebOptions& out, std::string* error) {
    WebOptions o;
    const auto frame = parameters.find("frame");
    const auto start = parameters.find("start");
    if (frame != parameters.end() && start != parameters.end()) {
        return fail(error, "give either frame or start, not both");
    }
    if (frame != parameters.end() || start != parameters.end()) {
        CaptureOptions timing;
        timing.fps = fps;
        timing.frames = 1;
        if (frame != parameters.end()) {
            const auto f = count(frame->second, maxFrame);
            if (!f) return fail(error, "frame takes a whole number of frames up to " + std::to_string(maxFrame) + ", not " + quoted(frame->second));
            timing.firstFrame = *f;
        } else {
            const auto s = seconds(start->second);
            if (!s) return fail(error, "start takes a number of seconds up to 864000, not " + quoted(start->second));
            timing.start = *s;
        }
        o.still = timing;
    }
    if (const auto size = parameters.find("size"); size != parameters.end()) {
        const std::string& text = size->second;
        const auto x = text.find('x');
        const auto w = x == std::string::npos ? std::nullopt : count(text.substr(0, x), maxSide);
        const auto h = x == std::string::npos ? std::nullopt : count(text.substr(x + 1), maxSide);
        if (!w || !h || *w < 1 || *h < 1) {
            return fail(error, "size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(maxSide) + ", not " + quoted(text));
        }
        o.width = static_cast<int>(*w);
        o.height = static_cast<int>(*h);
    }
    out = o;
    return true;
}

std::vector<std::uint64_t> WebOptions::updateTimes() const {
    std::vector<std::uint64_t> times;
    if (!still) return times;
    const Timeline timeline = still->timeline();
    for (std::int64_t u = timeline.firstUpdate(); u <= timeline.lastUpdate(); ++u) times.push_back(timeline.updateTimeNanos(u));
    return times;
}
