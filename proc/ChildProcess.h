#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// A program run as a child: argv as given (no shell), in a process group of
// its own so that the terminal's Ctrl-C reaches only us and we decide how the
// child ends, and killed by the kernel if we die first (no orphans, even
// after SIGKILL). Every wait is bounded; the destructor ends and reaps a
// child still running. Start and end it from one thread: the kernel ties
// the child's death signal to the thread that started it. Its output goes
// where the caller says: a file, a memoryFile() read back with readFile(),
// or the slave side of a pseudo-terminal for a program that draws progress
// only on a terminal.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;  // argv[0] is looked up on PATH
        // Descriptors of ours that become the child's 0, 1, 2; -1: /dev/null.
        int stdinFd = -1;
        int stdoutFd = -1;
        int stderrFd = -1;
        // More descriptors to hand over: {ours, the child's number}, each
        // number from 3 to 63 and given once, at most 13 of them; start()
        // refuses anything else.
        std::vector<std::pair<int, int>> extraFds;
        // NAME=value entries added to (or replacing those in) our environment.
        std::vector<std::string> environment;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False with *error in one line ("the ffmpeg program was not found on
    // PATH", ...) when it cannot be started.
    bool start(const Options& options, std::string* error);

    bool running() const { return pid > 0; }
    pid_t id() const { return pid; }

    // Waits until the child ends, timeout passes or stop() turns true
    // (asked every few milliseconds). The wait status once it has ended,
    // else nullopt and the child is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout, const std::function<bool()>& stop = {});
    // The processor time it has used so far, its threads together; nullopt
    // once it has ended or when the system does not say.
    std::optional<std::chrono::nanoseconds> processorTime() const;
    // The wait status if it has ended, without waiting.
    std::optional<int> poll() { return wait(std::chrono::milliseconds(0)); }
    // A signal to the child's whole group (SIGTERM passed on, for one).
    void signalGroup(int signal);
    // Ends the child's whole group: SIGTERM, up to grace to go, then SIGKILL.
    // Returns the wait status.
    int terminate(std::chrono::milliseconds grace);
    // The last wait status, once the child has been reaped.
    std::optional<int> status() const { return lastStatus; }

    // A file in memory only, for a child's output: -1 with errno on failure.
    static int memoryFile(const char* name);
    // All that was written into a file so far, from its start.
    static std::string readFile(int fd);

    // "exit status 3", "killed by signal 9 (Killed)".
    static std::string describe(int status);
    static bool succeeded(int status);

private:
    bool reap(bool block);

    pid_t pid = -1;
    std::optional<int> lastStatus;
};
