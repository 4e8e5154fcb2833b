// OpenGL 2.1's fixed-function pipeline, which the desktop backend draws
// with: GL's own matrices, texture enables, texture environment and current
// colour, immediate-mode quads. The web backend, which has none of these, has
// its own version of this file (platform/web/ofWebGL2Pipeline.cpp).
#include "ofContentOrigin.h"
#include "ofGLRecordDetail.h"
#include "ofGLStateRecord.h"
#include "ofGLBackend.h"
#include "ofGraphics.h"
#include "ofTexture.h"
#include "ofGL.h"

#include <algorithm>
#include <cmath>

using namespace ofGLRecordDetail;

// Sends a matrix only when it differs from the one GL is recorded as holding. The matrix mode is
// recorded too, so glMatrixMode is called only on a change between projection and modelview.
// heldMatrix has to be the entry that belongs to mode, and it is updated after the upload so that
// the next call can skip it.
void ofGLStateRecord::uploadMatrix(int mode, const ofMatrix4& matrix, std::optional<ofMatrix4>& heldMatrix) {
    if (holds(heldMatrix, matrix)) return;
    if (!holds(held.matrixMode, mode)) {
        glMatrixMode(static_cast<GLenum>(mode));
        held.matrixMode = mode;
    }
    glLoadMatrixf(matrix.data());
    heldMatrix = matrix;
}

void ofGLStateRecord::applyMatrices() {
    uploadMatrix(GL_PROJECTION, wanted.projection, held.projection);
    uploadMatrix(GL_MODELVIEW, wanted.modelview, held.modelview);
}

// A unit or target that the record has no place for goes to GL every time and is not stored; the
// checks of unit and slot also keep the array indices in range.
void ofGLStateRecord::enableTexture(int unit, int target, bool enabled) {
    const int slot = targetSlot(target);
    if (recordedUnit(unit) && slot >= 0 && holds(held.units[unit].enabled[slot], enabled)) return;
    selectUnit(unit);
    if (enabled) {
        glEnable(static_cast<GLenum>(target));
    } else {
        glDisable(static_cast<GLenum>(target));
    }
    if (recordedUnit(unit) && slot >= 0) held.units[unit].enabled[slot] = enabled;
}

// The texture environment belongs to the active unit, so the unit is selected before the mode is
// set.
void ofGLStateRecord::setTextureEnvMode(int unit, int mode) {
    if (recordedUnit(unit) && holds(held.units[unit].envMode, mode)) return;
    selectUnit(unit);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    if (recordedUnit(unit)) held.units[unit].envMode = mode;
}

// GL scales the bytes to the range 0 to 1, so 255 becomes 1.0; compareWithGL() multiplies by 255
// to get them back.
void ofGLStateRecord::setColor(const ofColor& color) {
    if (holds(held.color, color)) return;
    glColor4ub(color.r, color.g, color.b, color.a);
    held.color = color;
}

// Queries GL and returns one line for each recorded value that differs, or an empty string when
// everything agrees. Values with no record are skipped, since there is nothing to hold GL to. GL
// rejects these queries between glBegin and glEnd, so this must not be called between
// ofBeginQuads() and ofEnd().
std::string ofGLStateRecord::compareWithGL() {
    std::string differences;
    auto differ = [&](const std::string& what, double recorded, double actual) {
        differences += what + ": recorded " + std::to_string(recorded) + ", GL holds " + std::to_string(actual) + "\n";
    };
    auto compare = [&](const char* what, const auto& recorded, GLenum name) {
        if (recorded && static_cast<GLint>(*recorded) != queryInteger(name)) differ(what, *recorded, queryInteger(name));
    };
    compare("draw framebuffer", held.drawFramebuffer, GL_DRAW_FRAMEBUFFER_BINDING);
    compare("read framebuffer", held.readFramebuffer, GL_READ_FRAMEBUFFER_BINDING);
    compare("program", held.program, GL_CURRENT_PROGRAM);
    compare("matrix mode", held.matrixMode, GL_MATRIX_MODE);
    if (held.activeUnit) {
        // The record counts units from 0 while GL answers with an enum, so a recorded unit 2 is
        // compared as GL_TEXTURE0 + 2.
        compare("active texture unit", std::optional<int>(GL_TEXTURE0 + *held.activeUnit), GL_ACTIVE_TEXTURE);
    }
    if (held.viewport) {
        GLint v[4] = {};
        glGetIntegerv(GL_VIEWPORT, v);
        if (*held.viewport != ofViewport{v[0], v[1], v[2], v[3]}) differences += "viewport\n";
    }
    auto compareMatrix = [&](const char* what, const std::optional<ofMatrix4>& recorded, GLenum name) {
        if (!recorded) return;
        ofMatrix4 actual{};
        glGetFloatv(name, actual.data());
        if (actual != *recorded) differences += std::string(what) + "\n";
    };
    compareMatrix("projection matrix", held.projection, GL_PROJECTION_MATRIX);
    compareMatrix("modelview matrix", held.modelview, GL_MODELVIEW_MATRIX);
    if (held.color) {
        GLfloat c[4] = {};
        glGetFloatv(GL_CURRENT_COLOR, c);
        const ofColor& r = *held.color;
        const int recorded[4] = {r.r, r.g, r.b, r.a};
        for (int i = 0; i < 4; ++i) {
            // Rounding absorbs the float error of the trip through GL: a recorded 128 is held as
            // about 0.50196, which times 255 rounds to 128 again.
            if (std::lround(c[i] * 255.0f) != recorded[i]) differ("colour channel " + std::to_string(i), recorded[i], c[i] * 255.0f);
        }
    }
    if (held.blendEnabled && *held.blendEnabled != (glIsEnabled(GL_BLEND) == GL_TRUE)) differences += "blend enable\n";
    // One recorded equation stands for both colour and alpha, so GL has to agree with it in both.
    // The factors below work the same way, with the source at index 0 and the destination at index
    // 1.
    compare("blend equation (colour)", held.blendEquation, GL_BLEND_EQUATION_RGB);
    compare("blend equation (alpha)", held.blendEquation, GL_BLEND_EQUATION_ALPHA);
    if (held.blendFactors) {
        compare("blend source (colour)", std::optional<int>((*held.blendFactors)[0]), GL_BLEND_SRC_RGB);
        compare("blend source (alpha)", std::optional<int>((*held.blendFactors)[0]), GL_BLEND_SRC_ALPHA);
        compare("blend destination (colour)", std::optional<int>((*held.blendFactors)[1]), GL_BLEND_DST_RGB);
        compare("blend destination (alpha)", std::optional<int>((*held.blendFactors)[1]), GL_BLEND_DST_ALPHA);
    }
    if (held.clearColor) {
        std::array<float, 4> c{};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, c.data());
        // GL answers clamped to [0, 1] while a fixed-point target is bound.
        std::array<float, 4> clamped = *held.clearColor;
        // Either form is accepted: a recorded 1.5 matches an answer of 1.5 or of 1.0.
        for (float& v : clamped) v = std::clamp(v, 0.0f, 1.0f);
        if (c != *held.clearColor && c != clamped) differences += "clear colour\n";
    }
    if (held.clearDepth) {
        GLdouble depth = 0.0;
        glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depth);
        if (depth != *held.clearDepth) differ("clear depth", *held.clearDepth, depth);
    }

    // Each unit's state is read with that unit active; GL's active unit is
    // put back as it was.
    const GLint active = queryInteger(GL_ACTIVE_TEXTURE);
    // Texture enables and environments exist only on the fixed-function units, which can be fewer
    // than the image units. With 8 fixed units, unit 8 would have its bindings compared but not
    // its enables or its environment, as asking for those is a GL error.
    const GLint fixedUnits = queryInteger(GL_MAX_TEXTURE_UNITS);
    const GLint units = queryInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    for (int unit = 0; unit < recordedUnits && unit < units; ++unit) {
        const Unit& u = held.units[unit];
        // Called directly and not through selectUnit(), so the record of the active unit stays as
        // it was and is true again once the loop's end restores GL's own.
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        const std::string name = "unit " + std::to_string(unit) + " ";
        for (int target : {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE}) {
            const int slot = targetSlot(target);
            const std::string targetName = name + (slot == 0 ? "2D " : "rectangle ");
            compare((targetName + "texture").c_str(), u.texture[slot], bindingQuery(target));
            if (u.enabled[slot] && unit < fixedUnits &&
                *u.enabled[slot] != (glIsEnabled(static_cast<GLenum>(target)) == GL_TRUE)) {
                differences += targetName + "enable\n";
            }
        }
        if (u.envMode && unit < fixedUnits) {
            GLint mode = 0;
            glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
            if (mode != *u.envMode) differ(name + "texture environment", *u.envMode, mode);
        }
    }
    glActiveTexture(static_cast<GLenum>(active));
    return differences;
}

// Pending state has to reach GL before glBegin, because GL rejects state changes until glEnd.
// Vertices are taken in fours, one quad each.
void ofBeginQuads() {
    ofGLState().applyForDrawing();
    ofOriginRecord::beginQuad();
    glBegin(GL_QUADS);
}
// Sets the coordinate for the vertices that follow, so it comes before the ofVertex3f() it belongs
// to.
void ofTexCoord2f(float s, float t) { glTexCoord2f(s, t); }
void ofVertex3f(float x, float y, float z) {
    ofOriginRecord::vertex(x, y);
    glVertex3f(x, y, z);
}
// Closes what ofBeginQuads() opened, in reverse order: GL first, then the origin record.
void ofEnd() {
    glEnd();
    ofOriginRecord::endQuad();
}

// Reads all of level 0 of the texture bound to target on the active unit; the unnamed parameters
// are ignored. pixels needs room for four floats per texel, and no pixel pack buffer may be bound,
// or GL would take the pointer as an offset.
void ofGLReadTexture(int target, unsigned, int, int, float* pixels) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(static_cast<GLenum>(target), 0, GL_RGBA, GL_FLOAT, pixels);
}

// Desktop GL gets the shader source unchanged.
std::string ofGLStageSource(int, const std::string& source) { return source; }

// Nothing needs doing before a link here.
void ofGLPrepareLink(unsigned, bool) {}
