#pragma once
#include <string>

// GLFW is initialised once per process and shared by the window and the
// hidden test/offline context. Idempotent; installs an error callback that
// sends GLFW's complaints to the log. False (with *error) when GLFW cannot
// start, e.g. without a display.
bool ofInitGLFW(std::string* error = nullptr);

// With a context current: checks what the piece needs of it (GL 2.1 or
// newer, framebuffer objects, float colour textures). False with *error
// naming what is missing.
bool ofCheckGLRequirements(std::string* error = nullptr);
