#pragma once

class ofShader;

// The refresh every demo effect runs in place of the standard pass loop:
// "time", "resolution" and "mouse" on the program bound for the current pass.
// The programs declare "mouse" with three components, so the two-float set is
// rejected by GL and never observed; it is kept so that every effect sets the
// same three uniforms.
void ofxRefreshDemoUniforms(const ofShader& program, int width, int height);
