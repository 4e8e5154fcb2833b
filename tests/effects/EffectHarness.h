#pragma once
#include "RefMath.h"
#include "ofClock.h"
#include "ofTexture.h"
#include <memory>
#include <optional>

class ofxFXObject;

// Renders single passes of one effect on the test's GL context the way the
// chain runs it: beginPass, "tex0" bound on unit 0 when an input is given,
// the effect's own runPasses (the uniform refresh), endPass. Time comes from
// a manual clock, so "time" is known exactly.
//
// Construct inside a GLTest: it switches rectangle textures and blending off,
// allocates the effect and installs the clock; the steady clock is back when
// it goes.
class EffectHarness {
public:
    EffectHarness(ofxFXObject& effect, int width, int height);
    ~EffectHarness();
    EffectHarness(const EffectHarness&) = delete;
    EffectHarness& operator=(const EffectHarness&) = delete;

    // One pass at `seconds` on the clock; returns what the pass wrote, row 0
    // (the buffer's bottom row) first.
    ref::Image render(double seconds, const std::optional<ref::Image>& input = std::nullopt);

    // The "time" the last refresh read: the float the program saw.
    float time() const { return lastTime; }
    int width() const { return w; }
    int height() const { return h; }

private:
    ofxFXObject& effect;
    int w;
    int h;
    std::shared_ptr<ofManualClock> clock;
    ofTexture input;
    float lastTime = 0.0f;
};
