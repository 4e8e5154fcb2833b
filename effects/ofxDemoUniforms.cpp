/*
 * Feeds the bound program the elapsed time, the buffer size and the mouse position as fractions of
 * that size.
 */
#include "ofxDemoUniforms.h"

#include "ofClock.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofShader.h"

void ofxRefreshDemoUniforms(const ofShader& program, int width, int height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    program.setUniform1f("time", ofGetElapsedTimef());
    program.setUniform2f("resolution", w, h);
    program.setUniform2f("mouse", static_cast<float>(ofGetMouseX()) / w, static_cast<float>(ofGetMouseY()) / h);
}
