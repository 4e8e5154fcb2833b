/*
 * Runs SoundTrack::stream on a worker thread that owns the pipe's write end; ok and failure are
 * plain members, so finish reads them only after the join.
 */
#include "SoundFeed.h"

SoundFeed::~SoundFeed() { cancel(); }

void SoundFeed::start(FileDescriptor out, const SoundTrack& track, std::int64_t startFrame, std::int64_t frames,
                      int fps, std::function<bool()> stop) {
    // An earlier worker must be joined first: assigning to a joinable std::thread ends the
    // program.
    cancel();
    cancelled = false;
    ok = false;
    failure.clear();
    worker =
        std::thread([this, out = std::move(out), track, startFrame, frames, fps, stop = std::move(stop)]() mutable {
            const auto giveUp = [&] { return cancelled.load() || (stop && stop()); };
            ok = track.stream(out.get(), startFrame, frames, fps, giveUp, &failure);
            out.close();  // the sound's end, for ffmpeg
        });
}

bool SoundFeed::finish(std::string* error) {
    if (worker.joinable()) worker.join();
    if (!ok && error) *error = failure;
    return ok;
}

void SoundFeed::cancel() {
    if (!worker.joinable()) return;
    cancelled = true;
    worker.join();
}
