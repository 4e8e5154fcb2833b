#pragma once
#include "ofFrameStep.h"
#include "ofGLObject.h"
#include <string>

// An 8-bit RGBA framebuffer with depth and stencil that stands in for a
// window's back buffer, so that a window's picture can be drawn with no
// window at all (or with a window of another size).
class ofScreenTarget : public ofFrameScreen {
public:
    // False with *error when the framebuffer is incomplete.
    bool allocate(int width, int height, std::string* error = nullptr);
    // Binds it for drawing and reading and makes its size the window size.
    void bind() override;
    // The window's screen set-up, (0, 0) at the top-left and y down, laid
    // out as a window-system buffer is: top row first in memory, so reads
    // return the top row first. Mesa rasterises into window buffers in that
    // order; a y-down projection into a framebuffer object instead differs
    // from the window by rounding in a few pixels.
    void setupScreen() override;
    void unbind();

    bool isAllocated() const { return static_cast<bool>(framebuffer); }
    unsigned framebufferId() const { return framebuffer.id(); }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    ofGLFramebufferObject framebuffer;
    ofGLRenderbufferObject colour;
    ofGLRenderbufferObject depthStencil;
    int width = 0;
    int height = 0;
};
