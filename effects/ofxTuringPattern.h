#pragma once
#include "ofxFXObject.h"

// Lens grade, fifth in the chain: chromatic aberration about the centre,
// gamma, gain and a filmic tone curve, a radial grain, and a vertical turn of
// the picture.
class ofxTuringPattern : public ofxFXObject {
public:
    ofxTuringPattern();
    // The demo uniforms, in place of the standard pass loop.
    void runPasses() override;
};
