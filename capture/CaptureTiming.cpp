// The capture's timing, apart from its option parsing: the web build's still
// frames are timed by it too.
#include "CaptureOptions.h"

#include <cmath>

std::int64_t CaptureOptions::startFrame() const {
    if (!updateTimes.empty()) {
        // No overflow: times are at most ten days, fps at most 1000.
        return static_cast<std::int64_t>(updateTimes.back() * static_cast<std::uint64_t>(fps) / 1000000000ull);
    }
    return firstFrame ? *firstFrame : std::llround(start * fps);
}

std::int64_t CaptureOptions::firstOutputUpdate() const {
    return updateTimes.empty() ? startFrame() + 1 : static_cast<std::int64_t>(updateTimes.size());
}

std::int64_t CaptureOptions::firstUpdate() const {
    // Given times are all run: they are the lead-in a live session had.
    if (!updateTimes.empty()) return 1;
    std::int64_t first = firstOutputUpdate() - leadInUpdates;
    return first < 1 ? 1 : first;
}

std::uint64_t CaptureOptions::updateTimeNanos(std::int64_t update) const {
    if (!updateTimes.empty()) return updateTimes[static_cast<std::size_t>(update - 1)];
    // Exact integer arithmetic, rounded to the nearest nanosecond.
    const std::uint64_t n = static_cast<std::uint64_t>(update - 1);
    const std::uint64_t f = static_cast<std::uint64_t>(fps);
    return (n * 1000000000ull + f / 2) / f;
}

double CaptureOptions::audioStartSeconds() const {
    return static_cast<double>(startFrame()) / fps;
}
