#pragma once
#include <string>
#include <vector>

// GLFW is initialised once per process and shared by the window and the
// hidden test/offline context. Idempotent; installs an error callback that
// sends GLFW's complaints to the log. False (with *error) when GLFW cannot
// start, e.g. without a display.
bool ofInitGLFW(std::string* error = nullptr);
// Ends GLFW, and with it every window and context it made; the next
// ofInitGLFW starts it again.
void ofTerminateGLFW();

// GLFW's error callback, as ofInitGLFW installs it: each complaint becomes
// one line "error CODE: description", logged as GLFW's, or held while an
// ofGLFWErrorHold lives.
void ofGLFWReportError(int code, const char* description);

// Holds GLFW's complaints while it lives, so that a start-up step that fails
// can say them in its own one line. Those not taken are logged when it ends,
// as they came. One at a time, on the thread that runs GLFW.
class ofGLFWErrorHold {
public:
    ofGLFWErrorHold();
    ~ofGLFWErrorHold();
    ofGLFWErrorHold(const ofGLFWErrorHold&) = delete;
    ofGLFWErrorHold& operator=(const ofGLFWErrorHold&) = delete;

    // The complaints held so far, handed over: they are not logged.
    std::vector<std::string> take();

private:
    std::vector<std::string> held;
};

// With a context current: checks what the piece needs of it (GL 2.1 or
// newer, framebuffer objects, float colour textures). False with *error
// naming what is missing.
bool ofCheckGLRequirements(std::string* error = nullptr);
