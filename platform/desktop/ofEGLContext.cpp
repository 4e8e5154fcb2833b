/*
 * Opens a desktop OpenGL context on EGL without a surface and tears it down again. create() works
 * through display, initialisation, API, configuration, context and makeCurrent() in that order,
 * since later steps build on earlier ones. A step that fails leaves its reason in *error and
 * returns null, and the destructor of the half-built object undoes what was done so far. Both
 * makeCurrent() and the destructor tell ofGLState() that the context changed, because state
 * recorded under one context says nothing about another.
 */
#include "ofEGLContext.h"
#include "ofGLStateRecord.h"
#include "ofLog.h"

// epoxy's own EGL header: mixing <EGL/egl.h> with epoxy's GL header clashes.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace {

const char* const module = "ofEGLContext";

// Codes without a case come out as a decimal number: EGL_CONTEXT_LOST reads "EGL error 12302".
std::string eglErrorName(EGLint code) {
    switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    default: return "EGL error " + std::to_string(code);
    }
}

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Spaces around both the list and the name make the search match whole words, so a name that is
// only the start of a longer extension's name is not found. A null list, which EGL returns when
// the query fails, counts as having no extensions.
bool hasExtension(const char* list, const std::string& name) {
    if (!list) return false;
    const std::string all = std::string(" ") + list + " ";
    return all.find(" " + name + " ") != std::string::npos;
}

// epoxy resolves eglGetPlatformDisplay as an EGL 1.5 core function and
// aborts when the loader reports an older version; asking the loader for the
// entry point by name works with either 1.5 or the EXT extension.
EGLDisplay surfacelessDisplay(std::string* error) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        fail(error, "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless; is Mesa's libEGL installed?)");
        return EGL_NO_DISPLAY;
    }
    // A non-null entry point does not prove that the function is supported, so a failed call falls
    // through to the EXT variant instead of giving up.
    if (auto core = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"))) {
        EGLDisplay d = core(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY) return d;
    }
    if (auto ext = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"))) {
        EGLDisplay d = ext(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY) return d;
    }
    fail(error, "EGL could not open the surfaceless display (" + eglErrorName(eglGetError()) + ")");
    return EGL_NO_DISPLAY;
}

} // namespace

std::unique_ptr<ofEGLContext> ofEGLContext::create(std::string* error) {
    EGLDisplay display = surfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY) return nullptr;

    // From here on the destructor terminates the display on every way out.
    auto self = std::make_unique<ofEGLContext>(Key{});
    // Stored before eglInitialize, because the destructor does nothing while display is null.
    self->display = display;

    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        fail(error, "EGL could not be initialised on the surfaceless platform (" + eglErrorName(eglGetError()) + ")");
        return nullptr;
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
        fail(error, "EGL cannot make a context current without a surface (EGL_KHR_surfaceless_context)");
        return nullptr;
    }
    // eglCreateContext makes a context for the bound API, which is OpenGL ES unless this call
    // changes it.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        fail(error, "EGL offers no desktop OpenGL (" + eglErrorName(eglGetError()) + ")");
        return nullptr;
    }

    // The surface mask has to be given as 0: left out, it defaults to EGL_WINDOW_BIT and rules out
    // configurations that cannot draw to windows.
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with no match, hence the check of count. Without a match, a
    // context can still be made if the display allows one with no configuration.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
        if (!hasExtension(extensions, "EGL_KHR_no_config_context")) {
            fail(error, "EGL has no configuration for a desktop OpenGL context");
            return nullptr;
        }
        config = EGL_NO_CONFIG_KHR;
    }

    // No version asked for: Mesa then gives its newest compatibility
    // profile, which keeps the fixed-function pipeline the piece draws with.
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
        fail(error, "EGL could not create a desktop OpenGL context (" + eglErrorName(eglGetError()) + ")");
        return nullptr;
    }
    // Stored before makeCurrent(), which reads it, and so that the destructor destroys it if that
    // call fails.
    self->context = context;
    if (!self->makeCurrent()) {
        fail(error, "EGL could not make the context current (" + eglErrorName(eglGetError()) + ")");
        return nullptr;
    }
    // describe() queries GL, so it can only run once the context is current.
    ofLogVerbose(module, "EGL " + std::to_string(major) + "." + std::to_string(minor) + ", " + self->describe());
    return self;
}

// The context is released before it is destroyed, since EGL puts off destroying one that is still
// current. context may be null here, when create() failed before making one.
ofEGLContext::~ofEGLContext() {
    if (!display) return;
    auto d = static_cast<EGLDisplay>(display);
    eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context) eglDestroyContext(d, static_cast<EGLContext>(context));
    eglTerminate(d);
    eglReleaseThread();
    ofGLState().contextChanged();
}

// The record is dropped before the switch, so it is dropped even when eglMakeCurrent fails.
bool ofEGLContext::makeCurrent() {
    ofGLState().contextChanged();
    return eglMakeCurrent(static_cast<EGLDisplay>(display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                          static_cast<EGLContext>(context)) == EGL_TRUE;
}

// glGetString returns null without a current context; the text then shows "?" in its place.
std::string ofEGLContext::describe() const {
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
    };
    return text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION);
}
