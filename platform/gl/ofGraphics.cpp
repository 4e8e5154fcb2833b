/*
 * Implements the drawing style, the matrix and view stacks, clearing and GL queries on top of one
 * CPU-side state and the GL state record. Style changes are stored and passed to the record at
 * once; view changes are only noted there, so clearing, pixel reads and state queries first apply
 * what they need of it. The three stacks are independent and each push needs its own pop; popping
 * an empty one logs an error and changes nothing.
 */
#include "ofGraphics.h"
#include "ofContentOrigin.h"
#include "ofGLStateRecord.h"
#include "ofLog.h"
#include "ofGL.h"
#include "ofWindowState.h"

namespace {
struct View {
    ofViewport viewport;
    ofMatrix4 projection;
    ofMatrix4 modelview;
};

// Kept on the CPU: GL's own projection stack may be only two deep, and
// nested framebuffers each push a view.
struct GraphicsState {
    ofStyle style;
    std::vector<ofStyle> styles;
    std::vector<ofMatrix4> modelviews;
    std::vector<View> views;
    ofColor background{0, 0, 0, 255};
    bool arbTex = true;
    bool programmable = false;
};

GraphicsState state;

void applyColor() { ofGLState().setColor(state.style.color); }

void applyBlend() {
    // With a source of 1.0 at alpha 0.5 over 0.4, alpha mode gives 0.5 + 0.2 = 0.7 and add mode
    // 0.5 + 0.4 = 0.9, as add keeps the destination whole.
    switch (state.style.blendingMode) {
    case OF_BLENDMODE_DISABLED:
        ofGLState().setBlend(false);
        break;
    case OF_BLENDMODE_ALPHA:
        ofGLState().setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case OF_BLENDMODE_ADD:
        ofGLState().setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE);
        break;
    }
}

void applyStyle() {
    applyColor();
    applyBlend();
}

// What glOrtho(0, width, bottom, top, -1, 1) makes of an identity matrix,
// computed in single precision as GL keeps it.
ofMatrix4 orthographic(float width, float bottom, float top) {
    // Maps x from 0..width and y from bottom..top onto -1..1. For width 200, bottom 100 and top 0,
    // m[0] is 0.01, m[5] is -0.02 and m[13] is 1, so y = 0 lands at 1 and y = 100 at -1. Neither
    // width nor top - bottom may be 0, as both are divisors.
    ofMatrix4 m = ofGLStateRecord::identity();
    m[0] = 2.0f / width;
    m[5] = 2.0f / (top - bottom);
    m[10] = -1.0f;
    m[12] = -1.0f;
    m[13] = -(top + bottom) / (top - bottom);
    return m;
}

void setOrtho(float width, float height, bool yDown) {
    ofGLStateRecord& gl = ofGLState();
    gl.setViewport({0, 0, static_cast<int>(width), static_cast<int>(height)});
    // Swapping bottom and top is all that flips y: it grows downwards for ofSetupScreen() and
    // upwards for ofSetupScreenOrtho(), where y = 0 is the framebuffer's row 0.
    gl.setProjection(yDown ? orthographic(width, height, 0.0f) : orthographic(width, 0.0f, height));
    gl.setModelview(ofGLStateRecord::identity());
}
}

void ofSetColor(int r, int g, int b, int a) {
    state.style.color = ofColor(r, g, b, a);
    applyColor();
}
void ofSetColor(int gray) { ofSetColor(gray, gray, gray, 255); }
void ofSetColor(const ofColor& color) { ofSetColor(color.r, color.g, color.b, color.a); }
const ofStyle& ofGetStyle() { return state.style; }

void ofEnableBlendMode(ofBlendMode mode) {
    state.style.blendingMode = mode;
    applyBlend();
}
void ofDisableBlendMode() { ofEnableBlendMode(OF_BLENDMODE_DISABLED); }
void ofEnableAlphaBlending() { ofEnableBlendMode(OF_BLENDMODE_ALPHA); }

void ofPushStyle() { state.styles.push_back(state.style); }

void ofPopStyle() {
    if (state.styles.empty()) {
        ofLogError("ofPopStyle()", "more pops than pushes; style unchanged");
        return;
    }
    state.style = state.styles.back();
    state.styles.pop_back();
    // Restoring the struct changes only the CPU copy, so colour and blending must be sent again.
    applyStyle();
}

void ofPushMatrix() { state.modelviews.push_back(ofGLState().modelview()); }

void ofPopMatrix() {
    if (state.modelviews.empty()) {
        ofLogError("ofPopMatrix()", "more pops than pushes; matrix unchanged");
        return;
    }
    ofGLState().setModelview(state.modelviews.back());
    state.modelviews.pop_back();
}

void ofPushView() {
    ofGLStateRecord& gl = ofGLState();
    state.views.push_back({gl.viewport(), gl.projection(), gl.modelview()});
}

void ofPopView() {
    if (state.views.empty()) {
        ofLogError("ofPopView()", "more pops than pushes; view unchanged");
        return;
    }
    // A reference into the stack, so the pop has to come last.
    const View& view = state.views.back();
    ofGLStateRecord& gl = ofGLState();
    gl.setViewport(view.viewport);
    gl.setProjection(view.projection);
    gl.setModelview(view.modelview);
    state.views.pop_back();
}

void ofBackground(int gray, int alpha) { ofBackground(gray, gray, gray, alpha); }
void ofBackground(int r, int g, int b, int a) { state.background = ofColor(r, g, b, a); }
ofColor ofGetBackgroundColor() { return state.background; }

void ofClear(float r, float g, float b, float a) {
    ofGLStateRecord& gl = ofGLState();
    // Colours arrive as 0 to 255 and GL takes 0 to 1, so 51 becomes 0.2.
    gl.setClearValues({r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}, 1.0);
    // The framebuffer asked for may not be bound yet. Viewport and matrices can wait, as glClear
    // ignores them.
    gl.applyFramebuffers();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ofOriginRecord::cleared();
}
void ofClear(float brightness, float alpha) { ofClear(brightness, brightness, brightness, alpha); }

void ofSetupScreenOrtho(float width, float height) { setOrtho(width, height, false); }

void ofSetupScreen() {
    setOrtho(static_cast<float>(ofGetWidth()), static_cast<float>(ofGetHeight()), true);
}

void ofDisableArbTex() { state.arbTex = false; }
void ofEnableArbTex() { state.arbTex = true; }
bool ofGetUsingArbTex() { return state.arbTex; }

bool ofIsGLProgrammableRenderer() { return state.programmable; }
void ofSetGLProgrammableRenderer(bool programmable) { state.programmable = programmable; }

std::vector<float> ofReadPixelsRGBA(int x, int y, int width, int height) {
    if (width < 1 || height < 1) return {};
    // Widened before multiplying so that large sizes don't overflow int. A 2 by 3 area gives 24
    // floats.
    std::vector<float> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    ofGLState().applyAll();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

int ofGetGLInteger(int pname) {
    ofGLState().applyAll();
    GLint value[16] = {};  // room for the multi-valued names
    glGetIntegerv(static_cast<GLenum>(pname), value);
    return value[0];
}

std::vector<int> ofGetGLIntegers(int pname, int count) {
    ofGLState().applyAll();
    // At least 16 slots, because GL writes as many values as the name has, whatever count says;
    // the result is then cut to count.
    std::vector<GLint> values(static_cast<size_t>(count < 16 ? 16 : count));
    glGetIntegerv(static_cast<GLenum>(pname), values.data());
    return {values.begin(), values.begin() + count};
}

bool ofGetGLEnabled(int capability) {
    ofGLState().applyAll();
    return glIsEnabled(static_cast<GLenum>(capability)) == GL_TRUE;
}

unsigned ofGetBoundTexture(int unit, int target) {
    GLenum binding = target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D;
    // Leaves unit 0 active in both GL and the record, so the direct glActiveTexture calls below
    // end where the record believes GL is.
    ofGLState().applyAll();
    // Read from GL itself, not the record, with GL's active unit put back.
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    GLint id = 0;
    glGetIntegerv(binding, &id);
    glActiveTexture(GL_TEXTURE0);
    return static_cast<unsigned>(id);
}

unsigned ofGetGLError() {
    // Each glGetError call clears one error; leftovers would be blamed on later, unrelated calls.
    GLenum first = glGetError();
    // A lost context reports forever; bound the drain.
    for (int i = 0; first != GL_NO_ERROR && i < 64 && glGetError() != GL_NO_ERROR; ++i) {}
    return first;
}

void ofResetGraphicsState() {
    state.style = ofStyle{};
    state.styles.clear();
    state.modelviews.clear();
    state.views.clear();
    state.background = ofColor(0, 0, 0, 255);
    state.arbTex = true;
    state.programmable = false;
    ofResetWindowState();

    // GL's values are set here whatever the record believed.
    ofGLStateRecord& gl = ofGLState();
    // Must come before the setters: with everything in held unknown, none of them is skipped.
    gl.contextChanged();
    gl.setFramebuffers(0, 0);
    gl.setProgram(0);
    gl.setModelview(ofGLStateRecord::identity());
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    GLint fixedUnits = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &fixedUnits);
    for (GLint unit = 0; unit < units; ++unit) {
        gl.bindTexture(unit, GL_TEXTURE_2D, 0);
        gl.bindTexture(unit, GL_TEXTURE_RECTANGLE, 0);
        // Shaders may sample more units than the fixed-function pipeline has, and only the
        // latter's can be enabled.
        if (unit < fixedUnits) {
            gl.enableTexture(unit, GL_TEXTURE_2D, false);
            gl.enableTexture(unit, GL_TEXTURE_RECTANGLE, false);
        }
    }
    // The record doesn't track these three, so they go straight to GL.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    gl.applyAll();
    applyStyle();
}
