/*
 * Installs a hand-driven clock once the GL fixture is up, and removes it before that fixture goes.
 */
#include "ChainGLTest.h"

#include "ofGraphics.h"

void ChainGLTest::SetUp() {
    GLTest::SetUp();
    clock = std::make_shared<ofManualClock>();
    ofSetClock(clock);
    ofDisableBlendMode();
    ofDisableArbTex();
}

void ChainGLTest::TearDown() {
    ofSetClock(nullptr);
    GLTest::TearDown();
}
