#pragma once
#include "FileDescriptor.h"
#include "SoundTrack.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// A video's sound handed to ffmpeg through a pipe on a thread of its own, as
// fast as ffmpeg takes it, while the frames go their own way: memory stays
// the same however long the video. The write end is closed once all of it
// is written, which ffmpeg reads as the sound's end.
class SoundFeed {
public:
    SoundFeed() = default;
    ~SoundFeed();
    SoundFeed(const SoundFeed&) = delete;
    SoundFeed& operator=(const SoundFeed&) = delete;

    // Starts writing the sound of frames [startFrame, startFrame + frames)
    // into out. The track's samples must stay until finish() or cancel().
    // stop(): give up (an interrupt), asked from the feed's thread.
    void start(FileDescriptor out, const SoundTrack& track, std::int64_t startFrame, std::int64_t frames, int fps,
               std::function<bool()> stop = {});
    // Waits until it is all written (or failed: ffmpeg ended early). False
    // with *error when not all of it went.
    bool finish(std::string* error);
    // Gives up on what is left and waits for the thread.
    void cancel();
    bool running() const { return worker.joinable(); }

private:
    std::thread worker;
    std::atomic<bool> cancelled{false};
    bool ok = false;
    std::string failure;
};
