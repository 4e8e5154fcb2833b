#pragma once
// A render size that follows what the renderer affords: a ladder of sizes,
// largest first, and a budget for a frame's cost. The first frames at a size
// are measured; over the budget it steps down (as far as the sizes' areas say
// it must), and with room for the next size up it tries that size, never
// above a limit (the pixels the picture is shown in). A size is kept only
// when its own measured cost leaves room; one found too costly is not tried
// again for a while, so the size settles instead of going up and down. No
// GL: the caller measures and resizes.
#include <cstddef>
#include <vector>

class ofRenderSizeLadder {
public:
    struct Size {
        int width = 0;
        int height = 0;
    };

    // The piece's 16:9 sizes, from 1920 x 1080 down to 160 x 90.
    static std::vector<Size> pieceSizes();

    ofRenderSizeLadder(std::vector<Size> sizes, double budgetMs);

    // The largest size within limitWidth x limitHeight (the smallest if none
    // is); may change the size at once, without measuring.
    void setLimit(int limitWidth, int limitHeight);

    // Starts at the smallest size and climbs from there: for a renderer
    // known to be slow, whose frames at the largest would each be a long
    // wait.
    void startSmallest() { moveTo(sizes.size() - 1); }

    Size size() const { return sizes[current]; }
    double lastCostMs() const { return measured; }
    // Whether the current size is on trial: stepped up to, not yet measured.
    bool onTrial() const { return trialFrom.has; }

    // One frame's cost at size(), the time the page was hidden not in it.
    // True when the size changed: the caller renders at the new size() from
    // the next frame.
    bool addFrame(double ms);

    // Frames left out after a change (the new size's set-up is in them), and
    // frames measured at a size before deciding.
    static constexpr std::size_t settleFrames = 2;
    static constexpr std::size_t measuredFrames = 5;
    // A frame over this many budgets decides alone: at a size far too large
    // for the renderer, each measured frame is a long wait for the visitor.
    static constexpr double farOver = 8;
    // The next size up is tried when its cost, estimated from the current
    // size's by their areas, is within this share of the budget...
    static constexpr double roomShare = 0.6;
    // ...and kept only when its own measured cost is within this share: the
    // margin below the budget keeps a kept size from stepping down again at
    // the first noisy frames.
    static constexpr double keepShare = 0.75;
    // A size stepped down from is not tried again for this long (of frames
    // measured, the time hidden not counted), twice as long after each
    // further failure there.
    static constexpr double retryAfterMs = 60000;

private:
    struct Trial {
        bool has = false;
        std::size_t from = 0;
    };

    bool decide(double cost);
    void moveTo(std::size_t index);
    void bar(std::size_t index);
    double area(std::size_t index) const;

    std::vector<Size> sizes;
    double budget;
    std::size_t current = 0;
    std::size_t largestAllowed = 0;
    std::size_t seen = 0;
    std::vector<double> costs;
    double measured = 0;
    Trial trialFrom;
    // The frames' time so far, and per size when it may be tried again and
    // how often it failed.
    double elapsedMs = 0;
    std::vector<double> barredUntil;
    std::vector<int> failures;
};
