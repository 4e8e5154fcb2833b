/*
 * Chooses the GL context at run time and returns an object that owns whichever one was made. A
 * failed window is only logged as a warning; *error is set when EGL fails too.
 */
#include "RenderContext.h"

#include "ofEGLContext.h"
#include "ofGLFW.h"
#include "ofLog.h"
#include "ofOffscreenContext.h"

RenderContext::RenderContext(Key) {}
// Defined here because the unique_ptr members need the complete context types to delete them.
RenderContext::~RenderContext() = default;

std::unique_ptr<RenderContext> RenderContext::create(bool useDisplay, std::string* error) {
    auto self = std::make_unique<RenderContext>(Key{});
    std::string windowError;
    if (useDisplay) {
        // Its own framebuffer is never drawn to: a tiny one will do.
        self->window = ofOffscreenContext::create(16, 16, &windowError);
        if (self->window) {
            self->contextKind = Kind::HiddenWindow;
            return self;
        }
        ofLogWarning("RenderContext", windowError + "; trying EGL without a display");
    }
    std::string eglError;
    self->egl = ofEGLContext::create(&eglError);
    if (!self->egl) {
        if (error) *error = "no OpenGL context: " + eglError + (windowError.empty() ? "" : "; " + windowError);
        return nullptr;
    }
    std::string missing;
    // Falling short of the requirements counts as failure: returning null destroys self and the
    // EGL context with it.
    if (!ofCheckGLRequirements(&missing)) {
        if (error) *error = missing;
        return nullptr;
    }
    self->contextKind = Kind::Surfaceless;
    return self;
}

const char* RenderContext::describe() const {
    return contextKind == Kind::HiddenWindow ? "hidden window" : "EGL, no display";
}
