#pragma once
#include "CaptureOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ofBaseApp;

// Runs an app offline with the clock driven in fixed steps and writes what a
// 1920 x 1080 monitor would show, frame by frame.
class CaptureRunner {
public:
    static constexpr int width = 1920;
    static constexpr int height = 1080;
    static constexpr int exitFailed = 1;
    static constexpr int exitInterrupted = 130;

    using AppFactory = std::function<std::unique_ptr<ofBaseApp>()>;
    CaptureRunner(CaptureOptions options, AppFactory makeApp);

    // The process exit status. Errors (one line each) and the summary go to
    // stderr.
    int run();
    std::int64_t framesWritten() const { return written; }

private:
    bool prepareOutputs(std::string* error) const;
    int fail(const std::string& message) const;
    std::string outputsText() const;

    CaptureOptions options;
    AppFactory makeApp;
    std::int64_t written = 0;
};
