#pragma once
#include "ofxFXObject.h"

// Pattern generator, first in the chain: an animated interference field
// mirrored about both centre lines, with a fogged horizon across the middle.
// Reads no input; channels run from 0 to 3.
class ofxTuringPattern_A : public ofxFXObject {
public:
    ofxTuringPattern_A();
    // The demo uniforms, in place of the standard pass loop.
    void runPasses() override;
};
