#include "ofAppRunner.h"
#include "ofAppRunnerBackend.h"

#include "ofClock.h"
#include "ofFrameStep.h"
#include "ofFrameTimer.h"
#include "ofGLObject.h"
#include "ofGLStateRecord.h"
#include "ofGLFW.h"
#include "ofGLFWInput.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofLog.h"
#include "ofSoundPlayer.h"

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr const char* module = "ofAppRunner";
constexpr int escapeKey = OF_KEY_ESC;

struct Runner {
    GLFWwindow* window = nullptr;
    ofBaseApp* app = nullptr;  // set only while ofRunApp runs
    ofWindowMode mode = OF_WINDOW;
    bool buttonDown = false;
    bool fullScreen = false;
    // Where the window was before it went full screen.
    int windowedX = 0;
    int windowedY = 0;
    int windowedWidth = 0;
    int windowedHeight = 0;
    // The window's framebuffer, and the app's own screen when it has one.
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    int appWidth = 0;
    int appHeight = 0;

    bool ownScreen() const { return appWidth > 0 && appHeight > 0; }
    // Where the app's own screen is shown in the window; nothing to map
    // without one.
    ofFit shown() const {
        return ownScreen() ? ofFitToWindow(appWidth, appHeight, framebufferWidth, framebufferHeight) : ofFit{};
    }
};

Runner& runner() {
    static Runner r;
    return r;
}

// Start-up failures are reported as one line; GLFW's own complaints during
// the attempt are folded into it instead of appearing as lines of their own.
// When start-up succeeds they are logged as they came.
class StartupLog {
public:
    void fail(const std::string& what) {
        std::string detail;
        for (const std::string& line : glfwErrors.take()) {
            // GLFW's description ("error CODE: description") often reaches
            // `what` already, through the caller.
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos && what.find(line.substr(colon + 2)) != std::string::npos) {
                continue;
            }
            detail += (detail.empty() ? "GLFW: " : "; GLFW: ") + line;
        }
        ofLogError("ofCreateWindow", what + (detail.empty() ? "" : " (" + detail + ")"));
    }

private:
    ofGLFWErrorHold glfwErrors;
};

void onKey(GLFWwindow* window, int key, int, int action, int) {
    const int code = ofGLFWKeyCode(key);
    if (code == escapeKey && action == GLFW_PRESS) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        return;
    }
    ofGLFWSendKey(runner().app, code, action);
}

void onCursor(GLFWwindow*, double x, double y) {
    ofGLFWSendCursor(runner().app, x, y, runner().buttonDown, runner().shown());
}

void onButton(GLFWwindow* window, int button, int action, int) {
    runner().buttonDown = action == GLFW_PRESS;
    ofGLFWSendButton(runner().app, window, button, action, runner().shown());
}

void onScroll(GLFWwindow* window, double dx, double dy) {
    double x = 0;
    double y = 0;
    glfwGetCursorPos(window, &x, &y);
    if (ofBaseApp* app = runner().app) {
        const ofFit fit = runner().shown();
        app->mouseScrolled(fit.pictureX(x), fit.pictureY(y), static_cast<float>(dx), static_cast<float>(dy));
    }
}

void onEnter(GLFWwindow* window, int entered) {
    double x = 0;
    double y = 0;
    glfwGetCursorPos(window, &x, &y);
    if (ofBaseApp* app = runner().app) {
        const ofFit fit = runner().shown();
        if (entered) {
            app->mouseEntered(fit.pictureX(x), fit.pictureY(y));
        } else {
            app->mouseExited(fit.pictureX(x), fit.pictureY(y));
        }
    }
}

void onDrop(GLFWwindow*, int count, const char** paths) {
    if (ofBaseApp* app = runner().app) {
        app->dragEvent(std::vector<std::string>(paths, paths + count));
    }
}

// What the app is told of its screen: the window's framebuffer, or its own
// size when it has one, which a resized window does not change.
void setFramebufferSize(int width, int height) {
    Runner& r = runner();
    r.framebufferWidth = width;
    r.framebufferHeight = height;
    if (r.ownScreen()) {
        ofSetWindowSize(r.appWidth, r.appHeight);
    } else {
        ofSetWindowSize(width, height);
    }
}

void onFramebufferSize(GLFWwindow*, int width, int height) {
    setFramebufferSize(width, height);
    if (ofBaseApp* app = runner().app; app && !runner().ownScreen()) {
        app->windowResized(width, height);
    }
}

void syncWindowSize(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    setFramebufferSize(width, height);
}

// Borderless, on top and covering the monitor at the mode it already has:
// asking for the current mode never switches the display.
void enterFullScreen(GLFWwindow* window) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    int count = 0;
    if (GLFWmonitor** monitors = glfwGetMonitors(&count); monitors && count > 0) {
        monitor = monitors[0];
    }
    glfwShowWindow(window);
    if (const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr) {
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        runner().fullScreen = true;
    } else {
        ofLogWarning(module, "no monitor reports a video mode; the window stays as it is");
    }
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    syncWindowSize(window);
}

} // namespace

bool ofCreateWindow(const ofGLWindowSettings& settings) {
    ofResetElapsedTimeCounter();
    Runner& r = runner();
    if (r.window) {
        ofLogError("ofCreateWindow", "a window exists already; only one is supported");
        return false;
    }
    StartupLog startup;
    // The renderer here is the fixed-function one (immediate-mode quads,
    // the matrix stacks), which a core profile removes: only versions that
    // keep it are offered.
    if (settings.glVersionMajor >= 3) {
        startup.fail("cannot open a window: OpenGL " + std::to_string(settings.glVersionMajor) + "." +
                     std::to_string(settings.glVersionMinor) +
                     " asked for; only the fixed-function renderer of OpenGL 2.1 and below is available");
        return false;
    }
    std::string error;
    if (!ofInitGLFW(&error)) {
        startup.fail("cannot open a window: no display could be opened: " + error);
        return false;
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, settings.glVersionMajor);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, settings.glVersionMinor);
    GLFWwindow* window = glfwCreateWindow(settings.width, settings.height, settings.title.c_str(), nullptr, nullptr);
    if (!window) {
        startup.fail("cannot open a window: no OpenGL " + std::to_string(settings.glVersionMajor) + "." +
                     std::to_string(settings.glVersionMinor) + " context could be created");
        ofTerminateGLFW();
        return false;
    }
    int count = 0;
    if (GLFWmonitor** monitors = glfwGetMonitors(&count); monitors && count > 0) {
        int x = 0;
        int y = 0;
        glfwGetMonitorPos(monitors[0], &x, &y);
        glfwSetWindowPos(window, x, y);
    }
    glfwMakeContextCurrent(window);
    ofGLState().contextChanged();
    glfwSwapInterval(1);
    if (!ofCheckGLRequirements(&error)) {
        startup.fail("cannot run: " + error);
        glfwDestroyWindow(window);
        ofTerminateGLFW();
        return false;
    }
    ofSetGLProgrammableRenderer(false);
    r.appWidth = std::max(settings.appWidth, 0);
    r.appHeight = std::max(settings.appHeight, 0);
    syncWindowSize(window);

    glfwSetKeyCallback(window, onKey);
    glfwSetCursorPosCallback(window, onCursor);
    glfwSetMouseButtonCallback(window, onButton);
    glfwSetScrollCallback(window, onScroll);
    glfwSetCursorEnterCallback(window, onEnter);
    glfwSetDropCallback(window, onDrop);
    glfwSetFramebufferSizeCallback(window, onFramebufferSize);
    r.window = window;
    r.mode = settings.windowMode;
    return true;
}

void ofSetWindowTitle(const std::string& title) {
    if (GLFWwindow* window = runner().window) {
        glfwSetWindowTitle(window, title.c_str());
    }
}

bool ofIsFullscreen() {
    return runner().fullScreen;
}

void ofToggleFullscreen() {
    Runner& r = runner();
    if (!r.window) {
        return;
    }
    if (!r.fullScreen) {
        glfwGetWindowPos(r.window, &r.windowedX, &r.windowedY);
        glfwGetWindowSize(r.window, &r.windowedWidth, &r.windowedHeight);
        enterFullScreen(r.window);
        return;
    }
    glfwSetWindowMonitor(r.window, nullptr, r.windowedX, r.windowedY, r.windowedWidth, r.windowedHeight,
                         GLFW_DONT_CARE);
    r.fullScreen = false;
    syncWindowSize(r.window);
}

void ofExit() {
    ofSetExitRequested(true);
    if (GLFWwindow* window = runner().window) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

int ofRunApp(std::shared_ptr<ofBaseApp> app) {
    Runner& r = runner();
    if (!ofAppRunnerCanStart(r.window != nullptr, app.get())) {
        return 1;
    }
    r.app = app.get();
    app->setup();

    ofFrameTimer timer(ofGetClock());
    int frameRate = ofGetTargetFrameRate() > 0 ? ofGetTargetFrameRate() : 60;
    timer.setFrameRate(frameRate);
    // The window appears once the first frame is about to be drawn; its size
    // follows the framebuffer's before every clear.
    class WindowScreen final : public ofFrameScreen {
    public:
        WindowScreen(GLFWwindow* window, ofWindowMode mode) : window(window), mode(mode) {}
        void bind() override {
            if (first) {
                if (mode == OF_WINDOW) {
                    glfwShowWindow(window);
                } else {
                    enterFullScreen(window);
                }
                first = false;
            }
            syncWindowSize(window);
        }
        // The app's own screen: its size in a viewport scaled to fit the
        // window, centred; (0, 0) stays at its top-left.
        void setupScreen() override {
            ofSetupScreen();
            const ofFit fit = runner().shown();
            if (fit.width <= 0 || fit.height <= 0) return;
            ofGLState().setViewport({fit.x, fit.y, fit.width, fit.height});
        }

    private:
        GLFWwindow* window;
        ofWindowMode mode;
        bool first = true;
    } screen(r.window, r.mode);
    while (!glfwWindowShouldClose(r.window)) {
        ofRunFrame(*app, screen);
        if (ofGetTargetFrameRate() > 0 && ofGetTargetFrameRate() != frameRate) {
            frameRate = ofGetTargetFrameRate();
            timer.setFrameRate(frameRate);
        }
        timer.waitNext();
        glfwSwapBuffers(r.window);
        glfwPollEvents();
    }

    // The app's last word while its window and context still stand.
    app->exit();
    // The app's destructors free GL objects: the context must still be there.
    r.app = nullptr;
    app.reset();
    // Whatever the app still owns now would outlive its context: say so.
    int live = 0;
    for (int kind = 0; kind < ofGLKindCount; ++kind) {
        live += ofGLLiveObjectCount(static_cast<ofGLKind>(kind));
    }
    if (live > 0) {
        ofLogError(module, "ofRunApp(): " + std::to_string(live) + " GL objects outlive the app");
    }
    ofSoundShutdown();
    glfwDestroyWindow(r.window);
    ofGLState().contextChanged();
    r.window = nullptr;
    r.fullScreen = false;
    r.appWidth = r.appHeight = 0;
    ofTerminateGLFW();
    return 0;
}
