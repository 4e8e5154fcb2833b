/*
 * Frees and counts GL objects for the owner classes. An owner that takes a non-zero name is
 * counted once and gives up both name and count in reset(), so moves between owners leave the
 * counts alone. Freeing tells the state record first and GL second. Each create() adopts a fresh
 * name through the same constructor.
 */
#include "ofGLObject.h"
#include "ofGLStateRecord.h"
#include "ofGL.h"
#include <array>

namespace {
std::array<int, ofGLKindCount> liveCounts{};

int& liveCount(ofGLKind kind) { return liveCounts[static_cast<int>(kind)]; }

void destroy(ofGLKind kind, GLuint id) {
    // Has to precede the delete: GL may hand out the same name again, and a record still listing
    // it as bound would skip binding the new object.
    ofGLState().objectDeleted(kind, id);
    switch (kind) {
    case ofGLKind::Texture: glDeleteTextures(1, &id); break;
    case ofGLKind::Framebuffer: glDeleteFramebuffers(1, &id); break;
    case ofGLKind::Renderbuffer: glDeleteRenderbuffers(1, &id); break;
    case ofGLKind::Shader: glDeleteShader(id); break;
    case ofGLKind::Program: glDeleteProgram(id); break;
    case ofGLKind::Buffer: glDeleteBuffers(1, &id); break;
    case ofGLKind::Query: glDeleteQueries(1, &id); break;
    }
}

template <class T, class Gen>
T generate(Gen gen) {
    // Stays 0 if GL yields no name, which makes the owner empty and uncounted.
    GLuint id = 0;
    gen(1, &id);
    return T(id);
}
}

template <ofGLKind K>
ofGLObject<K>::ofGLObject(unsigned adoptedId) noexcept : objectId(adoptedId) {
    if (objectId != 0) ++liveCount(K);
}

template <ofGLKind K>
void ofGLObject<K>::reset() noexcept {
    if (objectId == 0) return;
    destroy(K, objectId);
    objectId = 0;
    --liveCount(K);
}

// The constructor and reset() are defined here, not in the header, so a kind without a line here
// fails to link.
template class ofGLObject<ofGLKind::Texture>;
template class ofGLObject<ofGLKind::Framebuffer>;
template class ofGLObject<ofGLKind::Renderbuffer>;
template class ofGLObject<ofGLKind::Shader>;
template class ofGLObject<ofGLKind::Program>;
template class ofGLObject<ofGLKind::Buffer>;
template class ofGLObject<ofGLKind::Query>;

ofGLTextureObject ofGLTextureObject::create() { return generate<ofGLTextureObject>(glGenTextures); }
ofGLFramebufferObject ofGLFramebufferObject::create() { return generate<ofGLFramebufferObject>(glGenFramebuffers); }
ofGLRenderbufferObject ofGLRenderbufferObject::create() { return generate<ofGLRenderbufferObject>(glGenRenderbuffers); }
ofGLBufferObject ofGLBufferObject::create() { return generate<ofGLBufferObject>(glGenBuffers); }
ofGLQueryObject ofGLQueryObject::create() { return generate<ofGLQueryObject>(glGenQueries); }
ofGLShaderObject ofGLShaderObject::create(int stage) { return ofGLShaderObject(glCreateShader(static_cast<GLenum>(stage))); }
ofGLProgramObject ofGLProgramObject::create() { return ofGLProgramObject(glCreateProgram()); }

int ofGLLiveObjectCount(ofGLKind kind) { return liveCount(kind); }
