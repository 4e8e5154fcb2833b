#include "ofMusicClock.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t ms = 1000000;

ofMusicClock::Music playing(std::uint64_t positionMs, bool audible = true) {
    ofMusicClock::Music m;
    m.present = true;
    m.audible = audible;
    m.playing = true;
    m.positionNanos = positionMs * ms;
    m.lengthNanos = 156000 * ms;
    return m;
}

}  // namespace

// The picture waits until the music can be heard, however long the set-up or
// a sound output held back took, and then has the music's time whatever the
// wall clock does: a freeze or a hidden page that held the music holds the
// picture too.
TEST(ofMusicClock, IsTheMusicsPositionOnceItCanBeHeard) {
    ofMusicClock clock;
    EXPECT_FALSE(clock.time(0, playing(0, false), false).has_value()) << "the sound is held back";
    EXPECT_TRUE(clock.waiting());
    EXPECT_FALSE(clock.time(800 * ms, playing(0, false), false).has_value());
    EXPECT_EQ(clock.time(900 * ms, playing(0), false), 0u);
    EXPECT_EQ(clock.time(1900 * ms, playing(1000), false), 1000 * ms);
    // Frozen 20 s with the music held: the picture is where the music is.
    EXPECT_EQ(clock.time(21900 * ms, playing(1010, false), true), 1010 * ms);
    EXPECT_EQ(clock.time(21950 * ms, playing(1060), false), 1060 * ms);
    EXPECT_FALSE(clock.ended());
}

// Played to its end (a stopped source reads 0 again), the music has ended:
// the picture goes on from its length on the wall clock, pauses left out.
TEST(ofMusicClock, GoesOnFromTheMusicsEndOnTheWallClock) {
    ofMusicClock clock;
    ASSERT_EQ(clock.time(0, playing(155990), false), 155990 * ms);
    ofMusicClock::Music stopped = playing(0);
    stopped.playing = false;
    EXPECT_EQ(clock.time(16 * ms, stopped, false), 156000 * ms);
    EXPECT_TRUE(clock.ended());
    EXPECT_EQ(clock.time(1016 * ms, stopped, false), 157000 * ms);
    EXPECT_EQ(clock.time(31016 * ms, stopped, true), 157000 * ms) << "30 s hidden count for nothing";
    EXPECT_EQ(clock.time(31516 * ms, stopped, false), 157500 * ms);
}

// Without music to follow (none loaded, no audio device) the picture runs on
// the wall clock from its first frame, not from the page's load.
TEST(ofMusicClock, RunsOnTheWallClockWithoutMusic) {
    ofMusicClock clock;
    const ofMusicClock::Music none;
    EXPECT_EQ(clock.time(5000 * ms, none, false), 0u);
    EXPECT_FALSE(clock.waiting());
    EXPECT_EQ(clock.time(5500 * ms, none, false), 500 * ms);
    EXPECT_EQ(clock.time(9500 * ms, none, true), 500 * ms);
    EXPECT_EQ(clock.time(9600 * ms, none, false), 600 * ms);
    EXPECT_FALSE(clock.ended());
}
