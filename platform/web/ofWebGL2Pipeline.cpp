// WebGL2 has no fixed-function pipeline: no GL matrices, no texture enables
// or texture environment, no current colour, no immediate-mode quads. This
// is the web backend's version of ofFixedFunction.cpp. The record keeps that
// state on the CPU; the platform's quads are drawn from a buffer, their
// corners placed on the CPU with the record's matrices, so each program's
// vertex stage only passes a position on. Programs given only a fragment
// stage, as every effect is, get that two-line vertex stage at link time; the
// platform's own draws (textures) use a program of the backend's.
#include "ofGLBackend.h"
#include "ofGLObject.h"
#include "ofGLRecordDetail.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofWebGL2Pipeline.h"

#include <array>
#include <memory>

using namespace ofGLRecordDetail;

namespace {

constexpr const char* module = "ofWebGL2Pipeline";
constexpr GLuint positionLocation = 0;
constexpr GLuint texCoordLocation = 1;
constexpr int quadCorners = 4;

const char* const vertexStage =
    "attribute vec4 ofPosition;\n"
    "void main() { gl_Position = ofPosition; }\n";

// What OpenGL 2.1 does for a texture draw with the current colour (GL_MODULATE).
const char* const drawingVertexStage =
    "attribute vec4 ofPosition;\n"
    "attribute vec2 ofTexCoord;\n"
    "varying vec2 texCoord;\n"
    "void main() { texCoord = ofTexCoord; gl_Position = ofPosition; }\n";
const char* const drawingFragmentStage =
    "precision highp float;\n"
    "uniform sampler2D tex;\n"
    "uniform vec4 color;\n"
    "uniform bool textured;\n"
    "varying vec2 texCoord;\n"
    "void main() { gl_FragColor = textured ? texture2D(tex, texCoord) * color : color; }\n";

struct Vertex {
    std::array<float, 4> position;  // clip space
    std::array<float, 2> texCoord;
};

// The backend's GL objects, made at first use in the current context.
struct Pipeline {
    ofGLShaderObject vertexStage;
    ofGLBufferObject quad;
    ofGLProgramObject drawing;
    ofGLShaderObject drawingVertex;
    ofGLShaderObject drawingFragment;
    GLint colorLocation = -1;
    GLint texturedLocation = -1;

    std::array<Vertex, quadCorners> vertices{};
    int count = 0;
    std::array<float, 2> texCoord{};
};

std::unique_ptr<Pipeline>& pipeline() {
    static std::unique_ptr<Pipeline> p;
    return p;
}

ofGLShaderObject compile(GLenum type, const char* text) {
    ofGLShaderObject shader = ofGLShaderObject::create(static_cast<int>(type));
    glShaderSource(shader.id(), 1, &text, nullptr);
    glCompileShader(shader.id());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.id(), GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) ofLogError(module, "the backend's own shader failed to compile");
    return shader;
}

Pipeline& current() {
    auto& p = pipeline();
    if (p) return *p;
    p = std::make_unique<Pipeline>();
    p->vertexStage = compile(GL_VERTEX_SHADER, vertexStage);
    p->quad = ofGLBufferObject::create();
    p->drawingVertex = compile(GL_VERTEX_SHADER, drawingVertexStage);
    p->drawingFragment = compile(GL_FRAGMENT_SHADER, drawingFragmentStage);
    p->drawing = ofGLProgramObject::create();
    const GLuint program = p->drawing.id();
    glAttachShader(program, p->drawingVertex.id());
    glAttachShader(program, p->drawingFragment.id());
    glBindAttribLocation(program, positionLocation, "ofPosition");
    glBindAttribLocation(program, texCoordLocation, "ofTexCoord");
    glLinkProgram(program);
    p->colorLocation = glGetUniformLocation(program, "color");
    p->texturedLocation = glGetUniformLocation(program, "textured");
    // The sampler stays on unit 0, where texture draws bind.
    ofGLState().useProgramNow(program);
    glUniform1i(glGetUniformLocation(program, "tex"), 0);
    return *p;
}

// Column-major 4 x 4 times a column vector.
std::array<float, 4> transform(const ofMatrix4& m, const std::array<float, 4>& v) {
    std::array<float, 4> out{};
    for (int row = 0; row < 4; ++row) {
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    }
    return out;
}

}  // namespace

// The matrices stay on the CPU: ofEnd() places the corners with them.
void ofGLStateRecord::applyMatrices() {}

void ofGLStateRecord::enableTexture(int unit, int target, bool enabled) {
    const int slot = targetSlot(target);
    if (recordedUnit(unit) && slot >= 0) held.units[unit].enabled[slot] = enabled;
}

void ofGLStateRecord::setTextureEnvMode(int unit, int mode) {
    if (recordedUnit(unit)) held.units[unit].envMode = mode;
}

void ofGLStateRecord::setColor(const ofColor& color) { held.color = color; }

std::string ofGLStateRecord::compareWithGL() {
    std::string differences;
    auto compare = [&](const char* what, const auto& recorded, GLenum name) {
        if (recorded && static_cast<GLint>(*recorded) != queryInteger(name)) differences += std::string(what) + "\n";
    };
    compare("draw framebuffer", held.drawFramebuffer, GL_DRAW_FRAMEBUFFER_BINDING);
    compare("read framebuffer", held.readFramebuffer, GL_READ_FRAMEBUFFER_BINDING);
    compare("program", held.program, GL_CURRENT_PROGRAM);
    if (held.viewport) {
        GLint v[4] = {};
        glGetIntegerv(GL_VIEWPORT, v);
        if (*held.viewport != ofViewport{v[0], v[1], v[2], v[3]}) differences += "viewport\n";
    }
    return differences;
}

void ofBeginQuads() {
    // Made before the draw's state is applied: making them sets GL's program.
    current().count = 0;
    ofGLState().applyForDrawing();
}

void ofTexCoord2f(float s, float t) { current().texCoord = {s, t}; }

void ofVertex3f(float x, float y, float z) {
    Pipeline& p = current();
    if (p.count >= quadCorners) {
        ofLogError(module, "ofVertex3f(): a quad has four corners; the rest are left out");
        return;
    }
    ofGLStateRecord& gl = ofGLState();
    const std::array<float, 4> eye = transform(gl.modelview(), {x, y, z, 1.0f});
    p.vertices[static_cast<std::size_t>(p.count++)] = {transform(gl.projection(), eye), p.texCoord};
}

void ofEnd() {
    Pipeline& p = current();
    if (p.count != quadCorners) {
        ofLogError(module, "ofEnd(): a quad needs four corners, " + std::to_string(p.count) + " were given");
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, p.quad.id());
    glBufferData(GL_ARRAY_BUFFER, sizeof p.vertices, p.vertices.data(), GL_STREAM_DRAW);
    glEnableVertexAttribArray(positionLocation);
    glVertexAttribPointer(positionLocation, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void*>(offsetof(Vertex, position)));
    glEnableVertexAttribArray(texCoordLocation);
    glVertexAttribPointer(texCoordLocation, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void*>(offsetof(Vertex, texCoord)));

    // Program 0 is the fixed-function pipeline: ours stands in for one
    // draw, and the program asked for comes back at the next.
    ofGLStateRecord& gl = ofGLState();
    if (gl.program() == 0) {
        const ofColor c = gl.color();
        gl.useProgramNow(p.drawing.id());
        glUniform4f(p.colorLocation, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
        glUniform1i(p.texturedLocation, gl.textureEnabled(0, GL_TEXTURE_2D) ? 1 : 0);
    }
    // The corners in order make a fan: two triangles.
    glDrawArrays(GL_TRIANGLE_FAN, 0, quadCorners);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

std::string ofGLStageSource(int type, const std::string& source) {
    if (type != GL_FRAGMENT_SHADER || source.find("precision ") != std::string::npos) return source;
    // After the directives that must come first.
    std::size_t at = 0;
    while (at < source.size() && (source.compare(at, 8, "#version") == 0 || source.compare(at, 10, "#extension") == 0)) {
        const std::size_t end = source.find('\n', at);
        at = end == std::string::npos ? source.size() : end + 1;
    }
    return source.substr(0, at) + (at > 0 && source[at - 1] != '\n' ? "\n" : "") + "precision highp float;\n" +
           source.substr(at);
}

void ofGLPrepareLink(unsigned program, bool hasVertexStage) {
    glBindAttribLocation(program, positionLocation, "ofPosition");
    if (hasVertexStage) return;
    const GLuint stage = current().vertexStage.id();
    GLuint attached[8] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 8, &count, attached);
    for (GLsizei i = 0; i < count; ++i) {
        if (attached[i] == stage) return;
    }
    glAttachShader(program, stage);
}

void ofGLReadTexture(int target, unsigned id, int width, int height, float* pixels) {
    // WebGL reads textures only through a framebuffer.
    ofGLFramebufferObject framebuffer = ofGLFramebufferObject::create();
    ofGLState().bindFramebufferNow(framebuffer.id());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, static_cast<GLenum>(target), id, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels);
}

void ofWebGLForgetPipeline() { pipeline().reset(); }
