#pragma once
#include "ofColor.h"
#include "ofGLObject.h"

#include <array>
#include <optional>
#include <string>

// Column-major, as GL takes it.
using ofMatrix4 = std::array<float, 16>;

struct ofViewport {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ofViewport&) const = default;
};

// The GL state the platform layer owns, kept on the CPU so that a frame never
// has to ask GL what it holds (on drivers that run GL on a thread of their own
// every query waits for that thread) and never sets what GL already holds.
//
// Two kinds of entry. What callers ask for, the framebuffers to draw to and
// read from, the view (viewport and matrices) and the current program, is
// only noted, and applied by the next call that draws, clears or reads: a
// framebuffer's end() restores the previous binding for free when the next
// begin() binds another one first. Everything else (texture units and their
// bindings, colour, blend, clear values) is set at once, skipping what GL
// already holds. The matrices live here and nowhere else; GL's fixed-function
// matrices are just where they are uploaded.
//
// Staying honest: whenever a context is made current, or GL is reset, the
// record forgets what GL holds and learns it again (by setting it, or by one
// query outside any frame). Objects being freed are reported to it first, as
// GL unbinds them itself. Before GL is queried through the platform the whole
// record is applied, so a query sees what callers asked for. compareWithGL()
// reads everything back for tests.
class ofGLStateRecord {
public:
    static constexpr int recordedUnits = 32;

    // Framebuffers (0 is the window's). Bound in GL at the next use.
    void setFramebuffers(unsigned draw, unsigned read);
    unsigned drawFramebuffer();
    unsigned readFramebuffer();
    // Binds the framebuffer in GL now, for allocation work on it; the
    // binding asked for is restored at the next use.
    void bindFramebufferNow(unsigned id);

    // The view. Applied at the next draw.
    void setViewport(const ofViewport& viewport);
    ofViewport viewport();
    void setProjection(const ofMatrix4& matrix);
    void setModelview(const ofMatrix4& matrix);
    const ofMatrix4& projection() const { return wanted.projection; }
    const ofMatrix4& modelview() const { return wanted.modelview; }

    // The program drawn with (0: fixed function). Made current at the next draw.
    void setProgram(unsigned program);
    unsigned program();
    // Makes the program current in GL now, for setting its uniforms; the
    // program asked for is restored at the next draw.
    void useProgramNow(unsigned program);

    // Texture units. Callers see unit 0 as the active one; GL's active unit
    // follows whatever the last texture call needed.
    void bindTexture(int unit, int target, unsigned id);
    unsigned boundTexture(int unit, int target);
    void enableTexture(int unit, int target, bool enabled);
    void setTextureEnvMode(int unit, int mode);
    // The fixed-function state last set (white, disabled when unknown). The
    // web backend, which has no fixed-function pipeline, draws with it.
    ofColor color() const { return held.color.value_or(ofColor{}); }
    bool textureEnabled(int unit, int target) const;
    // Makes the unit GL's active one, for calls that act on the texture
    // bound there (glTexImage2D, glTexParameteri...).
    void selectUnit(int unit);

    // Colour and blending, set now.
    void setColor(const ofColor& color);
    // Blending off, or on with an equation and source and destination factors.
    void setBlend(bool enabled, int equation = 0, int source = 0, int destination = 0);
    // Whether blending may be on: true while GL's state is unknown.
    bool mayBlend() const { return held.blendEnabled.value_or(true); }
    void setClearValues(const std::array<float, 4>& color, double depth);

    // Before drawing: framebuffers, view, program. Before clearing or reading:
    // the framebuffers. Before GL is queried: all of it, and unit 0 active.
    void applyForDrawing();
    void applyFramebuffers();
    void applyAll();

    // A context was made current (or none): GL's values are unknown.
    void contextChanged();
    // Called before an object is freed: GL drops its bindings to it.
    void objectDeleted(ofGLKind kind, unsigned id);

    // Every value the record believes GL holds, read back and compared; one
    // line per difference, empty when honest. Queries GL: for tests.
    std::string compareWithGL();

    static ofMatrix4 identity();

private:
    struct Unit {
        std::array<std::optional<unsigned>, 2> texture;  // 2D, rectangle
        std::array<std::optional<bool>, 2> enabled;
        std::optional<int> envMode;
    };

    void applyViewport();
    // GL's own matrices on the desktop; the web backend, which has none,
    // places its vertices with the record's matrices as it draws.
    void applyMatrices();
    void uploadMatrix(int mode, const ofMatrix4& matrix, std::optional<ofMatrix4>& held);

    // What callers asked for; unknown framebuffers, viewport or program mean
    // "whatever GL holds", learnt by one query when needed.
    struct Wanted {
        std::optional<unsigned> drawFramebuffer;
        std::optional<unsigned> readFramebuffer;
        std::optional<ofViewport> viewport;
        std::optional<unsigned> program;
        ofMatrix4 projection = identity();
        ofMatrix4 modelview = identity();
    } wanted;

    // What GL holds, where known.
    struct Held {
        std::optional<unsigned> drawFramebuffer;
        std::optional<unsigned> readFramebuffer;
        std::optional<ofViewport> viewport;
        std::optional<unsigned> program;
        std::optional<int> matrixMode;
        std::optional<ofMatrix4> projection;
        std::optional<ofMatrix4> modelview;
        std::optional<int> activeUnit;
        std::array<Unit, recordedUnits> units;
        std::optional<ofColor> color;
        std::optional<bool> blendEnabled;
        std::optional<int> blendEquation;
        std::optional<std::array<int, 2>> blendFactors;
        std::optional<std::array<float, 4>> clearColor;
        std::optional<double> clearDepth;
    } held;
};

// The record of the current context.
ofGLStateRecord& ofGLState();
