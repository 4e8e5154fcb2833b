#pragma once
#include "ofxDemoEffect.h"

// Vertical depth blur, third in the chain: as the horizontal one, along the
// columns of the lower half.
class ofxTuringPattern_C : public ofxDemoEffect {
public:
    ofxTuringPattern_C();
};
