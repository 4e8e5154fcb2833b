#include "EffectHarness.h"
#include "GLTestContext.h"
#include "RefMath.h"
#include "TestImages.h"
#include "ofxTuringPattern_B.h"
#include "ofxTuringPattern_C.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace {

using ref::vec2;
using ref::vec3;
using ref::vec4;

// The two depth blurs differ in their axis, tap count and spacing scale:
// taps at -n/2 .. n/2 - 1 spacings, a spacing of scale * depth pixels.
struct BlurShape {
    bool horizontal;
    int taps;
    float pixelsPerDepth;
};
constexpr BlurShape horizontalShape{true, 40, 20.0f};
constexpr BlurShape verticalShape{false, 20, 12.0f};

vec4 depthBlur(const BlurShape& shape, const ref::Image& in, int column, int row) {
    const vec2 pp = ref::fragPosition(column, row, in.width, in.height);
    if (pp.y >= 0.5f) return in.sample(pp);
    const float depth = 0.5f - pp.y;
    // The spacing in normalised units along the blur's own axis.
    const float spacing = shape.horizontal ? 5.0f * (depth * 4.0f) / static_cast<float>(in.width)
                                           : 1.0f * (depth * 12.0f) / static_cast<float>(in.height);
    vec3 sum;
    for (int k = -shape.taps / 2; k < shape.taps / 2; ++k) {
        const float offset = spacing * static_cast<float>(k);
        const vec2 at = shape.horizontal ? vec2{pp.x + offset, pp.y} : vec2{pp.x, pp.y + offset};
        sum = sum + ref::xyz(in.sample(at));
    }
    return ref::withAlpha(sum / static_cast<float>(shape.taps), 1.0f) * (1.0f - depth);
}

template <class Effect>
struct Blur {
    using Type = Effect;
    static constexpr const BlurShape& shape = std::is_same_v<Effect, ofxTuringPattern_B> ? horizontalShape : verticalShape;
};

template <class B>
class DepthBlurTest : public GLTest {};
using Blurs = ::testing::Types<Blur<ofxTuringPattern_B>, Blur<ofxTuringPattern_C>>;
TYPED_TEST_SUITE(DepthBlurTest, Blurs);

// Linear filtering on the GPU rounds its weights; taps of a rough input in
// [0, 3] then differ from exact interpolation by a few thousandths at most.
constexpr float filterTolerance = 4e-3f;

void expectMatches(const BlurShape& shape, const ref::Image& in, const ref::Image& out, const std::vector<int>& rows) {
    int outside = 0;
    std::string first;
    for (int j : rows) {
        for (int i = 0; i < in.width; ++i) {
            const vec4 expected = depthBlur(shape, in, i, j);
            const vec4& got = out.at(i, j);
            for (int ch = 0; ch < 4; ++ch) {
                if (std::fabs(got[ch] - expected[ch]) > filterTolerance && outside++ == 0)
                    first = "pixel (" + std::to_string(i) + ", " + std::to_string(j) + ") channel " + std::to_string(ch) +
                            ": GPU " + std::to_string(got[ch]) + ", reference " + std::to_string(expected[ch]);
            }
        }
    }
    EXPECT_EQ(outside, 0) << first;
}

std::vector<int> allRows(int height) {
    std::vector<int> rows;
    for (int j = 0; j < height; ++j) rows.push_back(j);
    return rows;
}

TYPED_TEST(DepthBlurTest, MatchesReferenceEveryPixel) {
    for (auto [w, h] : {std::pair{64, 36}, std::pair{37, 23}, std::pair{200, 120}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        typename TypeParam::Type effect;
        EffectHarness harness(effect, w, h);
        const ref::Image in = roughImage(w, h, 7);
        expectMatches(TypeParam::shape, in, harness.render(2.0, in), allRows(h));
    }
}

// Full size, the rows about the middle and the quarters and the edge rows.
TYPED_TEST(DepthBlurTest, MatchesReferenceOnNamedRowsAtFullSize) {
    typename TypeParam::Type effect;
    EffectHarness harness(effect, 1920, 1080);
    const ref::Image in = roughImage(1920, 1080, 11);
    const ref::Image out = harness.render(2.0, in);
    expectMatches(TypeParam::shape, in, out, {0, 1, 269, 270, 538, 539, 540, 541, 809, 810, 1079});
    // The upper half is the input texel itself, alpha included (the sample
    // sits on the texel's centre, up to the rounding of the position).
    for (int j : {540, 809, 1079})
        for (int i = 0; i < 1920; ++i)
            for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(out.at(i, j)[ch], in.at(i, j)[ch], 1e-3f) << i << ", " << j;
}

// One colour everywhere: the upper half keeps it, the lower half becomes
// (r, g, b, 1) scaled by 0.5 + y, whatever the input's alpha.
TYPED_TEST(DepthBlurTest, UniformInputGivesItsAlphaRules) {
    const int w = 48, h = 30;
    typename TypeParam::Type effect;
    EffectHarness harness(effect, w, h);
    const vec4 colour{0.7f, 2.5f, 1.25f, 0.4f};
    const ref::Image out = harness.render(1.0, ref::Image(w, h, colour));
    for (int j = 0; j < h; ++j) {
        const float y = ref::fragPosition(0, j, w, h).y;
        const vec4 expected = y >= 0.5f ? colour : ref::withAlpha(ref::xyz(colour), 1.0f) * (0.5f + y);
        for (int i = 0; i < w; ++i)
            for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(out.at(i, j)[ch], expected[ch], 1e-5f) << i << ", " << j;
    }
    // The row just below the middle is scaled by about 0.5 + 0.4833 here.
    EXPECT_NEAR(out.at(0, h / 2 - 1).w, 0.5f + 14.5f / 30.0f, 1e-6f);
}

// Inputs in [0, 3] give outputs in [0, 3].
TYPED_TEST(DepthBlurTest, KeepsTheRange) {
    typename TypeParam::Type effect;
    EffectHarness harness(effect, 40, 22);
    ref::Image in = roughImage(40, 22, 3);
    for (vec4& t : in.texels) t = ref::clamp(t * 10.0f - 12.0f, 0.0f, 3.0f);  // mostly 0 and 3
    for (const vec4& t : harness.render(1.0, in).texels)
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_GE(t[ch], 0.0f);
            ASSERT_LE(t[ch], 3.0f);
        }
}

}  // namespace
