#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Proof that a finished video is what was asked for, since ffmpeg can exit
// 0 after failing (a full disk while writing the trailer, for one): what
// ffprobe counts in the file, and what ffmpeg said on its error output.
class VideoCheck {
public:
    struct Expected {
        std::int64_t frames = 0;
        bool audio = false;  // an audio stream must be there (and none when false)
    };

    // The program that checks; a run that will check should find it first.
    static constexpr const char* program = "ffprobe";

    // Counts the packets of each stream with ffprobe (no decoding: fast
    // also on long videos), each stream once however often the container
    // lists it (MPEG-TS names each again in its program). False with
    // *error naming what is wrong.
    static bool verify(const std::string& path, const Expected& expected, std::string* error,
                       const std::function<bool()>& stop = {},
                       std::chrono::milliseconds timeout = std::chrono::minutes(5));
    // The same, naming the file shownAs in errors: a temporary file's name
    // means nothing to the user, ffprobe's complaints included.
    static bool verify(const std::string& path, const std::string& shownAs, const Expected& expected,
                       std::string* error, const std::function<bool()>& stop = {},
                       std::chrono::milliseconds timeout = std::chrono::minutes(5));

    // ffmpeg run with "-loglevel error" writes nothing unless something
    // failed: its output, trimmed to the last few lines joined in one line;
    // empty when it said nothing.
    static std::string complaints(const std::string& ffmpegOutput);
};

// What a video's streams are, read by one ffprobe that decodes every frame:
// a finished file shown to be the stream it should be (its size, codec,
// pixel format and decoded frame count), not only of the right length.
struct VideoStreams {
    int videoStreams = 0;
    int audioStreams = 0;
    // Of the (first) video stream.
    int width = 0;
    int height = 0;
    std::string codec;        // ffprobe's codec_name: "h264"
    std::string pixelFormat;  // "yuv420p"
    std::int64_t frames = -1;

    // nullopt with *error when ffprobe fails, says anything on its error
    // output (a frame that does not decode) or prints what it should not.
    static std::optional<VideoStreams> probe(const std::string& path, std::string* error,
                                             std::chrono::milliseconds timeout = std::chrono::minutes(5));
};
