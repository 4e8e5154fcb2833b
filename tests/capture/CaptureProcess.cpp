/*
 * Runs a program as a child process and reports its exit code and collected output. The
 * constructor spawns it at once, and the wait methods poll until it can be reaped. The pid and the
 * stored code are the shared state: a positive pid without a code means a child not yet reaped,
 * the only state in which it is signalled or waited for. runCapture puts these steps together for
 * one run with a log file of its own.
 */
#include "CaptureProcess.h"

#include "ProcessTable.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

CaptureProcess::CaptureProcess(const std::vector<std::string>& argv, const Environment& env, fs::path out)
    : outputFile(std::move(out)) {
    std::vector<std::string> variables;
    // Inherited variables that env mentions are dropped first, so a replaced name does not appear
    // twice and one mapped to nullopt stays out.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('=')))) variables.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (value) variables.push_back(name + "=" + *value);
    }
    // These arrays only point into the strings of argv and variables, so both must stay unchanged
    // until posix_spawn returns.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added: stdout must be the file before stderr is duplicated from
    // it. Sharing one open file, the two streams append after each other instead of overwriting.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // No PATH search is made, so argv must begin with a path to the program.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

CaptureProcess::~CaptureProcess() {
    // Once a code is stored the child is reaped and its pid may belong to another process, so it
    // must not be killed.
    if (pid > 0 && !code) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void CaptureProcess::signal(int sig) {
    if (pid > 0 && !code) kill(pid, sig);
}

std::optional<int> CaptureProcess::wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0 && !code) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A child ended by SIGINT, signal 2, gives 128 + 2 = 130, as in a shell.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (r < 0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return code;
}

namespace {

// Processor time, in clock ticks, of a process and of its children, living
// and reaped.
long long cpuTicks(pid_t pid) {
    long long total = 0;
    for (const auto& e : processTable()) {
        // Counting reaped children keeps the work of a short-lived helper in the total after it
        // has exited.
        if (e.pid == pid) total += e.ticks + e.reapedTicks;
        if (e.parent == pid) total += e.ticks;
    }
    return total;
}

} // namespace

std::optional<int> CaptureProcess::waitWhileRunning(std::chrono::seconds idleLimit) {
    // No real total is -1, so the first sample always counts as progress.
    long long ticks = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    while (!wait(std::chrono::seconds(1))) {
        // Without a child, wait returns at once, and the loop would spin until idleLimit.
        if (pid <= 0) return std::nullopt;
        const long long now = cpuTicks(pid);
        if (now != ticks) {
            ticks = now;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > idleLimit) {
            // The child is still running here; the destructor kills it unless the caller waits
            // again.
            return std::nullopt;
        }
    }
    return code;
}

std::string CaptureProcess::output() const {
    std::ifstream in(outputFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path CaptureProcess::executable() {
    return fs::path(FOGLINE_BINARY_DIR) / "fogline-capture";
}

CaptureResult runCapture(const std::vector<std::string>& args, const CaptureProcess::Environment& env,
                         std::chrono::seconds idleLimit) {
    static int runs = 0;
    std::vector<std::string> argv{CaptureProcess::executable().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pid separates test programs running side by side, the counter the runs within one.
    const fs::path log = fs::path(FOGLINE_BINARY_DIR) / "test-capture" /
                         ("run-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".log");
    fs::create_directories(log.parent_path());
    CaptureProcess process(argv, env, log);
    CaptureResult result;
    if (auto code = process.waitWhileRunning(idleLimit)) result.code = *code;
    result.output = process.output();
    fs::remove(log);
    return result;
}

fs::path freshTestFolder(const std::string& name) {
    const fs::path folder = fs::path(FOGLINE_BINARY_DIR) / "test-capture" / name;
    // Anything left under this name is deleted, so tests that may run at the same time need
    // different names.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}
