#pragma once
#include "FrameSink.h"

#include <string>

// frame_000000.png, frame_000001.png, ... in one folder. Each file is written
// under a temporary name and renamed once complete, so a frame that failed
// half-way (full disk) never looks like a finished one.
class PngSequenceWriter final : public FrameSink {
public:
    PngSequenceWriter(std::string directory, int width, int height);

    bool write(const std::uint8_t* rgb, std::int64_t index, std::string* error) override;
    bool finish(bool keep, std::string* error) override;

    static std::string fileName(std::int64_t index);

private:
    std::string directory;
    int width;
    int height;
};
