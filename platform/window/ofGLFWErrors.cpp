// GLFW's complaints, the same for both backends: GLFW reports them through
// one process-wide callback, not as results of the calls that failed.
#include "ofGLFW.h"

#include "ofLog.h"

#include <cassert>

namespace {
constexpr const char* module = "GLFW";
std::vector<std::string>* holding = nullptr;
}  // namespace

void ofGLFWReportError(int code, const char* description) {
    std::string line = "error " + std::to_string(code) + ": " + (description ? description : "(no description)");
    if (holding) {
        holding->push_back(std::move(line));
    } else {
        ofLogError(module, line);
    }
}

ofGLFWErrorHold::ofGLFWErrorHold() {
    assert(!holding && "one ofGLFWErrorHold at a time");
    holding = &held;
}

ofGLFWErrorHold::~ofGLFWErrorHold() {
    holding = nullptr;
    for (const std::string& line : held) ofLogError(module, line);
}

std::vector<std::string> ofGLFWErrorHold::take() {
    std::vector<std::string> taken;
    taken.swap(held);
    return taken;
}
