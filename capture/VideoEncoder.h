#pragma once
#include "ChildProcess.h"
#include "FfmpegCommand.h"
#include "FileDescriptor.h"
#include "FrameSink.h"
#include "SoundFeed.h"
#include "SoundTrack.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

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
// reads back with every frame (ffmpeg can exit 0 after failing). The sound
// goes to ffmpeg through a pipe of its own as ffmpeg takes it (SoundFeed),
// so memory does not grow with the video's length.
class VideoEncoder final : public FrameSink {
public:
    using Music = SoundTrack;
    struct Settings {
        std::string path;
        int width = 0;
        int height = 0;
        int fps = 60;
        int keyframeInterval = 60;
        std::int64_t startFrame = 0;  // frame 0's number in the piece: where the music starts
        std::int64_t frames = 0;      // how many will come: the sound is cut to exactly their length
        Music music;                  // its samples must stay until finish()
        bool overwrite = false;       // an existing regular file may be replaced
        std::string program = "ffmpeg";  // looked up on PATH
        // True once the capture is asked to stop: writes and waits give up.
        std::function<bool()> stop;
        // ffmpeg taking no more of a frame for this long counts as stalled.
        std::chrono::milliseconds stallTimeout = std::chrono::minutes(2);
        // How long ffmpeg may take to finish once the last frame is in.
        std::chrono::milliseconds finishTimeout = std::chrono::minutes(10);
    };

    VideoEncoder() = default;
    ~VideoEncoder() override;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Whether the programs a video needs (settings.program and ffprobe)
    // are there: asked before anything is made. False with *error.
    static bool findPrograms(const std::string& ffmpeg, std::string* error);
    // Starts ffmpeg; false with *error when it cannot be started.
    bool start(const Settings& settings, std::string* error);
    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override;
    // With keep, completes, verifies and puts the video in place; without,
    // ends ffmpeg and removes what it wrote.
    bool finish(bool keep, std::string* error) override;

    // The fixed encoder settings (FfmpegCommand).
    static constexpr int quantiser = FfmpegCommand::quantiser;
    static constexpr int encoderThreads = FfmpegCommand::encoderThreads;

private:
    bool failWrite(const std::string& what, std::string* error);
    std::string ffmpegSaid() const;
    void discard();

    Settings settings;
    std::string tempPath;
    ChildProcess child;
    FileDescriptor frames;  // ffmpeg's standard input
    FileDescriptor log;     // what ffmpeg says, in memory
    SoundFeed soundFeed;
    std::int64_t framesIn = 0;
    bool sound = false;
    bool broken = false;
};
