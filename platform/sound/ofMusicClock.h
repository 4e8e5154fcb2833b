#pragma once
// The time of a piece that follows its music: whenever the music plays, the
// picture's time is the music's playback position, so that nothing (a slow
// set-up, a frozen or hidden page, a sound output that starts late) can set
// them apart. Before the music can be heard the picture waits for it; once
// it has played to its end, or when there is none, the time runs on the
// wall clock, with the spans the caller says were pauses left out. No audio
// calls: the caller reads the player.
#include <cstdint>
#include <optional>

class ofMusicClock {
public:
    struct Music {
        bool present = false;  // a sound to follow, handed to a working device
        bool audible = false;  // the device's output runs
        bool playing = false;  // the sound's source plays (or waits, held, to)
        std::uint64_t positionNanos = 0;
        std::uint64_t lengthNanos = 0;
    };

    // The picture's time at wallNanos, or none while it waits for the music
    // to be heard. `pausedSince` says that the time since the last call was a
    // pause (the page hidden or frozen), not to be counted on the wall clock.
    std::optional<std::uint64_t> time(std::uint64_t wallNanos, const Music& music, bool pausedSince);

    // The music has played to its end (once, as the piece plays it).
    bool ended() const { return phase == Phase::Ended; }
    bool waiting() const { return phase == Phase::Waiting; }

private:
    enum class Phase {
        Waiting,
        Following,
        Ended,
        Wall
    };
    std::uint64_t wallStep(std::uint64_t wallNanos, bool pausedSince);

    Phase phase = Phase::Waiting;
    std::optional<std::uint64_t> lastWall;
    std::uint64_t picture = 0;
};
