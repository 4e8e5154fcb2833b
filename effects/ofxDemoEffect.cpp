#include "ofxDemoEffect.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"

ofxDemoEffect::ofxDemoEffect(const char* code) {
    passes = 1;
    internalFormat = GL_RGBA32F;
    fragmentCode = code;
}

void ofxDemoEffect::runPasses() {
    ofxRefreshDemoUniforms(program, width, height);
}
