#pragma once
#include "ChildProcess.h"
#include "FrameSink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// H.264 video (yuv420p), with the music as AAC when given, made by the
// ffmpeg program reading raw RGB frames from a pipe. The encoding depends on
// nothing but the frames and the key-frame interval: a constant quantiser,
// key frames exactly every keyframeInterval frames from the first (closed
// GOPs, no scene-cut key frames) and a fixed encoder thread count, so that
// consecutive ranges split at multiples of the interval and encoded apart
// join without re-encoding into exactly the video of the whole range, on
// any machine with the same ffmpeg. The file is written
// under a temporary name of its own beside the target and put in place only
// when ffmpeg has finished, said nothing on its error output and the file
// reads back with every frame (ffmpeg can exit 0 after failing).
class VideoEncoder final : public FrameSink {
public:
    struct Music {
        const std::vector<std::int16_t>* samples = nullptr;  // interleaved; null: no sound
        int sampleRate = 0;
        int channels = 0;
    };
    struct Settings {
        std::string path;
        int width = 0;
        int height = 0;
        int fps = 60;
        int keyframeInterval = 60;
        std::int64_t startFrame = 0;  // frame 0's number in the piece: where the music starts
        std::int64_t frames = 0;      // how many will come: the sound is cut to exactly their length
        Music music;
        bool overwrite = false;       // an existing regular file may be replaced
        std::string program = "ffmpeg";  // looked up on PATH
        // True once the capture is asked to stop: writes and waits give up.
        std::function<bool()> stop;
        // ffmpeg taking no input for this long counts as stalled.
        std::chrono::milliseconds stallTimeout = std::chrono::minutes(2);
        // How long ffmpeg may take to finish once the last frame is in.
        std::chrono::milliseconds finishTimeout = std::chrono::minutes(10);
    };

    VideoEncoder() = default;
    ~VideoEncoder() override;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Starts ffmpeg; false with *error when it cannot be started.
    bool start(const Settings& settings, std::string* error);
    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override;
    // With keep, completes, verifies and puts the video in place; without,
    // ends ffmpeg and removes what it wrote.
    bool finish(bool keep, std::string* error) override;

    // The quantiser and thread count of every video: fixed, see above. On
    // a second of the piece at full size QP 24 measured as good as the CRF 18
    // it replaces (PSNR 43.2 against 42.5 dB, SSIM 0.9755 against 0.9747)
    // at 5 % more bytes; a constant QP 18 would have been 2.9 times larger.
    static constexpr int quantiser = 24;
    static constexpr int encoderThreads = 4;
    // The encoder options that decide the video stream's bytes.
    static std::vector<std::string> videoCodecArguments(int keyframeInterval);
    // The movie time scale that measures the tracks' lengths exactly: a
    // multiple of the frame rate and of the sample rate when there is sound
    // (0: none; then of milliseconds, the muxer's own scale).
    static std::int64_t movieTimescale(int fps, int sampleRate);

    // The sound that goes with the frames: music samples (per channel)
    // [first, first + count), silence past the music's end.
    static std::int64_t firstSample(std::int64_t startFrame, int fps, int sampleRate);
    static std::int64_t sampleCount(std::int64_t frames, int fps, int sampleRate);
    // Writes that sound as raw interleaved 16-bit samples into fd and rewinds
    // it: what ffmpeg reads for the frames [startFrame, startFrame + frames).
    static bool writeSound(int fd, const Music& music, std::int64_t startFrame, std::int64_t frames, int fps,
                           std::string* error);

private:
    bool failWrite(const std::string& what, std::string* error);
    std::string ffmpegSaid() const;
    void discard();

    Settings settings;
    std::string tempPath;
    ChildProcess child;
    int pipeFd = -1;
    int logFd = -1;
    std::int64_t framesIn = 0;
    bool sound = false;
    bool broken = false;
};
