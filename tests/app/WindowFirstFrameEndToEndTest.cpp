// The window's first frames as the runner makes them, on a private X server:
// the first update runs while the window is still hidden, and the first draw
// already happens in the window as it is shown, full screen or not.

#include "XvfbServer.h"
#include "ofAppRunner.h"
#include "ofWindowState.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int screenWidth = 320;
constexpr int screenHeight = 200;

// The window as GLFW asks the server about it, and its size as the app sees it.
struct Look {
    bool visible = false;
    bool fullScreen = false;
    int width = 0;
    int height = 0;
};

struct Looks {
    std::vector<Look> updates;
    std::vector<Look> draws;
};

// DISPLAY while it lives; the previous value after, for the tests that run
// later in the same process.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::string& display) {
        if (const char* value = std::getenv("DISPLAY")) previous = value;
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayVariable() {
        if (previous) {
            setenv("DISPLAY", previous->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;

private:
    std::optional<std::string> previous;
};

class Observer : public ofBaseApp {
public:
    explicit Observer(Looks& looks) : looks(looks) {}
    void update() override {
        looks.updates.push_back(look());
        if (looks.updates.size() == 2) ofExit();
    }
    void draw() override { looks.draws.push_back(look()); }

private:
    static Look look() {
        GLFWwindow* window = glfwGetCurrentContext();
        Look l;
        l.visible = glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
        l.fullScreen = glfwGetWindowMonitor(window) != nullptr;
        l.width = ofGetWidth();
        l.height = ofGetHeight();
        return l;
    }
    Looks& looks;
};

TEST(WindowFirstFrameEndToEnd, FirstUpdateRunsHiddenAndFirstDrawInTheShownWindow) {
    XvfbServer server(screenWidth, screenHeight);
    ASSERT_TRUE(server.ok()) << server.error();
    const DisplayVariable display(server.name());
    struct Case {
        ofWindowMode mode;
        int width, height;  // at the first draw
    };
    // One after the other in this process: a run ends GLFW, the next window starts it again.
    const Case cases[] = {{OF_WINDOW, 64, 32}, {OF_FULLSCREEN, screenWidth, screenHeight}};
    for (const Case& c : cases) {
        const bool full = c.mode == OF_FULLSCREEN;
        SCOPED_TRACE(full ? "full screen" : "window");
        ofGLWindowSettings settings;
        settings.width = 64;
        settings.height = 32;
        settings.windowMode = c.mode;
        ASSERT_TRUE(ofCreateWindow(settings));
        Looks looks;
        EXPECT_EQ(ofRunApp(std::make_shared<Observer>(looks)), 0);
        ASSERT_EQ(looks.updates.size(), 2u);
        ASSERT_EQ(looks.draws.size(), 2u);
        EXPECT_FALSE(looks.updates[0].visible) << "the first update runs before the window is shown";
        EXPECT_FALSE(looks.updates[0].fullScreen);
        EXPECT_TRUE(looks.updates[1].visible);
        for (const Look& d : looks.draws) {
            EXPECT_TRUE(d.visible);
            EXPECT_EQ(d.fullScreen, full);
            EXPECT_EQ(d.width, c.width);
            EXPECT_EQ(d.height, c.height);
        }
    }
}

}  // namespace
