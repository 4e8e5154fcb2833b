/*
 * Converts between frame numbers, update numbers and clock times, for a clock in fixed steps or a
 * given list of times. fixedSteps and givenTimes build the value, and withMemory returns a copy
 * with another lead-in. Whether `given` is empty decides which rule the update methods follow.
 */
#include "ofxTimeline.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

ofxTimeline::ofxTimeline(int fps, std::int64_t startFrame, std::int64_t frames, std::vector<std::uint64_t> times)
    : rate(fps), start(startFrame), count(frames), given(std::move(times)) {
    assert(fps > 0 && frames >= 0);
}

ofxTimeline ofxTimeline::fixedSteps(int fps, std::int64_t startFrame, std::int64_t frames) {
    return ofxTimeline(fps, startFrame, frames, {});
}

std::int64_t ofxTimeline::frameAt(double seconds, int fps) { return std::llround(seconds * fps); }

ofxTimeline ofxTimeline::givenTimes(int fps, std::vector<std::uint64_t> times) {
    assert(!times.empty());
    // No overflow: times are at most ten days, fps at most 1000.
    const auto startFrame = static_cast<std::int64_t>(times.back() * static_cast<std::uint64_t>(fps) / 1000000000ull);
    return ofxTimeline(fps, startFrame, 1, std::move(times));
}

std::int64_t ofxTimeline::firstOutputUpdate() const {
    // With fixed steps frame 120 is made by update 121; a given list keeps its last update alone.
    return given.empty() ? start + 1 : static_cast<std::int64_t>(given.size());
}

std::int64_t ofxTimeline::firstUpdate() const {
    // Given times are all run: they are the lead-in a live session had.
    if (!given.empty()) return 1;
    const std::int64_t before = firstOutputUpdate() - 1;
    // The lead-in is cut to the updates that exist: five wanted before frame 3 gives update 1,
    // before frame 120 update 116.
    return firstOutputUpdate() - (leadInWanted < before ? leadInWanted : before);
}

ofxTimeline ofxTimeline::withMemory(const ofxPieceMemory& memory) const {
    ofxTimeline timeline = *this;
    switch (memory.kind) {
    case ofxPieceMemory::Kind::lastUpdates: timeline.leadInWanted = memory.updates < 0 ? 0 : memory.updates; break;
    // The largest count stands for every update, since firstUpdate cuts it to those there are.
    case ofxPieceMemory::Kind::fromStart: timeline.leadInWanted = std::numeric_limits<std::int64_t>::max(); break;
    case ofxPieceMemory::Kind::undeclared: timeline.leadInWanted = leadInUpdates; break;
    }
    return timeline;
}

std::uint64_t ofxTimeline::updateTimeNanos(std::int64_t update) const {
    assert(update >= 1 && (given.empty() || static_cast<std::size_t>(update) <= given.size()));
    if (!given.empty()) return given[static_cast<std::size_t>(update - 1)];
    // Exact integer arithmetic, rounded to the nearest nanosecond.
    const std::uint64_t n = static_cast<std::uint64_t>(update - 1);
    const std::uint64_t f = static_cast<std::uint64_t>(rate);
    // At 60 fps update 2 gives 16666667 ns; each time comes from its update number, so rounding
    // errors do not add up.
    return (n * 1000000000ull + f / 2) / f;
}
