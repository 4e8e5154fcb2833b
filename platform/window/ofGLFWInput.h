#pragma once
// GLFW's input as the app receives it, for both backends' runners: key
// codes, and the mouse with its button state.
#include "ofWindowState.h"

class ofBaseApp;
struct GLFWwindow;

// keyPressed's code for a GLFW key: the named keys as OF_KEY_*, the others
// as GLFW numbers them (printable keys by their upper-case character).
int ofGLFWKeyCode(int glfwKey);
// A key press, repeat or release; nothing without an app.
void ofGLFWSendKey(ofBaseApp* app, int code, int action);
// The cursor moved: the platform's mouse position, then mouseDragged while
// a button is down, mouseMoved otherwise. `fit`: the app's screen shown
// scaled in the window; the pointer is then in its pixels.
void ofGLFWSendCursor(ofBaseApp* app, double x, double y, bool buttonDown, const ofFit& fit = {});
// A button went down or up, at the cursor's position.
void ofGLFWSendButton(ofBaseApp* app, GLFWwindow* window, int button, int action, const ofFit& fit = {});
