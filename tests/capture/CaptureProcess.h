#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// fogline-capture (or any program) run as a child with an edited
// environment, its stdout and stderr collected in a file.
class CaptureProcess {
public:
    // env: NAME -> value to set; NAME -> nullopt to remove.
    using Environment = std::map<std::string, std::optional<std::string>>;

    CaptureProcess(const std::vector<std::string>& argv, const Environment& env, std::filesystem::path outputFile);
    ~CaptureProcess();  // kills a child still running
    CaptureProcess(const CaptureProcess&) = delete;
    CaptureProcess& operator=(const CaptureProcess&) = delete;

    bool started() const { return pid > 0; }
    void signal(int sig);
    // The exit code (128 + signal when killed), or nullopt on timeout.
    std::optional<int> wait(std::chrono::seconds timeout);
    // Waits for as long as the process makes progress: it or a child of its
    // uses the processor. nullopt once it has used none for idleLimit (hung
    // or blocked), so a slow machine does not fail a test that a fixed
    // deadline would, and a hang still ends it.
    std::optional<int> waitWhileRunning(std::chrono::seconds idleLimit = std::chrono::seconds(120));
    std::string output() const;

    static std::filesystem::path executable();  // the built fogline-capture

private:
    pid_t pid = -1;
    std::optional<int> code;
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
