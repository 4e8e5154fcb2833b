#pragma once
// The raymarched overlay's arithmetic on the CPU, in single precision, for
// checking what the GL program renders.
#include "RefMath.h"

namespace overlayref {

// Signed distance of the sphere lattice: negative inside a sphere.
float latticeDistance(const ref::vec3& pos);

// The lattice read with its sign as is, or inverted (positive inside the
// spheres, which is what the march and the second normal see).
enum class Lattice { spheres, inverted };
// The lattice distance with its negative side cut to zero.
float field(const ref::vec3& pos, Lattice lattice);
// Whether the single march step from `point` (at distance ttime) gives up.
bool marchGivesUp(const ref::vec3& point, float ttime);

// The camera ray of a buffer position (x, y) after the turn by ttime.
ref::vec3 rayDirection(float x, float y, float width, float height, float ttime);

// The hatch lattice values of a buffer position: whole numbers 0 to 7.
ref::vec2 hatchLattice(float x, float y);
// The six-factor mask for hatch value v at lattice values p.
float hatchMask(float v, const ref::vec2& p);

float vignette(const ref::vec2& uv);

struct Pixel {
    ref::vec4 output;
    bool black = false;  // the march found nothing
    // A normal the picture depends on is normalize of a zero vector, or the
    // eye sits on the shaded point: what such a pixel shows is the GPU's.
    bool undefinedNormal = false;
    // The black light's power has a negative base in some shading call.
    bool negativePowerBase = false;
    // A decision (march threshold, field cut, hatch floor or threshold) is
    // within rounding of flipping.
    bool nearDecision = false;
    float hatchValue = 0.0f;  // v
    ref::vec2 lattice;
    float mask = 1.0f;
    ref::vec3 point;  // pos
};

// How a GPU resolves what the program leaves open. Without a reading the
// flagged pixels carry no meaningful value.
struct GpuReading {
    // Every value computed from normalize of a zero vector is NaN, and the
    // clamps of the two shading sums turn it into 0.
    bool undefinedClampsToZero = false;
    // The black light adds nothing, whatever its power's base.
    bool blackLightVanishes = false;
};

Pixel overlayPixel(const ref::Image& input, int column, int row, float time, const GpuReading& reading = {});

// Whether the pixel's value is settled: by the program alone, or by the
// program and the given reading; never when a decision is within rounding.
bool settled(const Pixel& pixel, const GpuReading& reading = {});

}  // namespace overlayref
