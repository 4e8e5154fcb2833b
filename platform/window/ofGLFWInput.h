#pragma once
// GLFW's input as the app receives it, for both backends' runners: key
// codes, and the mouse with its button state.
class ofBaseApp;
struct GLFWwindow;

// keyPressed's code for a GLFW key: the named keys as OF_KEY_*, the others
// as GLFW numbers them (printable keys by their upper-case character).
int ofGLFWKeyCode(int glfwKey);
// A key press, repeat or release; nothing without an app.
void ofGLFWSendKey(ofBaseApp* app, int code, int action);
// The cursor moved: the platform's mouse position, then mouseDragged while
// a button is down, mouseMoved otherwise.
void ofGLFWSendCursor(ofBaseApp* app, double x, double y, bool buttonDown);
// A button went down or up, at the cursor's position.
void ofGLFWSendButton(ofBaseApp* app, GLFWwindow* window, int button, int action);
// The same at a position the runner has placed (on the app's own screen).
void ofGLFWSendButton(ofBaseApp* app, double x, double y, int button, int action);
