#pragma once
#include <string>

// Writes 8-bit pixels (channels 3: RGB, 4: RGBA), top row first, rows
// packed, as a PNG file. False with *error naming the file and the problem;
// a failed write may leave a partial file behind for the caller to remove.
bool ofSavePng(const std::string& path, const unsigned char* pixels, int width, int height, int channels,
               std::string* error = nullptr);
