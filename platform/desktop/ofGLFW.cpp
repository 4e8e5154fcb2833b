/*
 * Starts and stops GLFW once per process and checks that a GL context offers what the drawing
 * needs. ofInitGLFW() and ofTerminateGLFW() share one flag, so repeated calls do nothing and GLFW
 * can be started again after a stop. ofCheckGLRequirements() is separate and needs a current
 * context.
 */
#include "ofGLFW.h"
#include "ofLog.h"
#include <epoxy/gl.h>
// After epoxy, which must come before any GL header.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {
bool initialised = false;
}

bool ofInitGLFW(std::string* error) {
    if (initialised) return true;
    // GLFW allows this before glfwInit, so errors during initialisation are reported too.
    glfwSetErrorCallback(ofGLFWReportError);
    if (glfwInit() != GLFW_TRUE) {
        if (error) {
            const char* description = nullptr;
            glfwGetError(&description);
            *error = std::string("GLFW could not be initialised (is DISPLAY set to a running X server?)") +
                     (description ? std::string(": ") + description : std::string());
        }
        return false;
    }
    initialised = true;
    return true;
}

void ofTerminateGLFW() {
    if (!initialised) return;
    glfwTerminate();
    initialised = false;
}

bool ofCheckGLRequirements(std::string* error) {
    // epoxy gives the version as major * 10 + minor, so 2.1 is 21. All gaps are gathered before
    // returning, so the message names them together.
    const int version = epoxy_gl_version();
    std::string missing;
    auto add = [&missing](const std::string& what) {
        if (!missing.empty()) missing += "; ";
        missing += what;
    };
    if (version < 21)
        add("OpenGL 2.1 or newer (the context offers " + std::to_string(version / 10) + "." +
            std::to_string(version % 10) + ")");
    if (version < 30 && !epoxy_has_gl_extension("GL_ARB_framebuffer_object"))
        add("framebuffer objects (GL_ARB_framebuffer_object or OpenGL 3.0)");
    if (version < 30 && !epoxy_has_gl_extension("GL_ARB_texture_float"))
        add("float render targets (GL_ARB_texture_float or OpenGL 3.0)");
    if (missing.empty()) return true;
    if (error) *error = "the OpenGL context lacks " + missing;
    return false;
}
