#pragma once
#include <cstdint>
#include <memory>

// The one source of time for elapsed time and frame pacing. The default is
// the steady clock; tests and offline rendering install a driven clock.
class ofClock {
public:
    virtual ~ofClock() = default;
    virtual std::uint64_t nowNanos() = 0;
    // Returns once nowNanos() >= target (at once when already past).
    virtual void sleepUntil(std::uint64_t targetNanos) = 0;
};

class ofSteadyClock final : public ofClock {
public:
    std::uint64_t nowNanos() override;
    void sleepUntil(std::uint64_t targetNanos) override;
};

// Time moves only when told: advance() by hand, sleepUntil() jumps ahead.
class ofManualClock final : public ofClock {
public:
    std::uint64_t nowNanos() override { return now; }
    void sleepUntil(std::uint64_t targetNanos) override;
    void advance(std::uint64_t nanos) { now += nanos; }
    void set(std::uint64_t nanos) { now = nanos; }
    int sleepCount() const { return sleeps; }

private:
    std::uint64_t now = 0;
    int sleeps = 0;
};

// Installs a clock (null restores the steady clock) and restarts elapsed time.
void ofSetClock(std::shared_ptr<ofClock> clock);
ofClock& ofGetClock();

// Elapsed time counts from the first window request (or the last reset).
void ofResetElapsedTimeCounter();
float ofGetElapsedTimef();
std::uint64_t ofGetElapsedTimeNanos();

// Elapsed time as a playhead, for live work: held still or moved, while the
// clock under it (and so frame pacing) runs on. A reset releases the hold.
void ofSetElapsedTimeHeld(bool held);
bool ofIsElapsedTimeHeld();
void ofSetElapsedTimeNanos(std::uint64_t nanos);
