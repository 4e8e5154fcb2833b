#include "ofApp.h"

#include "ofGraphics.h"

#include <string>

void ofApp::setup() {
    width = 1920;
    height = 1080;
    ofSetFrameRate(60);
    ofBackground(0, 255);
    // The blend mode is part of the style every framebuffer binding saves,
    // so switching it off here keeps it off in every effect pass.
    ofDisableBlendMode();
    // Must precede allocateEffects(): the effect programs need 2D textures
    // with normalised coordinates.
    ofDisableArbTex();
    allocateEffects();
    noiseImage.load("noise.png");
    noiseImage.allocate(1920, 1080, OF_IMAGE_COLOR);
    music.load("music.mp3", false);
    music.play();
}

void ofApp::allocateEffects() {
    turingPattern.allocate(width, height);
    turingPatternA.allocate(width, height);
    turingPatternB.allocate(width, height);
    turingPatternC.allocate(width, height);
    turingPatternD.allocate(width, height);
    frontSide.allocate(width, height);
}

void ofApp::update() {
    ofxFXObject* const chain[] = {&turingPatternA, &turingPatternB, &turingPatternC,
                                  &turingPatternD, &turingPattern,  &frontSide};
    static const std::string inputName = "tex0";

    // Two sweeps. Each pass hands on its upstream's target, which after the
    // upstream's swap is in general not the buffer it just wrote: every stage
    // reaches the screen a fixed number of frames late. Only the second sweep
    // refreshes time, resolution and mouse; the first renders with what the
    // previous frame left in each program.
    for (int iteration = 0; iteration < 2; ++iteration) {
        const ofxFXObject* upstream = nullptr;
        for (ofxFXObject* effect : chain) {
            effect->beginPass();
            if (upstream != nullptr) {
                effect->setTextureUniform(inputName, upstream->getTexture(), 0);
            }
            if (iteration == 1) {
                effect->runPasses();
            }
            // Iteration 1's results are overwritten by the next frame's
            // iteration 0 before anything samples them; the overlay's
            // iteration 0 is swapped away by the closing swap.
            const bool unused = iteration == 1 ? effect != &frontSide : effect == &frontSide;
            if (skipUnusedPasses && unused) {
                effect->endPassWithoutDrawing();
            } else {
                effect->endPass();
            }
            upstream = effect;
        }
    }
    // Makes each target the buffer the second sweep wrote, which draw() shows.
    for (ofxFXObject* effect : chain) {
        effect->swap();
    }
}

void ofApp::draw() {
    frontSide.draw(0, 0, -1, -1);
    ofSetColor(255, 255, 255, 255);
}
