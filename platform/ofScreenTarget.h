#pragma once
#include "ofGLObject.h"
#include <string>

// An 8-bit RGBA framebuffer with depth and stencil that stands in for a
// window's back buffer, so that a window's picture can be drawn with no
// window at all (or with a window of another size).
class ofScreenTarget {
public:
    // False with *error when the framebuffer is incomplete.
    bool allocate(int width, int height, std::string* error = nullptr);
    // Binds it for drawing and reading and makes it the "window" that
    // ofSetupScreen() sets up for.
    void bind();
    void unbind();

    bool isAllocated() const { return static_cast<bool>(framebuffer); }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    ofGLFramebufferObject framebuffer;
    ofGLRenderbufferObject colour;
    ofGLRenderbufferObject depthStencil;
    int width = 0;
    int height = 0;
};
