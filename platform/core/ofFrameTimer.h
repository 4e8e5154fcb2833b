#pragma once
#include "ofClock.h"
#include <cstdint>

// Paces frames on an absolute schedule: tick k is at start + k * period.
// A missed tick restarts the schedule from the time it was noticed.
class ofFrameTimer {
public:
    explicit ofFrameTimer(ofClock& clock);
    void setFrameRate(int fps);  // period = 1e9 / fps ns, truncated
    std::uint64_t getPeriodNanos() const { return period; }
    void reset();                // next tick one period from now
    void waitNext();             // sleeps on the clock until the next tick

private:
    ofClock& clock;
    std::uint64_t period = 0;
    std::uint64_t nextTick = 0;
};
