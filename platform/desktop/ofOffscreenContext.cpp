/*
 * Opens a hidden GLFW window and makes its OpenGL 2.1 context current, so that GL calls work with
 * nothing on screen. create() checks the size, starts GLFW and makes the window before it builds
 * the object that owns it. Both a switch of context and the window's destruction are reported to
 * ofGLState(), because what it recorded for the earlier context no longer holds.
 */
#include "ofOffscreenContext.h"
#include "ofGLFW.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include <epoxy/gl.h>
// After epoxy, which must come before any GL header.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {
GLFWwindow* asWindow(void* window) { return static_cast<GLFWwindow*>(window); }

std::unique_ptr<ofOffscreenContext> fail(std::string* error, const std::string& message) {
    if (error) *error = "ofOffscreenContext: " + message;
    return nullptr;
}
}

std::unique_ptr<ofOffscreenContext> ofOffscreenContext::create(int width, int height, std::string* error) {
    if (width < 1 || height < 1)
        return fail(error, "size " + std::to_string(width) + " x " + std::to_string(height) + " is below 1 pixel");
    std::string reason;
    if (!ofInitGLFW(&reason)) return fail(error, reason);

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    GLFWwindow* window = glfwCreateWindow(width, height, "fogline offscreen", nullptr, nullptr);
    // Hints stay set in GLFW until changed: without this reset the next window created anywhere
    // would be hidden too.
    glfwDefaultWindowHints();
    if (!window) {
        const char* description = nullptr;
        glfwGetError(&description);
        return fail(error, std::string("no hidden window with an OpenGL 2.1 context could be created") +
                               (description ? std::string(": ") + description : std::string()));
    }
    // From here the object owns the window, so the early return below destroys it.
    auto context = std::make_unique<ofOffscreenContext>(Token{});
    context->window = window;
    context->makeCurrent();
    if (!ofCheckGLRequirements(&reason)) return fail(error, reason);
    // The size in pixels can differ from the one asked for, as on a scaled display, so the real
    // one is kept.
    glfwGetFramebufferSize(window, &context->width, &context->height);
    ofSetWindowSize(context->width, context->height);
    return context;
}

ofOffscreenContext::~ofOffscreenContext() {
    if (!window) return;
    glfwDestroyWindow(asWindow(window));
    ofGLState().contextChanged();
}

void ofOffscreenContext::makeCurrent() {
    glfwMakeContextCurrent(asWindow(window));
    ofGLState().contextChanged();
}
void ofOffscreenContext::swapBuffers() { glfwSwapBuffers(asWindow(window)); }
