#pragma once
#include <memory>
#include <vector>

class ofGLTextureObject;

// A GL texture. Copies share the same GL texture (no pixels are copied and no
// GL object is created); the texture is freed when its last holder goes.
class ofTexture {
public:
    ofTexture();
    ~ofTexture();
    ofTexture(const ofTexture&);
    ofTexture& operator=(const ofTexture&);
    ofTexture(ofTexture&&) noexcept;
    ofTexture& operator=(ofTexture&&) noexcept;

    // Creates the storage: a 2D texture, or a rectangle texture while arb
    // textures are on; linear filtering, clamp to edge, no mipmaps.
    void allocate(int width, int height, int glInternalFormat);
    // Uploads pixels, row 0 first; glFormat is GL_RGB or GL_RGBA.
    void loadData(const float* data, int width, int height, int glFormat);
    void loadData(const unsigned char* data, int width, int height, int glFormat);
    void clear();  // lets go of the GL texture

    bool isAllocated() const;
    float getWidth() const;
    float getHeight() const;
    unsigned getTextureId() const;
    int getTextureTarget() const;
    int getInternalFormat() const;

    // Draws with the current colour; texture row 0 at the top edge (y) of the
    // rectangle. Does nothing when unallocated.
    void draw(float x, float y) const;
    void draw(float x, float y, float width, float height) const;

    void bind(int textureUnit = 0) const;
    void unbind(int textureUnit = 0) const;

    // RGBA floats, row 0 first.
    std::vector<float> readPixelsRGBA() const;
    // A glGetTexParameteriv value (filter, wrap, ...); 0 when unallocated.
    int getParameter(int pname) const;

    // Wraps a texture owned elsewhere (a framebuffer's colour attachment).
    static ofTexture share(std::shared_ptr<ofGLTextureObject> object, int target, int internalFormat, int width, int height);

private:
    std::shared_ptr<ofGLTextureObject> object;
    int target = 0;
    int internalFormat = 0;
    int width = 0;
    int height = 0;
};
