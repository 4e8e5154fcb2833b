#include "LensGradeReference.h"

#include <algorithm>
#include <cmath>

namespace lensref {

namespace {

constexpr float whitePoint = 10.0f;
constexpr float shape = 1.25f;  // T2
constexpr int samplesPerChannel = 12;
constexpr float gain = 1.5f;
constexpr float grainAmplitude = 0.02f;
// Per-sample magnification of red, green and blue.
constexpr float channelStep[3] = {0.9972f, 0.998f, 0.9988f};

}  // namespace

float filmicReinhardCurve(float x) {
    const float t2 = shape * shape;
    const float q = (t2 + 1.0f) * x * x;
    return q / (q + x + t2);
}

float hash(float x) {
    return ref::fract(std::sin(x * 12.9898f) * 43758.5453f);
}

float tone(float averaged) {
    const float gammaCorrected = std::pow(averaged, 1.0f / 2.2f);
    return filmicReinhardCurve(gain * gammaCorrected) / filmicReinhardCurve(whitePoint);
}

float grainInputAt(float x, float y, float width, float height, float time) {
    // Offset from the centre, reversed, in units of half the width on both axes.
    const ref::vec2 p{(2.0f / width) * (width / 2.0f - x), (2.0f / width) * (height / 2.0f - y)};
    return ref::length(p) * time;
}

float grainAt(float x, float y, float width, float height, float time) {
    return grainAmplitude * hash(grainInputAt(x, y, width, height, time));
}

namespace {

// The aberration average of one channel, its first sample at `offset` from
// the buffer centre in texture coordinates.
float averageChannel(const ref::Image& input, int channel, float offsetX, float offsetY) {
    float k = 1.0f;
    float sum = 0.0f;
    for (int s = 0; s < samplesPerChannel; ++s) {
        const ref::vec4 texel = input.sample({0.5f + k * offsetX, 0.5f + k * offsetY});
        sum += (1.0f / samplesPerChannel) * texel[channel];
        k *= channelStep[channel];
    }
    return sum;
}

}  // namespace

Pixel gradePixel(const ref::Image& input, int column, int row, float time) {
    const float w = static_cast<float>(input.width);
    const float h = static_cast<float>(input.height);
    const float x = static_cast<float>(column) + 0.5f;
    const float y = static_cast<float>(row) + 0.5f;
    // Flipped: the first sample of each channel is the mirrored row's texel.
    const float offsetX = x / w - 0.5f;
    const float offsetY = 0.5f - y / h;
    // Sample positions carry rounding of a few units in the last place; at a
    // sharp edge of the input that alone moves the average.
    const float nudge = 1.0f / (1 << 20);
    const float nudges[4][2] = {{nudge, 0.0f}, {-nudge, 0.0f}, {0.0f, nudge}, {0.0f, -nudge}};

    Pixel pixel;
    for (int c = 0; c < 3; ++c) {
        const float sum = averageChannel(input, c, offsetX, offsetY);
        pixel.averaged[c] = sum;
        pixel.defined = pixel.defined && sum >= 0.0f;
        pixel.toned[c] = tone(sum);
        for (const auto& d : nudges) {
            const float moved = tone(std::max(0.0f, averageChannel(input, c, offsetX + d[0], offsetY + d[1])));
            pixel.roundingSpread = std::max(pixel.roundingSpread, std::fabs(moved - pixel.toned[c]));
        }
    }
    pixel.grainInput = grainInputAt(x, y, w, h, time);
    pixel.grain = grainAmplitude * hash(pixel.grainInput);
    for (int c = 0; c < 3; ++c) {
        pixel.output[c] = ref::clamp(pixel.toned[c] + pixel.grain, 0.0f, 1.0f);
    }
    pixel.output.w = 1.0f;
    return pixel;
}

}  // namespace lensref
