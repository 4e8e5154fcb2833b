// The capture's timing, apart from its option parsing: the web build's still
// frames are timed by it too.
#include "CaptureOptions.h"

#include <cmath>

namespace {

// The chain shows a pattern four updates after it was generated, with the
// time of the update before that: five updates lead up to any picture.
constexpr std::int64_t leadInUpdates = 5;

} // namespace

std::int64_t CaptureOptions::startFrame() const {
    return firstFrame ? *firstFrame : std::llround(start * fps);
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
    return static_cast<double>(startFrame()) / fps;
}
