/*
 * Supplies one installed clock and an elapsed time derived from it that can be held or moved. A
 * single shared state keeps the clock, its reading at the start and a signed shift: elapsed time
 * is now minus start plus shift, or the stored value while held. The first reading, hold or seek
 * starts the count if no reset has done so yet.
 */
#include "ofClock.h"

#include <chrono>
#include <thread>

std::uint64_t ofSteadyClock::nowNanos() {
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
}

void ofSteadyClock::sleepUntil(std::uint64_t targetNanos) {
    // sleep_for may wake early on some systems; loop until the target really passed.
    for (std::uint64_t now = nowNanos(); now < targetNanos; now = nowNanos()) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(targetNanos - now));
    }
}

void ofManualClock::sleepUntil(std::uint64_t targetNanos) {
    // Counted even when the target has already passed and the time stays as it is.
    ++sleeps;
    if (now < targetNanos) {
        now = targetNanos;
    }
}

namespace {

struct ClockState {
    std::shared_ptr<ofClock> clock = std::make_shared<ofSteadyClock>();
    std::uint64_t start = 0;
    bool started = false;
    // Added to the time since start: moves the playhead without touching
    // the clock. Signed, since a seek may go before the clock's own start.
    std::int64_t shift = 0;
    bool held = false;
    std::uint64_t heldAt = 0;
};

ClockState& state() {
    static ClockState s;
    return s;
}

} // namespace

void ofSetClock(std::shared_ptr<ofClock> clock) {
    auto& s = state();
    s.clock = clock ? std::move(clock) : std::make_shared<ofSteadyClock>();
    // The old start was read from another clock, whose zero may differ, so it is taken again from
    // the new one.
    ofResetElapsedTimeCounter();
}

ofClock& ofGetClock() {
    return *state().clock;
}

namespace {

ClockState& startedState() {
    auto& s = state();
    if (!s.started) {
        // Nothing asked for a window yet: time starts at the first question.
        ofResetElapsedTimeCounter();
    }
    return s;
}

std::uint64_t sinceStart(ClockState& s) {
    std::uint64_t now = s.clock->nowNanos();
    // A manual clock can be set back before start; the unsigned difference would then wrap to a
    // huge time.
    return now > s.start ? now - s.start : 0;
}

std::uint64_t runningElapsed(ClockState& s) {
    const std::int64_t elapsed = static_cast<std::int64_t>(sinceStart(s)) + s.shift;
    // With 5 s since start and a shift of -8 s the sum is -3 s, which reads as 0.
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

} // namespace

void ofResetElapsedTimeCounter() {
    auto& s = state();
    s.start = s.clock->nowNanos();
    s.started = true;
    s.shift = 0;
    s.held = false;
}

std::uint64_t ofGetElapsedTimeNanos() {
    auto& s = startedState();
    return s.held ? s.heldAt : runningElapsed(s);
}

void ofSetElapsedTimeHeld(bool held) {
    auto& s = startedState();
    if (held == s.held) {
        return;
    }
    if (held) {
        s.heldAt = runningElapsed(s);
        s.held = true;
    } else {
        // Cleared before the seek, which would otherwise just store heldAt and return. Held at 2 s
        // and released 7 s after start, the shift becomes -5 s, so time runs on from 2 s without a
        // jump.
        s.held = false;
        ofSetElapsedTimeNanos(s.heldAt);
    }
}

bool ofIsElapsedTimeHeld() {
    // Uses state() directly, so that asking does not start the count.
    return state().held;
}

void ofSetElapsedTimeNanos(std::uint64_t nanos) {
    auto& s = startedState();
    if (s.held) {
        s.heldAt = nanos;
        return;
    }
    s.shift = static_cast<std::int64_t>(nanos) - static_cast<std::int64_t>(sinceStart(s));
}

float ofGetElapsedTimef() {
    return static_cast<float>(static_cast<double>(ofGetElapsedTimeNanos()) * 1e-9);
}
