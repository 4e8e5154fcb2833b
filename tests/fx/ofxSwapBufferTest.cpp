/*
 * Checks a pair of framebuffers whose source and target pointers trade places on each swap, except
 * the first after an allocation. Most tests allocate a pair, swap or paint it, then compare the
 * pointers, the public swap counter and the pixels read back with fixed expectations. Allocation
 * is the reset point: it clears both buffers to opaque black and restores source 0 and target 1,
 * whatever came before. The other tests push the counter past its integer limit, release the
 * buffers, ask for a size of zero, and record which virtual methods allocation calls.
 */
#include "FxTestSupport.h"
#include "ofGLConstants.h"
#include "ofxSwapBuffer.h"
#include <climits>
#include <string>
#include <vector>

namespace {

using SwapBufferTest = FxTest;

// Compares addresses, so it tells which buffer is selected and not what it holds. A pointer to
// neither buffer gives -1, which matches no expected index.
int indexOf(const ofxSwapBuffer& pair, const ofFbo* buffer) {
    if (buffer == &pair.buffers[0]) return 0;
    if (buffer == &pair.buffers[1]) return 1;
    return -1;
}

const RGBA opaqueBlack{0, 0, 0, 1};
const RGBA transparentBlack{0, 0, 0, 0};

TEST_F(SwapBufferTest, AllocateClearsToOpaqueBlackAndSelectionFollowsTheSwapRule) {
    ofxSwapBuffer pair;
    pair.allocate(8, 6, GL_RGBA32F);
    for (const ofFbo& buffer : pair.buffers) {
        EXPECT_EQ(buffer.getWidth(), 8.0f);
        EXPECT_EQ(buffer.getHeight(), 6.0f);
        EXPECT_EQ(buffer.getTexture().getInternalFormat(), GL_RGBA32F);
        expectFilled(buffer, opaqueBlack, "after allocate");
    }

    // After k swaps since allocate: source (k - 1) mod 2, target k mod 2,
    // except that the first swap exchanges nothing.
    struct Step {
        int32_t count;
        int source;
        int target;
    };
    const Step steps[] = {{0, 0, 1}, {1, 0, 1}, {2, 1, 0}, {3, 0, 1}, {4, 1, 0}};
    // Each round swaps so many times, then allocates again: after an odd
    // count as after an even one, the selection starts over.
    const size_t swapsPerRound[] = {4, 1, 3};
    for (size_t round = 0; round < std::size(swapsPerRound); ++round) {
        // k is both the number of swaps so far and the index into steps, so a round may have at
        // most 4 swaps. At k = 0 nothing is swapped and the state straight after allocate is
        // checked.
        for (size_t k = 0; k <= swapsPerRound[round]; ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + ", swaps " + std::to_string(k));
            if (k > 0) pair.swap();
            EXPECT_EQ(pair.swapCount, steps[k].count);
            EXPECT_EQ(indexOf(pair, pair.source), steps[k].source);
            EXPECT_EQ(indexOf(pair, pair.target), steps[k].target);
        }
        // Scribble on both, then allocate again at another size: contents and
        // selection start over.
        fill(pair.buffers[0], 255, 0, 0, 255);
        fill(pair.buffers[1], 0, 255, 0, 255);
        // The first round shrinks the buffers from 8x6 to 5x3. Later rounds allocate 5x3 over 5x3,
        // so the clearing is also checked when the size stays the same.
        pair.allocate(5, 3, GL_RGBA32F);
        EXPECT_EQ(pair.swapCount, 0);
        EXPECT_EQ(indexOf(pair, pair.source), 0) << "after " << swapsPerRound[round] << " swaps";
        EXPECT_EQ(indexOf(pair, pair.target), 1) << "after " << swapsPerRound[round] << " swaps";
        for (const ofFbo& buffer : pair.buffers) {
            EXPECT_EQ(buffer.getWidth(), 5.0f);
            expectFilled(buffer, opaqueBlack, "after re-allocate");
        }
    }
}

TEST_F(SwapBufferTest, SelectionKeepsAlternatingThroughTheCounterWrap) {
    ofxSwapBuffer pair;
    pair.allocate(2, 2, GL_RGBA);
    // Set by hand, since counting up there would take two billion swaps. The value is odd, like
    // the counts in the table whose target is buffer 1, so it agrees with the selection allocate
    // has just made.
    pair.swapCount = INT32_MAX - 2;
    std::vector<int> targets;
    for (int i = 0; i < 5; ++i) {
        // The buffer drawn to before the swap must be the one read after it.
        const ofFbo* before = pair.target;
        pair.swap();
        ASSERT_NE(pair.source, pair.target);
        EXPECT_EQ(pair.source, before) << "every swap but the first exchanges the buffers";
        targets.push_back(indexOf(pair, pair.target));
    }
    // Counts MAX-1, MAX, MIN, MIN+1, MIN+2: the lowest bit keeps alternating.
    EXPECT_EQ(targets, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(pair.swapCount, INT32_MIN + 2);
}

TEST_F(SwapBufferTest, ClearSetsBothBuffersToBlackWithTheGivenAlpha) {
    ofxSwapBuffer pair;
    pair.allocate(4, 3, GL_RGBA32F);
    // The two fills differ from each other and from black, so a buffer that clear missed would
    // stand out.
    fill(pair.buffers[0], 255, 255, 255, 255);
    fill(pair.buffers[1], 0, 255, 0, 255);
    pair.clear(0);
    expectFilled(pair.buffers[0], transparentBlack, "clear(0), buffer 0");
    expectFilled(pair.buffers[1], transparentBlack, "clear(0), buffer 1");
    pair.clear(255);
    expectFilled(pair.buffers[0], opaqueBlack, "clear(255), buffer 0");
    expectFilled(pair.buffers[1], opaqueBlack, "clear(255), buffer 1");
    // Alpha is given in 0..255 and read back as a fraction: 51 / 255 = 0.2.
    pair.clear(51);
    expectFilled(pair.buffers[1], RGBA{0, 0, 0, 0.2f}, "clear(51)");
    EXPECT_EQ(ofGetGLError(), 0u);
}

TEST_F(SwapBufferTest, ReleaseFreesBothBuffersAndAllocateBringsThemBack) {
    ofxSwapBuffer pair;
    pair.allocate(4, 3, GL_RGBA32F);
    // Two swaps, because after one the selection would still be the initial one and the reset
    // checked further down would prove nothing.
    pair.swap();
    pair.swap();
    pair.release();
    EXPECT_FALSE(pair.buffers[0].isAllocated());
    EXPECT_FALSE(pair.buffers[1].isAllocated());
    EXPECT_EQ(pair.swapCount, 2) << "release leaves the selection alone";
    pair.allocate(4, 3, GL_RGBA32F);
    EXPECT_EQ(pair.swapCount, 0);
    EXPECT_EQ(indexOf(pair, pair.source), 0);
    EXPECT_EQ(indexOf(pair, pair.target), 1);
    expectFilled(pair.buffers[0], opaqueBlack, "buffer 0");
    expectFilled(pair.buffers[1], opaqueBlack, "buffer 1");
}

// allocate reaches clear and swap through the virtual table.
class RecordingPair : public ofxSwapBuffer {
public:
    std::vector<std::string> calls;
    // Notes the call, then forwards it to the base class so that the pair still works as usual.
    void swap() override {
        calls.push_back("swap");
        ofxSwapBuffer::swap();
    }
    void clear(int32_t alpha) override {
        calls.push_back("clear " + std::to_string(alpha));
        ofxSwapBuffer::clear(alpha);
    }
};

TEST_F(SwapBufferTest, AllocateCallsClearAndSwapThroughTheVirtualTable) {
    RecordingPair pair;
    pair.allocate(2, 2, GL_RGBA);
    // The order matters here as well as the calls. The count reads 0 afterwards, so allocate's own
    // swap is not one of the k swaps counted in the table above.
    EXPECT_EQ(pair.calls, (std::vector<std::string>{"clear 255", "swap"}));
    EXPECT_EQ(pair.swapCount, 0);
}

TEST_F(SwapBufferTest, AllocationBelowOnePixelIsLoggedAndLeavesAConsistentSelection) {
    LogCapture log;
    ofxSwapBuffer pair;
    pair.allocate(0, 4, GL_RGBA);
    // At least one, because the test leaves open whether each buffer reports its own failure.
    EXPECT_GE(log.count(OF_LOG_ERROR), 1) << log.dump();
    EXPECT_FALSE(pair.buffers[0].isAllocated());
    // The pointers must name real buffers even when nothing was allocated, so later calls do not
    // follow a null or stale one.
    EXPECT_EQ(indexOf(pair, pair.source), 0);
    EXPECT_EQ(indexOf(pair, pair.target), 1);
    EXPECT_EQ(ofGetGLError(), 0u);
}

}  // namespace
