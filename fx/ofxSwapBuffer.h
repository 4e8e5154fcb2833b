#pragma once
#include "ofFbo.h"
#include <cstdint>

// Two equally sized framebuffers drawn into alternately: a pass writes
// `target` while `source` still holds an earlier result it may read.
//
// The destructor is deliberately not virtual: a pair lives by value inside
// its effect and is never deleted through a pointer to this type. It stays
// public so that it can be such a member.
class ofxSwapBuffer {
public:
    ofxSwapBuffer() = default;
    // `source` and `target` point into `buffers`; a copy would point into
    // the original.
    ofxSwapBuffer(const ofxSwapBuffer&) = delete;
    ofxSwapBuffer& operator=(const ofxSwapBuffer&) = delete;

    // (Re)creates both buffers, clears them to opaque black and restarts the
    // selection: source = buffer 0, target = buffer 1, swapCount = 0.
    virtual void allocate(int32_t width, int32_t height, int32_t internalFormat);
    // The first swap after allocate exchanges nothing; every later one
    // exchanges source and target.
    virtual void swap();
    // Clears both buffers to (0, 0, 0, alpha / 255) and their depth.
    virtual void clear(int32_t alpha);
    virtual void release();

    ofFbo* source = nullptr;
    ofFbo* target = nullptr;
    ofFbo buffers[2];
    int32_t swapCount = 0;
};
