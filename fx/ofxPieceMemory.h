#pragma once
#include <cstdint>

// How far back a piece's picture depends on its past: what a capture from
// any frame, a farm segment and a live snapshot must run again before the
// first frame they keep, so that it is the frame of one straight run from
// the start.
//
//   ofxPieceMemory::lastUpdates(5)  the frame after update u depends on
//                                   updates u - 5 to u alone (Fogline's);
//   ofxPieceMemory::fromStart()     on every update since the first (a
//                                   trail, a feedback loop, a counter);
//   ofxPieceMemory{}                not declared: the framework goes by
//                                   what it can see the piece's programs
//                                   read.
// What the framework cannot see (state the app keeps on the CPU side) is
// the piece's to declare.
struct ofxPieceMemory {
    enum class Kind {
        undeclared,
        lastUpdates,
        fromStart
    };
    Kind kind = Kind::undeclared;
    std::int64_t updates = 0;  // with lastUpdates: how many before the frame's own

    static constexpr ofxPieceMemory lastUpdates(std::int64_t n) { return {Kind::lastUpdates, n}; }
    static constexpr ofxPieceMemory fromStart() { return {Kind::fromStart, 0}; }
    constexpr bool declared() const { return kind != Kind::undeclared; }
};
