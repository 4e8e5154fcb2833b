#pragma once
#include "ofTexture.h"
#include <cstdint>
#include <vector>

// A framebuffer with one colour texture and a packed depth-stencil
// renderbuffer. Move-only; an unallocated framebuffer owns nothing.
class ofFbo {
public:
    ofFbo();
    ~ofFbo();
    ofFbo(const ofFbo&) = delete;
    ofFbo& operator=(const ofFbo&) = delete;
    ofFbo(ofFbo&&) noexcept;
    ofFbo& operator=(ofFbo&&) noexcept;

    // Frees what it held, then creates the framebuffer. The colour texture is
    // 2D unless arb textures are on; linear, clamp to edge. A size below 1 is
    // logged and leaves the framebuffer unallocated.
    void allocate(int width, int height, int internalFormat, int numSamples = 0);
    void release();
    bool isAllocated() const;
    // Whether its pixels carry a piece's state from one update to the next
    // (an effect's pair): what it holds before a run's first update then
    // stands for the updates skipped (ofContentOrigin.h). Kept across
    // allocations.
    void setHoldsState(bool holds);
    // The oldest update its pixels come from; OF_ORIGIN_NONE for none.
    std::int64_t getContentOrigin() const;

    // Binds for drawing with screen set-up: viewport (0, 0, w, h), drawing
    // (x, y) lands on pixel (x, y), no flip. Saves the view and the style;
    // end() restores them and rebinds the framebuffer bound before begin().
    void begin();
    void end();

    // Draws the colour texture with the current colour, row 0 at the top.
    void draw(float x, float y) const;
    void draw(float x, float y, float width, float height) const;

    ofTexture& getTexture();
    const ofTexture& getTexture() const;
    float getWidth() const;
    float getHeight() const;
    unsigned getId() const;

    // RGBA floats of the colour texture, row 0 first.
    std::vector<float> readPixelsRGBA() const;

private:
    struct Objects;
    std::unique_ptr<Objects> objects;
    ofTexture texture;
    int width = 0;
    int height = 0;
    bool holdsState = false;
};
