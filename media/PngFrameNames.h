#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The names of a PNG sequence's frames: frame_NNNNNN.png, numbered by the
// frame's number in the piece, so that captures of neighbouring ranges never
// share a name. The capture writes them, the farm checks and joins them.
class PngFrameNames {
public:
    static std::string fileName(std::int64_t number);
    // Whether a name is one fileName() gives: "frame_" six or more digits ".png".
    static bool isFrameName(const std::string& name);
    // The number in a frame's name; -1 for one too long to be a frame of the piece.
    static std::int64_t frameNumber(const std::string& frameName);
    // The names of every frame in the folder, sorted; empty when none (or no
    // folder).
    static std::vector<std::string> framesIn(const std::string& directory);
    // How many of the frames numbered [first, first + count) are there.
    static std::int64_t countFrames(const std::string& directory, std::int64_t first, std::int64_t count);
};
