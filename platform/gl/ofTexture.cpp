/*
 * Keeps a GL texture object behind a shared pointer, together with the target, internal format and
 * size that describe it. Copies share the GL object, so pixels uploaded through one show in the
 * others until one of them is reallocated or cleared and lets go of it. Uploads allocate first
 * when the size differs, and allocation replaces the object instead of resizing it. Allocation,
 * upload and readback borrow texture unit 0 through a scoped binding, while drawing binds and
 * unbinds through the shared GL state record.
 */
#include "ofTexture.h"
#include "ofGLObject.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofGL.h"
#include "ofGLBackend.h"
#include "ofContentOrigin.h"

namespace {
// Binds on unit 0, made the active unit, for the caller's duration, then
// puts the old binding back.
class ScopedTextureBinding {
public:
    // The old binding is read in the initializer list, before the body replaces it.
    ScopedTextureBinding(int target, unsigned id) : target(target), previous(ofGLState().boundTexture(0, target)) {
        ofGLState().bindTexture(0, target, id);
        // The glTex calls made under this binding act on the active unit, so unit 0 must be
        // selected too.
        ofGLState().selectUnit(0);
    }
    ~ScopedTextureBinding() { ofGLState().bindTexture(0, target, previous); }
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

private:
    int target;
    unsigned previous;
};

// A format and type that go with the internal format: OpenGL ES accepts
// only those pairs, desktop GL any (no pixels are given).
struct Layout {
    GLenum format;
    GLenum type;
};
// The default covers GL_RGBA8; an internal format that doesn't pair with RGBA bytes needs its own
// case.
Layout layoutFor(int internalFormat) {
    switch (internalFormat) {
    case GL_RGBA32F: return {GL_RGBA, GL_FLOAT};
    case GL_RGB32F: return {GL_RGB, GL_FLOAT};
    case GL_RGB8: case GL_RGB: return {GL_RGB, GL_UNSIGNED_BYTE};
    default: return {GL_RGBA, GL_UNSIGNED_BYTE};
    }
}

// Any format other than GL_RGB gets four channels.
int floatFormatFor(int glFormat) { return glFormat == GL_RGB ? GL_RGB32F : GL_RGBA32F; }
int byteFormatFor(int glFormat) { return glFormat == GL_RGB ? GL_RGB8 : GL_RGBA8; }
}

ofTexture::ofTexture() = default;
ofTexture::~ofTexture() = default;
ofTexture::ofTexture(const ofTexture&) = default;
ofTexture& ofTexture::operator=(const ofTexture&) = default;

ofTexture::ofTexture(ofTexture&& other) noexcept
    : object(std::move(other.object)), target(other.target), internalFormat(other.internalFormat),
      width(other.width), height(other.height) {
    // Moving the pointer leaves the numbers behind, so they are zeroed here and the source doesn't
    // report a size without a texture.
    other.clear();
}

ofTexture& ofTexture::operator=(ofTexture&& other) noexcept {
    // On self-assignment the clear below would empty the texture just assigned.
    if (this != &other) {
        object = std::move(other.object);
        target = other.target;
        internalFormat = other.internalFormat;
        width = other.width;
        height = other.height;
        other.clear();
    }
    return *this;
}

// The old object is let go first and the fields are set last, so a failure leaves the texture
// unallocated; copies keep the old object.
void ofTexture::allocate(int w, int h, int glInternalFormat) {
    clear();
    if (w < 1 || h < 1) {
        ofLogError("ofTexture::allocate()", "size " + std::to_string(w) + " x " + std::to_string(h) +
                                                " is below 1 pixel; texture left unallocated");
        return;
    }
    auto created = std::make_shared<ofGLTextureObject>(ofGLTextureObject::create());
    if (!*created) {
        ofLogError("ofTexture::allocate()", "could not create a texture object");
        return;
    }
    const int newTarget = ofGetUsingArbTex() && ofGLHasRectangleTextures ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    {
        ScopedTextureBinding binding(newTarget, created->id());
        const GLenum t = static_cast<GLenum>(newTarget);
        const Layout layout = layoutFor(glInternalFormat);
        glTexImage2D(t, 0, glInternalFormat, w, h, 0, layout.format, layout.type, nullptr);
        // GL's default minifying filter for 2D textures expects mipmaps, and only level 0 is given
        // here.
        glTexParameteri(t, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(t, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(t, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (t == GL_TEXTURE_2D) glTexParameteri(t, GL_TEXTURE_MAX_LEVEL, 0);
    }
    // The key needs the id now: created is null after the move below.
    ofOriginRecord::allocated(ofOriginRecord::textureKey(created->id()), false);
    object = std::move(created);
    target = newTarget;
    internalFormat = glInternalFormat;
    width = w;
    height = h;
}

// Only a change of size reallocates: RGB data sent to a 64 x 64 RGBA texture of the same size
// keeps the RGBA storage. Null data allocates if needed and uploads nothing.
void ofTexture::loadData(const float* data, int w, int h, int glFormat) {
    if (!isAllocated() || w != width || h != height) allocate(w, h, floatFormatFor(glFormat));
    if (!isAllocated() || !data) return;
    ScopedTextureBinding binding(target, object->id());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(static_cast<GLenum>(target), 0, 0, 0, w, h, static_cast<GLenum>(glFormat), GL_FLOAT, data);
    ofOriginRecord::uploaded(ofOriginRecord::textureKey(object->id()));
}

void ofTexture::loadData(const unsigned char* data, int w, int h, int glFormat) {
    if (!isAllocated() || w != width || h != height) allocate(w, h, byteFormatFor(glFormat));
    if (!isAllocated() || !data) return;
    ScopedTextureBinding binding(target, object->id());
    // Byte rows are tightly packed: 3 RGB pixels take 9 bytes, but with an alignment of 4 GL would
    // step 12 and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(static_cast<GLenum>(target), 0, 0, 0, w, h, static_cast<GLenum>(glFormat), GL_UNSIGNED_BYTE,
                    data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    ofOriginRecord::uploaded(ofOriginRecord::textureKey(object->id()));
}

void ofTexture::clear() {
    object.reset();
    target = 0;
    internalFormat = 0;
    width = 0;
    height = 0;
}

// Both a missing pointer and a pointer to an empty object count as unallocated.
bool ofTexture::isAllocated() const { return object && *object; }
float ofTexture::getWidth() const { return static_cast<float>(width); }
float ofTexture::getHeight() const { return static_cast<float>(height); }
unsigned ofTexture::getTextureId() const { return isAllocated() ? object->id() : 0u; }
int ofTexture::getTextureTarget() const { return target; }
int ofTexture::getInternalFormat() const { return internalFormat; }

void ofTexture::draw(float x, float y) const { draw(x, y, getWidth(), getHeight()); }

void ofTexture::draw(float x, float y, float w, float h) const {
    if (!isAllocated()) return;
    // Rectangle textures address texels in pixels.
    const float s1 = target == GL_TEXTURE_RECTANGLE ? getWidth() : 1.0f;
    const float t1 = target == GL_TEXTURE_RECTANGLE ? getHeight() : 1.0f;
    bind(0);
    ofGLStateRecord& gl = ofGLState();
    // Modulating multiplies the texels by the style colour, so white leaves them unchanged.
    gl.setTextureEnvMode(0, GL_MODULATE);
    gl.setColor(ofGetStyle().color);
    ofBeginQuads();
    ofTexCoord2f(0.0f, 0.0f);
    ofVertex3f(x, y, 0.0f);
    ofTexCoord2f(s1, 0.0f);
    ofVertex3f(x + w, y, 0.0f);
    ofTexCoord2f(s1, t1);
    ofVertex3f(x + w, y + h, 0.0f);
    ofTexCoord2f(0.0f, t1);
    ofVertex3f(x, y + h, 0.0f);
    ofEnd();
    unbind(0);
}

void ofTexture::bind(int textureUnit) const {
    if (!isAllocated()) return;
    ofGLState().enableTexture(textureUnit, target, true);
    ofGLState().bindTexture(textureUnit, target, object->id());
}

// Binds 0, not what was bound before. The texture must stay allocated between bind and unbind, or
// this returns early and leaves the unit enabled.
void ofTexture::unbind(int textureUnit) const {
    if (!isAllocated()) return;
    ofGLState().bindTexture(textureUnit, target, 0);
    ofGLState().enableTexture(textureUnit, target, false);
}

std::vector<float> ofTexture::readPixelsRGBA() const {
    if (!isAllocated()) return {};
    // Four floats a pixel, so 2 x 2 gives 16; the casts keep the product from overflowing int.
    std::vector<float> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    ScopedTextureBinding binding(target, object->id());
    ofGLReadTexture(target, object->id(), width, height, pixels.data());
    return pixels;
}

// GL writes into a single GLint, so pname must name a parameter with one value. An unallocated
// texture gives 0.
int ofTexture::getParameter(int pname) const {
    if (!isAllocated()) return 0;
    ScopedTextureBinding binding(target, object->id());
    GLint value = 0;
    glGetTexParameteriv(static_cast<GLenum>(target), static_cast<GLenum>(pname), &value);
    return value;
}

// Makes no GL calls and checks nothing: target, format and size must describe the object passed
// in. A null object gives an unallocated texture that still reports the given size.
ofTexture ofTexture::share(std::shared_ptr<ofGLTextureObject> shared, int target, int internalFormat, int width,
                           int height) {
    ofTexture texture;
    texture.object = std::move(shared);
    texture.target = target;
    texture.internalFormat = internalFormat;
    texture.width = width;
    texture.height = height;
    return texture;
}
