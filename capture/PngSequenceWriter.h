#pragma once
#include "FrameSink.h"

#include <string>

// frame_NNNNNN.png in one folder, numbered from firstNumber: the frame's
// number in the piece, so that captures of neighbouring ranges never share a
// name. Each file is written
// under a temporary name and renamed once complete, so a frame that failed
// half-way (full disk) never looks like a finished one.
class PngSequenceWriter final : public FrameSink {
public:
    PngSequenceWriter(std::string directory, int width, int height, std::int64_t firstNumber = 0);

    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override;
    bool finish(bool keep, std::string* error) override;

    static std::string fileName(std::int64_t index);

private:
    std::string directory;
    int width;
    int height;
    std::int64_t firstNumber;
};
