#pragma once
#include "ofLog.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

// One hidden GL context per test process (made at the first use, kept until
// exit). Tests that draw derive from GLTest: SetUp makes the context current
// and resets the platform's drawing state, so tests do not leak into others.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the shared context current again (after a test made another one current).
    static void makeCurrent();
    // The hidden window's size (its default framebuffer stands in for the screen).
    static int windowWidth();
    static int windowHeight();
};

// Collects every log line while alive; the previous sink is restored after.
class LogCapture {
public:
    struct Line {
        ofLogLevel level;
        std::string module;
        std::string message;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Line>& lines() const { return captured; }
    int count(ofLogLevel level) const;
    // Lines at the level whose message contains the text.
    int count(ofLogLevel level, const std::string& text) const;
    void clear() { captured.clear(); }
    std::string dump() const;  // for failure messages

private:
    std::vector<Line> captured;
    ofLogSink previous;
    ofLogLevel previousLevel;
};
