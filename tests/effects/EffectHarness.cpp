#include "EffectHarness.h"

#include "ofGLConstants.h"
#include "ofGraphics.h"
#include "ofxFXObject.h"
#include <cmath>
#include <cstdint>

EffectHarness::EffectHarness(ofxFXObject& effectToRun, int width, int height)
    : effect(effectToRun), w(width), h(height), clock(std::make_shared<ofManualClock>()) {
    // As the application's setup leaves them: 2D textures, no blending.
    ofDisableArbTex();
    ofDisableBlendMode();
    effect.allocate(w, h);
    ofSetClock(clock);
}

EffectHarness::~EffectHarness() {
    ofSetClock(nullptr);
}

ref::Image EffectHarness::render(double seconds, const std::optional<ref::Image>& image) {
    clock->set(static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
    lastTime = ofGetElapsedTimef();

    if (image) {
        assert(image->width == w && image->height == h);
        if (!input.isAllocated()) input.allocate(w, h, GL_RGBA32F);
        const std::vector<float> data = image->floats();
        input.loadData(data.data(), w, h, GL_RGBA);
    }

    // The pass writes the pair's target as it stands before the pass; after
    // the swap that buffer is the target only on the first pass since
    // allocate, so remember it rather than asking the effect afterwards.
    ofFbo* written = effect.pair.target;
    effect.beginPass();
    if (image) effect.setTextureUniform("tex0", input, 0);
    effect.runPasses();
    effect.endPass();
    return ref::Image::fromFloats(written->readPixelsRGBA(), w, h);
}
