#pragma once
#include "ofxPieceMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A piece's frames on a driven clock: which updates run, at what time, and
// which of them make the frames kept. The capture, the farm's segments, the
// web page's stills and live mode's snapshots all count by it, so that one
// frame number means one picture everywhere.
class ofxTimeline {
public:
    // Fogline's chain shows a pattern four updates after it was generated,
    // with the time of the update before that: five updates lead up to any
    // picture, and so the picture depends on the times of the last six.
    // A piece that declares no memory of its own gets that lead-in too.
    static constexpr std::int64_t leadInUpdates = 5;
    static constexpr std::size_t keptUpdates = static_cast<std::size_t>(leadInUpdates) + 1;

    // `frames` frames from frame `startFrame` of the piece, the clock in
    // fixed steps of 1 / fps.
    static ofxTimeline fixedSteps(int fps, std::int64_t startFrame, std::int64_t frames);
    // The frame a time in seconds falls nearest to.
    static std::int64_t frameAt(double seconds, int fps);
    // One frame, made by updates at the given clock times, in order (what a
    // live session's snapshot saw), the last time's. `times` is not empty.
    static ofxTimeline givenTimes(int fps, std::vector<std::uint64_t> times);

    // The same frames with the lead-in a piece's memory asks: N updates for
    // the last N, every update from the first for "from the start", five
    // for none declared (what the picture is then shown to depend on is
    // checked as it renders).
    ofxTimeline withMemory(const ofxPieceMemory& memory) const;
    // The updates run before the first frame kept.
    std::int64_t leadIn() const { return firstOutputUpdate() - firstUpdate(); }

    int fps() const { return rate; }
    std::int64_t frames() const { return count; }
    // The number in the piece of output frame 0: output frame k is frame
    // startFrame() + k. With given times, the frame the last time falls in.
    std::int64_t startFrame() const { return start; }
    // Update u (from 1) runs with the clock at (u - 1) / fps seconds, or at
    // the u-th given time. Output frame k shows update firstOutputUpdate() + k.
    std::int64_t firstOutputUpdate() const;
    // The first update run at all: up to the lead-in's updates before the
    // first frame kept, never before 1.
    std::int64_t firstUpdate() const;
    std::int64_t lastUpdate() const { return firstOutputUpdate() + count - 1; }
    // Elapsed time of update u in whole nanoseconds.
    std::uint64_t updateTimeNanos(std::int64_t update) const;
    // Where the music starts so that it stays in step with frame 0.
    double audioStartSeconds() const { return static_cast<double>(start) / rate; }

private:
    ofxTimeline(int fps, std::int64_t startFrame, std::int64_t frames, std::vector<std::uint64_t> times);

    int rate;
    std::int64_t start;
    std::int64_t count;
    std::vector<std::uint64_t> given;
    std::int64_t leadInWanted = leadInUpdates;
};
