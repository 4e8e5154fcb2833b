/*
 * Drops the fourth byte of each pixel, keeping the other three unchanged.
 */
#include "RgbFrame.h"

void rgbaToRgb(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb) {
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
        rgba += 4;
        rgb += 3;
    }
}
