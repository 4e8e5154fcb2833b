#pragma once
#include "ofxDemoEffect.h"

// Raymarched overlay, last in the chain: a rotating lattice of lit spheres
// with a cross-hatch, laid over its input, and a slow brightness oscillation.
class ofxFrontSide : public ofxDemoEffect {
public:
    ofxFrontSide();
};
