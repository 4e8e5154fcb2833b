#pragma once
#include "WorkFolder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Joins a work folder's verified segments: into one video, concatenated
// without re-encoding, the music muxed once, the result checked before it
// takes its final name; and/or their PNGs into one folder. Nothing of
// anyone else's is replaced at the outputs: only what this folder put
// there before (known by the checksums in its manifest), or anything with
// --overwrite. Stopped by a signal, it leaves nothing temporary behind.
class SegmentJoin {
public:
    static constexpr int exitInterrupted = 130;

    // renderId: the render this join belongs to; empty: whichever holds
    // the folder.
    explicit SegmentJoin(WorkFolder folder, std::string renderId = {});
    // 0 when the outputs are there and verified; 1 with a message on
    // stderr; 130 when interrupted.
    int run();

    // The concat demuxer's list. Each file's duration is given so that the
    // next starts exactly where it should: the durations are differences of
    // rounded absolute times, so their rounding never adds up over joins.
    static std::string concatList(const SegmentPlan& plan);

    // Whether the joined outputs a manifest records are there as joined.
    static bool outputsInPlace(const Manifest& manifest);

    // Why the done segments cannot make one render: records of another
    // version (programs, build) or of other frames (size, codec) than the
    // plan's and each other's. Empty when they can.
    static std::string mixedRecords(const Manifest& manifest);

private:
    struct JoinedVideo {
        std::string sha256;
        bool music = false;
    };
    using FrameSums = std::vector<std::pair<std::string, std::string>>;
    struct Placed {
        std::int64_t linked = 0;
        std::vector<std::string> kept;      // frames of someone else's, left as they are
        std::vector<std::string> replaced;  // the same, replaced as --overwrite asks
    };

    int fail(const std::string& why);
    std::optional<JoinedVideo> joinVideo(const Manifest& manifest, std::string* error);
    // Every frame into the PNG folder.
    std::optional<Placed> placeFrames(const Manifest& manifest, const std::vector<FrameSums>& sums, std::string* error);
    // One frame: a hard link of the segment's file where the file system
    // allows, else a copy checked against its sum.
    bool placeFrame(const WorkFile& segmentFolder, const std::string& name, const std::string& sum,
                    const Manifest& manifest, Placed& placed, std::string* error);

    WorkFolder folder;
    std::string renderId;
    bool started = false;  // recorded as this render's join in the manifest
};
