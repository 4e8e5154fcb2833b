#include "ofMusicClock.h"

#include <algorithm>

std::uint64_t ofMusicClock::wallStep(std::uint64_t wallNanos, bool pausedSince) {
    const std::optional<std::uint64_t> last = lastWall;
    lastWall = wallNanos;
    if (!last || pausedSince || wallNanos < *last) return 0;
    return wallNanos - *last;
}

std::optional<std::uint64_t> ofMusicClock::time(std::uint64_t wallNanos, const Music& music, bool pausedSince) {
    const std::uint64_t step = wallStep(wallNanos, pausedSince);
    switch (phase) {
    case Phase::Waiting:
        if (!music.present) {
            // Nothing to hear: the picture runs on its own from now.
            phase = Phase::Wall;
            return picture;
        }
        if (!music.audible || !music.playing) return std::nullopt;
        phase = Phase::Following;
        [[fallthrough]];
    case Phase::Following:
        if (music.present && music.playing) {
            picture = music.positionNanos;
            return picture;
        }
        // Played to its end (a stopped source reads 0 again): the picture
        // goes on from the music's end, as a piece's picture outlasts
        // its sound.
        phase = Phase::Ended;
        picture = std::max(picture, music.lengthNanos);
        return picture;
    case Phase::Ended:
    case Phase::Wall: picture += step; return picture;
    }
    return picture;
}
