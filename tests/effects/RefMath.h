/*
 * Gives CPU reference code the vector arithmetic, built-in functions and texture lookups of a GLSL
 * program, all in float. The three vector types share a size constant and an index operator; map
 * loops over those, and the component-wise operators are built on map. Length, normalize and the
 * vector mix rest in turn on these operators and on dot. Image uses mix for its bilinear lookup,
 * and fragPosition yields the coordinates at which such a lookup meets a pixel's own texel.
 */
#pragma once
// Single-precision vectors and the GLSL built-ins the CPU references of the
// effect programs need. Every operation rounds to float the way a GPU without
// fused multiply-add would; nothing here is promoted to double.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <type_traits>
#include <vector>

namespace ref {

// Has no constructors, so brace lists such as {v.x, v.y} can build it. The index is not checked:
// anything other than 0 reads y.
struct vec2 {
    static constexpr int size = 2;
    float x = 0.0f, y = 0.0f;
    float& operator[](int k) { return k == 0 ? x : y; }
    float operator[](int k) const { return k == 0 ? x : y; }
};
struct vec3 {
    static constexpr int size = 3;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float& operator[](int k) { return k == 0 ? x : (k == 1 ? y : z); }
    float operator[](int k) const { return k == 0 ? x : (k == 1 ? y : z); }
};
struct vec4 {
    static constexpr int size = 4;
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    float& operator[](int k) { return k == 0 ? x : (k == 1 ? y : (k == 2 ? z : w)); }
    float operator[](int k) const { return k == 0 ? x : (k == 1 ? y : (k == 2 ? z : w)); }
};

inline vec3 xyz(const vec4& v) { return {v.x, v.y, v.z}; }
inline vec4 withAlpha(const vec3& v, float a) { return {v.x, v.y, v.z, a}; }

// Keeps the templated operators below from matching any type but these three. The scalar operand
// is a plain float parameter, so a double passed there is narrowed before the arithmetic.
template <class V>
concept RefVec = std::is_same_v<V, vec2> || std::is_same_v<V, vec3> || std::is_same_v<V, vec4>;

template <RefVec V, class F>
V map(const V& a, F f) {
    V r;
    for (int k = 0; k < V::size; ++k) r[k] = f(a[k]);
    return r;
}
// f receives the component of a first and that of b second, an order that subtraction and division
// depend on.
template <RefVec V, class F>
V map(const V& a, const V& b, F f) {
    V r;
    for (int k = 0; k < V::size; ++k) r[k] = f(a[k], b[k]);
    return r;
}

// Component-wise arithmetic: vector with vector, vector with scalar.
template <RefVec V> V operator+(const V& a, const V& b) { return map(a, b, [](float p, float q) { return p + q; }); }
template <RefVec V> V operator-(const V& a, const V& b) { return map(a, b, [](float p, float q) { return p - q; }); }
template <RefVec V> V operator*(const V& a, const V& b) { return map(a, b, [](float p, float q) { return p * q; }); }
template <RefVec V> V operator/(const V& a, const V& b) { return map(a, b, [](float p, float q) { return p / q; }); }
template <RefVec V> V operator+(const V& a, float s) { return map(a, [s](float p) { return p + s; }); }
template <RefVec V> V operator-(const V& a, float s) { return map(a, [s](float p) { return p - s; }); }
template <RefVec V> V operator*(const V& a, float s) { return map(a, [s](float p) { return p * s; }); }
template <RefVec V> V operator/(const V& a, float s) { return map(a, [s](float p) { return p / s; }); }
template <RefVec V> V operator+(float s, const V& a) { return map(a, [s](float p) { return s + p; }); }
// Needs its own lambda because the scalar is the left operand: 1 - {0.25, 1} gives {0.75, 0}.
template <RefVec V> V operator-(float s, const V& a) { return map(a, [s](float p) { return s - p; }); }
template <RefVec V> V operator*(float s, const V& a) { return map(a, [s](float p) { return s * p; }); }
template <RefVec V> V operator/(float s, const V& a) { return map(a, [s](float p) { return s / p; }); }
template <RefVec V> V operator-(const V& a) { return map(a, [](float p) { return -p; }); }
// The sum is complete before it is assigned, so a and b may be the same vector.
template <RefVec V> V& operator+=(V& a, const V& b) { return a = a + b; }
template <RefVec V> V& operator-=(V& a, const V& b) { return a = a - b; }
template <RefVec V> V& operator*=(V& a, float s) { return a = a * s; }
template <RefVec V> V& operator/=(V& a, float s) { return a = a / s; }

// Scalar built-ins.
inline float clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
// Weights both ends instead of adding a * (y - x), which would round differently. For example,
// mix(2, 6, 0.25) is 1.5 + 1.5 = 3.
inline float mix(float x, float y, float a) { return x * (1.0f - a) + y * a; }
// A value equal to the edge counts as past it and gives 1.
inline float step(float edge, float x) { return x < edge ? 0.0f : 1.0f; }
// The edges must differ, since their difference is the divisor. For edges 0 and 1 and x = 0.25, t
// is 0.25 and the result 0.0625 * 2.5 = 0.15625.
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
// Floor rounds down, so fract(-0.25) is 0.75, not -0.25. A tiny negative x can round up to exactly
// 1.
inline float fract(float x) { return x - std::floor(x); }
// The result takes the sign of y, unlike std::fmod: mod(-1, 8) is -1 - 8 * (-1) = 7.
inline float mod(float x, float y) { return x - y * std::floor(x / y); }
inline float distance(float a, float b) { return std::fabs(a - b); }
// Zero gives 0, and so does NaN, for which both comparisons are false.
inline float sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

// Vector built-ins.
inline float dot(const vec2& a, const vec2& b) { return a.x * b.x + a.y * b.y; }
inline float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(const vec2& v) { return std::sqrt(dot(v, v)); }
inline float length(const vec3& v) { return std::sqrt(dot(v, v)); }
inline float distance(const vec2& a, const vec2& b) { return length(a - b); }
inline float distance(const vec3& a, const vec3& b) { return length(a - b); }
// A zero vector is not caught: 0 / 0 makes each component NaN.
inline vec2 normalize(const vec2& v) { return v / length(v); }
inline vec3 normalize(const vec3& v) { return v / length(v); }
// The order of the arguments matters, as swapping them negates the result; x cross y gives +z.
inline vec3 cross(const vec3& a, const vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A NaN component stays NaN, because the comparisons inside std::max and std::min are then false
// and return their first argument.
inline vec3 clamp(const vec3& v, float lo, float hi) { return {clamp(v.x, lo, hi), clamp(v.y, lo, hi), clamp(v.z, lo, hi)}; }
inline vec4 clamp(const vec4& v, float lo, float hi) {
    return {clamp(v.x, lo, hi), clamp(v.y, lo, hi), clamp(v.z, lo, hi), clamp(v.w, lo, hi)};
}
inline vec3 mix(const vec3& x, const vec3& y, float a) { return x * (1.0f - a) + y * a; }
inline vec4 mix(const vec4& x, const vec4& y, float a) { return x * (1.0f - a) + y * a; }

// An RGBA float image sampled like a GL_LINEAR, GL_CLAMP_TO_EDGE 2D texture:
// normalised coordinates, texel centres at half-integers, edge texels repeat.
// Row 0 is the bottom row (y = 0), as in a framebuffer's texture.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<vec4> texels;  // row 0 first

    Image() = default;
    // Widening w first makes the product a size_t, so it cannot overflow int. Neither size may be
    // negative.
    Image(int w, int h, vec4 fill = {}) : width(w), height(h), texels(static_cast<size_t>(w) * h, fill) {}

    // The range is checked by assert alone, so builds with NDEBUG index without a check.
    vec4& at(int column, int row) {
        assert(column >= 0 && column < width && row >= 0 && row < height);
        return texels[static_cast<size_t>(row) * width + column];
    }
    const vec4& at(int column, int row) const {
        assert(column >= 0 && column < width && row >= 0 && row < height);
        return texels[static_cast<size_t>(row) * width + column];
    }
    // Needs an image of at least one texel; with a zero size the upper bound passed to std::clamp
    // would lie below the lower one.
    const vec4& clampedAt(int column, int row) const {
        return at(std::clamp(column, 0, width - 1), std::clamp(row, 0, height - 1));
    }

    vec4 sample(const vec2& uv) const {
        // Subtracting 0.5 puts texel centres on whole numbers. With width 4, uv.x = 0.5 gives x =
        // 1.5, an even blend of columns 1 and 2.
        const float x = uv.x * static_cast<float>(width) - 0.5f;
        const float y = uv.y * static_cast<float>(height) - 0.5f;
        // Floor must come before the cast to int, which truncates towards zero: x = -0.5 has to
        // give column -1 and weight 0.5, not column 0 and weight -0.5.
        const float fx = std::floor(x);
        const float fy = std::floor(y);
        const float ax = x - fx;
        const float ay = y - fy;
        const int i = static_cast<int>(fx);
        const int j = static_cast<int>(fy);
        // Each neighbour is clamped on its own, so at uv.x = 0 columns -1 and 0 both read column 0
        // and the edge colour comes out unblended.
        const vec4 bottom = mix(clampedAt(i, j), clampedAt(i + 1, j), ax);
        const vec4 top = mix(clampedAt(i, j + 1), clampedAt(i + 1, j + 1), ax);
        return mix(bottom, top, ay);
    }

    // Flat float array, four floats per texel, row 0 first (for upload).
    std::vector<float> floats() const {
        std::vector<float> out;
        out.reserve(texels.size() * 4);
        for (const vec4& t : texels) {
            out.insert(out.end(), {t.x, t.y, t.z, t.w});
        }
        return out;
    }
    // Inverse of floats(): texel k takes the four values from index 4 * k on, so the length must
    // be exactly w * h * 4.
    static Image fromFloats(const std::vector<float>& data, int w, int h) {
        assert(data.size() == static_cast<size_t>(w) * h * 4);
        Image image(w, h);
        for (size_t k = 0; k < image.texels.size(); ++k) {
            image.texels[k] = {data[4 * k], data[4 * k + 1], data[4 * k + 2], data[4 * k + 3]};
        }
        return image;
    }
};

// gl_FragCoord.xy / resolution for the pixel in column i, row j.
inline vec2 fragPosition(int column, int row, int width, int height) {
    // The half places the position at the pixel's centre: column 0 of 64 gives 0.5 / 64 =
    // 0.0078125. Sampling an image of the same size there returns that pixel's texel, up to
    // rounding.
    return {(static_cast<float>(column) + 0.5f) / static_cast<float>(width),
            (static_cast<float>(row) + 0.5f) / static_cast<float>(height)};
}

}  // namespace ref
