// The web backend's window and main loop: the canvas is the window, the
// browser's animation frames are the loop (a page must return to the browser
// between frames, so the loop cannot be a loop of ours). The full screen is
// the page's to ask for, on the click that starts the piece; Escape leaves
// it, as it does in every browser, and the piece runs on.
#include "ofAppRunner.h"
#include "ofAppRunnerBackend.h"

#include "ofClock.h"
#include "ofFrameStep.h"
#include "ofGL.h"
#include "ofGLFW.h"
#include "ofGLFWInput.h"
#include "ofGLObject.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofLog.h"
#include "ofMusicClock.h"
#include "ofSoundPlayer.h"
#include "ofWebGL2Pipeline.h"
#include "ofWebPage.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t nanosPerSecond = 1000000000ull;

struct Runner {
    GLFWwindow* window = nullptr;
    std::shared_ptr<ofBaseApp> app;
    bool buttonDown = false;
    // Pacing on the wall clock: the next tick of the target frame rate.
    std::uint64_t nextTick = 0;
    // A driven run: the clock and the next of its updates.
    std::shared_ptr<ofManualClock> drivenClock;
    std::size_t nextUpdate = 0;
    std::chrono::steady_clock::time_point drivenStart;
    // The adaptive render size, and when the last frame began.
    std::optional<ofRenderSizeLadder> ladder;
    std::function<void(int, int)> resize;
    std::optional<std::chrono::steady_clock::time_point> lastFrame;
    int ladderPauses = 0;
    // The picture's size, which the canvas takes once its picture is whole:
    // after a change the app's first updates run unseen (leadIn of them).
    int pictureWidth = 0;
    int pictureHeight = 0;
    int leadIn = 0;
    int unseenUpdates = 0;
    // The piece's time: the music's, when it follows one.
    const ofSoundPlayer* music = nullptr;
    ofMusicClock clock;
    int clockPauses = 0;
    bool askedForSound = false;
    bool reportedRunning = false;
    bool reportedEnded = false;
    // The set-up, run a step a task, and the next step; the same for the
    // steps that make the app's GL objects again after a lost context.
    std::vector<std::function<bool()>> setupSteps;
    std::size_t nextSetupStep = 0;
    std::vector<std::function<bool()>> restoreSteps;
    std::size_t nextRestoreStep = 0;
    bool lost = false;
    bool restoring = false;
    // The running piece's frame in the renderer's hands: its effect passes
    // are issued, the canvas not yet touched (see frame()).
    GLsync rendering = nullptr;
    bool inFlight = false;
    bool updateQueued = false;
    // ofExit() was called: queued tasks do nothing.
    bool stopped = false;
};

Runner& runner() {
    static Runner r;
    return r;
}

void onKey(GLFWwindow*, int key, int, int action, int) {
    const int code = ofGLFWKeyCode(key);
    if (code == OF_KEY_ESC) {
        if (action == GLFW_PRESS) ofWebLeaveFullScreen();
        return;
    }
    ofGLFWSendKey(runner().app.get(), code, action);
}

void onCursor(GLFWwindow*, double x, double y) {
    ofGLFWSendCursor(runner().app.get(), x, y, runner().buttonDown);
}

void onButton(GLFWwindow* window, int button, int action, int) {
    runner().buttonDown = action == GLFW_PRESS;
    ofGLFWSendButton(runner().app.get(), window, button, action);
}

// The window's size is the canvas's drawing buffer, read from the canvas:
// emscripten's GLFW keeps a size of its own that full screen changes.
void syncWindowSize() {
    int width = 0;
    int height = 0;
    ofWebCanvasBufferSize(&width, &height);
    ofSetWindowSize(width, height);
}

// The canvas as a frame's screen: its drawing buffer is the picture's size
// (the page scales it to the window, the aspect kept).
class CanvasScreen final : public ofFrameScreen {
public:
    CanvasScreen(int width, int height) : width(width), height(height) {}
    void bind() override {
        if (width > 0 && height > 0) ofWebSetCanvasBufferSize(width, height);
        syncWindowSize();
    }

private:
    int width;
    int height;
};

// The browser calls back at the display's rate; frames beyond the target
// frame rate are left out, on the same absolute schedule as the desktop's
// frame timer (a missed tick restarts it from now).
bool frameDue(Runner& r) {
    const int fps = ofGetTargetFrameRate() > 0 ? ofGetTargetFrameRate() : 60;
    const std::uint64_t period = nanosPerSecond / static_cast<std::uint64_t>(fps);
    const std::uint64_t now = ofGetClock().nowNanos();
    // Half a period early is on time: the display's ticks jitter.
    if (now + period / 2 < r.nextTick) return false;
    r.nextTick = now > r.nextTick + period ? now + period : r.nextTick + period;
    return true;
}

std::vector<std::uint8_t> readWindow(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    ofGLStateRecord& gl = ofGLState();
    gl.setFramebuffers(0, 0);
    gl.applyAll();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL's rows come bottom first.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height / 2; ++y) {
        std::swap_ranges(rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                         rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                         rgba.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
    }
    return rgba;
}

std::string sizeText(ofRenderSizeLadder::Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Whether the page was hidden or frozen since `seen` was last brought up to
// date.
bool pausedSince(int& seen) {
    const int now = ofWebPauseCount();
    return std::exchange(seen, now) != now;
}

// A frame's cost is the time from one frame's start to the next's: it holds
// what the browser's renderer did with the frame's commands, which return
// before they are done. Not while the page was hidden: that time is a pause.
void adaptRenderSize(Runner& r) {
    const auto now = std::chrono::steady_clock::now();
    const std::optional<std::chrono::steady_clock::time_point> last = std::exchange(r.lastFrame, now);
    if (pausedSince(r.ladderPauses) || !last) return;
    const ofRenderSizeLadder::Size before = r.ladder->size();
    int width = 0;
    int height = 0;
    ofWebCanvasPixels(&width, &height);
    r.ladder->setLimit(width, height);
    const bool measured = r.ladder->addFrame(std::chrono::duration<double, std::milli>(now - *last).count());
    const ofRenderSizeLadder::Size after = r.ladder->size();
    if (after.width == before.width && after.height == before.height) return;
    char why[112];
    if (measured) {
        std::snprintf(why, sizeof why, "a frame took %.0f ms at %s%s", r.ladder->lastCostMs(), sizeText(before).c_str(),
                      r.ladder->onTrial() ? "; trying the next size up" : "");
    } else {
        std::snprintf(why, sizeof why, "the canvas covers %dx%d pixels", width, height);
    }
    r.resize(after.width, after.height);
    r.pictureWidth = after.width;
    r.pictureHeight = after.height;
    r.unseenUpdates = r.leadIn;
    ofWebReport("size", sizeText(after) + " (" + why + ")");
}

// Clears the canvas and draws the app's picture on it, as every runner
// draws a frame.
void drawToCanvas(Runner& r) {
    CanvasScreen screen(r.pictureWidth, r.pictureHeight);
    screen.bind();
    ofDrawFrame(*r.app, screen);
    ofWebFrameDrawn();
}

// A still frame: each of its updates in one animation frame, then the
// picture read back and handed to the page.
void drivenFrame(Runner& r) {
    const std::vector<std::uint64_t>& driven = ofWebDrivenUpdates();
    r.drivenClock->set(driven[r.nextUpdate++]);
    r.app->update();
    drawToCanvas(r);
    if (r.nextUpdate == driven.size()) {
        emscripten_cancel_main_loop();
        // The read waits for GL to finish, so the time is the frames' cost,
        // not that of handing their commands on.
        std::vector<std::uint8_t> picture = readWindow(ofGetWidth(), ofGetHeight());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r.drivenStart).count();
        ofWebShowStill(picture, ofGetWidth(), ofGetHeight(), ms / static_cast<double>(driven.size()));
    }
}

ofMusicClock::Music readMusic(const Runner& r) {
    ofMusicClock::Music m;
    const ofSoundPlayer* player = r.music;
    const std::string audio = ofWebAudioState();
    m.present = player && player->isLoaded() && audio != "none";
    if (!m.present) return m;
    m.audible = audio == "running";
    m.playing = player->isPlaying();
    m.positionNanos = static_cast<std::uint64_t>(std::max(player->getPositionMS(), 0)) * 1000000ull;
    const long long rate = player->getSampleRate();
    const long long channels = player->getChannels();
    if (rate > 0 && channels > 0) {
        const auto frames =
            static_cast<unsigned long long>(player->getSamples().size()) / static_cast<unsigned long long>(channels);
        m.lengthNanos = frames * nanosPerSecond / static_cast<unsigned long long>(rate);
    }
    return m;
}

// The picture's time for the next update, or none while it waits for the
// music to be heard.
std::optional<std::uint64_t> pictureTime(Runner& r) {
    const std::optional<std::uint64_t> time =
        r.clock.time(ofGetClock().nowNanos(), readMusic(r), pausedSince(r.clockPauses));
    if (!time) {
        // Asked once more after the set-up (the page asks again on the
        // visitor's next act, within it, as strict browsers want).
        if (!std::exchange(r.askedForSound, true)) ofWebResumeAudio();
        return time;
    }
    if (!std::exchange(r.reportedRunning, true)) ofWebReport("running");
    if (r.clock.ended() && !std::exchange(r.reportedEnded, true)) ofWebReport("ended");
    return time;
}

// The running piece's effect passes, in a task of their own: the commands
// only go to the browser's renderer, and the fence says when it is done.
void updateTask(void*) {
    Runner& r = runner();
    r.updateQueued = false;
    if (r.stopped || r.lost || r.restoring) return;
    const std::optional<std::uint64_t> time = pictureTime(r);
    if (!time) {
        // No frame to measure while the picture waits.
        r.lastFrame.reset();
        return;
    }
    if (r.ladder) adaptRenderSize(r);
    ofSetElapsedTimeHeld(true);
    ofSetElapsedTimeNanos(*time);
    r.app->update();
    ofWebPictureTime(static_cast<double>(*time) / 1e9);
    // A context lost in the middle hands out no fence: nothing to wait for.
    r.rendering = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    r.inFlight = true;
    glFlush();
}

bool finished(GLsync fence) {
    if (!fence) return true;
    GLint status = GL_UNSIGNALED;
    GLsizei length = 0;
    glGetSynciv(fence, GL_SYNC_STATUS, 1, &length, &status);
    return status == GL_SIGNALED;
}

void restoreTask(void*);

// The context is gone (a driver reset, a GPU process that crashed, the
// browser's choice): nothing is drawn until it is given back. The page has
// prevented the default, which is what lets the browser give it back.
void loseContext(Runner& r) {
    r.lost = true;
    r.rendering = nullptr;
    r.inFlight = false;
    r.lastFrame.reset();
    ofWebReport("lost");
}

// Given back: every GL object is made again, the backend's first, then the
// app's, a step a task; its first updates run unseen, and the piece goes on
// at its clock's time (the music played on meanwhile).
void restoreContext(Runner& r) {
    r.lost = false;
    r.restoring = true;
    ofWebForgetLostObjects();
    ofGLState().contextChanged();
    ofWebGLForgetPipeline();
    std::string error;
    if (!ofCheckGLRequirements(&error)) {
        ofLogError("ofRunApp", "the restored WebGL context: " + error);
        ofWebReport("failed", "cannot run: the restored WebGL context: " + error);
        r.stopped = true;
        return;
    }
    r.nextRestoreStep = 0;
    emscripten_async_call(restoreTask, nullptr, 0);
}

void restoreTask(void*) {
    Runner& r = runner();
    if (r.stopped) return;
    if (ofWebContextLost()) {
        // Lost again meanwhile: frame() starts over once it is back.
        r.restoring = false;
        r.lost = true;
        return;
    }
    if (r.nextRestoreStep < r.restoreSteps.size()) {
        const double started = emscripten_performance_now();
        if (r.restoreSteps[r.nextRestoreStep]()) ++r.nextRestoreStep;
        ofWebMeasure("fogline restore step " + std::to_string(r.nextRestoreStep), started);
        emscripten_async_call(restoreTask, nullptr, 0);
        return;
    }
    r.restoring = false;
    r.unseenUpdates = r.leadIn;
    ofWebReport("restored");
}

// An animation frame of the running piece. Without a GPU the browser reads
// the canvas back to show it, in the task that touched it, and that read
// waits for every command before: were the effect passes issued in that
// task, the page would answer nothing until the renderer had done them all.
// So the passes go out in a task of their own, and the canvas is drawn only
// once the renderer has finished them (WebGL's fences are asked without
// waiting); meanwhile the page keeps answering.
void frame(void*) {
    Runner& r = runner();
    if (r.drivenClock) {
        drivenFrame(r);
        return;
    }
    if (r.stopped) return;
    const bool lost = ofWebContextLost();
    if (lost && !r.lost && !r.restoring) loseContext(r);
    if (r.lost) {
        if (!lost) restoreContext(r);
        return;
    }
    if (r.restoring) return;
    if (r.inFlight) {
        if (!finished(r.rendering)) return;
        if (r.rendering) glDeleteSync(r.rendering);
        r.rendering = nullptr;
        r.inFlight = false;
        if (r.unseenUpdates > 0) {
            --r.unseenUpdates;
        } else {
            drawToCanvas(r);
        }
    }
    if (r.updateQueued || !frameDue(r)) return;
    r.updateQueued = true;
    emscripten_async_call(updateTask, nullptr, 0);
}

void fail(const std::string& what) {
    ofLogError("ofCreateWindow", what);
    ofWebReport("failed", what);
}

}  // namespace

bool ofCreateWindow(const ofGLWindowSettings& settings) {
    ofResetElapsedTimeCounter();
    Runner& r = runner();
    if (r.window) {
        ofLogError("ofCreateWindow", "a window exists already; only one is supported");
        return false;
    }
    std::string error;
    if (!ofInitGLFW(&error)) {
        fail("cannot open a window: " + error);
        return false;
    }
    glfwDefaultWindowHints();
    // Opaque, as a window is: the page behind must not show through where
    // the picture's alpha is below 1.
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    GLFWwindow* window = glfwCreateWindow(settings.width, settings.height, settings.title.c_str(), nullptr, nullptr);
    if (!window) {
        fail("cannot open a window: this browser gives no WebGL 2 context");
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    ofGLState().contextChanged();
    if (!ofCheckGLRequirements(&error)) {
        fail("cannot run: " + error);
        glfwDestroyWindow(window);
        glfwTerminate();
        return false;
    }
    // The backend does what the fixed-function renderer does for this
    // system; programs keep OpenGL 2.1's defaults.
    ofSetGLProgrammableRenderer(false);
    runner().pictureWidth = settings.width;
    runner().pictureHeight = settings.height;
    syncWindowSize();
    glfwSetKeyCallback(window, onKey);
    glfwSetCursorPosCallback(window, onCursor);
    glfwSetMouseButtonCallback(window, onButton);
    r.window = window;
    return true;
}

// The page stays; the piece stops drawing and has its last word.
void ofExit() {
    Runner& r = runner();
    if (!r.app) return;
    r.stopped = true;
    emscripten_cancel_main_loop();
    r.app->exit();
}

// The page's title stands for the window's.
void ofSetWindowTitle(const std::string& title) {
    if (runner().window) ofWebSetTitle(title);
}

// The browser grants full screen only on a user's gesture; a key press is one.
void ofToggleFullscreen() {
    if (runner().window) ofWebToggleFullScreen();
}

bool ofIsFullscreen() { return ofWebIsFullScreen(); }

void ofWebAdaptRenderSize(ofRenderSizeLadder ladder, std::function<void(int, int)> resize) {
    Runner& r = runner();
    r.ladder = std::move(ladder);
    r.resize = std::move(resize);
}

void ofWebSetUpInSteps(std::vector<std::function<bool()>> steps) { runner().setupSteps = std::move(steps); }
void ofWebSetRestoreSteps(std::vector<std::function<bool()>> steps) { runner().restoreSteps = std::move(steps); }
void ofWebSetLeadIn(int updates) { runner().leadIn = std::max(updates, 0); }
void ofWebFollowMusic(const ofSoundPlayer* music) { runner().music = music; }

namespace {

void startFrames();

void setupTask(void*) {
    Runner& r = runner();
    if (r.stopped) return;
    const double started = emscripten_performance_now();
    const bool done = r.setupSteps[r.nextSetupStep]();
    ofWebMeasure("fogline set-up step " + std::to_string(r.nextSetupStep + 1), started);
    if (done) {
        ++r.nextSetupStep;
    }
    if (r.nextSetupStep < r.setupSteps.size()) {
        emscripten_async_call(setupTask, nullptr, 0);
    } else {
        startFrames();
    }
}

void startFrames() {
    Runner& r = runner();
    // Frames only: setup's program builds and allocations are not counted.
    r.drivenStart = std::chrono::steady_clock::now();
    ofWebWatchAudio();
    if (r.ladder) ofWebReport("size", sizeText(r.ladder->size()) + " (to start with)");
    // "running" once the first update has a time: with music, when it can
    // be heard.
    pausedSince(r.clockPauses);
    pausedSince(r.ladderPauses);
    // The chain's first pictures are not yet whole either.
    r.unseenUpdates = r.leadIn;
    // The browser calls frame() at each display refresh.
    emscripten_set_main_loop_arg(frame, nullptr, 0, false);
}

}  // namespace

int ofRunApp(std::shared_ptr<ofBaseApp> app) {
    Runner& r = runner();
    if (!ofAppRunnerCanStart(r.window != nullptr, app.get())) {
        return 1;
    }
    r.app = std::move(app);
    if (!ofWebDrivenUpdates().empty()) {
        r.drivenClock = std::make_shared<ofManualClock>();
        ofSetClock(r.drivenClock);
    }
    if (r.setupSteps.empty()) {
        r.setupSteps.emplace_back([base = r.app.get()] {
            base->setup();
            return true;
        });
    }
    // The app lives on with the page: main() returns, the set-up and then
    // the frames run in the browser's tasks.
    emscripten_async_call(setupTask, nullptr, 0);
    return 0;
}
