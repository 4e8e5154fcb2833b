#include "ofFrameTimer.h"

#include <cassert>

ofFrameTimer::ofFrameTimer(ofClock& clock) : clock(clock) {
    setFrameRate(60);
}

void ofFrameTimer::setFrameRate(int fps) {
    assert(fps > 0);
    if (fps <= 0) {
        return;
    }
    period = 1000000000ull / static_cast<std::uint64_t>(fps);
    reset();
}

void ofFrameTimer::reset() {
    nextTick = clock.nowNanos() + period;
}

void ofFrameTimer::waitNext() {
    std::uint64_t now = clock.nowNanos();
    if (now > nextTick) {
        // The tick is already gone: waiting for it later would only add a
        // whole period to a late frame, and catching up would run frames back
        // to back. The schedule starts over from now.
        nextTick = now + period;
        return;
    }
    clock.sleepUntil(nextTick);
    nextTick += period;
}
