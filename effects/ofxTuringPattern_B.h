#pragma once
#include "ofxFXObject.h"

// Horizontal depth blur, second in the chain: blurs the lower half along
// its rows over a span that grows toward the bottom, and darkens it there.
class ofxTuringPattern_B : public ofxFXObject {
public:
    ofxTuringPattern_B();
    // The demo uniforms, in place of the standard pass loop.
    void runPasses() override;
};
