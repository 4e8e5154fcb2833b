// The web backend's GLFW (emscripten's, over the page's canvas) and what the
// piece needs of its WebGL 2 context.
#include "ofGLFW.h"

#include "ofLog.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <emscripten/html5.h>

namespace {
bool initialised = false;
}  // namespace

bool ofInitGLFW(std::string* error) {
    if (initialised) return true;
    glfwSetErrorCallback(ofGLFWReportError);
    if (glfwInit() != GLFW_TRUE) {
        if (error) *error = "GLFW could not be initialised (the page has no canvas?)";
        return false;
    }
    initialised = true;
    return true;
}

bool ofCheckGLRequirements(std::string* error) {
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_get_current_context();
    std::string missing;
    auto need = [&](const char* extension, const std::string& what) {
        // Enabling is also how WebGL says whether it has one.
        if (context && emscripten_webgl_enable_extension(context, extension)) return;
        missing += (missing.empty() ? "" : "; ") + what + " (" + extension + ")";
    };
    if (!context) {
        missing = "a current WebGL 2 context";
    } else {
        need("EXT_color_buffer_float", "float render targets");
        need("OES_texture_float_linear", "linear filtering of float textures");
    }
    if (missing.empty()) return true;
    if (error) *error = "this browser's WebGL 2 lacks " + missing;
    return false;
}
