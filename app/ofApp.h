#pragma once
#include "ofBaseApp.h"
#include "ofImage.h"
#include "ofSoundPlayer.h"

#include <cstdint>

// The piece: owns the effect chain, the noise image and the music. Every
// handler not overridden here is the base's, which does nothing.
class ofApp : public ofBaseApp {
public:
    void setup() override;
    void update() override;
    void draw() override;

    // <effect-chain: members> The six effects, declared before everything
    // else so that they are destroyed last.
    // </effect-chain: members>

    ofImage noiseImage;
    ofSoundPlayer music;
    std::int32_t width;
    std::int32_t height;

    void allocateEffects();
};
