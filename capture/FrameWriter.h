#pragma once
#include "FrameSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Encodes frames on a thread of its own so that rendering goes on meanwhile;
// the renderer waits only when all buffers are still queued, i.e. when the
// sinks are slower than rendering. Frames arrive as RGBA and leave as RGB,
// top row first both.
class FrameWriter {
public:
    // Told on the writer's thread each time a frame has gone to every sink,
    // with the count written so far.
    using Written = std::function<void(std::int64_t)>;

    FrameWriter(int width, int height, std::vector<FrameSink*> sinks, int bufferCount = 3, Written written = {});
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // A buffer of width * height * 4 bytes to fill; waits for a free one.
    std::vector<std::uint8_t> takeBuffer();
    // Queues a filled buffer as the next frame. False once a sink has failed
    // or after cancel() (the frame is dropped then).
    bool submit(std::vector<std::uint8_t> rgba);
    // Waits until every queued frame is written. False with *error naming
    // the first failure.
    bool drain(std::string* error);
    // Drops the frames still queued and writes no more: for an interrupted
    // capture, which should end promptly. The frame being written finishes.
    void cancel();

    bool failed() const { return hasFailed.load(); }
    std::int64_t framesWritten() const { return written.load(); }

private:
    void run();

    int width;
    int height;
    std::vector<FrameSink*> sinks;
    Written onWritten;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> queue;
    std::vector<std::vector<std::uint8_t>> freeBuffers;
    int busy = 0;  // frames queued or being written
    bool stopping = false;
    bool cancelled = false;
    std::string firstError;
    std::atomic<bool> hasFailed{false};
    std::atomic<std::int64_t> written{0};
    std::thread worker;
};
