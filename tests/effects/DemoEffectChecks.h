#pragma once
// Checks every effect of the demo family must pass, whatever its program.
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
