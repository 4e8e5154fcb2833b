/*
 * Sets up a single-pass float effect around the given fragment program; running it just refreshes
 * the uniforms.
 */
#include "ofxDemoEffect.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"

#include <utility>

ofxDemoEffect::ofxDemoEffect(std::string code) {
    passes = 1;
    internalFormat = GL_RGBA32F;
    fragmentCode = std::move(code);
}

void ofxDemoEffect::runPasses() {
    ofxRefreshDemoUniforms(program, width, height);
}
