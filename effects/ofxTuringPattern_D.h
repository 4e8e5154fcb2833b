#pragma once
#include "ofxDemoEffect.h"

// Fade band, fourth in the chain: darkens the rows about the middle of the
// picture, on both sides of the horizon.
class ofxTuringPattern_D : public ofxDemoEffect {
public:
    ofxTuringPattern_D();
};
