#pragma once
#include "ofxFXObject.h"

// Raymarched overlay, last in the chain: a rotating lattice of lit spheres
// with a cross-hatch, laid over its input, and a slow brightness oscillation.
class ofxFrontSide : public ofxFXObject {
public:
    ofxFrontSide();
    // The demo uniforms, in place of the standard pass loop.
    void runPasses() override;
};
