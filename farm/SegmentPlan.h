#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One range of frames rendered by one capture process.
struct Segment {
    std::int64_t first = 0;   // absolute frame index: frame k shows update k + 1
    std::int64_t frames = 0;
    std::int64_t last() const { return first + frames - 1; }
    bool operator==(const Segment&) const = default;
};

// What a render is: the range, its split into segments and everything that
// decides the pixels of a segment file. Two runs may share segment files
// only when their plans are equal.
struct SegmentPlan {
    int fps = 60;
    std::int64_t firstFrame = 0;
    std::int64_t frameCount = 0;
    std::int64_t segmentFrames = 120;
    int keyframeInterval = 60;                // the video's; segments begin on key frames
    bool video = true;                        // each segment a video file, joined into one
    bool png = false;                         // each segment a folder of PNGs, put into one
    std::string version;                      // of the capture that renders
    std::vector<std::string> captureOptions;  // fixed options given to every capture
    bool music = true;                        // the join muxes data/music.mp3 into the video
    std::string shadersSha256;                // of the --shaders folder's files; empty: built-in programs
    std::string piece;                        // the executable whose --capture renders; empty: fogline-capture
    std::vector<std::string> pieceArguments;  // given to it before --capture (fogline-play's PATH)
    std::string pieceSha256;                  // of the program that renders: the piece, or fogline-capture

    // Every number a plan may hold, on the command line as in a manifest.
    static constexpr int maxFps = 1000;
    static constexpr std::int64_t maxFrame = 864000LL * maxFps;  // ten days at the highest rate
    static constexpr std::int64_t maxSegmentFrames = 1000000;
    static constexpr int maxKeyframeInterval = 100000;
    // Slurm's default MaxArraySize: array indices 0 to 1000.
    static constexpr std::int64_t maxSegments = 1001;

    std::int64_t segmentCount() const;
    // False with *error, one line naming the field and its range, when any
    // number is out of bounds.
    bool check(std::string* error) const;

    // Consecutive ranges of segmentFrames frames, the last one shorter.
    std::vector<Segment> segments() const;

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    // The value a capture option has in captureOptions ("--shaders"); empty
    // when it is not there.
    std::string captureOption(const std::string& name) const;
    // The size of the frames: --size when given, else fogline-capture's
    // own; nullopt for a piece without --size, which decides it itself.
    std::optional<Size> frameSize() const;

    nlohmann::json toJson() const;
    static std::optional<SegmentPlan> fromJson(const nlohmann::json& json, std::string* error);
    // Empty when equal; else what differs, in a few words.
    std::string differenceFrom(const SegmentPlan& other) const;
    // "frames 60-179 (120 at 60 fps) in 2 segments of 60, video and PNGs"
    std::string describe() const;
};
