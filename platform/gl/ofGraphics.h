#pragma once
#include "ofColor.h"
#include <vector>

// Drawing state shared by everything that draws: colour, blend mode, the
// style and matrix stacks, background and screen set-up. All calls need the
// GL context current.

enum ofBlendMode {
    OF_BLENDMODE_DISABLED = 0,
    OF_BLENDMODE_ALPHA = 1,
    OF_BLENDMODE_ADD = 2,
};

struct ofStyle {
    ofColor color{255, 255, 255, 255};
    ofBlendMode blendingMode = OF_BLENDMODE_ALPHA;
};

void ofSetColor(int r, int g, int b, int a = 255);
void ofSetColor(int gray);  // opaque grey level
void ofSetColor(const ofColor& color);
const ofStyle& ofGetStyle();

void ofEnableBlendMode(ofBlendMode mode);
void ofDisableBlendMode();
void ofEnableAlphaBlending();

// Saves/restores colour and blend mode.
void ofPushStyle();
void ofPopStyle();
// Saves/restores the modelview matrix.
void ofPushMatrix();
void ofPopMatrix();
// Saves/restores the viewport and the projection and modelview matrices.
void ofPushView();
void ofPopView();

// The colour the window is cleared to at the start of every frame.
void ofBackground(int gray, int alpha = 255);
void ofBackground(int r, int g, int b, int a = 255);
ofColor ofGetBackgroundColor();

// Clears colour and depth of the bound target; values on the 0..255 scale.
void ofClear(float r, float g, float b, float a = 0.0f);
void ofClear(float brightness, float alpha);

// Viewport (0, 0, w, h) and an orthographic projection in which drawing
// (x, y) lands on pixel (x, y) of the bound target, (0, 0) being its first row.
void ofSetupScreenOrtho(float width, float height);
// The window's screen set-up: (0, 0) at the top-left, y down, one unit per
// pixel of the window's default framebuffer (its size from ofWindowState.h).
void ofSetupScreen();

// Rectangle textures: on by default; off makes later allocations 2D textures.
void ofDisableArbTex();
void ofEnableArbTex();
bool ofGetUsingArbTex();

// True only with a programmable (GL 3+) renderer; the piece runs fixed-function.
bool ofIsGLProgrammableRenderer();
void ofSetGLProgrammableRenderer(bool programmable);  // set by window creation, or by tests

// Immediate-mode drawing (fixed-function pipeline).
void ofBeginQuads();
void ofTexCoord2f(float s, float t);
void ofVertex3f(float x, float y, float z);
void ofEnd();

// Reads RGBA floats of a rectangle of the bound read target, bottom row first
// (OpenGL's window coordinates).
std::vector<float> ofReadPixelsRGBA(int x, int y, int width, int height);

// State queries, mostly for tests (names from ofGLConstants.h).
int ofGetGLInteger(int pname);
std::vector<int> ofGetGLIntegers(int pname, int count);
bool ofGetGLEnabled(int capability);
// The texture bound to target on the unit; leaves unit 0 active.
unsigned ofGetBoundTexture(int unit, int target);

// Returns the first GL error since the last call (0 for none) and clears the rest.
unsigned ofGetGLError();

// Resets colour, blend mode, stacks, background, arb-tex, the renderer flag
// and the window state (ofResetWindowState) to their start values, and unbinds program, framebuffer and textures; for
// tests that share one process.
void ofResetGraphicsState();
