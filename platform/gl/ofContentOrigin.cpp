/*
 * Tracks the oldest update that the contents of textures, renderbuffers and uniforms depend on.
 * The ofOriginRecord functions change one shared record as objects are allocated, attached,
 * linked, cleared and drawn. Origins combine by std::min, where OF_ORIGIN_NONE, the largest value,
 * has no effect. A draw runs from beginQuad() through vertex() to endQuad(), which reads bindings,
 * matrices and blending from ofGLState(), so these must still be the draw's own when it is called.
 * The record takes no lock, and entries for GL names stay until the name is recorded again.
 */
#include "ofContentOrigin.h"
#include "ofGL.h"
#include "ofGLStateRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

// What is known of the pixels in one texture or renderbuffer. holdsState marks pixels carried from
// one update to the next, which changes what they count as outside updates.
struct Content {
    std::int64_t origin = OF_ORIGIN_NONE;
    bool holdsState = false;
};

struct Target {
    std::uint64_t key = 0;
    int width = 0;
    int height = 0;
};

// origin counts only once set is true; until then uniformOrigin() decides from the program. A
// samplerTarget of 0 marks a uniform that is not a sampler.
struct Uniform {
    int location = -1;
    int samplerTarget = 0;  // GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE for a sampler
    int unit = 0;
    bool set = false;
    std::int64_t origin = OF_ORIGIN_NONE;
};

struct Program {
    bool holdsState = false;
    std::vector<Uniform> uniforms;
};

constexpr int quadCorners = 4;

// targets leads from a framebuffer name to a key in contents, so two framebuffers drawing into one
// texture share its origin. corners keeps the first four vertices, while cornerCount goes on
// counting.
struct Record {
    std::int64_t update = OF_ORIGIN_NONE;
    std::int64_t first = 1;
    std::unordered_map<std::uint64_t, Content> contents;
    std::unordered_map<unsigned, Target> targets;
    std::unordered_map<unsigned, Program> programs;
    std::array<std::array<float, 2>, quadCorners> corners{};
    int cornerCount = 0;
};

Record& record() {
    static Record r;
    return r;
}

// What an object holding state has before the run's first update stands in
// for the updates skipped.
std::int64_t standIn() { return record().first - 1; }

// The origin of what is written now into an object, before what it reads.
std::int64_t writeOrigin(bool holdsState) {
    // In update 7 this gives 7 for any object. Outside updates, in a run that starts at update 5,
    // it gives 4 for an object holding state and OF_ORIGIN_NONE for others.
    const Record& r = record();
    if (r.update != OF_ORIGIN_NONE) return r.update;
    return holdsState ? standIn() : OF_ORIGIN_NONE;
}

std::int64_t contentOrigin(std::uint64_t key) {
    const auto found = record().contents.find(key);
    return found == record().contents.end() ? OF_ORIGIN_NONE : found->second.origin;
}

std::int64_t uniformOrigin(const Program& program, const Uniform& u) {
    if (u.set) return u.origin;
    return program.holdsState ? standIn() : OF_ORIGIN_NONE;
}

std::int64_t sampledOrigin(int unit, int target) {
    const unsigned texture = ofGLState().boundTexture(unit, target);
    return texture == 0 ? OF_ORIGIN_NONE : contentOrigin(ofOriginRecord::textureKey(texture));
}

// Null when the draw framebuffer was not recorded by attached() or its pixels have no entry;
// cleared() and endQuad() then record nothing.
Content* drawTarget(const Target** target) {
    Record& r = record();
    const auto found = r.targets.find(ofGLState().drawFramebuffer());
    if (found == r.targets.end()) return nullptr;
    const auto content = r.contents.find(found->second.key);
    if (content == r.contents.end()) return nullptr;
    if (target) *target = &found->second;
    return &content->second;
}

// Whether the quad just drawn replaced every pixel of the target: blending
// off, the viewport over the whole target and the corners, through the
// matrices, on the corners of the view.
bool replacesTarget(const Target& target) {
    ofGLStateRecord& gl = ofGLState();
    const Record& r = record();
    // Where blending may be on, the old pixels can show through, so they still count.
    if (gl.mayBlend() || r.cornerCount != quadCorners) return false;
    const ofViewport view = gl.viewport();
    if (view.x > 0 || view.y > 0 || view.x + view.width < target.width || view.y + view.height < target.height) {
        return false;
    }
    const ofMatrix4& p = gl.projection();
    const ofMatrix4& m = gl.modelview();
    // Serves both as the tolerance for rounding at the view's edges and as the bound that keeps
    // the division below away from zero.
    constexpr float near = 1e-4f;
    bool corner[2][2] = {};
    for (const auto& c : r.corners) {
        // Column-major: eye = m * (x, y, 0, 1), clip = p * eye.
        std::array<float, 4> eye{};
        for (int i = 0; i < 4; ++i) eye[i] = m[i] * c[0] + m[4 + i] * c[1] + m[12 + i];
        std::array<float, 4> clip{};
        for (int i = 0; i < 4; ++i)
            clip[i] = p[i] * eye[0] + p[4 + i] * eye[1] + p[8 + i] * eye[2] + p[12 + i] * eye[3];
        if (std::abs(clip[3]) < near) return false;
        const float x = clip[0] / clip[3];
        const float y = clip[1] / clip[3];
        // Gives 0 at or beyond the low edge, 1 at or beyond the high edge and -1 between them. In
        // a view 100 wide, x = 0 maps to -1.0 and side 0, x = 100 to 1.0 and side 1, but x = 50
        // maps to 0.0 and rejects the quad. Corners outside the view still count as covering it.
        const int xi = x <= -1.0f + near ? 0 : x >= 1.0f - near ? 1 : -1;
        const int yi = y <= -1.0f + near ? 0 : y >= 1.0f - near ? 1 : -1;
        if (xi < 0 || yi < 0) return false;
        corner[xi][yi] = true;
    }
    // Each corner of the view must be met: two vertices on the same one leave another uncovered.
    return corner[0][0] && corner[0][1] && corner[1][0] && corner[1][1];
}

// The oldest origin the current program (or the fixed pipeline's unit 0)
// reads in a draw. *known: false for a program of no record (one that draws
// nothing, standing in for one that did not link).
std::int64_t readOrigin(bool* known) {
    *known = true;
    ofGLStateRecord& gl = ofGLState();
    const unsigned id = gl.program();
    std::int64_t oldest = OF_ORIGIN_NONE;
    if (id == 0) {
        // With no program, only targets enabled on unit 0 are read.
        for (int target : {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE}) {
            if (gl.textureEnabled(0, target)) oldest = std::min(oldest, sampledOrigin(0, target));
        }
        return oldest;
    }
    const auto found = record().programs.find(id);
    if (found == record().programs.end()) {
        *known = false;
        return oldest;
    }
    const Program& program = found->second;
    for (const Uniform& u : program.uniforms) {
        oldest = std::min(oldest, uniformOrigin(program, u));
        // A sampler counts twice: for the update that chose its unit and for the pixels of the
        // texture bound there.
        if (u.samplerTarget != 0) oldest = std::min(oldest, sampledOrigin(u.unit, u.samplerTarget));
    }
    return oldest;
}

}  // namespace

void ofSetOriginUpdate(std::int64_t update) { record().update = update; }
std::int64_t ofGetOriginUpdate() { return record().update; }
void ofSetOriginFirstUpdate(std::int64_t first) { record().first = first; }
std::int64_t ofGetOriginFirstUpdate() { return record().first; }

std::int64_t ofGetFramebufferOrigin(unsigned framebuffer) {
    const auto found = record().targets.find(framebuffer);
    return found == record().targets.end() ? OF_ORIGIN_NONE : contentOrigin(found->second.key);
}

std::int64_t ofGetTextureOrigin(unsigned texture) { return contentOrigin(ofOriginRecord::textureKey(texture)); }

namespace ofOriginRecord {

std::uint64_t textureKey(unsigned texture) { return texture; }
// Bit 32 lies above every 32-bit GL name, so texture 5 (key 5) and renderbuffer 5 (key 4294967301)
// stay apart.
std::uint64_t renderbufferKey(unsigned renderbuffer) { return (std::uint64_t{1} << 32) | renderbuffer; }

void allocated(std::uint64_t key, bool holdsState) {
    record().contents[key] = Content{writeOrigin(holdsState), holdsState};
}

void setHoldsState(std::uint64_t key, bool holdsState) {
    Content& content = record().contents[key];
    content.holdsState = holdsState;
    // Marking can only make the origin older. Outside updates, in a run from update 1,
    // OF_ORIGIN_NONE becomes 0. Unmarking leaves the origin as it was.
    if (holdsState) content.origin = std::min(content.origin, writeOrigin(true));
}

void attached(unsigned framebuffer, std::uint64_t key, int width, int height) {
    record().targets[framebuffer] = Target{key, width, height};
}

void uploaded(std::uint64_t key) {
    Content& content = record().contents[key];
    // Not combined with the old origin, since no earlier pixel survives the upload.
    content.origin = writeOrigin(content.holdsState);
}

// Cleared pixels depend on nothing, but for a state holder's outside the
// updates, which stand in for what the skipped ones left.
void cleared() {
    Content* content = drawTarget(nullptr);
    if (!content) return;
    const bool standsIn = record().update == OF_ORIGIN_NONE && content->holdsState;
    content->origin = standsIn ? standIn() : OF_ORIGIN_NONE;
}

void beginQuad() { record().cornerCount = 0; }

void vertex(float x, float y) {
    Record& r = record();
    if (r.cornerCount < quadCorners) r.corners[static_cast<std::size_t>(r.cornerCount)] = {x, y};
    // Counted past four without storing, so that replacesTarget() rejects a shape with more
    // corners.
    ++r.cornerCount;
}

void endQuad() {
    const Target* target = nullptr;
    Content* content = drawTarget(&target);
    if (!content) return;
    bool known = true;
    // In update 9, a quad sampling a texture of origin 6 gives 6 if it replaces the whole target.
    // If it covers only part, over pixels of origin 3, the result is 3. An unknown program is
    // treated like a partial draw.
    std::int64_t origin = std::min(writeOrigin(content->holdsState), readOrigin(&known));
    if (!known || !replacesTarget(*target)) origin = std::min(origin, content->origin);
    content->origin = origin;
}

void linked(unsigned program, bool holdsState) {
    Program& p = record().programs[program];
    p.holdsState = holdsState;
    p.uniforms.clear();
}

void uniformDeclared(unsigned program, int location, int samplerTarget) {
    // GL gives -1 for a uniform the linked program does not use, which cannot affect a draw.
    if (location < 0) return;
    record().programs[program].uniforms.push_back(Uniform{location, samplerTarget});
}

void uniformSet(unsigned program, int location, int unit) {
    const auto found = record().programs.find(program);
    if (found == record().programs.end()) return;
    Program& p = found->second;
    for (Uniform& u : p.uniforms) {
        if (u.location != location) continue;
        u.set = true;
        u.origin = writeOrigin(p.holdsState);
        u.unit = unit;
        return;
    }
}

}  // namespace ofOriginRecord
