/*
 * Gives out time in nanoseconds through a replaceable clock and measures elapsed time from a
 * stored start. Installing a clock restarts the count, because readings of two clocks need not
 * share an origin. Clock and start live in one static state that has no locking.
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

// Waits for nothing: the reading jumps to the target and never goes back. At 500, a sleep until
// 300 leaves 500 but still counts in sleeps.
void ofManualClock::sleepUntil(std::uint64_t targetNanos) {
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
};

ClockState& state() {
    static ClockState s;
    return s;
}

} // namespace

void ofSetClock(std::shared_ptr<ofClock> clock) {
    auto& s = state();
    s.clock = clock ? std::move(clock) : std::make_shared<ofSteadyClock>();
    ofResetElapsedTimeCounter();
}

ofClock& ofGetClock() {
    return *state().clock;
}

void ofResetElapsedTimeCounter() {
    auto& s = state();
    s.start = s.clock->nowNanos();
    s.started = true;
}

std::uint64_t ofGetElapsedTimeNanos() {
    auto& s = state();
    if (!s.started) {
        // Nothing asked for a window yet: time starts at the first question.
        ofResetElapsedTimeCounter();
    }
    std::uint64_t now = s.clock->nowNanos();
    // A reading below the start gives 0; the unsigned subtraction would wrap to a huge number.
    return now > s.start ? now - s.start : 0;
}

float ofGetElapsedTimef() {
    return static_cast<float>(static_cast<double>(ofGetElapsedTimeNanos()) * 1e-9);
}
