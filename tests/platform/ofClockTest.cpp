/*
 * Checks the elapsed-time counter while it is held, moved, released and reset. The fixture
 * installs a manual clock reading 100 s, so elapsed time starts at zero although the clock does
 * not, and tear-down installs null so that no later test runs on this clock.
 */
#include "ofClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr std::uint64_t second = 1'000'000'000;

class ElapsedTimePlayhead : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ofManualClock>();
        clock->set(100 * second);
        ofSetClock(clock);
    }
    void TearDown() override { ofSetClock(nullptr); }
    std::shared_ptr<ofManualClock> clock;
};

TEST_F(ElapsedTimePlayhead, HoldsStillAndMovesWhileTheClockRunsOn) {
    clock->advance(3 * second);
    ASSERT_EQ(ofGetElapsedTimeNanos(), 3 * second);

    ofSetElapsedTimeHeld(true);
    clock->advance(7 * second);
    EXPECT_TRUE(ofIsElapsedTimeHeld());
    EXPECT_EQ(ofGetElapsedTimeNanos(), 3 * second) << "held";
    ofSetElapsedTimeNanos(8 * second);
    clock->advance(second);
    EXPECT_EQ(ofGetElapsedTimeNanos(), 8 * second) << "moved while held, and still held";

    ofSetElapsedTimeHeld(false);
    clock->advance(2 * second);
    // 8 s as set plus 2 s since the release; the 8 s that passed under the hold (7 + 1) are not
    // added.
    EXPECT_EQ(ofGetElapsedTimeNanos(), 10 * second) << "released: runs on from where it was put";

    // Before the clock's own start (the manual clock began at 100 s).
    ofSetElapsedTimeNanos(0);
    EXPECT_EQ(ofGetElapsedTimeNanos(), 0u);
    clock->advance(second / 2);
    EXPECT_EQ(ofGetElapsedTimeNanos(), second / 2);
    // The clock reads 113.5 s here, so 500 s elapsed puts the counter's start before the clock's
    // zero.
    ofSetElapsedTimeNanos(500 * second);
    EXPECT_EQ(ofGetElapsedTimeNanos(), 500 * second) << "beyond the clock's own reading";

    ofSetElapsedTimeHeld(true);
    ofResetElapsedTimeCounter();
    EXPECT_FALSE(ofIsElapsedTimeHeld()) << "a reset releases the hold";
    clock->advance(second);
    EXPECT_EQ(ofGetElapsedTimeNanos(), second);
}

} // namespace
