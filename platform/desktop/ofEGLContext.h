#pragma once
#include <memory>
#include <string>

// A desktop OpenGL context with no window and no display server: EGL on
// Mesa's surfaceless platform. It has no default framebuffer, so everything
// it draws goes into framebuffer objects.
class ofEGLContext {
    struct Key {};

public:
    explicit ofEGLContext(Key) {}
    // Null (with *error set) when EGL, the surfaceless platform or a desktop
    // GL context cannot be had. The context is current when this returns.
    static std::unique_ptr<ofEGLContext> create(std::string* error = nullptr);
    ~ofEGLContext();
    ofEGLContext(const ofEGLContext&) = delete;
    ofEGLContext& operator=(const ofEGLContext&) = delete;

    bool makeCurrent();
    // Vendor and renderer strings of the context, for logs.
    std::string describe() const;

private:
    void* display = nullptr;
    void* context = nullptr;
};
