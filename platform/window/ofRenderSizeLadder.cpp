/*
 * Chooses a render size from measured frame costs: addFrame skips the settling frames, gathers
 * samples and hands one cost to decide, which keeps the size, steps down or tries the next size
 * up. Each change goes through moveTo, which restarts the measuring. A higher index is a smaller
 * size.
 */
#include "ofRenderSizeLadder.h"

#include <algorithm>
#include <cassert>
#include <utility>

std::vector<ofRenderSizeLadder::Size> ofRenderSizeLadder::pieceSizes() {
    return {{1920, 1080}, {1600, 900}, {1280, 720}, {960, 540}, {768, 432},
            {640, 360},   {480, 270},  {320, 180},  {256, 144}, {160, 90}};
}

ofRenderSizeLadder::ofRenderSizeLadder(std::vector<Size> s, double budgetMs)
    : sizes(std::move(s)), budget(budgetMs), barredUntil(sizes.size(), 0.0), failures(sizes.size(), 0) {
    assert(!sizes.empty() && budget > 0);
}

double ofRenderSizeLadder::area(std::size_t index) const {
    return static_cast<double>(sizes[index].width) * static_cast<double>(sizes[index].height);
}

void ofRenderSizeLadder::moveTo(std::size_t index) {
    current = index;
    seen = 0;
    costs.clear();
    trialFrom = {};
}

void ofRenderSizeLadder::bar(std::size_t index) {
    const int before = failures[index]++;
    double wait = retryAfterMs;
    // Doubles once per earlier failure: 60 s, then 120 s, then 240 s. The cap of 16 doublings
    // keeps the wait bounded.
    for (int i = 0; i < before && i < 16; ++i) wait *= 2;
    barredUntil[index] = elapsedMs + wait;
}

void ofRenderSizeLadder::setLimit(int limitWidth, int limitHeight) {
    std::size_t index = 0;
    while (index + 1 < sizes.size() && (sizes[index].width > limitWidth || sizes[index].height > limitHeight)) {
        ++index;
    }
    largestAllowed = index;
    // A tighter limit moves the size down at once; a wider one only lets decide climb later.
    if (current < largestAllowed) moveTo(largestAllowed);
}

bool ofRenderSizeLadder::addFrame(double ms) {
    elapsedMs += std::max(ms, 0.0);
    if (++seen <= settleFrames) return false;
    if (ms > farOver * budget) return decide(ms);
    costs.push_back(ms);
    if (costs.size() < measuredFrames) return false;
    // The median: one slow frame (a collection, another tab's burst) moves
    // nothing.
    std::nth_element(costs.begin(), costs.begin() + static_cast<std::ptrdiff_t>(costs.size() / 2), costs.end());
    return decide(costs[costs.size() / 2]);
}

bool ofRenderSizeLadder::decide(double cost) {
    measured = cost;
    costs.clear();
    if (trialFrom.has) {
        const std::size_t from = trialFrom.from;
        trialFrom = {};
        // With a budget of 16 ms, a trial is kept at 12 ms or less.
        if (cost <= keepShare * budget) return false;
        // Back to where it came from, at least: the model was wrong here.
        bar(current);
        std::size_t index = std::max(from, current);
        const double perPixel = measured / area(current);
        while (index + 1 < sizes.size() && perPixel * area(index) > budget) ++index;
        moveTo(index);
        return true;
    }
    // A frame's cost taken as proportional to its pixels.
    const double perPixel = measured / area(current);
    // With a budget of 16 ms, 1920 x 1080 at 30 ms predicts 20.8 ms for 1600 x 900 and 13.3 ms for
    // 1280 x 720, so it drops two sizes.
    if (measured > budget) {
        std::size_t index = current;
        while (index + 1 < sizes.size() && perPixel * area(index) > budget) ++index;
        // Already at the smallest size, so there is nothing to step down to.
        if (index == current) return false;
        bar(current);
        moveTo(index);
        return true;
    }
    if (current > largestAllowed && perPixel * area(current - 1) <= roomShare * budget &&
        elapsedMs >= barredUntil[current - 1]) {
        const std::size_t from = current;
        moveTo(current - 1);
        trialFrom = {true, from};
        return true;
    }
    return false;
}
