#pragma once
#include "WorkFolder.h"

#include <cstdint>
#include <optional>
#include <string>

// Joins a work folder's verified segments: into one video, concatenated
// without re-encoding, the music muxed once, the result checked before it
// takes its final name; and/or their PNGs into one folder.
class SegmentJoin {
public:
    // renderId: the render this join belongs to; empty: whichever holds
    // the folder.
    explicit SegmentJoin(WorkFolder folder, std::string renderId = {});
    // 0 when the video is there and verified; 1 with a message on stderr.
    int run();

    // The concat demuxer's list. Each file's duration is given so that the
    // next starts exactly where it should: the durations are differences of
    // rounded absolute times, so their rounding never adds up over joins.
    static std::string concatList(const SegmentPlan& plan);

    // Whether the joined outputs a manifest records are there as joined.
    static bool outputsInPlace(const Manifest& manifest);

private:
    struct JoinedVideo {
        std::string sha256;
        bool music = false;
    };

    int fail(const std::string& message);
    std::optional<JoinedVideo> joinVideo(const Manifest& manifest, std::string* error);
    // Every frame into the PNG folder; how many as hard links.
    std::optional<std::int64_t> placeFrames(const Manifest& manifest, std::string* error);

    WorkFolder folder;
    std::string renderId;
};
