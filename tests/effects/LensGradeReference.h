#pragma once
// The lens grade's arithmetic on the CPU, in single precision, for checking
// what the GL program renders.
#include "RefMath.h"

namespace lensref {

float filmicReinhardCurve(float x);
float hash(float x);
// One channel through gamma, gain and the normalised tone curve; no grain.
float tone(float averaged);

struct Pixel {
    ref::vec3 averaged;  // the aberration average, before gamma
    ref::vec3 toned;     // after the tone curve, before grain and clamp
    // How far the toned values move when the sample positions shift by a
    // rounding-sized step: large only next to sharp edges of the input.
    float roundingSpread = 0.0f;
    float grain = 0.0f;
    float grainInput = 0.0f;  // what the hash is taken of: distance times time
    ref::vec4 output;
    // False where an averaged channel is negative: pow of a negative base
    // is the GPU's to decide.
    bool defined = true;
};

// The pixel in `column`, `row` of an effect whose size is the input's.
Pixel gradePixel(const ref::Image& input, int column, int row, float time);
// The hash's input at a buffer position of an effect of the given size, and
// the grain made of it.
float grainInputAt(float x, float y, float width, float height, float time);
float grainAt(float x, float y, float width, float height, float time);

}  // namespace lensref
