#pragma once
#include "TestProcess.h"

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

// The real `fogline` executable (or another of the build's pieces) run from a
// folder of its own: the executable and a data/ folder holding only the files
// a test chooses.
class PieceProcess {
public:
    // data maps a name in data/ to the file copied there.
    explicit PieceProcess(const std::map<std::string, std::filesystem::path>& data,
                          const std::string& executable = "fogline");
    ~PieceProcess();  // kills the process if it still runs, removes the folder
    PieceProcess(const PieceProcess&) = delete;
    PieceProcess& operator=(const PieceProcess&) = delete;

    const std::filesystem::path& folder() const { return root; }

    // Starts it with exactly this environment (no inheritance: a test says
    // what the piece sees). Returns false when it cannot be started.
    bool start(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments = {});
    // A program that runs the piece in its own place, keeping the process
    // (such as setpriv): its argv, to which the piece's is appended.
    void setLauncher(std::vector<std::string> launcherArgv) { launcher = std::move(launcherArgv); }
    pid_t pid() const { return process ? process->pid() : -1; }
    bool running() { return process && process->running(); }
    // The exit status, or nothing if it still runs after the timeout (or was
    // killed by a signal: then -signal).
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // The same, waiting as long as the piece keeps working (see TestProcess).
    std::optional<int> waitExit();
    // True once done() holds while the piece runs and keeps working.
    bool waitUntil(const std::function<bool()>& done);
    std::string stderrText() const;
    // Lines of stderr at error level ("[error] ...").
    std::vector<std::string> errorLines() const;

private:
    std::optional<int> status();

    std::filesystem::path root;
    std::filesystem::path program;
    std::vector<std::string> launcher;
    std::unique_ptr<TestProcess> process;
};

// DISPLAY as given (none when empty), sound to OpenAL Soft's silent "null"
// output unless the test says otherwise, and the few variables of the
// parent that Mesa and the shell need.
std::map<std::string, std::string> pieceEnvironment(const std::string& display);

// Runs a command line through /bin/sh with the given DISPLAY; returns its status.
int runWithDisplay(const std::string& display, const std::string& command);
