#pragma once
#include "ofxDemoEffect.h"

// Horizontal depth blur, second in the chain: blurs the lower half along
// its rows over a span that grows toward the bottom, and darkens it there.
class ofxTuringPattern_B : public ofxDemoEffect {
public:
    ofxTuringPattern_B();
};
