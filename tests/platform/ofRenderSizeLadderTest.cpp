#include "ofRenderSizeLadder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double budget = 80;

std::string text(ofRenderSizeLadder::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Frames costing `perMegapixel` ms per million pixels of the current size,
// until the size changes or `frames` have passed; the frames it took.
int run(ofRenderSizeLadder& ladder, double perMegapixel, int frames) {
    for (int i = 1; i <= frames; ++i) {
        const auto s = ladder.size();
        if (ladder.addFrame(perMegapixel * s.width * s.height / 1e6)) return i;
    }
    return 0;
}

}  // namespace

TEST(ofRenderSizeLadder, StartsAtTheLargestSizeWithinTheLimit) {
    const struct {
        int width, height;
        const char* expected;
    } cases[] = {
        {3840, 2160, "1920x1080"}, {1920, 1080, "1920x1080"}, {1280, 800, "1280x720"},
        {1279, 2000, "960x540"},   {100, 100, "160x90"},  // nothing fits: the smallest
    };
    for (const auto& c : cases) {
        ofRenderSizeLadder ladder(ofRenderSizeLadder::pieceSizes(), budget);
        ladder.setLimit(c.width, c.height);
        EXPECT_EQ(text(ladder.size()), c.expected) << c.width << "x" << c.height;
    }
}

// A slow renderer: measured once, it goes down as far as the areas say in
// one step, and stays; a frame far over the budget decides alone, one
// within a few budgets waits for the median. A fast renderer stays on top.
TEST(ofRenderSizeLadder, StepsDownToWhatFitsTheBudgetAndStays) {
    const int settle = static_cast<int>(ofRenderSizeLadder::settleFrames);
    const int measured = static_cast<int>(ofRenderSizeLadder::measuredFrames);
    ofRenderSizeLadder slow(ofRenderSizeLadder::pieceSizes(), budget);
    slow.setLimit(1920, 1080);
    // 400 ms a megapixel: 830 ms at 1080p, 0.2 megapixels fit.
    EXPECT_EQ(run(slow, 400, 100), settle + 1);
    EXPECT_EQ(text(slow.size()), "480x270");
    EXPECT_GT(slow.lastCostMs(), budget);
    EXPECT_EQ(run(slow, 400, 200), 0) << "moved on to " << text(slow.size());

    ofRenderSizeLadder slower(ofRenderSizeLadder::pieceSizes(), budget);
    slower.setLimit(1920, 1080);
    // 50 ms a megapixel: 104 ms at 1080p, 72 at 1600 x 900.
    EXPECT_EQ(run(slower, 50, 100), settle + measured);
    EXPECT_EQ(text(slower.size()), "1600x900");

    ofRenderSizeLadder fast(ofRenderSizeLadder::pieceSizes(), budget);
    fast.setLimit(1920, 1080);
    EXPECT_EQ(run(fast, 10, 200), 0);
    EXPECT_EQ(text(fast.size()), "1920x1080");
}

// Started at the smallest, with room the size
// climbs one step at a time, up to the limit only; one slow frame among the
// measured ones moves nothing.
TEST(ofRenderSizeLadder, StepsUpWithRoomUpToTheLimit) {
    ofRenderSizeLadder ladder(ofRenderSizeLadder::pieceSizes(), budget);
    ladder.setLimit(1920, 1080);
    ladder.startSmallest();
    EXPECT_EQ(text(ladder.size()), "160x90");
    // 58 ms a frame at 160 x 90, as SwiftShader on a busy machine: no room.
    EXPECT_EQ(run(ladder, 4000, 100), 0) << "a slow renderer went on to " << text(ladder.size());
    ladder.setLimit(1280, 720);
    std::vector<std::string> climbed;
    while (run(ladder, 20, 100) > 0) climbed.push_back(text(ladder.size()));
    EXPECT_EQ(climbed,
              (std::vector<std::string>{"256x144", "320x180", "480x270", "640x360", "768x432", "960x540", "1280x720"}));

    ladder.setLimit(640, 360);  // a smaller window: at once
    EXPECT_EQ(text(ladder.size()), "640x360");
    for (std::size_t i = 0; i < ofRenderSizeLadder::settleFrames + ofRenderSizeLadder::measuredFrames; ++i) {
        EXPECT_FALSE(ladder.addFrame(i == 3 ? 4 * budget : 10));
    }
    EXPECT_EQ(text(ladder.size()), "640x360");
}

// A renderer that costs more at the next size than the areas predict (fixed
// costs, a busy machine): the size steps up, measures, finds no room and
// comes back, and then leaves that size alone for a minute of frames, twice
// as long after the next failure, so that it settles. A size whose measured
// cost leaves room is kept, and the noise of a few frames within the
// budget never moves it.
TEST(ofRenderSizeLadder, TriesAStepUpAndSettles) {
    ofRenderSizeLadder ladder(ofRenderSizeLadder::pieceSizes(), budget);
    ladder.setLimit(1280, 720);
    ladder.startSmallest();
    // 18 ms at 160 x 90 (46 predicted at 256 x 144, within 60 % of the
    // budget), but 82 ms measured there.
    auto cost = [&] { return text(ladder.size()) == "160x90" ? 18.0 : 82.0; };
    double elapsed = 0;
    std::vector<std::pair<double, std::string>> changes;
    while (elapsed < 400000) {
        const double ms = cost();
        elapsed += ms;
        if (ladder.addFrame(ms)) changes.emplace_back(elapsed, text(ladder.size()));
    }
    ASSERT_EQ(changes.size(), 6u) << "up and back three times in 400 s";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].second, i % 2 == 0 ? "256x144" : "160x90") << i;
    }
    // The tries begin about 0, 60 and 180 s in: each wait twice the last.
    EXPECT_LT(changes[0].first, 1000);
    EXPECT_NEAR(changes[2].first - changes[1].first, ofRenderSizeLadder::retryAfterMs, 1000);
    EXPECT_NEAR(changes[4].first - changes[3].first, 2 * ofRenderSizeLadder::retryAfterMs, 1000);

    // 60 ms at 320 x 180 (47 predicted from 30 at 256 x 144): the try is
    // kept, and costs up to the budget never move it back.
    ofRenderSizeLadder kept(ofRenderSizeLadder::pieceSizes(), budget);
    kept.setLimit(1280, 720);
    kept.startSmallest();
    kept.setLimit(320, 180);
    auto keptCost = [&](int frame) {
        if (text(kept.size()) == "160x90") return 15.0;
        if (text(kept.size()) == "256x144") return 30.0;
        return frame % 3 == 0 ? 79.0 : 60.0;
    };
    int moves = 0;
    for (int frame = 0; frame < 2000; ++frame) moves += kept.addFrame(keptCost(frame)) ? 1 : 0;
    EXPECT_EQ(text(kept.size()), "320x180");
    EXPECT_EQ(moves, 2) << "160x90 to 256x144 to 320x180, then stays";
    EXPECT_FALSE(kept.onTrial());
}
