/*
 * Turns GLFW's key, cursor and button events into the app's callbacks, with pointer positions
 * mapped through the fit into the app's picture. Without an app no callback is made, but a cursor
 * move still updates the stored mouse position.
 */
#include "ofGLFWInput.h"

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofGraphics.h"
#include "ofWindowState.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

int ofGLFWKeyCode(int glfwKey) {
    switch (glfwKey) {
    case GLFW_KEY_ESCAPE: return OF_KEY_ESC;
    case GLFW_KEY_LEFT: return OF_KEY_LEFT;
    case GLFW_KEY_RIGHT: return OF_KEY_RIGHT;
    case GLFW_KEY_UP: return OF_KEY_UP;
    case GLFW_KEY_DOWN: return OF_KEY_DOWN;
    case GLFW_KEY_HOME: return OF_KEY_HOME;
    case GLFW_KEY_END: return OF_KEY_END;
    default: return glfwKey;
    }
}

void ofGLFWSendKey(ofBaseApp* app, int code, int action) {
    if (!app) {
        return;
    }
    if (action == GLFW_RELEASE) {
        app->keyReleased(code);
    } else {
        // GLFW_REPEAT lands here too, so a held key calls keyPressed repeatedly.
        app->keyPressed(code);
    }
}

void ofGLFWSendCursor(ofBaseApp* app, double x, double y, bool buttonDown, const ofFit& fit) {
    const int ix = fit.pictureX(x);
    const int iy = fit.pictureY(y);
    ofSetMousePosition(ix, iy);
    if (!app) {
        return;
    }
    if (buttonDown) {
        // The flag does not say which button is down, so a drag is reported with button 0.
        app->mouseDragged(ix, iy, 0);
    } else {
        app->mouseMoved(ix, iy);
    }
}

void ofGLFWSendButton(ofBaseApp* app, GLFWwindow* window, int button, int action, const ofFit& fit) {
    double x = 0;
    double y = 0;
    // GLFW's button events carry no position, so it is asked for here.
    glfwGetCursorPos(window, &x, &y);
    if (!app) {
        return;
    }
    if (action == GLFW_PRESS) {
        app->mousePressed(fit.pictureX(x), fit.pictureY(y), button);
    } else {
        app->mouseReleased(fit.pictureX(x), fit.pictureY(y), button);
    }
}
