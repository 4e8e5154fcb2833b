#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The ffmpeg command lines of the project's videos, made in one place: the
// capture encodes frames with them, and the farm joins the capture's
// segments with them. The farm's video equals one straight capture only
// because both get the same encoder options, sound and time scale from here.
//
// In order: the video input, the sound when there is any, how the video is
// made, then the output.
class FfmpegCommand {
public:
    // The quantiser and thread count of every video: fixed, so that the
    // encoding depends on nothing but the frames and the key-frame interval
    // (see videoCodecArguments). On a second of the piece at full size QP 24
    // measured as good as the CRF 18 it replaces (PSNR 43.2 against 42.5 dB,
    // SSIM 0.9755 against 0.9747) at 5 % more bytes; a constant QP 18 would
    // have been 2.9 times larger.
    static constexpr int quantiser = 24;
    static constexpr int encoderThreads = 4;
    // The sound reaches ffmpeg as this descriptor of the child.
    static constexpr int soundFd = 3;

    // A path ffmpeg reads as a file whatever its name: "-x" would be an
    // option and "proto:..." a protocol; the file: prefix and an absolute
    // path keep it a plain file name.
    static std::string fileArgument(const std::string& file);
    // The encoder options that decide the video stream's bytes.
    static std::vector<std::string> videoCodecArguments(int keyframeInterval);
    // The movie time scale that measures the tracks' lengths exactly: a
    // multiple of the frame rate and of the sample rate when there is sound
    // (0: none; then of milliseconds, the muxer's own scale).
    static std::int64_t movieTimescale(int fps, int sampleRate);

    // Quiet but for errors, which also end it (-xerror), on no terminal.
    explicit FfmpegCommand(std::string program = "ffmpeg");

    // The video input: raw RGB frames on standard input...
    FfmpegCommand& rawVideoInput(int width, int height, int fps);
    // ...or files joined by the concat demuxer from a list.
    FfmpegCommand& concatInput(const std::string& list);
    // The sound: raw interleaved 16-bit samples (SoundTrack::write) on the
    // child's soundFd, encoded as AAC.
    FfmpegCommand& soundInput(int sampleRate, int channels);
    // The video encoded (from raw frames), or copied as it is (segments).
    FfmpegCommand& encodeVideo(int keyframeInterval);
    FfmpegCommand& copyVideo();
    // The whole command writing into file at fps. Without forceMp4 ffmpeg
    // takes the format from the file's extension when it has one.
    std::vector<std::string> arguments(const std::string& file, int fps, bool forceMp4) const;

private:
    std::vector<std::string> inputs;
    std::vector<std::string> videoCodec;
    int sampleRate = 0;
};
