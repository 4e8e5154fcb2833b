#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A program a test runs as a child: its arguments, its environment, its
// working directory and where its output goes. A child still running when
// the object goes is killed and reaped.
class TestProcess {
public:
    // NAME -> value sets a variable, NAME -> nullopt removes it.
    using Environment = std::map<std::string, std::optional<std::string>>;

    struct Options {
        std::vector<std::string> argv;  // argv[0] is the path of the program
        Environment environment;
        bool inheritEnvironment = true;  // false: exactly the variables set above
        std::filesystem::path workingDirectory;  // empty: the test's own
        // Empty: /dev/null. The same path for both: one file, in order.
        std::filesystem::path stdoutFile;
        std::filesystem::path stderrFile;
    };

    // How long a child may go without using any CPU time before a wait
    // gives up on it: a busy machine slows a child down, it does not stop it.
    static constexpr std::chrono::seconds defaultStall{60};

    explicit TestProcess(const Options& options);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const { return child > 0; }
    pid_t pid() const { return child; }
    bool running();  // reaps the child once it has ended
    void signal(int sig);

    // Once ended: the exit status, or 128 + the signal that killed it.
    std::optional<int> exitCode();
    // Once ended by a signal: that signal.
    std::optional<int> killedBy();

    // Waits for the end at most `timeout`; the exit code, or nothing.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // Deadlines that follow the child's progress: these wait as long as the
    // child (with its own children) keeps using CPU time, and give up when it
    // has used none for `stall`.
    // True once done() holds; false when the child ended or stalled first.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds stall = defaultStall);
    // The exit code, or nothing when the child stalled.
    std::optional<int> waitExit(std::chrono::milliseconds stall = defaultStall);

    // CPU time used so far by the child and every process below it.
    std::chrono::milliseconds cpuTime() const;

private:
    pid_t child = -1;
    std::optional<int> status;  // raw wait status
};

// The whole text of a file (empty when it cannot be read).
std::string readTextFile(const std::filesystem::path& path);
