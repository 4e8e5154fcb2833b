#pragma once
#include "FrameSink.h"

#include <cstdint>
#include <string>
#include <vector>

// frame_NNNNNN.png in one folder, numbered from firstNumber: the frame's
// number in the piece, so that captures of neighbouring ranges never share a
// name. Each file is written under a temporary name of its own and moved
// into place once complete, so a frame that failed half-way (full disk)
// never looks like a finished one, and nothing but a missing name is ever
// taken: an existing file of that name is an error, never replaced.
class PngSequenceWriter final : public FrameSink {
public:
    PngSequenceWriter(std::string directory, int width, int height, std::int64_t firstNumber = 0);

    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override;
    // Frames already written are whole pictures and stay, whatever happened.
    bool finish(bool keep, std::string* error) override;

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

private:
    std::string directory;
    int width;
    int height;
    std::int64_t firstNumber;
};
