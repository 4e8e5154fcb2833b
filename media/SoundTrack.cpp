#include "SoundTrack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Silence past the music's end is written this many samples at a time.
constexpr std::int64_t silenceChunk = 4096;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

bool writeFully(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::int64_t SoundTrack::firstSample(std::int64_t startFrame, int fps, int sampleRate) {
    return (startFrame * sampleRate + fps / 2) / fps;
}

std::int64_t SoundTrack::sampleCount(std::int64_t frames, int fps, int sampleRate) {
    return (frames * sampleRate + fps / 2) / fps;
}

bool SoundTrack::write(int fd, const SoundTrack& m, std::int64_t startFrame, std::int64_t frames, int fps,
                       std::string* error) {
    const std::int64_t first = firstSample(startFrame, fps, m.sampleRate);
    const std::int64_t count = sampleCount(frames, fps, m.sampleRate);
    const std::int64_t available = static_cast<std::int64_t>(m.samples->size()) / m.channels;
    const std::int64_t fromMusic = std::clamp<std::int64_t>(available - first, 0, count);
    const std::size_t channels = static_cast<std::size_t>(m.channels);
    if (fromMusic > 0 &&
        !writeFully(fd, m.samples->data() + static_cast<std::size_t>(first) * channels,
                    static_cast<std::size_t>(fromMusic) * channels * sizeof(std::int16_t))) {
        return fail(error, std::string("cannot hold the music for ffmpeg: ") + std::strerror(errno));
    }
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(silenceChunk) * channels, 0);
    for (std::int64_t left = count - fromMusic; left > 0;) {
        const std::int64_t n = std::min(left, silenceChunk);
        if (!writeFully(fd, silence.data(), static_cast<std::size_t>(n) * channels * sizeof(std::int16_t))) {
            return fail(error, std::string("cannot hold the music for ffmpeg: ") + std::strerror(errno));
        }
        left -= n;
    }
    return lseek(fd, 0, SEEK_SET) == 0 || fail(error, std::string("cannot rewind the music: ") + std::strerror(errno));
}
