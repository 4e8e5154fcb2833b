#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// An 8-bit RGB picture, top row first.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Empty when the file is not an 8-bit RGB PNG.
RgbPicture loadRgb(const std::filesystem::path& png);
// "" when equal pixel for pixel; else what differs, for the failure message.
std::string comparePictures(const RgbPicture& a, const RgbPicture& b);
