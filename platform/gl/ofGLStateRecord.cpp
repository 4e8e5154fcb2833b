/*
 * Keeps two copies of GL state, what callers want and what GL holds, and calls GL only where they
 * differ. Framebuffers, viewport, matrices and program wait in wanted until an apply function
 * runs; texture bindings, blending and clear values go out at once and update held. An empty
 * optional in held means unknown and equals no value, so the next set goes through. Tracked state
 * must be changed through the record, or held goes stale and later calls are wrongly skipped.
 */
#include "ofGLStateRecord.h"

#include "ofGL.h"
#include "ofGLRecordDetail.h"

using namespace ofGLRecordDetail;

namespace {

// What callers asked for; when that is "whatever GL holds", GL is asked once.
template <class T, class Query>
T resolve(std::optional<T>& wanted, std::optional<T>& held, Query query) {
    // With both empty and GL reporting 3, the query runs once and both become 3; later calls
    // return 3 without asking. Filling wanted matters, because held may move on while wanted keeps
    // the value to come back to.
    if (!wanted) {
        if (!held) held = query();
        wanted = held;
    }
    return *wanted;
}

}  // namespace

ofGLStateRecord& ofGLState() {
    static ofGLStateRecord record;
    return record;
}

ofMatrix4 ofGLStateRecord::identity() {
    ofMatrix4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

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

void ofGLStateRecord::bindFramebufferNow(unsigned id) {
    // Pin down what is to come back before GL's binding moves.
    drawFramebuffer();
    readFramebuffer();
    // Skips only if both bindings match, since GL_FRAMEBUFFER sets both. With 3 asked for and 7
    // bound here, held becomes 7 and wanted stays 3, so the next applyFramebuffers() binds 3
    // again.
    if (holds(held.drawFramebuffer, id) && holds(held.readFramebuffer, id)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    held.drawFramebuffer = held.readFramebuffer = id;
}

void ofGLStateRecord::applyFramebuffers() {
    const auto& draw = wanted.drawFramebuffer;
    const auto& read = wanted.readFramebuffer;
    const bool drawDue = draw && !holds(held.drawFramebuffer, *draw);
    const bool readDue = read && !holds(held.readFramebuffer, *read);
    // One call covers both bindings, but only when both are due and want the same name; otherwise
    // just the differing ones are bound. An empty wanted leaves GL's binding alone.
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

void ofGLStateRecord::applyViewport() {
    if (wanted.viewport && !holds(held.viewport, *wanted.viewport)) {
        const ofViewport& v = *wanted.viewport;
        glViewport(v.x, v.y, v.width, v.height);
        held.viewport = v;
    }
}

void ofGLStateRecord::setProgram(unsigned program) { wanted.program = program; }

unsigned ofGLStateRecord::program() {
    return resolve(wanted.program, held.program,
                   [] { return static_cast<unsigned>(queryInteger(GL_CURRENT_PROGRAM)); });
}

void ofGLStateRecord::useProgramNow(unsigned id) {
    program();  // pin down what is to come back
    if (holds(held.program, id)) return;
    glUseProgram(id);
    held.program = id;
}

void ofGLStateRecord::applyForDrawing() {
    applyFramebuffers();
    applyViewport();
    applyMatrices();
    // useProgramNow() may have made another program current since the last draw, hence the
    // comparison with held.
    if (wanted.program && !holds(held.program, *wanted.program)) {
        glUseProgram(*wanted.program);
        held.program = wanted.program;
    }
}

void ofGLStateRecord::applyAll() {
    applyForDrawing();
    selectUnit(0);
}

void ofGLStateRecord::selectUnit(int unit) {
    if (holds(held.activeUnit, unit)) return;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    held.activeUnit = unit;
}

void ofGLStateRecord::bindTexture(int unit, int target, unsigned id) {
    const int slot = targetSlot(target);
    // Returning here leaves GL's active unit where it was, so a caller about to change the texture
    // itself must also call selectUnit(). Units from 32 up and unrecorded targets are bound every
    // time.
    if (recordedUnit(unit) && slot >= 0 && holds(held.units[unit].texture[slot], id)) return;
    selectUnit(unit);
    glBindTexture(static_cast<GLenum>(target), id);
    if (recordedUnit(unit) && slot >= 0) held.units[unit].texture[slot] = id;
}

unsigned ofGLStateRecord::boundTexture(int unit, int target) {
    const int slot = targetSlot(target);
    if (recordedUnit(unit) && slot >= 0 && held.units[unit].texture[slot]) return *held.units[unit].texture[slot];
    // The binding query answers for the active unit only.
    selectUnit(unit);
    const auto id = static_cast<unsigned>(queryInteger(bindingQuery(target)));
    if (recordedUnit(unit) && slot >= 0) held.units[unit].texture[slot] = id;
    return id;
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
    // GL keeps the equation and factors while blending is off, so held stays true for them: going
    // from alpha to off and back to alpha costs only a disable and an enable.
    if (!enabled) return;
    if (!holds(held.blendEquation, equation)) {
        glBlendEquation(static_cast<GLenum>(equation));
        held.blendEquation = equation;
    }
    const std::array<int, 2> factors{source, destination};
    if (!holds(held.blendFactors, factors)) {
        glBlendFunc(static_cast<GLenum>(source), static_cast<GLenum>(destination));
        held.blendFactors = factors;
    }
}

bool ofGLStateRecord::textureEnabled(int unit, int target) const {
    const int slot = targetSlot(target);
    return recordedUnit(unit) && slot >= 0 && held.units[unit].enabled[slot].value_or(false);
}

void ofGLStateRecord::setClearValues(const std::array<float, 4>& color, double depth) {
    if (!holds(held.clearColor, color)) {
        glClearColor(color[0], color[1], color[2], color[3]);
        held.clearColor = color;
    }
    if (!holds(held.clearDepth, depth)) {
        ofGLClearDepth(depth);
        held.clearDepth = depth;
    }
}

void ofGLStateRecord::contextChanged() {
    // The wanted matrices survive, as they live only on the CPU. The names and viewport are
    // emptied so that the next getter asks the new context.
    wanted.drawFramebuffer.reset();
    wanted.readFramebuffer.reset();
    wanted.viewport.reset();
    wanted.program.reset();
    held = Held{};
}

void ofGLStateRecord::objectDeleted(ofGLKind kind, unsigned id) {
    switch (kind) {
    case ofGLKind::Texture:
        for (Unit& unit : held.units) {
            for (auto& bound : unit.texture) {
                // GL itself falls back to 0 when a bound texture is deleted. Noting 0 rather than
                // unknown spares a query and stops a reused name from looking bound already.
                if (holds(bound, id)) bound = 0u;
            }
        }
        break;
    case ofGLKind::Framebuffer:
        // The wanted bindings are cleared as well, or the next apply would bind a deleted name.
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

