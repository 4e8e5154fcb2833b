/*
 * Turns a range of video frames into a range of samples and writes it in chunks, first what is
 * left of the music, then silence up to the full count.
 */
#include "SoundTrack.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Samples (per channel) handed over per write: a pipe's worth or so, so
// that a stop is seen between two.
constexpr std::int64_t chunkSamples = 16384;

} // namespace

std::int64_t SoundTrack::firstSample(std::int64_t startFrame, int fps, int sampleRate) {
    // Half of fps rounds to the nearest sample: frame 1 at 24 fps and 44100 Hz is 44112 / 24 =
    // 1838.
    return (startFrame * sampleRate + fps / 2) / fps;
}

std::int64_t SoundTrack::sampleCount(std::int64_t frames, int fps, int sampleRate) {
    return (frames * sampleRate + fps / 2) / fps;
}

bool SoundTrack::stream(int fd, std::int64_t startFrame, std::int64_t frames, int fps,
                        const std::function<bool()>& stop, std::string* error) const {
    const std::int64_t first = firstSample(startFrame, fps, sampleRate);
    const std::int64_t count = sampleCount(frames, fps, sampleRate);
    // Needs present() to be true: samples is dereferenced and channels divides.
    const std::int64_t available = static_cast<std::int64_t>(samples->size()) / channels;
    // A start past the music's end gives a negative difference, clamped to 0: all silence.
    const std::int64_t fromMusic = std::clamp<std::int64_t>(available - first, 0, count);
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * sizeof(std::int16_t);
    const std::vector<std::int16_t> silence(static_cast<std::size_t>(chunkSamples) * static_cast<std::size_t>(channels),
                                            0);
    FileDescriptor out(fd);
    bool ok = true;
    for (std::int64_t at = 0; ok && at < count;) {
        // A chunk ends where the music does, so it reads from one buffer: with fromMusic 20000,
        // 16384 samples, then 3616, then silence.
        const std::int64_t n = std::min(chunkSamples, (at < fromMusic ? fromMusic : count) - at);
        const std::int16_t* data =
            at < fromMusic ? samples->data() + static_cast<std::size_t>(first + at) * static_cast<std::size_t>(channels)
                           : silence.data();
        ok = out.writeAll(data, static_cast<std::size_t>(n) * frameBytes, stop);
        at += n;
    }
    const int savedErrno = errno;
    // Gives the descriptor back unclosed, as the caller closes it.
    out.release();
    if (!ok && error) {
        *error = savedErrno == ECANCELED ? "interrupted while handing over the sound"
                                         : std::string("cannot hand the sound to ffmpeg: ") + std::strerror(savedErrno);
    }
    return ok;
}
