#include "ofClock.h"
#include "ofFrameTimer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr std::uint64_t start = 5'000'000'000ull;

TEST(ofFrameTimer, PeriodIsWholeNanosecondsTruncated) {
    ofManualClock clock;
    ofFrameTimer timer(clock);
    EXPECT_EQ(timer.getPeriodNanos(), 16666666u) << "60 frames per second by default";
    const struct {
        int fps;
        std::uint64_t period;
    } cases[] = {{60, 16666666u}, {30, 33333333u}, {7, 142857142u}, {1, 1000000000u}, {144, 6944444u}};
    for (const auto& c : cases) {
        timer.setFrameRate(c.fps);
        EXPECT_EQ(timer.getPeriodNanos(), c.period) << c.fps << " fps";
    }
}

// Work of varying length inside each period must not push the ticks: they
// stay at start + k * period.
TEST(ofFrameTimer, TicksFollowAnAbsoluteSchedule) {
    ofManualClock clock;
    clock.set(start);
    ofFrameTimer timer(clock);
    const std::uint64_t period = timer.getPeriodNanos();
    const std::uint64_t work[] = {0, 1, period / 2, period - 1, 3'000'000, period};
    for (std::size_t k = 0; k < std::size(work); ++k) {
        clock.advance(work[k]);
        timer.waitNext();
        EXPECT_EQ(clock.nowNanos(), start + (k + 1) * period) << "tick " << k + 1;
    }
}

TEST(ofFrameTimer, MissedTickRestartsTheScheduleFromNow) {
    ofManualClock clock;
    clock.set(start);
    ofFrameTimer timer(clock);
    const std::uint64_t period = timer.getPeriodNanos();
    timer.waitNext();
    ASSERT_EQ(clock.nowNanos(), start + period);

    // A frame that took two and a half periods: no waiting, and no burst of
    // catch-up frames afterwards.
    clock.advance(period * 5 / 2);
    const std::uint64_t late = clock.nowNanos();
    const int sleepsBefore = clock.sleepCount();
    timer.waitNext();
    EXPECT_EQ(clock.nowNanos(), late) << "a late frame is not delayed further";
    EXPECT_EQ(clock.sleepCount(), sleepsBefore);

    clock.advance(period / 4);
    timer.waitNext();
    EXPECT_EQ(clock.nowNanos(), late + period);
    timer.waitNext();
    EXPECT_EQ(clock.nowNanos(), late + 2 * period);
}

TEST(ofFrameTimer, ChangingTheRateRestartsFromNow) {
    ofManualClock clock;
    clock.set(start);
    ofFrameTimer timer(clock);
    clock.advance(1000);
    timer.setFrameRate(30);
    timer.waitNext();
    EXPECT_EQ(clock.nowNanos(), start + 1000 + 33333333u);
}

TEST(ofClock, ElapsedTimeCountsFromTheLastReset) {
    auto clock = std::make_shared<ofManualClock>();
    clock->set(start);
    ofSetClock(clock);
    EXPECT_EQ(ofGetElapsedTimeNanos(), 0u);
    clock->advance(1'500'000'000ull);
    EXPECT_EQ(ofGetElapsedTimeNanos(), 1'500'000'000ull);
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 1.5f);
    ofResetElapsedTimeCounter();
    EXPECT_EQ(ofGetElapsedTimeNanos(), 0u);
    clock->advance(250'000'000ull);
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 0.25f);

    // The steady clock is back and counts from its installation: no more
    // than the steady time that passed around it.
    ofSteadyClock steady;
    const std::uint64_t before = steady.nowNanos();
    ofSetClock(nullptr);
    const std::uint64_t elapsed = ofGetElapsedTimeNanos();
    EXPECT_LE(elapsed, steady.nowNanos() - before);
}

TEST(ofClock, SteadyClockSleepsUntilTheTarget) {
    ofSteadyClock clock;
    const std::uint64_t target = clock.nowNanos() + 2'000'000;
    clock.sleepUntil(target);
    EXPECT_GE(clock.nowNanos(), target);
    // A target already past returns without sleeping. Sleeping the distance
    // instead would take a minute; no scheduler delays a thread that long.
    constexpr std::uint64_t minute = 60'000'000'000ull;
    const std::uint64_t before = clock.nowNanos();
    clock.sleepUntil(before - minute);
    EXPECT_LT(clock.nowNanos() - before, minute);
}

} // namespace
