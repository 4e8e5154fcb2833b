/*
 * Passes a fixed pool of pixel buffers round between the rendering thread and one worker.
 * takeBuffer() hands out a free buffer, submit() queues it, and run() drops the alpha, offers the
 * frame to the sinks in order and returns the buffer to the pool. One mutex guards the pool, the
 * queue and the flags, and one condition variable serves all the waits. After a sink's failure or
 * cancel() no new frame is written, but buffers still go back, so a waiting caller wakes.
 */
#include "FrameWriter.h"
#include "RgbFrame.h"

#include <cassert>

FrameWriter::FrameWriter(int width, int height, std::vector<FrameSink*> sinks, int bufferCount, Written written)
    : width(width), height(height), sinks(std::move(sinks)), onWritten(std::move(written)) {
    assert(bufferCount >= 1);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    for (int i = 0; i < bufferCount; ++i) freeBuffers.emplace_back(bytes);
    worker = std::thread([this] { run(); });
}

FrameWriter::~FrameWriter() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

std::vector<std::uint8_t> FrameWriter::takeBuffer() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !freeBuffers.empty(); });
    auto buffer = std::move(freeBuffers.back());
    freeBuffers.pop_back();
    return buffer;
}

bool FrameWriter::submit(std::vector<std::uint8_t> rgba) {
    assert(rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    {
        std::lock_guard lock(mutex);
        if (hasFailed || cancelled) {
            // Even a refused frame's buffer must return to the pool, or a later takeBuffer() could
            // wait forever.
            freeBuffers.push_back(std::move(rgba));
            changed.notify_all();
            return false;
        }
        queue.push_back(std::move(rgba));
        ++busy;
    }
    changed.notify_all();
    return true;
}

bool FrameWriter::drain(std::string* error) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return busy == 0; });
    if (hasFailed && error) *error = firstError;
    return !hasFailed;
}

void FrameWriter::cancel() {
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        while (!queue.empty()) {
            freeBuffers.push_back(std::move(queue.front()));
            queue.pop_front();
            // The frame run() has already taken stays counted: with two queued and one being
            // written, busy drops from 3 to 1, and drain() waits for that one.
            --busy;
        }
    }
    changed.notify_all();
}

void FrameWriter::run() {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    std::int64_t index = 0;
    for (;;) {
        std::vector<std::uint8_t> frame;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return stopping || !queue.empty(); });
            // stopping takes effect only once the queue is empty, so the destructor's join waits
            // for the frames still queued.
            if (queue.empty()) return;
            frame = std::move(queue.front());
            queue.pop_front();
        }
        std::string error;
        bool skip = false;
        {
            std::lock_guard lock(mutex);
            skip = hasFailed || cancelled;
        }
        bool ok = !skip;
        if (ok) {
            rgbaToRgb(frame.data(), rgb.size() / 3, rgb.data());
            for (FrameSink* sink : sinks) {
                if (!sink->write(rgb.data(), index, &error)) {
                    ok = false;
                    break;
                }
            }
        }
        {
            std::lock_guard lock(mutex);
            if (ok) {
                ++index;
                written = index;
            } else if (!skip && !hasFailed) {
                firstError = error;
                hasFailed = true;
            }
            freeBuffers.push_back(std::move(frame));
            --busy;
        }
        changed.notify_all();
        // Called without the lock, so a slow callback does not block submit(); drain() may return
        // before the last call.
        if (ok && onWritten) onWritten(index);
    }
}

