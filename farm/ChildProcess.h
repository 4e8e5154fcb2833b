#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// One child program in a process group of its own, so that a terminal's
// Ctrl-C reaches only us and we decide how it ends. It gets SIGTERM when we
// die, so a killed farm leaves no orphans working on.
class ChildProcess {
public:
    struct Options {
        std::vector<std::pair<std::string, std::string>> setEnv;
        std::string outputFile;      // stdout and stderr appended here
        bool captureOutput = false;  // or kept in a temporary file for output()
        bool terminal = false;       // or on a pseudo-terminal: read terminalFd()
    };

    ChildProcess() = default;
    ~ChildProcess();  // stops a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    // argv[0] is looked up on PATH. False with *error when it cannot start.
    bool start(const std::vector<std::string>& argv, const Options& options, std::string* error);

    bool running() const { return pid > 0 && !status; }
    pid_t id() const { return pid; }
    // The wait status once it has ended; nullopt while it runs.
    std::optional<int> poll();
    // Waits up to timeout for it to end.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signalGroup(int sig);
    // SIGTERM to its group, then SIGKILL after grace; the wait status.
    int stop(std::chrono::milliseconds grace);

    std::string output() const;
    int terminalFd() const { return terminal; }

    static std::string describe(int status);
    static bool succeeded(int status);

private:
    void reset();

    pid_t pid = -1;
    std::optional<int> status;
    int outputFd = -1;
    int terminal = -1;
};

struct ProgramResult {
    bool finished = false;  // false: it did not end in time and was killed
    int status = 0;
    std::string output;     // stdout and stderr together
    bool ok() const { return finished && ChildProcess::succeeded(status); }
    // The last non-empty line of the output: where programs say what failed.
    std::string lastLine() const;
};

// Runs a program to its end within timeout, its output collected.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         std::string* error = nullptr);

// True when the program can be found on PATH (or is a path to an executable).
bool programOnPath(const std::string& program);

// This executable, and a program in its folder.
std::string ownProgram();
std::string programBesideOwn(const std::string& name);
