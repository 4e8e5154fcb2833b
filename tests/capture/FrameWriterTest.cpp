// The writer's queue is the one threaded piece of the capture: a sink that
// fails while frames wait behind the one it is writing must stop the queue
// cleanly, hand every buffer back, report the first failure and leave on
// disk only whole frames.

#include "FrameWriter.h"

#include "CaptureProcess.h"
#include "FakeProgram.h"
#include "PngSequenceWriter.h"
#include "VideoEncoder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int width = 8;
constexpr int height = 4;
constexpr int queued = 4;  // buffers, all of them filled before the failure

// Holds the writer thread at one frame until the test has queued the rest.
class GatedSink final : public FrameSink {
public:
    GatedSink(FrameSink& inner, std::int64_t gateAt) : inner(inner), gateAt(gateAt) {}
    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override {
        if (index == gateAt) {
            std::unique_lock lock(mutex);
            reached = true;
            changed.notify_all();
            changed.wait(lock, [this] { return opened; });
        }
        return inner.write(rgb, index, error);
    }
    bool finish(bool keep, std::string* error) override { return inner.finish(keep, error); }
    void waitUntilReached() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }

private:
    FrameSink& inner;
    std::int64_t gateAt;
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool opened = false;
};

// Queues frames 0 to queued - 1, makes the sink fail (breakSink) while frame
// 2 is in hand and frame 3 waits, and checks what the writer does.
std::string runUntilTheSinkFails(FrameSink& sink, const std::function<void()>& breakSink) {
    GatedSink gate(sink, 2);
    FrameWriter writer(width, height, {&gate}, queued);
    for (int k = 0; k < queued; ++k) {
        auto buffer = writer.takeBuffer();
        std::fill(buffer.begin(), buffer.end(), static_cast<std::uint8_t>(40 * k));
        EXPECT_TRUE(writer.submit(std::move(buffer))) << k;
    }
    gate.waitUntilReached();
    breakSink();
    gate.open();
    std::string error;
    EXPECT_FALSE(writer.drain(&error));
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.framesWritten(), 2);
    // Every buffer came back, and a late frame is refused, not queued.
    for (int k = 0; k < queued; ++k) {
        auto buffer = writer.takeBuffer();
        EXPECT_EQ(buffer.size(), static_cast<std::size_t>(width * height * 4));
        EXPECT_FALSE(writer.submit(std::move(buffer)));
    }
    std::string again;
    EXPECT_FALSE(writer.drain(&again));
    EXPECT_EQ(again, error) << "the first failure is the one reported";
    return error;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FrameWriter, PngSinkFailingMidRunWithFramesQueued) {
    const fs::path dir = freshTestFolder("writer-png");
    const fs::path frames = dir / "frames";
    fs::create_directories(frames);
    PngSequenceWriter png(frames.string(), width, height, 100);
    // The folder goes away under the writer, a file taking its name.
    const std::string error = runUntilTheSinkFails(png, [&] {
        fs::rename(frames, dir / "aside");
        std::ofstream(frames) << "not a folder";
    });
    EXPECT_NE(error.find("frame_000102"), std::string::npos) << error;
    EXPECT_EQ(namesIn(dir / "aside"), (std::vector<std::string>{"frame_000100.png", "frame_000101.png"}));
}

TEST(FrameWriterEndToEnd, VideoSinkFailingMidRunWithFramesQueued) {
    const fs::path dir = freshTestFolder("writer-video");
    const std::size_t frameBytes = static_cast<std::size_t>(width * height * 3);
    // Takes two frames, then dies as a crashing encoder would; its input is
    // closed once the marker is there.
    const fs::path gone = dir / "bin" / "gone";
    const fs::path ffmpeg = writeFakeProgram(dir / "bin", "ffmpeg",
                                             "head -c " + std::to_string(2 * frameBytes) + " > /dev/null\n"
                                             "exec 0<&-\n"
                                             "echo 'fake ffmpeg: gone after two frames' >&2\n"
                                             "touch '" + gone.string() + "'\n"
                                             "exit 3\n");
    VideoEncoder video;
    VideoEncoder::Settings settings;
    settings.path = (dir / "v.mp4").string();
    settings.width = width;
    settings.height = height;
    settings.frames = queued;
    settings.program = ffmpeg.string();
    std::string error;
    ASSERT_TRUE(video.start(settings, &error)) << error;
    error = runUntilTheSinkFails(video, [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(gone) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_NE(error.find("ffmpeg stopped taking frames (exit status 3: fake ffmpeg: gone after two frames)"),
              std::string::npos)
        << error;
    EXPECT_TRUE(video.finish(false, &error));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"bin"}) << "no video, no temporary file";
}

} // namespace
