/*
 * Runs a built program from a throwaway folder and reads back what it printed. The constructor
 * only makes the folder and copies files; start launches the copy, and before that the waits
 * return at once with nothing or false. Output goes to files in the same folder, so it can be read
 * only while the object lives.
 */
#include "PieceProcess.h"

#include <cstdlib>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

PieceProcess::PieceProcess(const std::map<std::string, fs::path>& data, const std::string& executable) {
    std::random_device random;
    // The process id and a random number keep folders apart when tests run side by side or one
    // test makes several pieces.
    root = fs::temp_directory_path() / ("fogline-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(root / "data");
    program = root / executable;
    fs::copy_file(fs::path(FOGLINE_BINARY_DIR) / executable, program);
    for (const auto& [name, source] : data) {
        fs::copy_file(source, root / "data" / name);
    }
}

PieceProcess::~PieceProcess() {
    // The process goes first, as its output files lie in the folder; the error code keeps
    // remove_all from throwing out of the destructor.
    process.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

bool PieceProcess::start(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments) {
    TestProcess::Options options;
    // With no launcher set, argv starts at the program itself; otherwise the launcher's words come
    // first, then the program, then its arguments.
    options.argv = launcher;
    options.argv.push_back(program.string());
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.inheritEnvironment = false;
    for (const auto& [key, value] : environment) {
        options.environment[key] = value;
    }
    // The piece runs from another directory than its own: data/ must still
    // be found beside the executable.
    options.workingDirectory = "/";
    options.stdoutFile = root / "stdout.txt";
    options.stderrFile = root / "stderr.txt";
    process = std::make_unique<TestProcess>(options);
    return process->started();
}

std::optional<int> PieceProcess::status() {
    if (!process) return std::nullopt;
    // A signal is looked for first and negated: killed by signal 9 reads as -9, which no exit
    // status (0 to 255) can equal.
    if (auto signal = process->killedBy()) return -*signal;
    return process->exitCode();
}

std::optional<int> PieceProcess::waitExit(std::chrono::milliseconds timeout) {
    if (process) process->waitFor(timeout);
    return status();
}

std::optional<int> PieceProcess::waitExit() {
    if (process) process->waitExit();
    return status();
}

bool PieceProcess::waitUntil(const std::function<bool()>& done) {
    return process && process->waitUntil(done);
}

std::string PieceProcess::stderrText() const {
    return readTextFile(root / "stderr.txt");
}

std::vector<std::string> PieceProcess::errorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(stderrText());
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 matches only at the start, so a line that merely mentions [error]
        // further on is not counted.
        if (line.rfind("[error]", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

int runWithDisplay(const std::string& display, const std::string& command) {
    std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
    int raw = std::system(line.c_str());
    // system() gives a wait status, not an exit code: a command ending with 1 comes back as 256
    // and is unpacked to 1. A shell that could not be run or was killed gives -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::map<std::string, std::string> pieceEnvironment(const std::string& display) {
    std::map<std::string, std::string> env;
    for (const char* name : {"PATH", "HOME", "MESA_SHADER_CACHE_DIR", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "LP_NUM_THREADS"}) {
        // A variable the parent lacks stays absent instead of being passed on empty.
        if (const char* value = std::getenv(name)) {
            env[name] = value;
        }
    }
    if (!display.empty()) {
        env["DISPLAY"] = display;
    }
    env["ALSOFT_DRIVERS"] = "null";
    return env;
}
