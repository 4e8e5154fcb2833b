/*
 * Shadows part of the OpenGL state so that calls which would change nothing are skipped. It keeps
 * what callers asked for (wanted) apart from what GL is known to hold (held), and an empty held
 * value means not known. Framebuffers, viewport, matrices and program are only noted by their
 * setters and reach GL in the apply calls, while texture, colour, blend and clear settings go to
 * GL at once. The record stays true only if these states are changed through it, or if
 * contextChanged() is called to drop what it held.
 */
#include "ofGLStateRecord.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// Slot of a texture target in a unit's record; -1 for targets not recorded.
int targetSlot(int target) {
    switch (target) {
    case GL_TEXTURE_2D: return 0;
    case GL_TEXTURE_RECTANGLE: return 1;
    default: return -1;
    }
}

GLenum bindingQuery(int target) {
    return target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D;
}

bool recordedUnit(int unit) { return unit >= 0 && unit < ofGLStateRecord::recordedUnits; }

GLint queryInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// An unknown held value never matches, so the GL call goes out and the record is filled from it.
template <class T>
bool holds(const std::optional<T>& held, const T& value) {
    return held && *held == value;
}

// What callers asked for; when that is "whatever GL holds", GL is asked once.
template <class T, class Query>
T resolve(std::optional<T>& wanted, std::optional<T>& held, Query query) {
    // The answer is stored in wanted as well, which makes it the state to return to. Say both are
    // empty and GL is on framebuffer 3: the query puts 3 in held and wanted. After
    // bindFramebufferNow(7) held is 7 and wanted still 3, so applyFramebuffers() binds 3 again.
    if (!wanted) {
        if (!held) held = query();
        wanted = held;
    }
    return *wanted;
}

}  // namespace

// There is one record for the whole process, made at the first call, so it describes one GL
// context at a time.
ofGLStateRecord& ofGLState() {
    static ofGLStateRecord record;
    return record;
}

ofMatrix4 ofGLStateRecord::identity() {
    ofMatrix4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// Draw and read are kept apart because GL lets them differ, for instance while copying from one
// framebuffer to another.
void ofGLStateRecord::setFramebuffers(unsigned draw, unsigned read) {
    wanted.drawFramebuffer = draw;
    wanted.readFramebuffer = read;
}

unsigned ofGLStateRecord::drawFramebuffer() {
    return resolve(wanted.drawFramebuffer, held.drawFramebuffer,
                   [] { return static_cast<unsigned>(queryInteger(GL_DRAW_FRAMEBUFFER_BINDING)); });
}

unsigned ofGLStateRecord::readFramebuffer() {
    return resolve(wanted.readFramebuffer, held.readFramebuffer,
                   [] { return static_cast<unsigned>(queryInteger(GL_READ_FRAMEBUFFER_BINDING)); });
}

// Binds at once, for work that can't wait for the next apply. wanted is not changed to id, so the
// next applyFramebuffers() undoes this binding unless the caller had asked for the same one.
void ofGLStateRecord::bindFramebufferNow(unsigned id) {
    // Pin down what is to come back before GL's binding moves.
    drawFramebuffer();
    readFramebuffer();
    if (holds(held.drawFramebuffer, id) && holds(held.readFramebuffer, id)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    held.drawFramebuffer = held.readFramebuffer = id;
}

void ofGLStateRecord::applyFramebuffers() {
    const auto& draw = wanted.drawFramebuffer;
    const auto& read = wanted.readFramebuffer;
    // An empty wanted value means that nobody has asked for anything, so that binding is left as
    // it is.
    const bool drawDue = draw && !holds(held.drawFramebuffer, *draw);
    const bool readDue = read && !holds(held.readFramebuffer, *read);
    // One GL_FRAMEBUFFER call sets both bindings, but it is used only when both are due. With 5
    // wanted for both and 5 already held for drawing, just the read binding is sent.
    if (drawDue && readDue && *draw == *read) {
        glBindFramebuffer(GL_FRAMEBUFFER, *draw);
    } else {
        if (drawDue) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, *draw);
        if (readDue) glBindFramebuffer(GL_READ_FRAMEBUFFER, *read);
    }
    if (drawDue) held.drawFramebuffer = draw;
    if (readDue) held.readFramebuffer = read;
}

void ofGLStateRecord::setViewport(const ofViewport& viewport) { wanted.viewport = viewport; }

ofViewport ofGLStateRecord::viewport() {
    return resolve(wanted.viewport, held.viewport, [] {
        GLint v[4] = {};
        glGetIntegerv(GL_VIEWPORT, v);
        return ofViewport{v[0], v[1], v[2], v[3]};
    });
}

void ofGLStateRecord::setProjection(const ofMatrix4& matrix) { wanted.projection = matrix; }
void ofGLStateRecord::setModelview(const ofMatrix4& matrix) { wanted.modelview = matrix; }

// The matrix is compared before the mode, so an unchanged matrix costs no mode switch either. GL's
// matrix mode stays where the last upload put it, and held.matrixMode carries that to the next
// call.
void ofGLStateRecord::uploadMatrix(int mode, const ofMatrix4& matrix, std::optional<ofMatrix4>& heldMatrix) {
    if (holds(heldMatrix, matrix)) return;
    if (!holds(held.matrixMode, mode)) {
        glMatrixMode(static_cast<GLenum>(mode));
        held.matrixMode = mode;
    }
    glLoadMatrixf(matrix.data());
    heldMatrix = matrix;
}

// The viewport may be unset and is then left alone. The two matrices have no such case: they are
// loaded whenever GL isn't known to hold them, so after contextChanged() both go up again.
void ofGLStateRecord::applyView() {
    if (wanted.viewport && !holds(held.viewport, *wanted.viewport)) {
        const ofViewport& v = *wanted.viewport;
        glViewport(v.x, v.y, v.width, v.height);
        held.viewport = v;
    }
    uploadMatrix(GL_PROJECTION, wanted.projection, held.projection);
    uploadMatrix(GL_MODELVIEW, wanted.modelview, held.modelview);
}

void ofGLStateRecord::setProgram(unsigned program) { wanted.program = program; }

unsigned ofGLStateRecord::program() {
    return resolve(wanted.program, held.program,
                   [] { return static_cast<unsigned>(queryInteger(GL_CURRENT_PROGRAM)); });
}

// The counterpart of bindFramebufferNow() for programs: held moves to id, wanted keeps the earlier
// program, and applyForDrawing() brings that one back.
void ofGLStateRecord::useProgramNow(unsigned id) {
    program();  // pin down what is to come back
    if (holds(held.program, id)) return;
    glUseProgram(id);
    held.program = id;
}

// The deferred settings take effect here, so this has to run after the setters and before the draw
// call that relies on them.
void ofGLStateRecord::applyForDrawing() {
    applyFramebuffers();
    applyView();
    if (wanted.program && !holds(held.program, *wanted.program)) {
        glUseProgram(*wanted.program);
        held.program = wanted.program;
    }
}

// Unit 0 is selected as well, because the texture calls leave whichever unit they last worked on
// active.
void ofGLStateRecord::applyAll() {
    applyForDrawing();
    selectUnit(0);
}

void ofGLStateRecord::selectUnit(int unit) {
    if (holds(held.activeUnit, unit)) return;
    // The GL_TEXTUREn enumerants are consecutive, so unit 2 gives GL_TEXTURE2.
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    held.activeUnit = unit;
}

// A binding already recorded returns before selectUnit(), so the caller can't count on this unit
// being active afterwards. Units outside the recorded range and other targets have no place in the
// record, and each such call goes through to GL.
void ofGLStateRecord::bindTexture(int unit, int target, unsigned id) {
    const int slot = targetSlot(target);
    if (recordedUnit(unit) && slot >= 0 && holds(held.units[unit].texture[slot], id)) return;
    selectUnit(unit);
    glBindTexture(static_cast<GLenum>(target), id);
    if (recordedUnit(unit) && slot >= 0) held.units[unit].texture[slot] = id;
}

// A known binding is answered without touching GL. Otherwise the unit has to be made active first,
// since GL reports bindings for the active unit, and the answer is kept for the next question.
unsigned ofGLStateRecord::boundTexture(int unit, int target) {
    const int slot = targetSlot(target);
    if (recordedUnit(unit) && slot >= 0 && held.units[unit].texture[slot]) return *held.units[unit].texture[slot];
    selectUnit(unit);
    const auto id = static_cast<unsigned>(queryInteger(bindingQuery(target)));
    if (recordedUnit(unit) && slot >= 0) held.units[unit].texture[slot] = id;
    return id;
}

// The flag is kept per target as well as per unit, because fixed-function GL has a separate switch
// for each texture target.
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

void ofGLStateRecord::setTextureEnvMode(int unit, int mode) {
    if (recordedUnit(unit) && holds(held.units[unit].envMode, mode)) return;
    // The texture environment belongs to the active unit, so selecting must come before glTexEnvi.
    selectUnit(unit);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    if (recordedUnit(unit)) held.units[unit].envMode = mode;
}

void ofGLStateRecord::setColor(const ofColor& color) {
    if (holds(held.color, color)) return;
    glColor4ub(color.r, color.g, color.b, color.a);
    held.color = color;
}

void ofGLStateRecord::setBlend(bool enabled, int equation, int source, int destination) {
    if (!holds(held.blendEnabled, enabled)) {
        if (enabled) {
            glEnable(GL_BLEND);
        } else {
            glDisable(GL_BLEND);
        }
        held.blendEnabled = enabled;
    }
    // With blending off, the equation and factors are neither sent nor forgotten. Turning it on
    // again with the same ones then costs only the glEnable.
    if (!enabled) return;
    if (!holds(held.blendEquation, equation)) {
        glBlendEquation(static_cast<GLenum>(equation));
        held.blendEquation = equation;
    }
    // glBlendFunc sets both factors together, so they are compared and recorded as a pair; a
    // change in either sends both.
    const std::array<int, 2> factors{source, destination};
    if (!holds(held.blendFactors, factors)) {
        glBlendFunc(static_cast<GLenum>(source), static_cast<GLenum>(destination));
        held.blendFactors = factors;
    }
}

void ofGLStateRecord::setClearValues(const std::array<float, 4>& color, double depth) {
    if (!holds(held.clearColor, color)) {
        glClearColor(color[0], color[1], color[2], color[3]);
        held.clearColor = color;
    }
    if (!holds(held.clearDepth, depth)) {
        glClearDepth(depth);
        held.clearDepth = depth;
    }
}

// Values held by another context say nothing about the present one, so all of held is dropped and
// the next settings are sent anew. Framebuffers, viewport and program go back to whatever GL
// holds, while the wanted matrices are kept.
void ofGLStateRecord::contextChanged() {
    wanted.drawFramebuffer.reset();
    wanted.readFramebuffer.reset();
    wanted.viewport.reset();
    wanted.program.reset();
    held = Held{};
}

// GL can hand out a deleted object's id again. If the record kept the old id, the first bind of
// the new object would look redundant and be skipped.
void ofGLStateRecord::objectDeleted(ofGLKind kind, unsigned id) {
    switch (kind) {
    case ofGLKind::Texture:
        // If texture 9 is recorded on units 0 and 2, both slots become 0, as GL itself unbinds a
        // deleted texture. Slots with other or unknown contents are left alone.
        for (Unit& unit : held.units) {
            for (auto& bound : unit.texture) {
                if (holds(bound, id)) bound = 0u;
            }
        }
        break;
    case ofGLKind::Framebuffer:
        // wanted is included, or the next applyFramebuffers() would bind an id that no longer
        // names a framebuffer.
        for (auto* binding : {&wanted.drawFramebuffer, &wanted.readFramebuffer, &held.drawFramebuffer,
                              &held.readFramebuffer}) {
            if (holds(*binding, id)) *binding = 0u;
        }
        break;
    case ofGLKind::Program:
        // GL would keep a current program alive until another is made
        // current; let it go now, and never make it current again.
        if (holds(wanted.program, id)) wanted.program = 0u;
        if (holds(held.program, id)) {
            glUseProgram(0);
            held.program = 0u;
        }
        break;
    default:
        break;
    }
}

// Compares held with what GL reports and returns one line for each difference, or an empty string
// when there is none. Values not known are passed over, and requests still waiting in wanted don't
// count as differences. It makes many glGet calls, which can stall the pipeline.
std::string ofGLStateRecord::compareWithGL() {
    std::string differences;
    // Ids, enumerants and floats all pass through double, so an id of 3 is printed as 3.000000.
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
        // The record keeps a plain index while GL answers with an enumerant, hence the offset
        // before comparing.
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
            // The colour was set in bytes but is read back as floats: 128 returns as about
            // 0.50196, and times 255 it rounds to 128 again.
            if (std::lround(c[i] * 255.0f) != recorded[i]) differ("colour channel " + std::to_string(i), recorded[i], c[i] * 255.0f);
        }
    }
    if (held.blendEnabled && *held.blendEnabled != (glIsEnabled(GL_BLEND) == GL_TRUE)) differences += "blend enable\n";
    // glBlendEquation sets colour and alpha alike, so the one recorded value is checked against
    // both. A separate equation set elsewhere would show up here; the factors below are treated
    // the same way.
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
    // Enables and texture environments exist only on the fixed-function units, while bindings
    // reach up to the larger combined limit. With limits of 4 and 8, a recorded unit 6 has its
    // bindings compared and nothing else.
    const GLint fixedUnits = queryInteger(GL_MAX_TEXTURE_UNITS);
    const GLint units = queryInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    for (int unit = 0; unit < recordedUnits && unit < units; ++unit) {
        const Unit& u = held.units[unit];
        // Goes to GL directly, not through selectUnit(), so that checking the record does not
        // change it.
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
