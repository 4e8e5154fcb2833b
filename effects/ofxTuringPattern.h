#pragma once
#include "ofxDemoEffect.h"

// Lens grade, fifth in the chain: chromatic aberration about the centre,
// gamma, gain and a filmic tone curve, a radial grain, and a vertical turn of
// the picture.
class ofxTuringPattern : public ofxDemoEffect {
public:
    ofxTuringPattern();
};
