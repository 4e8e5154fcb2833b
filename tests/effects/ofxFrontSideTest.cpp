#include "EffectHarness.h"
#include "GLTestContext.h"
#include "OverlayReference.h"
#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"
#include "ofxFrontSide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

namespace {

using ref::vec2;
using ref::vec3;
using ref::vec4;

// The march gives up, and the pixel turns black, where the point lies close
// enough to a sphere centre; the first such point appears at ttime ~5.714.
TEST(ofxFrontSideTest, BlackHolesOpenAfterAboutFiftySevenSeconds) {
    const vec3 centre{0.5f, 0.5f, 0.5f};
    EXPECT_FALSE(overlayref::marchGivesUp(centre, 5.70f));
    EXPECT_TRUE(overlayref::marchGivesUp(centre, 5.72f));
    EXPECT_FALSE(overlayref::marchGivesUp(vec3{0.0f, 0.0f, 0.0f}, 999.0f));  // far from every centre

    // At time 100 (ttime 10) the hole's radius is 0.5 - 0.001 / 0.0035.
    const float radius = 0.5f - 0.001f / 0.0035f;
    EXPECT_NEAR(radius, 0.2143f, 1e-4);
    EXPECT_TRUE(overlayref::marchGivesUp(centre + vec3{radius - 1e-3f, 0.0f, 0.0f}, 10.0f));
    EXPECT_FALSE(overlayref::marchGivesUp(centre + vec3{radius + 1e-3f, 0.0f, 0.0f}, 10.0f));
    // Lattice periodicity, also for negative coordinates.
    EXPECT_TRUE(overlayref::marchGivesUp(vec3{-2.5f, 3.5f, -0.5f} + vec3{0.0f, 0.2f, 0.0f}, 10.0f));

    // From ttime 1000 on the march always gives up.
    EXPECT_TRUE(overlayref::marchGivesUp(vec3{0.0f, 0.0f, 0.0f}, 1000.0f));
}

TEST(ofxFrontSideTest, CameraRayEdgesAreSixtyDegreesOffAxis) {
    // At ttime 0 there is no turn; the view axis is +z.
    const vec3 top = overlayref::rayDirection(960.0f, 1080.0f, 1920.0f, 1080.0f, 0.0f);
    const vec3 bottom = overlayref::rayDirection(960.0f, 0.0f, 1920.0f, 1080.0f, 0.0f);
    const vec3 centre = overlayref::rayDirection(960.0f, 540.0f, 1920.0f, 1080.0f, 0.0f);
    EXPECT_NEAR(centre.z, 1.0f, 1e-6);
    EXPECT_NEAR(std::acos(top.z) * 180.0 / M_PI, 60.0, 1e-3);
    EXPECT_NEAR(std::acos(bottom.z) * 180.0 / M_PI, 60.0, 1e-3);
    EXPECT_GT(top.y, 0.0f);
    // The turn keeps rays of unit length.
    const vec3 turned = overlayref::rayDirection(17.5f, 900.5f, 1920.0f, 1080.0f, 2.3f);
    EXPECT_NEAR(ref::length(turned), 1.0f, 1e-6);
}

TEST(ofxFrontSideTest, VignetteWeights) {
    struct Case {
        vec2 uv;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        {{0.5f, 0.5f}, 2.87f, 0.01f},     // centre
        {{0.5f, 1.0f}, 1.25f, 0.01f},     // middle of the top edge
        {{1.0f, 0.5f}, 3.66f, 0.01f},     // right edge half way up
        {{1e-6f, 0.5f}, 0.2f, 0.01f},     // left edge
        {{0.5f, 1e-6f}, 0.2f, 0.01f},     // bottom edge
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(overlayref::vignette(c.uv), c.expected, c.tolerance) << c.uv.x << ", " << c.uv.y;
    }
    // The right edge half way up is the largest weight anywhere.
    float largest = 0.0f;
    for (int i = 0; i <= 100; ++i) {
        for (int j = 0; j <= 100; ++j) {
            largest = std::max(largest, overlayref::vignette({i / 100.0f, j / 100.0f}));
        }
    }
    EXPECT_NEAR(largest, overlayref::vignette({1.0f, 0.5f}), 0.01f);
}

// Pixel centres and a whole-number shift keep the lattice values exact, so
// the mask's equality tests are exact too.
TEST(ofxFrontSideTest, HatchLatticeValuesAreWholeNumbersZeroToSeven) {
    bool seen[8][8] = {};
    for (int row = 0; row < 1080; ++row) {
        for (int column = 0; column < 1920; ++column) {
            const vec2 p = overlayref::hatchLattice(column + 0.5f, row + 0.5f);
            ASSERT_EQ(p.x, std::floor(p.x)) << column << ", " << row;
            ASSERT_EQ(p.y, std::floor(p.y)) << column << ", " << row;
            ASSERT_GE(p.x, 0.0f);
            ASSERT_LE(p.x, 7.0f);
            ASSERT_GE(p.y, 0.0f);
            ASSERT_LE(p.y, 7.0f);
            seen[static_cast<int>(p.x)][static_cast<int>(p.y)] = true;
        }
    }
    // p.x + p.y = 2X' is always even mod 8, so only half of the pairs occur.
    int pairs = 0;
    for (auto& line : seen) {
        for (bool s : line) pairs += s;
    }
    EXPECT_EQ(pairs, 32);
}

TEST(ofxFrontSideTest, HatchMaskFamilies) {
    for (int px = 0; px < 8; ++px) {
        for (int py = 0; py < 8; ++py) {
            const vec2 p{static_cast<float>(px), static_cast<float>(py)};
            const bool onLine = px == 0 || px == 2 || px == 4 || py == 0 || py == 2 || py == 4;
            EXPECT_EQ(overlayref::hatchMask(1.01f, p), 1.0f);
            EXPECT_EQ(overlayref::hatchMask(0.02f, p), onLine ? 0.0f : 1.0f) << px << ", " << py;
            // Just above 1.00 nothing is cut; at 1.00 only the p.x == 0 family.
            EXPECT_EQ(overlayref::hatchMask(1.0f, p), px == 0 ? 0.0f : 1.0f);
        }
    }
}

// The harness sets the state the chain renders in (no blending, 2D textures).
class OverlayRender : public GLTest {
protected:
    ofxFrontSide effect;
};

// Values from -1 to 2 that change from texel to texel, so that a flipped or
// shifted read of the input cannot pass.
ref::Image texelNoise(int width, int height) {
    ref::Image image(width, height);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const auto level = [&](int salt) {
                const unsigned mixed = (static_cast<unsigned>(i) * 73856093u) ^ (static_cast<unsigned>(j) * 19349663u) ^
                                       (static_cast<unsigned>(salt) * 83492791u);
                return static_cast<float>(mixed % 1000u) / 333.0f - 1.0f;
            };
            image.at(i, j) = {level(1), level(2), level(3), level(4)};
        }
    }
    return image;
}

bool isBlack(const vec4& c) {
    return c.x == 0.0f && c.y == 0.0f && c.z == 0.0f && c.w == 1.0f;
}

// Positions (and with them every field sample and normal) carry a rounding
// error that grows with their distance ttime from the camera, and the
// overlay's strength grows with ttime as well.
float overlayTolerance(float time) {
    const float ttime = time * 0.1f;
    return 2e-5f * std::max(1.0f, ttime * ttime);
}

struct Comparison {
    int compared = 0;
    int black = 0;
    int failures = 0;
};

// Compares every pixel the reference calls settled under `reading`; a black
// pixel must be black on both sides.
Comparison compareWithReference(const ref::Image& input, const ref::Image& out, float time,
                                const overlayref::GpuReading& reading) {
    Comparison result;
    const float tolerance = overlayTolerance(time);
    for (int row = 0; row < input.height; ++row) {
        for (int column = 0; column < input.width; ++column) {
            const overlayref::Pixel expected = overlayref::overlayPixel(input, column, row, time, reading);
            if (!overlayref::settled(expected, reading)) continue;
            ++result.compared;
            result.black += expected.black;
            const vec4& gpu = out.at(column, row);
            bool same = expected.black == isBlack(gpu);
            for (int c = 0; c < 4 && same; ++c) same = std::fabs(gpu[c] - expected.output[c]) <= tolerance;
            if (!same && ++result.failures <= 5) {
                ADD_FAILURE() << "time " << time << " pixel " << column << ", " << row << ": gpu (" << gpu.x << ", "
                              << gpu.y << ", " << gpu.z << ", " << gpu.w << ") reference (" << expected.output.x << ", "
                              << expected.output.y << ", " << expected.output.z << ", " << expected.output.w << ")";
            }
        }
    }
    return result;
}

// Renders at each time and compares; at least `atLeast` pixels must be
// settled at each time, so that the comparison cannot pass on nothing.
void expectMatchesReference(ofxFrontSide& effect, int width, int height, std::initializer_list<double> times,
                            const overlayref::GpuReading& reading, int atLeast) {
    const ref::Image input = texelNoise(width, height);
    EffectHarness harness(effect, width, height);
    for (double seconds : times) {
        const ref::Image out = harness.render(seconds, input);
        const Comparison result = compareWithReference(input, out, harness.time(), reading);
        EXPECT_EQ(result.failures, 0) << "time " << seconds;
        EXPECT_GE(result.compared, atLeast) << "time " << seconds;
    }
}

// Where the program alone settles the pixel: both normals defined, the black
// light's power of a non-negative base, and no decision on a knife edge.
// Only near sphere surfaces are both normals defined, so this is a thin
// set of pixels, but it runs through every step of the program.
TEST_F(OverlayRender, MatchesReferenceWhereTheProgramSettlesThePixel) {
    expectMatchesReference(effect, 320, 180, {23.7, 41.0, 100.0}, {}, 200);
}

// Renders a one-pixel program and reads it back.
vec4 renderProbe(const std::string& code) {
    struct Probe : ofxFXObject {
        explicit Probe(const std::string& text) {
            internalFormat = GL_RGBA32F;
            fragmentCode = text;
        }
        void runPasses() override { ofxRefreshDemoUniforms(program, width, height); }
    } probe(code);
    EffectHarness harness(probe, 1, 1);
    return harness.render(0.0).at(0, 0);
}

// What this GPU makes of the two things the program leaves to it, asked in
// the shapes the program uses them: a clamp of values computed from
// normalize of a zero vector, and black times pow of a negative base. Both
// take run-time values ("time" is 0), so no compiler can fold them away.
overlayref::GpuReading probeReading() {
    const vec4 seen = renderProbe(R"(uniform float time;
void main() {
    vec3 n = normalize(vec3(time));
    vec4 shaded = clamp(vec4(n * 0.61, 1.0) * 1.3, 0.0, 1.0);
    vec3 black = vec3(0.0) * pow(-1.0 - time, 2.8);
    gl_FragColor = vec4(shaded.xyz, black.x + black.y + black.z);
}
)");
    overlayref::GpuReading reading;
    reading.undefinedClampsToZero = seen.x == 0.0f && seen.y == 0.0f && seen.z == 0.0f;
    reading.blackLightVanishes = seen.w == 0.0f;
    return reading;
}

// Where this GPU's readings of the open cases are known (Mesa's: NaN clamps
// to 0, black times anything is folded to black), nearly every pixel is
// settled, and the rest of the program can be checked there too.
TEST_F(OverlayRender, MatchesReferenceEverywhereUnderThisGpusReadings) {
    const overlayref::GpuReading reading = probeReading();
    if (!reading.undefinedClampsToZero || !reading.blackLightVanishes) {
        GTEST_SKIP() << "this GPU reads the open cases otherwise; the settled pixels are checked elsewhere";
    }
    expectMatchesReference(effect, 160, 90, {3.0, 23.7, 100.0}, reading, 160 * 90 * 95 / 100);
}

// The march first gives up at ttime ~5.714; at time 100 the holes are
// discs of radius ~0.2143 about the sphere centres.
TEST_F(OverlayRender, BlackHolesOnlyAfterFiftySevenSeconds) {
    const int width = 320;
    const int height = 180;
    const ref::Image input(width, height, {0.5f, 0.5f, 0.5f, 1.0f});
    EffectHarness harness(effect, width, height);

    for (double seconds : {0.0, 30.0, 57.0}) {
        const ref::Image out = harness.render(seconds, input);
        EXPECT_TRUE(std::none_of(out.texels.begin(), out.texels.end(), isBlack)) << "time " << seconds;
    }

    const ref::Image out = harness.render(100.0, input);
    int black = 0;
    int mismatched = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const overlayref::Pixel expected = overlayref::overlayPixel(input, column, row, harness.time());
            black += isBlack(out.at(column, row));
            if (expected.nearDecision) continue;
            if (expected.black != isBlack(out.at(column, row))) ++mismatched;
        }
    }
    EXPECT_GT(black, 100);
    EXPECT_EQ(mismatched, 0);
}

// At the demo's size near time 0 the overlay has no strength yet: what shows
// is the input, unflipped, plus the oscillation cos(uv.y + ttime) * 0.2 in
// all four channels: 0.2 in the lowest buffer row, ~0.108 in the top row.
TEST_F(OverlayRender, FullSizeNearTimeZeroShowsInputPlusOscillation) {
    const int width = 1920;
    const int height = 1080;
    const ref::Image input = texelNoise(width, height);
    EffectHarness harness(effect, width, height);
    const ref::Image out = harness.render(0.05, input);
    const float ttime = harness.time() * 0.1f;
    // The overlay's terms are clamped to at most 3.4 + 2 + 0.6 per channel,
    // times a strength of at most 0.8 * ttime * 0.02.
    const float bound = 6.1f * 0.8f * ttime * 0.02f + 1e-6f;

    struct Row {
        int row;
        float oscillation;  // the Part's number for this row
    };
    for (const Row& r : {Row{0, 0.2f}, Row{height - 1, 0.108f}}) {
        const float uvY = (r.row + 0.5f) / height;
        EXPECT_NEAR(std::cos(uvY + ttime) * 0.2f, r.oscillation, 1.5e-3f);
        for (int column = 0; column < width; ++column) {
            const vec4& gpu = out.at(column, r.row);
            const vec4& behind = input.at(column, r.row);
            for (int c = 0; c < 4; ++c) {
                ASSERT_NEAR(gpu[c] - behind[c], std::cos(uvY + ttime) * 0.2f, bound)
                    << "row " << r.row << " column " << column << " channel " << c;
            }
        }
    }
    // The corners, and the left and right columns, carry the same terms.
    for (int row = 0; row < height; ++row) {
        const float uvY = (row + 0.5f) / height;
        for (int column : {0, width - 1}) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_NEAR(out.at(column, row)[c] - input.at(column, row)[c], std::cos(uvY + ttime) * 0.2f, bound)
                    << column << ", " << row;
            }
        }
    }
}

}  // namespace
