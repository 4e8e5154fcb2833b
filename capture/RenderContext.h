#pragma once
#include <memory>
#include <string>

class ofEGLContext;
class ofOffscreenContext;

// The GL context the capture draws with: a hidden window when a display
// server is there, else EGL with no display server at all. Both draw into
// framebuffer objects only, so the pictures are the same.
class RenderContext {
public:
    enum class Kind { HiddenWindow, Surfaceless };

    // With useDisplay, a hidden window is tried first and EGL is the
    // fallback. Null with *error when neither works.
    static std::unique_ptr<RenderContext> create(bool useDisplay, std::string* error);
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    Kind kind() const { return contextKind; }
    const char* describe() const;

    struct Key {};
    explicit RenderContext(Key);

private:
    Kind contextKind = Kind::Surfaceless;
    std::unique_ptr<ofOffscreenContext> window;
    std::unique_ptr<ofEGLContext> egl;
};
