/*
 * Gives tests one lazily made GL context and a way to capture log lines. SetUp brings the shared
 * context to a known state before each test, and TearDown checks that the test left no GL error
 * and that the platform's state record still agrees with GL. LogCapture swaps the log sink and
 * level for its lifetime, so nested captures must end in reverse order.
 */
#include "GLTestContext.h"
#include "ofGLStateRecord.h"
#include "ofGraphics.h"
#include "ofWindowState.h"
#include "ofOffscreenContext.h"
#include <memory>

namespace {
constexpr int contextWidth = 256;
constexpr int contextHeight = 256;

struct SharedContext {
    std::unique_ptr<ofOffscreenContext> context;
    std::string error;
    bool tried = false;
};

SharedContext& shared() {
    static SharedContext instance;
    if (!instance.tried) {
        // Set before the attempt, so a failed creation is not repeated and later tests report the
        // same stored error.
        instance.tried = true;
        instance.context = ofOffscreenContext::create(contextWidth, contextHeight, &instance.error);
    }
    return instance;
}
}

void GLTest::SetUp() {
    SharedContext& s = shared();
    if (!s.context) FAIL() << "no GL context for the test: " << s.error;
    s.context->makeCurrent();
    ofSetWindowSize(s.context->getWidth(), s.context->getHeight());
    ofResetGraphicsState();
    ofSetupScreen();
    // The result is dropped: errors from before the test must not count in TearDown.
    ofGetGLError();
}

void GLTest::TearDown() {
    // gtest runs TearDown even after a fatal failure in SetUp, so the context may be null here.
    if (!shared().context) return;
    EXPECT_EQ(ofGetGLError(), 0u) << "a GL error was left behind";
    // The platform's record of GL state must hold whatever the test did.
    EXPECT_EQ(ofGLState().compareWithGL(), "") << "the GL state record disagrees with GL";
}

void GLTest::makeCurrent() {
    if (shared().context) shared().context->makeCurrent();
}

int GLTest::windowWidth() { return shared().context ? shared().context->getWidth() : 0; }
int GLTest::windowHeight() { return shared().context ? shared().context->getHeight() : 0; }

LogCapture::LogCapture() : previousLevel(ofGetLogLevel()) {
    // The sink holds this object's address, so it must be replaced before the object goes.
    previous = ofSetLogSink([this](ofLogLevel level, const std::string& module, const std::string& message) {
        captured.push_back({level, module, message});
    });
    ofSetLogLevel(OF_LOG_VERBOSE);
}

LogCapture::~LogCapture() {
    ofSetLogSink(std::move(previous));
    ofSetLogLevel(previousLevel);
}

int LogCapture::count(ofLogLevel level) const {
    int n = 0;
    for (const auto& line : captured) n += line.level == level;
    return n;
}

int LogCapture::count(ofLogLevel level, const std::string& text) const {
    int n = 0;
    for (const auto& line : captured) n += line.level == level && line.message.find(text) != std::string::npos;
    return n;
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto& line : captured)
        out += std::string("[") + ofGetLogLevelName(line.level) + "] " + line.module + ": " + line.message + "\n";
    return out;
}
