#include "ofxTuringPattern_B.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"
#include "ofxDepthBlur.h"

// Forty taps from -20 to +19 spacings, so the box leans half a spacing to
// the left. The spacing is fixed in pixels for a given relative row.
ofxTuringPattern_B::ofxTuringPattern_B() {
    passes = 1;
    internalFormat = GL_RGBA32F;
    fragmentCode = ofxDepthBlur{'x', "40.0", "5.0", "4.0"}.code();
}

void ofxTuringPattern_B::runPasses() { ofxRefreshDemoUniforms(program, width, height); }
