#pragma once
#include "GLTestContext.h"
#include "ofClock.h"

#include <memory>

// A GL test of the piece's chain: the shared context, a driven clock, and
// what ofApp::setup does before it allocates the effects (blending off, 2D
// textures). The real clock is back after each test.
class ChainGLTest : public GLTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<ofManualClock> clock;
};
