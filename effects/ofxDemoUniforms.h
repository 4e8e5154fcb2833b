#pragma once

class ofShader;

// The one body of the six effects' runPasses: each derives from ofxFXObject
// directly and replaces the standard pass loop with this refresh of "time",
// "resolution" and "mouse" on the program bound for the current pass.
// The programs declare "mouse" with three components, so the two-float set is
// rejected by GL and never observed; it is kept so that every effect sets the
// same three uniforms.
void ofxRefreshDemoUniforms(const ofShader& program, int width, int height);
