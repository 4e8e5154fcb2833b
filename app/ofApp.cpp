#include "ofApp.h"

#include "ofGraphics.h"
#include "ofWindowState.h"

#include <array>
#include <cstdint>
#include <string>

void ofApp::setup() {
    for (const std::function<bool()>& step : setupSteps()) {
        while (!step()) {
        }
    }
}

std::vector<std::function<bool()>> ofApp::setupSteps() {
    std::vector<std::function<bool()>> steps;
    steps.emplace_back([this] {
        width = renderWidth;
        height = renderHeight;
        ofSetFrameRate(60);
        ofBackground(0, 255);
        // The blend mode is part of the style every framebuffer binding
        // saves, so switching it off here keeps it off in every effect pass.
        ofDisableBlendMode();
        // Must precede the effects' allocation: their programs need 2D
        // textures with normalised coordinates.
        ofDisableArbTex();
        return true;
    });
    // One effect a step: each builds its program.
    for (ofxFXObject* effect : effects()) {
        steps.emplace_back([this, effect] {
            effect->allocate(width, height);
            return true;
        });
    }
    steps.emplace_back([this] {
        noiseImage.load("noise.png");
        noiseImage.allocate(1920, 1080, OF_IMAGE_COLOR);
        return true;
    });
    steps.emplace_back([this] {
        music.load("music.mp3", false);
        return true;
    });
    // The audio device, opened as play() would if there is something to
    // play: opening it and handing it the sound are a browser's longest
    // steps, so the opening has a step of its own and the sound goes over
    // a few seconds a step (a browser converts it as it takes it).
    steps.emplace_back([this] {
        if (music.isLoaded()) {
            ofSoundOpenDevice();
        }
        return true;
    });
    steps.emplace_back([this] { return music.handOver(4000); });
    steps.emplace_back([this] {
        music.play();
        return true;
    });
    return steps;
}

std::array<ofApp::Program, 6> ofApp::programs() {
    return {{{"pattern.frag", &turingPatternA},
             {"hblur.frag", &turingPatternB},
             {"vblur.frag", &turingPatternC},
             {"fade.frag", &turingPatternD},
             {"lens.frag", &turingPattern},
             {"overlay.frag", &frontSide}}};
}

std::array<ofxFXObject*, 6> ofApp::effects() {
    return {&turingPattern, &turingPatternA, &turingPatternB, &turingPatternC, &turingPatternD, &frontSide};
}

void ofApp::allocateEffects() {
    for (ofxFXObject* effect : effects()) {
        effect->allocate(width, height);
    }
}

void ofApp::setRenderSize(std::int32_t newWidth, std::int32_t newHeight) {
    width = newWidth;
    height = newHeight;
    allocateEffects();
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
