#include "ChainGLTest.h"
#include "ofApp.h"
#include "ofClock.h"
#include "ofGraphics.h"

#include <memory>
#include <vector>

namespace {

// Two copies of the piece at a small size, one drawing all twelve passes of a
// frame and one leaving out the six whose results are never used, stepped
// together through the same clock.
class SkipUnusedPassesTest : public ChainGLTest {
protected:
    static constexpr int width = 40;
    static constexpr int height = 24;

    void SetUp() override {
        ChainGLTest::SetUp();
        full = makeApp(false);
        skipping = makeApp(true);
    }

    void TearDown() override {
        full.reset();
        skipping.reset();
        ChainGLTest::TearDown();
    }

    static std::unique_ptr<ofApp> makeApp(bool skip) {
        auto app = std::make_unique<ofApp>();
        app->width = width;
        app->height = height;
        app->skipUnusedPasses = skip;
        app->allocateEffects();
        return app;
    }

    std::unique_ptr<ofApp> full;
    std::unique_ptr<ofApp> skipping;
};

TEST_F(SkipUnusedPassesTest, ShownOutputIsIdenticalEveryFrameThroughStartUpAndBeyond) {
    // Frame 6 is the first to show the pattern; two more run the steady
    // state, with the time moving by odd steps.
    for (int frame = 1; frame <= 9; ++frame) {
        clock->set(static_cast<std::uint64_t>(frame) * 733'000'000ull);
        full->update();
        skipping->update();
        const std::vector<float> expected = full->frontSide.getTexture().readPixelsRGBA();
        const std::vector<float> actual = skipping->frontSide.getTexture().readPixelsRGBA();
        ASSERT_EQ(actual.size(), expected.size());
        // Bit-for-bit, not within a tolerance.
        EXPECT_TRUE(actual == expected) << "frame " << frame;
    }
}

TEST_F(SkipUnusedPassesTest, LeftOutPassesAreReallyNotDrawn) {
    for (int frame = 1; frame <= 3; ++frame) {
        clock->set(static_cast<std::uint64_t>(frame) * 500'000'000ull);
        full->update();
        skipping->update();
    }
    // After the closing swap the pattern generator's target is the buffer of
    // its iteration 1: drawn by one, left holding iteration 0 by the other.
    EXPECT_FALSE(skipping->turingPatternA.getTexture().readPixelsRGBA() ==
                 full->turingPatternA.getTexture().readPixelsRGBA());
    EXPECT_EQ(skipping->turingPatternA.pair.swapCount, full->turingPatternA.pair.swapCount);
}

}  // namespace
