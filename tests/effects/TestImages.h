#pragma once
#include "RefMath.h"
#include <cstdint>
#include <random>

// A rough input image: independent channels in [0, 3] and alpha in [0, 1],
// from a fixed seed, so that every tap of a filter sees different texels.
inline ref::Image roughImage(int width, int height, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> colour(0.0f, 3.0f);
    std::uniform_real_distribution<float> alpha(0.0f, 1.0f);
    ref::Image image(width, height);
    for (ref::vec4& t : image.texels) t = {colour(generator), colour(generator), colour(generator), alpha(generator)};
    return image;
}
