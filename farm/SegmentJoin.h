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
    // The audio filter: music from the range's first frame, padded with
    // silence past its end, cut to exactly the video's length in samples.
    static std::string audioFilter(const SegmentPlan& plan, int sampleRate);

private:
    int fail(const std::string& message);

    WorkFolder folder;
};
