#include "EffectHarness.h"
#include "GLTestContext.h"
#include "RefMath.h"
#include "TestImages.h"
#include "ofxTuringPattern_D.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>

namespace {

using ref::vec4;

// The band factor of a relative row height y: depends on the distance from
// the middle alone.
float bandFactor(float y) { return ref::smoothstep(-0.2f, 0.5f, std::sqrt(std::fabs(0.5f - y))); }

class FadeBandTest : public GLTest {};

TEST_F(FadeBandTest, MatchesReferenceEveryPixel) {
    // A lambda per case: an ASSERT ends its case, the others still run.
    for (auto [w, h] : {std::pair{64, 36}, std::pair{37, 23}}) [&] {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        ofxTuringPattern_D effect;
        EffectHarness harness(effect, w, h);
        const ref::Image in = roughImage(w, h, 5);
        const ref::Image out = harness.render(3.0, in);
        for (int j = 0; j < h; ++j) {
            const float factor = bandFactor(ref::fragPosition(0, j, w, h).y);
            for (int i = 0; i < w; ++i)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(out.at(i, j)[ch], in.at(i, j)[ch] * factor, 1e-4f) << i << ", " << j << " channel " << ch;
        }
    }();
}

// A white input shows the factor itself, alpha included, row by row.
TEST_F(FadeBandTest, FactorOnTheNamedRowsAtFullSize) {
    ofxTuringPattern_D effect;
    EffectHarness harness(effect, 1920, 1080);
    const ref::Image out = harness.render(3.0, ref::Image(1920, 1080, vec4{1.0f, 1.0f, 1.0f, 1.0f}));
    struct Row {
        int row;
        float factor;
        float tolerance;
    };
    const Row rows[] = {
        {0, 1.0f, 1e-6f},        {135, 1.0f, 1e-6f},      {269, 1.0f, 1e-6f},       {270, 0.999999f, 2e-6f},
        {539, 0.2370f, 1e-4f},   {540, 0.2370f, 1e-4f},   {809, 0.999999f, 2e-6f},  {810, 1.0f, 1e-6f},
        {1079, 1.0f, 1e-6f},
    };
    for (const Row& r : rows)
        for (int i : {0, 1, 960, 1918, 1919})
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(out.at(i, r.row)[ch], r.factor, r.tolerance) << "row " << r.row << " column " << i;
    // Symmetric about the middle, smallest next to it.
    for (int j = 0; j < 540; ++j) ASSERT_NEAR(out.at(7, j).x, out.at(7, 1079 - j).x, 1e-6f) << j;
    for (int j = 0; j < 539; ++j) ASSERT_GT(out.at(7, j).x, out.at(7, j + 1).x - 1e-7f) << j;
}

// An odd height puts a pixel centre exactly on the middle: factor 0.1983.
TEST_F(FadeBandTest, ExactMiddleRow) {
    ofxTuringPattern_D effect;
    EffectHarness harness(effect, 9, 37);
    const ref::Image out = harness.render(3.0, ref::Image(9, 37, vec4{2.0f, 1.0f, 0.5f, 1.0f}));
    EXPECT_NEAR(out.at(4, 18).x, 2.0f * 0.1983f, 2e-4f);
    EXPECT_NEAR(out.at(4, 18).w, 0.1983f, 1e-4f);
    EXPECT_NEAR(bandFactor(0.5f), 0.1983f, 1e-4f);
}

}  // namespace
