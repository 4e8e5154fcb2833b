#pragma once

// 8-bit RGBA colour on the 0..255 scale, as the drawing calls take it.
struct ofColor {
    unsigned char r = 255, g = 255, b = 255, a = 255;
    constexpr ofColor() = default;
    constexpr ofColor(int r_, int g_, int b_, int a_ = 255)
        : r(static_cast<unsigned char>(r_)), g(static_cast<unsigned char>(g_)),
          b(static_cast<unsigned char>(b_)), a(static_cast<unsigned char>(a_)) {}
    friend constexpr bool operator==(const ofColor&, const ofColor&) = default;
};
