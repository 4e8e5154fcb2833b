#include "ofxSwapBuffer.h"
#include "ofGraphics.h"

namespace {
// The parity of the count, read from its lowest bit so that it keeps
// alternating across the wrap from INT32_MAX to INT32_MIN.
int bufferIndex(int32_t count) {
    return static_cast<int>(static_cast<uint32_t>(count) & 1u);
}
}  // namespace

void ofxSwapBuffer::allocate(int32_t width, int32_t height, int32_t internalFormat) {
    // The pair is what an effect carries from one update to the next.
    for (ofFbo& buffer : buffers) {
        buffer.setHoldsState(true);
        buffer.allocate(width, height, internalFormat, 0);
    }
    clear(255);
    swapCount = 0;
    swap();
    swapCount = 0;
}

void ofxSwapBuffer::swap() {
    source = &buffers[bufferIndex(swapCount)];
    // Unsigned arithmetic: wraps instead of overflowing.
    swapCount = static_cast<int32_t>(static_cast<uint32_t>(swapCount) + 1u);
    target = &buffers[bufferIndex(swapCount)];
}

void ofxSwapBuffer::clear(int32_t alpha) {
    for (ofFbo& buffer : buffers) {
        // A failed allocation (size below 1) has already been logged by the
        // framebuffer; there is nothing to bind.
        if (!buffer.isAllocated()) {
            continue;
        }
        buffer.begin();
        ofClear(0.0f, 0.0f, 0.0f, static_cast<float>(alpha));
        buffer.end();
    }
}

void ofxSwapBuffer::release() {
    for (ofFbo& buffer : buffers) {
        buffer.release();
    }
}
