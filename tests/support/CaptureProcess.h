#pragma once
#include "TestProcess.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// fogline-capture (or any program) run as a child with an edited
// environment, its stdout and stderr collected in a file.
class CaptureProcess : public TestProcess {
public:
    // env: NAME -> value to set; NAME -> nullopt to remove.
    using Environment = TestProcess::Environment;

    CaptureProcess(const std::vector<std::string>& argv, const Environment& env, std::filesystem::path outputFile);

    // The exit code (128 + signal when killed), or nullopt on timeout.
    std::optional<int> wait(std::chrono::seconds timeout) { return waitFor(timeout); }
    // Waits for as long as the process makes progress: it or a child of its
    // uses the processor. nullopt once it has used none for idleLimit (hung
    // or blocked), so a slow machine does not fail a test that a fixed
    // deadline would, and a hang still ends it.
    std::optional<int> waitWhileRunning(std::chrono::seconds idleLimit = std::chrono::seconds(120)) {
        return waitExit(idleLimit);
    }
    std::string output() const { return readTextFile(outputFile); }

    static std::filesystem::path executable();  // the built fogline-capture

private:
    std::filesystem::path outputFile;
};

struct CaptureResult {
    int code = -1;  // -1: did not finish in time
    std::string output;
};

// Runs fogline-capture with the arguments to its end, or until it has made
// no progress for idleLimit (see waitWhileRunning).
CaptureResult runCapture(const std::vector<std::string>& args, const CaptureProcess::Environment& env = {},
                         std::chrono::seconds idleLimit = std::chrono::seconds(120));

// A fresh, empty folder for one test's files.
std::filesystem::path freshTestFolder(const std::string& name);
