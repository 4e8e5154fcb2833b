#pragma once
#include "ofxFXObject.h"

// Vertical depth blur, third in the chain: as the horizontal one, along the
// columns of the lower half.
class ofxTuringPattern_C : public ofxFXObject {
public:
    ofxTuringPattern_C();
    // The demo uniforms, in place of the standard pass loop.
    void runPasses() override;
};
