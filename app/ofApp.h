#pragma once
#include "ofBaseApp.h"
#include "ofImage.h"
#include "ofSoundPlayer.h"
#include "ofxFrontSide.h"
#include "ofxTuringPattern.h"
#include "ofxTuringPattern_A.h"
#include "ofxTuringPattern_B.h"
#include "ofxTuringPattern_C.h"
#include "ofxTuringPattern_D.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// The piece: owns the effect chain, the noise image and the music. Every
// handler not overridden here is the base's, which does nothing.
class ofApp : public ofBaseApp {
public:
    void setup() override;
    // setup()'s work in the order it runs it, in steps a web page runs one a
    // task, answering in between. A step returns false while it has more to
    // do, and is then run again.
    std::vector<std::function<bool()>> setupSteps();
    void update() override;
    void draw() override;

    // The six effects, declared before everything else so that they are
    // destroyed last. Declaration order is not chain order: update() runs
    // the pattern generator first and the lens grade fifth.
    ofxTuringPattern turingPattern;    // lens grade
    ofxTuringPattern_A turingPatternA; // pattern generator
    ofxTuringPattern_B turingPatternB; // horizontal depth blur
    ofxTuringPattern_C turingPatternC; // vertical depth blur
    ofxTuringPattern_D turingPatternD; // fade band
    ofxFrontSide frontSide;            // raymarched overlay, shown on screen

    ofImage noiseImage;
    ofSoundPlayer music;
    std::int32_t width;
    std::int32_t height;
    // Offline renders may leave out the drawing of the six passes whose
    // results nothing samples or shows (iteration 1 of positions 1 to 5,
    // iteration 0 of the overlay); binds, uniform refreshes and swaps stay,
    // so every picture is the same. The piece itself draws all twelve.
    bool skipUnusedPasses = false;

    void allocateEffects();
    // The six in the order they are allocated.
    std::array<ofxFXObject*, 6> effects();
    // Renders at another size from the next frame on; the effects start
    // afresh at it.
    void setRenderSize(std::int32_t newWidth, std::int32_t newHeight);

    // Set before setup(); left alone, the piece is as it always was.
    std::int32_t renderWidth = 1920;
    std::int32_t renderHeight = 1080;

    // The six programs by the file names that live editing and
    // fogline-capture --shaders give them, in chain order.
    struct Program {
        const char* fileName;
        ofxFXObject* effect;
    };
    std::array<Program, 6> programs();
};
