/*
 * Computes the colour one pixel of the overlay should have, and whether that value can be relied
 * on. overlayPixel turns the buffer position into a ray and takes one march step, which ends in
 * plain black or in a point that is shaded four times with two normals, hatched and added to the
 * input. A Frame made for each pixel carries the time and the GPU reading to the helpers and
 * gathers their flags, so both must be set before the first helper runs. The flags end up in the
 * Pixel, where settled weighs them.
 */
#include "OverlayReference.h"

#include <cmath>

namespace overlayref {

using ref::vec2;
using ref::vec3;
using ref::vec4;

namespace {

constexpr float stopThreshold = 0.001f;
constexpr float gradStep = 0.01f;
constexpr float clipFar = 1000.0f;
constexpr float stride = 8.0f;
constexpr float shininess = 2.8f;
constexpr float degToRad = 3.14159265359f / 180.0f;
// How close to its cut a field sample counts as undecided under single
// precision: positions of up to a few units carry errors of about 1e-6.
constexpr float cutMargin = 1e-4f;

// The helpers only ever raise the three flags, so one doubtful step marks the whole pixel.
struct Frame {
    float ttime = 0.0f;
    GpuReading reading;
    bool negativeBase = false;
    bool undefined = false;
    bool nearDecision = false;
};

// A comparison with NaN is false, so NaN in b is returned while NaN in a is dropped. The calls in
// shade pass the dot product as b to let an undefined normal through.
float max(float a, float b) { return a > b ? a : b; }

vec3 times(const vec3 rows[3], const vec3& v) {
    return {ref::dot(rows[0], v), ref::dot(rows[1], v), ref::dot(rows[2], v)};
}

// Normalising a zero vector is flagged, and yields NaN as 0 * inf would.
vec3 unit(const vec3& v, Frame& frame) {
    const float len = ref::length(v);
    if (len == 0.0f) {
        frame.undefined = true;
        const float nan = std::nanf("");
        return {nan, nan, nan};
    }
    return v / len;
}

vec4 clampShading(const vec4& v, const Frame& frame) {
    vec4 out = ref::clamp(v, 0.0f, 1.0f);
    if (frame.reading.undefinedClampsToZero) {
        for (int k = 0; k < 4; ++k) {
            if (std::isnan(out[k])) out[k] = 0.0f;
        }
    }
    return out;
}

// The normal estimate: each axis adds its second sample, scaled by the
// point's own coordinate and a per-axis factor, to the first.
vec3 normalEstimate(const vec3& pos, Lattice lattice, Frame& frame) {
    const float weight[3] = {0.1f, 0.01f, 0.5f};
    vec3 sum;
    for (int a = 0; a < 3; ++a) {
        vec3 plus = pos;
        vec3 minus = pos;
        plus[a] = pos[a] + gradStep;
        minus[a] = pos[a] - gradStep;
        for (const vec3& sample : {plus, minus}) {
            const float signedValue = lattice == Lattice::inverted ? -latticeDistance(sample) : latticeDistance(sample);
            if (std::fabs(signedValue) < cutMargin) frame.nearDecision = true;
        }
        // At pos.x = 2 the second sample counts 2 * 0.1 = 0.2 times, and a negative coordinate
        // subtracts it. Where all six samples are cut to zero, the sum is zero and unit flags the
        // pixel.
        sum[a] = field(plus, lattice) + field(minus, lattice) * pos[a] * weight[a];
    }
    return unit(sum, frame);
}

// n is used at the length it is passed, without normalising: overlayPixel hands shade scaled
// normals, and that scale is part of the result.
vec3 reflectAbout(const vec3& incident, const vec3& n) {
    return incident - n * (2.0f * ref::dot(n, incident));
}

// Two lights; the second is black and only matters where its power is not
// a finite number.
vec3 shade(const vec3& v, const vec3& n, const vec3& eye, Frame& frame) {
    const float t = frame.ttime;
    const vec3 ev = unit(v - eye, frame);
    const vec3 reflected = reflectAbout(ev, n);

    const vec3 lightPos{std::cos(t * 0.1f) * 100.0f, 0.0f, -1.0f + v.z * 0.0001f};
    const vec3 lightColour{n.z * 0.4f, n.z * 0.49f, n.z * 0.5f};
    const vec3 toLight = ref::normalize(lightPos - v);
    const float diffuse = max(-1.0f + n.z * 0.8f, ref::dot(toLight, n)) * 0.6f;
    const float specular = std::pow(max(0.0f, ref::dot(toLight, reflected)) * 0.8f, shininess);
    const vec3 first = lightColour * (diffuse + specular);

    const vec3 lightPos2{100.0f - std::fabs(std::cos(t * 0.1f) * 200.0f),
                         50.0f + std::fabs(std::cos(t * 1.0f) * 180.0f), 10.0f};
    const vec3 toLight2 = ref::normalize(lightPos2 - v);
    // The first argument swings between -35.5 and 14.5, so the base is negative only when the dot
    // product is negative too. A NaN base raises no flag on the next line; unit has already
    // flagged a NaN normal.
    const float specularBase2 = max(-10.5f + std::sin(n.z * 0.1f * (t * t)) * 25.0f, ref::dot(toLight2, reflected));
    if (specularBase2 < 0.0f) frame.negativeBase = true;
    // The black light adds nothing wherever its power is a finite number.
    return first;
}

vec4 withOne(const vec3& c) { return ref::withAlpha(c, 1.0f); }

void flagNear(float value, float edge, float margin, Frame& frame) {
    if (std::fabs(value - edge) <= margin) frame.nearDecision = true;
}

}  // namespace

// Spheres of radius 0.5 sit at the centres of unit cells and touch their neighbours. The result
// runs from -0.5 at a centre to about 0.366 at a cell corner such as the origin.
float latticeDistance(const vec3& pos) {
    const vec3 q{ref::mod(pos.x, 1.0f) - 0.5f, ref::mod(pos.y, 1.0f) - 0.5f, ref::mod(pos.z, 1.0f) - 0.5f};
    return ref::length(q) - 0.5f;
}

float field(const vec3& pos, Lattice lattice) {
    const float d = latticeDistance(pos);
    return max(lattice == Lattice::inverted ? -d : d, 0.0f);
}

bool marchGivesUp(const vec3& point, float ttime) {
    return field(point, Lattice::inverted) * ttime * 0.00035f >= stopThreshold || ttime >= clipFar;
}

vec3 rayDirection(float x, float y, float width, float height, float ttime) {
    const float fov = ttime * 0.001f;
    // The tangent of an angle just under 150 degrees is negative, so -z below is positive: at
    // height 1080 it starts near 312.
    const float z = 0.5f * height * std::tan((150.0f - 0.5f * fov) * degToRad);
    const vec3 dir = ref::normalize(vec3{x - 0.5f * width, y - 0.5f * height, -z});
    // A turn by ttime about x, then about y.
    const float c = std::cos(ttime);
    const float s = std::sin(ttime);
    // The rows form a pure rotation, so the ray keeps unit length and dir * ttime lies at distance
    // ttime.
    const vec3 rows[3] = {{c, s * s, s * c}, {0.0f, c, -s}, {-s, c * s, c * c}};
    return times(rows, dir);
}

vec2 hatchLattice(float x, float y) {
    // The floor keeps the shift whole. Pixel centres end in .5, so the sum and difference with y
    // are whole too, and hatchMask can compare them exactly: (0.5, 0.5) gives (1, 0).
    const float shifted = x + std::floor(std::sin(x * 0.08f) * 2.0f + std::sin(y * 0.01f + x * 0.07f));
    return {ref::mod(shifted + y, stride), ref::mod(shifted - y, stride)};
}

float hatchMask(float v, const vec2& p) {
    struct Family {
        float above;
        int axis;
        float value;
    };
    const Family families[6] = {{1.00f, 0, 0.0f}, {0.70f, 1, 0.0f}, {0.35f, 0, 4.0f},
                                {0.18f, 1, 4.0f}, {0.10f, 0, 2.0f}, {0.02f, 1, 2.0f}};
    float m = 1.0f;
    for (const Family& f : families) {
        // A family draws its line only while v is at or below its threshold, so lower values add
        // lines. At v = 0.5 the first two are active, and m is 0 where either lattice value is 0.
        // A NaN v activates all six.
        m *= (v > f.above || p[f.axis] != f.value) ? 1.0f : 0.0f;
    }
    return m;
}

float vignette(const vec2& uv) {
    // For uv inside the unit square the power's base stays positive. The result is not limited to
    // 1: the middle gives about 2.87.
    return 0.2f + 0.8f * std::pow(26.0f * uv.x * uv.y * (3.0f - uv.x) * (1.05f - uv.y), 0.55f);
}

Pixel overlayPixel(const ref::Image& input, int column, int row, float time, const GpuReading& reading) {
    const float w = static_cast<float>(input.width);
    const float h = static_cast<float>(input.height);
    const float x = static_cast<float>(column) + 0.5f;
    const float y = static_cast<float>(row) + 0.5f;
    Frame frame;
    frame.ttime = time * 0.1f;
    frame.reading = reading;
    const float t = frame.ttime;
    const vec2 uv{x / w, y / h};
    const vec3 eye{};
    const vec3 dir = rayDirection(x, y, w, h, t);

    Pixel pixel;
    // One march step from ttime out: it stops there or gives up.
    flagNear(field(dir * t, Lattice::inverted) * t * 0.00035f, stopThreshold, 1e-4f * stopThreshold, frame);
    // A black pixel leaves out the input as well, and returns before any shading could raise a
    // flag.
    if (marchGivesUp(dir * t, t)) {
        pixel.black = true;
        pixel.output = {0.0f, 0.0f, 0.0f, 1.0f};
        pixel.nearDecision = frame.nearDecision;
        return pixel;
    }
    const vec3 pos = dir * t;
    pixel.point = pos;

    const vec3 n = normalEstimate(pos, Lattice::spheres, frame);
    const float vw = vignette(uv);
    vec4 oc1 = withOne(shade(pos * t * 0.001f, n * 0.61f, eye, frame)) * vw;
    const vec4 oc2 = withOne(shade(pos, n * t * 0.4f, eye, frame)) * 1.2f;
    oc1 = oc1 + (oc1 + oc2 * 0.01f) * -std::fabs(std::cos(t * 0.3f + n.z * 90.1f) * n.z * 0.1f);
    // The clamp comes before the scaling, so a channel can reach about 3.4. An undefined normal
    // makes all four channels NaN, which only clampShading can turn into 0.
    oc1 = clampShading(oc1, frame) * 3.4f + pos.z * 0.00005f;

    const vec3 n2 = normalEstimate(pos, Lattice::inverted, frame);
    vec4 oc3 = withOne(shade(pos, n2 * 0.8f, eye, frame)) * vw;
    const vec4 oc4 = withOne(shade(pos, n2 * t * 0.01f, eye, frame)) * 1.2f;
    oc3 = oc3 + (oc3 + oc4 * 0.01f) * -std::fabs(std::cos(t * 0.3f + n2.z * 500.1f) * n2.z * 0.1f);
    oc3 = clampShading(oc3, frame) * 2.0f;

    const vec3 sum = ref::xyz(oc1) + ref::xyz(oc3);
    const float v = ref::dot(sum, sum) * n2.z * 0.1f;
    const vec2 p = hatchLattice(x, y);
    for (float edge : {1.00f, 0.70f, 0.35f, 0.18f, 0.10f, 0.02f}) flagNear(v, edge, 1e-3f * edge, frame);
    // This repeats the expression inside hatchLattice's floor and must change with it. Near a
    // whole number, rounding could shift the lattice by a pixel.
    const float wiggle = std::sin(x * 0.08f) * 2.0f + std::sin(y * 0.01f + x * 0.07f);
    flagNear(wiggle, std::round(wiggle), 1e-4f, frame);
    const float m = hatchMask(v, p);

    const float hatchWeight = 0.1f * oc3.z;
    const float hatchLine = m * (3.0f - pos.z);
    const vec4 hatch{hatchWeight * hatchLine, hatchWeight * hatchLine, hatchWeight * hatchLine, hatchWeight};

    const vec4 behind = input.sample(uv);
    // The overlay's share grows with time: at t = 1 and uv.y = 0.5 it is 0.75 * 0.02 = 0.015.
    const float strength = (0.8f - uv.y * 0.1f) * t * 0.02f;
    const float oscillation = std::cos(uv.y + t) * 0.2f;
    pixel.output = behind + (oc1 + oc3 + hatch) * strength + oscillation;
    pixel.undefinedNormal = frame.undefined;
    pixel.negativePowerBase = frame.negativeBase;
    pixel.nearDecision = frame.nearDecision;
    pixel.hatchValue = v;
    pixel.lattice = p;
    pixel.mask = m;
    return pixel;
}

bool settled(const Pixel& pixel, const GpuReading& reading) {
    // This test comes before the one for black, because a pixel near the march threshold might not
    // be black on the GPU.
    if (pixel.nearDecision) return false;
    if (pixel.black) return true;
    return (!pixel.undefinedNormal || reading.undefinedClampsToZero) &&
           (!pixel.negativePowerBase || reading.blackLightVanishes);
}

}  // namespace overlayref
