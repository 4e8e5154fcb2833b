#include "EffectHarness.h"
#include "GLTestContext.h"
#include "LensGradeReference.h"
#include "ofxTuringPattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ref::vec4;

// The numbers the tone curve and the grain are built to give.
TEST(ofxTuringPatternTest, ToneCurveAndGrainNumbers) {
    EXPECT_EQ(lensref::filmicReinhardCurve(1.0f), 0.5f);
    EXPECT_NEAR(lensref::filmicReinhardCurve(10.0f), 256.25 / 267.8125, 1e-6);
    EXPECT_NEAR(lensref::filmicReinhardCurve(10.0f), 0.95683, 1e-5);

    const float white = lensref::filmicReinhardCurve(10.0f);
    EXPECT_NEAR(lensref::filmicReinhardCurve(1.0f) / white, 0.5226f, 1e-4);
    EXPECT_NEAR(lensref::filmicReinhardCurve(10.0f) / white, 1.0f, 1e-6);
    EXPECT_GT(lensref::filmicReinhardCurve(10.5f) / white, 1.0f);

    // Whole channel path (gamma, gain, curve) before the grain.
    EXPECT_NEAR(lensref::tone(1.0f), 0.6826f, 1e-4);
    EXPECT_LT(lensref::tone(3.0f), 0.831f);
    EXPECT_EQ(lensref::tone(0.0f), 0.0f);

    EXPECT_EQ(lensref::hash(0.0f), 0.0f);
    for (float x : {0.1f, 0.7f, 3.3f, 250.0f}) {
        const float h = lensref::hash(x);
        EXPECT_GE(h, 0.0f);
        EXPECT_LT(h, 1.0f);
    }
    EXPECT_EQ(lensref::grainAt(10.5f, 20.5f, 64.0f, 36.0f, 0.0f), 0.0f);
}

// The harness sets the state the chain renders in (no blending, 2D textures).
class LensGradeRender : public GLTest {
protected:
    ofxTuringPattern effect;
};

// Smooth channels from 0 to 3 with an alpha the grade must not read, a
// block far above the white point (the upper clamp) and a negative block,
// which no upstream effect produces and whose gamma is the GPU's to decide.
ref::Image gradeInput(int width, int height) {
    ref::Image image(width, height);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const float x = static_cast<float>(i) / width;
            const float y = static_cast<float>(j) / height;
            image.at(i, j) = {1.5f + 1.5f * std::sin(13.0f * x + 4.0f * y), 1.5f + 1.4f * std::cos(9.0f * x - 11.0f * y),
                              3.0f * x * y, 0.25f};
        }
    }
    for (int j = height / 2; j < height / 2 + height / 8; ++j) {
        for (int i = width / 4; i < width / 4 + width / 10; ++i) image.at(i, j) = {90.0f, 90.0f, 90.0f, 1.0f};
    }
    for (int j = 0; j < height / 10; ++j) {
        for (int i = width - width / 10; i < width; ++i) image.at(i, j) = {-0.5f, 0.2f, 0.2f, 1.0f};
    }
    return image;
}

// Error of the tone path (aberration average, gamma, gain, curve) in single
// precision with float filter weights.
constexpr float toneTolerance = 2e-5f;
// The hash multiplies a sine by 43758.5453, so the last bit of the GPU's sine
// moves the grain by about 1e-5 at a hash input of 0.01 and by its whole
// range long before an input of 1. Up to this input the grain is compared as
// a value; beyond it only as some value in [0, 0.02) shared by all channels.
constexpr float grainComparableBelow = 0.008f;
constexpr float grainTolerance = 1e-4f;

// Whether the rendered pixel is the reference's. Pixels the reference marks
// as undefined (negative averages) are not compared.
::testing::AssertionResult matchesReference(const vec4& gpu, const lensref::Pixel& expected) {
    // Next to a sharp edge of the input, rounding of the sample positions adds its share.
    const float tolerance = toneTolerance + expected.roundingSpread;
    std::ostringstream why;
    if (gpu.w != 1.0f) why << " alpha " << gpu.w;
    const bool grainAsValue = expected.grainInput < grainComparableBelow && expected.grain > grainTolerance &&
                              expected.grain < 0.02f - grainTolerance;
    const float grainLow = grainAsValue ? expected.grain - grainTolerance : 0.0f;
    const float grainHigh = grainAsValue ? expected.grain + grainTolerance : 0.02f;
    if (expected.grain == 0.0f && expected.grainInput == 0.0f) {
        // No grain at all: the tone path alone.
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(gpu[c] - expected.output[c]) > tolerance) why << " channel " << c;
        }
    } else {
        for (int c = 0; c < 3; ++c) {
            const float low = ref::clamp(expected.toned[c] + grainLow, 0.0f, 1.0f) - tolerance;
            const float high = ref::clamp(expected.toned[c] + grainHigh, 0.0f, 1.0f) + tolerance;
            if (gpu[c] < low || gpu[c] > high) why << " channel " << c << " outside [" << low << ", " << high << "]";
        }
        // One grain for all three channels wherever none is clamped.
        bool clamped = false;
        for (int c = 0; c < 3; ++c) clamped = clamped || gpu[c] <= 0.0f || gpu[c] >= 1.0f;
        if (!clamped) {
            const float red = gpu.x - expected.toned.x;
            if (std::fabs(gpu.y - expected.toned.y - red) > 2 * tolerance ||
                std::fabs(gpu.z - expected.toned.z - red) > 2 * tolerance) {
                why << " grain differs between channels";
            }
        }
    }
    if (why.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "gpu (" << gpu.x << ", " << gpu.y << ", " << gpu.z << ", " << gpu.w
                                         << ") reference (" << expected.output.x << ", " << expected.output.y << ", "
                                         << expected.output.z << ")" << why.str();
}

TEST_F(LensGradeRender, MatchesReferenceAtEveryPixel) {
    const int width = 64;
    const int height = 36;
    const ref::Image input = gradeInput(width, height);
    EffectHarness harness(effect, width, height);
    for (double seconds : {0.0, 0.005, 12.3}) {
        const ref::Image out = harness.render(seconds, input);
        int compared = 0;
        int failures = 0;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const lensref::Pixel expected = lensref::gradePixel(input, column, row, harness.time());
                if (!expected.defined) continue;
                ++compared;
                const auto result = matchesReference(out.at(column, row), expected);
                if (!result && ++failures <= 5) {
                    ADD_FAILURE() << "time " << seconds << " pixel " << column << ", " << row << ": "
                                  << result.message();
                }
            }
        }
        EXPECT_EQ(failures, 0) << "time " << seconds;
        // The negative block keeps only its neighbourhood out.
        EXPECT_GT(compared, width * height * 9 / 10) << "time " << seconds;
    }
}

// One colour everywhere: every sample reads it, so every pixel shows its tone.
TEST_F(LensGradeRender, UniformInputGivesTheToneOfItsValue) {
    const int width = 16;
    const int height = 9;
    EffectHarness harness(effect, width, height);
    struct Case {
        float value;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {0.25f, lensref::tone(0.25f), toneTolerance},
        {1.0f, 0.6826f, 1e-4f},
        {3.0f, lensref::tone(3.0f), toneTolerance},  // the pattern's ceiling: below 0.831
        {90.0f, 1.0f, 0.0f},                         // past the white point: clamped
    };
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (const Case& c : cases) [&] {
        const ref::Image out = harness.render(0.0, ref::Image(width, height, {c.value, c.value, c.value, 0.3f}));
        for (const vec4& texel : out.texels) {
            ASSERT_NEAR(texel.x, c.expected, c.tolerance) << c.value;
            ASSERT_NEAR(texel.y, c.expected, c.tolerance) << c.value;
            ASSERT_NEAR(texel.z, c.expected, c.tolerance) << c.value;
            ASSERT_EQ(texel.w, 1.0f) << c.value;
        }
    }();
    EXPECT_LT(lensref::tone(3.0f), 0.831f);
}

// Black input leaves the grain alone: grey, zero while time is 0, and equal
// at the four mirror images of a pixel, which lie at one distance from the
// centre.
TEST_F(LensGradeRender, BlackInputShowsGrainAloneEqualOnCircles) {
    const int width = 48;
    const int height = 30;
    EffectHarness harness(effect, width, height);
    const ref::Image black(width, height, {0.0f, 0.0f, 0.0f, 0.0f});

    for (const vec4& texel : harness.render(0.0, black).texels) {
        ASSERT_EQ(texel.x, 0.0f);
        ASSERT_EQ(texel.y, 0.0f);
        ASSERT_EQ(texel.z, 0.0f);
        ASSERT_EQ(texel.w, 1.0f);
    }

    const ref::Image out = harness.render(5.5, black);
    float lowest = 1.0f;
    float highest = 0.0f;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const vec4& texel = out.at(column, row);
            ASSERT_EQ(texel.x, texel.y);
            ASSERT_EQ(texel.x, texel.z);
            ASSERT_GE(texel.x, 0.0f);
            ASSERT_LT(texel.x, 0.02f);
            EXPECT_EQ(texel.x, out.at(width - 1 - column, row).x) << column << ", " << row;
            EXPECT_EQ(texel.x, out.at(column, height - 1 - row).x) << column << ", " << row;
            EXPECT_EQ(texel.x, out.at(width - 1 - column, height - 1 - row).x) << column << ", " << row;
            lowest = std::min(lowest, texel.x);
            highest = std::max(highest, texel.x);
        }
    }
    EXPECT_GT(highest - lowest, 0.01f) << "the grain should vary across the picture";
}

// The output is the input mirrored top to bottom, not left to right: a
// bright upper-left quadrant comes out in the lower left.
TEST_F(LensGradeRender, TurnsThePictureUpsideDown) {
    const int width = 32;
    const int height = 18;
    ref::Image input(width, height, {0.0f, 0.0f, 0.0f, 1.0f});
    for (int row = height / 2; row < height; ++row) {
        for (int column = 0; column < width / 2; ++column) input.at(column, row) = {2.0f, 2.0f, 2.0f, 1.0f};
    }
    EffectHarness harness(effect, width, height);
    const ref::Image out = harness.render(0.0, input);
    const float bright = lensref::tone(2.0f);
    // Away from the quadrant edges, where the aberration mixes both sides.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (std::abs(2 * row + 1 - height) < 4 || std::abs(2 * column + 1 - width) < 4) continue;
            const bool lowerLeft = row < height / 2 && column < width / 2;
            EXPECT_NEAR(out.at(column, row).x, lowerLeft ? bright : 0.0f, toneTolerance) << column << ", " << row;
        }
    }
}

// At the demo's size, the rows and pixels whose content the grade's geometry
// decides: the corners (widest aberration), the lowest and the top row
// (which show the input's top and lowest rows), and the two centre rows
// between which the picture turns.
TEST_F(LensGradeRender, FullSizeCornersCentreRowsAndEdges) {
    const int width = 1920;
    const int height = 1080;
    const ref::Image input = gradeInput(width, height);
    EffectHarness harness(effect, width, height);
    const ref::Image out = harness.render(0.004, input);

    std::vector<std::pair<int, int>> pixels;
    for (int row : {0, 539, 540, 1079}) {
        for (int column = 0; column < width; ++column) pixels.emplace_back(column, row);
    }
    for (int row = 0; row < height; ++row) {
        pixels.emplace_back(0, row);
        pixels.emplace_back(width - 1, row);
    }
    int compared = 0;
    int failures = 0;
    for (const auto& [column, row] : pixels) {
        const lensref::Pixel expected = lensref::gradePixel(input, column, row, harness.time());
        if (!expected.defined) continue;
        ++compared;
        const auto result = matchesReference(out.at(column, row), expected);
        if (!result && ++failures <= 5) ADD_FAILURE() << "pixel " << column << ", " << row << ": " << result.message();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(compared, static_cast<int>(pixels.size()) * 9 / 10);
}

}  // namespace
