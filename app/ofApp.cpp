#include "ofApp.h"

#include "ofGraphics.h"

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
    // <effect-chain: allocateEffects> allocate(width, height) on the six
    // effects in declaration order.
    // </effect-chain: allocateEffects>
}

void ofApp::update() {
    // <effect-chain: update> The frame pipeline.
    // </effect-chain: update>
}

void ofApp::draw() {
    // <effect-chain: draw> The overlay's output at the top-left corner.
    // </effect-chain: draw>
    ofSetColor(255, 255, 255, 255);
}
