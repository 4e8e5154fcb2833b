#pragma once
#include "ofxFXObject.h"

// What the six effects of the piece share: one pass into a 32-bit float
// buffer, and the demo uniforms refreshed in place of the standard pass loop.
// An effect differs from the others only by its fragment program.
class ofxDemoEffect : public ofxFXObject {
public:
    void runPasses() override;

protected:
    explicit ofxDemoEffect(std::string code);
};
