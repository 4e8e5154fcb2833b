#pragma once
// Checks every effect of the demo family must pass, whatever its program.
#include "GLTestContext.h"
#include "ofGraphics.h"

#include <gtest/gtest.h>

#include <string>

class ofxFXObject;

// One pass, float buffers, no vertex stage, and a fragment text without a
// version line declaring "time", "mouse", "resolution" and (when it reads an
// input) "tex0" in that order, with no second input.
::testing::AssertionResult hasDemoEffectSetup(const ofxFXObject& effect, bool readsInput);

// Compiles the text with the reference GLSL compiler (glslangValidator) as a
// desktop fragment shader; no version line means GLSL 1.10.
::testing::AssertionResult compilesAsGlsl110Fragment(const std::string& code);

// Renders one effect of the family as the chain does: with blending off, so
// that a pass overwrites its target even where it writes an alpha below 1.
template <class Effect>
class DemoEffectRender : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ofDisableBlendMode();
    }
    Effect effect;
};
