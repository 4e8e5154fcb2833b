#pragma once
#include "FrameSink.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

// H.264 video (yuv420p) with the music as AAC, made by the ffmpeg program
// reading raw RGB frames from a pipe. The file is written under a temporary
// name beside the target and renamed only when ffmpeg has finished cleanly.
class VideoEncoder final : public FrameSink {
public:
    struct Settings {
        std::string path;
        int width = 0;
        int height = 0;
        int fps = 60;
        std::string musicPath;  // empty: no sound
        double musicStart = 0.0;
        std::string program = "ffmpeg";  // looked up on PATH
    };

    VideoEncoder() = default;
    ~VideoEncoder() override;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Starts ffmpeg; false with *error when it cannot be started.
    bool start(const Settings& settings, std::string* error);
    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override;
    bool finish(bool keep, std::string* error) override;

    static std::string temporaryPath(const std::string& path);

private:
    bool closeAndWait(std::string* error);
    std::string ffmpegComplaint() const;
    void discard();

    Settings settings;
    std::string tempPath;
    std::string logPath;
    int pipeFd = -1;
    int logFd = -1;
    pid_t child = -1;
    bool broken = false;
};
