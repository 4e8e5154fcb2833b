#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The piece's music as a video's sound: decoded samples, sliced to go with a
// range of frames exactly to the sample at both ends, silence past the
// music's end. The capture and the farm's join both hand it to ffmpeg this
// way (SoundFeed), so that their sound is the same.
struct SoundTrack {
    const std::vector<std::int16_t>* samples = nullptr;  // interleaved; null: no sound
    int sampleRate = 0;
    int channels = 0;

    bool present() const { return samples && sampleRate > 0 && channels > 0; }

    // The samples (per channel) [first, first + count) that go with frames.
    static std::int64_t firstSample(std::int64_t startFrame, int fps, int sampleRate);
    static std::int64_t sampleCount(std::int64_t frames, int fps, int sampleRate);
    // Writes the sound of the frames [startFrame, startFrame + frames) as raw
    // interleaved 16-bit samples into fd, a piece at a time (the music where
    // it is, silence made as it goes: nothing grows with the length), until
    // done or stop() turns true. False with *error.
    bool stream(int fd, std::int64_t startFrame, std::int64_t frames, int fps, const std::function<bool()>& stop,
                std::string* error) const;
};
