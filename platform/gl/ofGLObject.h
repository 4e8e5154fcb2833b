#pragma once
#include <utility>

// Owners of single GL objects. Move-only; a moved-from or default-made owner
// is empty, needs no context and frees nothing. Creating and freeing need the
// GL context current.
enum class ofGLKind { Texture, Framebuffer, Renderbuffer, Shader, Program, Buffer, Query };
constexpr int ofGLKindCount = 7;

template <ofGLKind K>
class ofGLObject {
public:
    ofGLObject() noexcept = default;
    explicit ofGLObject(unsigned adoptedId) noexcept;  // takes ownership of an existing name
    ~ofGLObject() { reset(); }
    ofGLObject(const ofGLObject&) = delete;
    ofGLObject& operator=(const ofGLObject&) = delete;
    ofGLObject(ofGLObject&& other) noexcept : objectId(std::exchange(other.objectId, 0u)) {}
    ofGLObject& operator=(ofGLObject&& other) noexcept {
        if (this != &other) {
            reset();
            objectId = std::exchange(other.objectId, 0u);
        }
        return *this;
    }

    unsigned id() const noexcept { return objectId; }
    explicit operator bool() const noexcept { return objectId != 0; }
    void reset() noexcept;  // frees now; the owner is empty afterwards

private:
    unsigned objectId = 0;
};

// One named class per kind (ofTexture forward-declares the texture one).
// create() returns an empty owner if GL refuses.
class ofGLTextureObject : public ofGLObject<ofGLKind::Texture> {
public:
    using ofGLObject::ofGLObject;
    static ofGLTextureObject create();
};
class ofGLFramebufferObject : public ofGLObject<ofGLKind::Framebuffer> {
public:
    using ofGLObject::ofGLObject;
    static ofGLFramebufferObject create();
};
class ofGLRenderbufferObject : public ofGLObject<ofGLKind::Renderbuffer> {
public:
    using ofGLObject::ofGLObject;
    static ofGLRenderbufferObject create();
};
class ofGLShaderObject : public ofGLObject<ofGLKind::Shader> {
public:
    using ofGLObject::ofGLObject;
    static ofGLShaderObject create(int stage);  // GL_VERTEX_SHADER or GL_FRAGMENT_SHADER
};
class ofGLProgramObject : public ofGLObject<ofGLKind::Program> {
public:
    using ofGLObject::ofGLObject;
    static ofGLProgramObject create();
};
class ofGLBufferObject : public ofGLObject<ofGLKind::Buffer> {
public:
    using ofGLObject::ofGLObject;
    static ofGLBufferObject create();
};
class ofGLQueryObject : public ofGLObject<ofGLKind::Query> {
public:
    using ofGLObject::ofGLObject;
    static ofGLQueryObject create();
};

// Owners of that kind alive now, for leak checks.
int ofGLLiveObjectCount(ofGLKind kind);
