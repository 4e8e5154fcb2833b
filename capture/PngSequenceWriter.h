#pragma once
#include "FrameSink.h"
#include "PngFrameNames.h"

#include <cstdint>
#include <string>

// frame_NNNNNN.png in one folder (PngFrameNames), numbered from
// firstNumber: the frame's number in the piece. Each file is written under a
// temporary name of its own and moved into place once complete, so a frame that failed half-way (full disk)
// never looks like a finished one, and nothing but a missing name is ever
// taken: an existing file of that name is an error, never replaced.
class PngSequenceWriter final : public FrameSink, public PngFrameNames {
public:
    PngSequenceWriter(std::string directory, int width, int height, std::int64_t firstNumber = 0);

    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override;
    // Frames already written are whole pictures and stay, whatever happened.
    bool finish(bool keep, std::string* error) override;

private:
    std::string directory;
    int width;
    int height;
    std::int64_t firstNumber;
};
