#pragma once
#include "WorkFolder.h"

#include <string>

// Joins a work folder's verified segments into one video: concatenated
// without re-encoding, the music muxed once, the result checked before it
// takes its final name.
class SegmentJoin {
public:
    explicit SegmentJoin(WorkFolder folder);
    // 0 when the video is there and verified; 1 with a message on stderr.
    int run();

    // The concat demuxer's list. Each file's duration is given so that the
    // next starts exactly where it should: the durations are differences of
    // rounded absolute times, so their rounding never adds up over joins.
    static std::string concatList(const SegmentPlan& plan);

private:
    int fail(const std::string& message);

    WorkFolder folder;
};
