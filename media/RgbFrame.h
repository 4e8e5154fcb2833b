#pragma once
#include <cstddef>
#include <cstdint>

// Frames are read from GL as RGBA and written as RGB (PNG and video alike):
// the one conversion, so that every writer makes the same bytes.
void rgbaToRgb(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb);
