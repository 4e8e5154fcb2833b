#include "ofxTuringPattern_C.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"
#include "ofxDepthBlur.h"

// Twenty taps from -10 to +9 spacings along the column; the lowest taps of
// the bottom rows fall below the buffer and repeat its edge row.
ofxTuringPattern_C::ofxTuringPattern_C() {
    passes = 1;
    internalFormat = GL_RGBA32F;
    fragmentCode = ofxDepthBlur{'y', "20.0", "1.0", "12.0"}.code();
}

void ofxTuringPattern_C::runPasses() { ofxRefreshDemoUniforms(program, width, height); }
