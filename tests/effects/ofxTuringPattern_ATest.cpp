#include "EffectHarness.h"
#include "GLTestContext.h"
#include "RefMath.h"
#include "ofxTuringPattern_A.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

// The pattern is a product of nine factors 1 + cos(...) whose arguments pass
// through tangents, so near a tangent's pole one rounding in the argument
// moves a pixel a lot. The reference therefore carries, beside each value, a
// first-order estimate of how far the GPU's tangent error (taken as 7e-8 in
// the argument, about llvmpipe's worst) can move it; pixels whose estimate
// exceeds half the tolerance are the GPU's own and are not compared. A loop
// counter that is off by one unit in the last place (2.4e-7 or 4.8e-7) moves
// a pixel several times as far, so the comparison still sees it: a counter
// folded to 3.6000001 and 4.8 fails at 12.3 s in hundreds of pixels.
namespace {

using ref::vec2;
using ref::vec3;
using ref::vec4;

constexpr double tangentArgumentError = 7e-8;
constexpr float tolerance = 5e-3f;

struct Estimate {
    float e = 0.0f;
    double spread = 0.0;  // bound on |GPU e - e|
};

// One field function; `second` selects func2, whose uv.y drifts.
Estimate field(vec2 uv, float t, float time, bool second) {
    if (second) uv.y = uv.y - time * 0.00005f;
    Estimate out{1.0f, 0.0};
    double yError = 0.0;
    for (float i = 0.0f; i < 5.0f; i += 0.6f) {
        const float a = uv.x + i + t * 0.01f;
        const float b = uv.y + i + t * 0.01f;
        const float d1 = ref::distance(std::cos(a) * 100.1f, std::tan(b) * 100.1f);
        const float d2 = ref::distance(std::cos(b) * 100.1f, std::tan(a) * 100.1f - t * 0.1f);
        const float angle = ref::distance(i + d1, i + d2);

        const double secA = 1.0 / std::cos(static_cast<double>(a));
        const double secB = 1.0 / std::cos(static_cast<double>(b));
        const double d1Error = 100.1 * ((tangentArgumentError + yError) * secB * secB + tangentArgumentError);
        const double d2Error = 100.1 * (tangentArgumentError * secA * secA + tangentArgumentError + yError);
        // The outer cosine's own argument carries the roundings of d1 and d2.
        const double angleError = d1Error + d2Error + 0x1p-23 * (std::fabs(i + d1) + std::fabs(i + d2));
        const double cosError = std::min(2.0, std::fabs(std::sin(angle)) * angleError + angleError * angleError / 2.0);
        out.spread = out.spread * (1.0 + std::cos(angle)) + out.e * cosError;
        out.e = out.e + std::cos(angle) * out.e;

        if (second) {
            uv.y = uv.y + d2 * (0.000001f * time * 0.01f - d1 * 0.000001f);
            yError += 1e-6 * (d2Error * std::fabs(d1) + d1Error * std::fabs(d2));
        }
    }
    return out;
}

vec3 palette(float e, float t, float time) {
    return {e - t * 0.02f, e / 2.0f - t * 0.003f - std::cos(time + e) * 0.01f, e / 3.0f + t * 0.005f};
}

// The horizon's two curves of the depth h below the middle.
float lift(float h) { return -0.5f + ref::smoothstep(0.0f, 2.0f, std::pow((0.6f - h) * 1.5f, 2.0f)); }
float fadeWeight(float h) {
    const float base = (0.3f - h) * 2.0f;
    return base <= 0.0f ? 0.01f : ref::clamp(std::pow(base, 2.7f), 0.01f, 1.0f);
}

struct PatternPixel {
    vec4 colour;
    double spread = 0.0;  // largest channel spread after the clamp
};

PatternPixel pattern(int column, int row, int width, int height, float time) {
    const vec2 screen = ref::fragPosition(column, row, width, height);
    vec2 uv = screen;
    if (uv.y > 0.5f) uv.y = 1.0f - uv.y;
    if (uv.x > 0.5f) uv.x = 1.0f - uv.x;
    const float s = 0.0001f + std::tan(time * 0.001f);

    vec3 c;
    double spread = 0.0;
    Estimate f = field(uv * s, time * 1.4f, time, false);
    c = c + palette(f.e, time * 1.4f, time) * 0.5f;
    spread += 0.5 * f.spread;
    f = field(uv * s, time * 0.4f, time, true);
    c = c + palette(f.e, time * 0.4f, time) * 0.2f;
    spread += 0.2 * f.spread;
    for (int k = 0; k < 5; ++k) {
        const float z = 0.001f + (time * 0.01f + float(k) * uv.y * 0.0001f + time * 0.001f);
        const float weight = std::cos(float(k) * 0.9f + time * 0.1f);
        f = field(uv * z, time * 0.04f, time, false);
        c = c - palette(f.e, time * 0.04f, time) * weight * 0.01f;
        spread += 0.01 * std::fabs(weight) * f.spread;
    }
    if (screen.y < 0.5f) {
        const float h = 0.5f - screen.y;
        c = c - lift(h);
        const float w = fadeWeight(h);
        c = ref::mix(vec3{0.0f, 0.0f, 0.1f + time * 0.004f}, c, w);
        spread *= w;
    }
    // Red moves with e, green with about half of it, blue with a third; a
    // channel clamped with room to spare cannot move at all.
    PatternPixel out;
    const double share[3] = {1.0, 0.51, 1.0 / 3.0};
    for (int ch = 0; ch < 3; ++ch) {
        const double channelSpread = spread * share[ch];
        if (c[ch] > -channelSpread && c[ch] < 3.0f + channelSpread) out.spread = std::max(out.spread, channelSpread);
    }
    out.colour = ref::withAlpha(ref::clamp(c, 0.0f, 3.0f), 1.0f);
    return out;
}

struct Comparison {
    int compared = 0;
    int skipped = 0;
    int outside = 0;
    float worst = 0.0f;
    std::string first;
};

// Compares the given rows (all when empty) with the reference.
Comparison compare(const ref::Image& gpu, float time, std::vector<int> rows = {}) {
    if (rows.empty())
        for (int j = 0; j < gpu.height; ++j) rows.push_back(j);
    Comparison result;
    for (int j : rows) {
        for (int i = 0; i < gpu.width; ++i) {
            const PatternPixel expected = pattern(i, j, gpu.width, gpu.height, time);
            if (2.0 * expected.spread > tolerance) {
                ++result.skipped;
                continue;
            }
            ++result.compared;
            const vec4& got = gpu.at(i, j);
            for (int ch = 0; ch < 4; ++ch) {
                const float d = std::fabs(got[ch] - expected.colour[ch]);
                if (!(d <= tolerance)) {
                    if (result.outside++ == 0)
                        result.first = "pixel (" + std::to_string(i) + ", " + std::to_string(j) + ") channel " +
                                       std::to_string(ch) + ": GPU " + std::to_string(got[ch]) + ", reference " +
                                       std::to_string(expected.colour[ch]);
                }
                if (d > result.worst) result.worst = d;
            }
        }
    }
    return result;
}

void expectInRange(const ref::Image& gpu) {
    for (const vec4& t : gpu.texels) {
        ASSERT_EQ(t.w, 1.0f);
        for (int ch = 0; ch < 3; ++ch) {
            ASSERT_GE(t[ch], 0.0f);
            ASSERT_LE(t[ch], 3.0f);
        }
    }
}

class PatternTest : public GLTest {};

struct Case {
    int width;
    int height;
    double time;
};

// Every pixel, at sizes and times chosen to cover the start and a steep
// tangent step (12.3 s). Later, with tangent arguments beyond 10, the
// estimate above misses a few pixels per frame; those times are checked for
// range only.
TEST_F(PatternTest, MatchesReferenceEveryPixel) {
    const Case cases[] = {{64, 36, 0.0}, {37, 23, 3.3}, {480, 270, 12.3}};
    for (const Case& c : cases) {
        ofxTuringPattern_A effect;
        EffectHarness harness(effect, c.width, c.height);
        const ref::Image out = harness.render(c.time);
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.time << " s");
        expectInRange(out);
        const Comparison r = compare(out, harness.time());
        EXPECT_EQ(r.outside, 0) << r.first << " (worst " << r.worst << ")";
        // The rule leaves most of the picture to the comparison.
        EXPECT_GT(r.compared, 2 * r.skipped) << r.compared << " compared, " << r.skipped << " skipped";
    }
}

// Streaks, the fog's blue at its ceiling, and past the zoom's first pole,
// where the pattern is noise: the output range holds.
TEST_F(PatternTest, OutputStaysInRangeLaterInTheRun) {
    for (double time : {100.0, 730.0, 1570.7, 1570.9, 2400.0}) {
        ofxTuringPattern_A effect;
        EffectHarness harness(effect, 40, 24);
        expectInRange(harness.render(time));
    }
}

// One full-size frame: the rows the horizon, the fade and the quarter lines
// fall on, plus the lowest and highest rows (the corners among them).
class PatternFullSizeTest : public GLTest {};

TEST_F(PatternFullSizeTest, NamedRowsMirrorAndHorizon) {
    ofxTuringPattern_A effect;
    EffectHarness harness(effect, 1920, 1080);
    const ref::Image out = harness.render(12.3);
    const float time = harness.time();
    expectInRange(out);

    const Comparison r = compare(out, time, {0, 269, 270, 539, 540, 809, 810, 1079});
    EXPECT_EQ(r.outside, 0) << r.first << " (worst " << r.worst << ")";
    EXPECT_GT(r.compared, 2 * r.skipped);

    // Left and right mirror, wherever the pattern is not at the GPU's mercy.
    for (int j : {0, 270, 539, 540, 1079}) {
        for (int i = 0; i < 960; ++i) {
            if (4.0 * pattern(i, j, 1920, 1080, time).spread > tolerance) continue;
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(out.at(i, j)[ch], out.at(1919 - i, j)[ch], tolerance) << "row " << j << " column " << i;
        }
    }

    // Across the horizon: row 539 is row 540's pattern lifted and mostly fog;
    // checked on the GPU's own rows, wherever row 540 is not clamped.
    const float h = 0.5f - 539.5f / 1080.0f;
    const float w = fadeWeight(h);
    EXPECT_NEAR(w, 0.2518f, 2e-3f);
    EXPECT_NEAR(lift(h), -0.1408f, 2e-3f);
    const vec3 fog{0.0f, 0.0f, 0.1f + time * 0.004f};
    int checked = 0;
    for (int i = 0; i < 1920; ++i) {
        const vec3 above = ref::xyz(out.at(i, 540));
        const vec3 expected = ref::mix(fog, above - lift(h), w);
        for (int ch = 0; ch < 3; ++ch) {
            if (above[ch] <= 0.0f || above[ch] >= 3.0f) continue;
            ++checked;
            ASSERT_NEAR(out.at(i, 539)[ch], expected[ch], 1e-4f) << "column " << i << " channel " << ch;
        }
    }
    EXPECT_GT(checked, 1920);
}

// At time 0 the lowest row is the fog (0, 0, 0.1) with one percent of the
// lifted pattern of the highest row, which shares its folded position.
TEST_F(PatternTest, FogAtTimeZero) {
    ofxTuringPattern_A effect;
    EffectHarness harness(effect, 96, 54);
    const ref::Image out = harness.render(0.0);
    const float h = 0.5f - 0.5f / 54.0f;
    ASSERT_EQ(fadeWeight(h), 0.01f);
    EXPECT_NEAR(lift(h), -0.4996f, 2e-3f);
    for (int i = 0; i < 96; ++i) {
        const vec3 top = ref::xyz(out.at(i, 53));
        for (int ch = 0; ch < 3; ++ch) {
            if (top[ch] <= 0.0f || top[ch] >= 3.0f) continue;
            const float fog = (out.at(i, 0)[ch] - 0.01f * (top[ch] - lift(h))) / 0.99f;
            EXPECT_NEAR(fog, ch == 2 ? 0.1f : 0.0f, 1e-5f) << "column " << i << " channel " << ch;
        }
    }
}

// Every row of the lower half is its mirror row of the upper half, lifted
// and faded toward the fog; checked on the GPU's own rows wherever the upper
// one is not clamped.
TEST_F(PatternTest, LowerHalfIsTheUpperHalfLiftedAndFaded) {
    const int w = 80, h = 46;
    ofxTuringPattern_A effect;
    EffectHarness harness(effect, w, h);
    const ref::Image out = harness.render(3.3);
    const vec3 fog{0.0f, 0.0f, 0.1f + harness.time() * 0.004f};
    int checked = 0;
    for (int j = 0; j < h / 2; ++j) {
        const float depth = 0.5f - ref::fragPosition(0, j, w, h).y;
        for (int i = 0; i < w; ++i) {
            const vec3 plain = ref::xyz(out.at(i, h - 1 - j));
            const vec3 expected = ref::mix(fog, plain - lift(depth), fadeWeight(depth));
            for (int ch = 0; ch < 3; ++ch) {
                if (plain[ch] <= 0.0f || plain[ch] >= 3.0f) continue;
                ++checked;
                ASSERT_NEAR(out.at(i, j)[ch], expected[ch], 2e-5f) << "column " << i << " row " << j << " channel " << ch;
            }
        }
    }
    EXPECT_GT(checked, w * h / 8);  // many pixels clamp
}

// The lowest 29 percent sit at the weight's floor.
TEST(PatternCurves, FadeWeightFloorReachesAboutPointTwoNine) {
    EXPECT_EQ(fadeWeight(0.5f - 0.29f), 0.01f);
    EXPECT_GT(fadeWeight(0.5f - 0.292f), 0.01f);
}

}  // namespace
