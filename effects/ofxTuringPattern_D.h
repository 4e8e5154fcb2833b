#pragma once
#include "ofxFXObject.h"

// Fade band, fourth in the chain: darkens the rows about the middle of the
// picture, on both sides of the horizon.
class ofxTuringPattern_D : public ofxFXObject {
public:
    ofxTuringPattern_D();
    // The demo uniforms, in place of the standard pass loop.
    void runPasses() override;
};
