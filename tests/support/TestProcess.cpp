/*
 * Starts a program with posix_spawn and follows it to its end. The shared state is the child's pid
 * and its raw wait status: running() polls for the end and fills the status, and signals, exit
 * codes and waits go through it, so the result stays readable after the child is reaped. The
 * progress-based waits measure CPU time over the child's process tree from processTable(), which
 * lets a slow child go on and gives up on an idle one.
 */
#include "TestProcess.h"

#include "ProcessTable.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto pollInterval = 100ms;

}  // namespace

TestProcess::TestProcess(const Options& options) {
    if (options.argv.empty()) return;
    std::vector<std::string> variables;
    if (options.inheritEnvironment) {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // An inherited variable the options mention is dropped here, whether they set or
            // remove it, so the loop below can add the new value without a duplicate name.
            if (!options.environment.count(entry.substr(0, entry.find('=')))) variables.push_back(entry);
        }
    }
    for (const auto& [name, value] : options.environment) {
        if (value) variables.push_back(name + "=" + *value);
    }
    std::vector<char*> args, envp;
    // The pointers lead into options.argv and variables, so neither may change until posix_spawn
    // has returned.
    for (const auto& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    const std::string out = options.stdoutFile.empty() ? "/dev/null" : options.stdoutFile.string();
    const std::string err = options.stderrFile.empty() ? "/dev/null" : options.stderrFile.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Opening the same file twice would give two offsets that overwrite each other, so stderr
    // shares stdout's open file instead.
    if (!options.stdoutFile.empty() && options.stderrFile == options.stdoutFile) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.workingDirectory.empty()) {
        // File actions run in the order they were added, so relative output paths are resolved in
        // the test's own folder, before this change.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
}

TestProcess::~TestProcess() {
    if (running()) {
        ::kill(child, SIGKILL);
        int raw = 0;
        ::waitpid(child, &raw, 0);
    }
}

bool TestProcess::running() {
    if (child <= 0 || status) return false;
    int raw = 0;
    const pid_t r = ::waitpid(child, &raw, WNOHANG);
    if (r == child) {
        status = raw;
        return false;
    }
    // Zero means the child has not ended yet; an error (-1) counts as not running and leaves the
    // status unset.
    return r == 0;
}

void TestProcess::signal(int sig) {
    // Asked first because a reaped pid may already belong to another process.
    if (running()) ::kill(child, sig);
}

std::optional<int> TestProcess::exitCode() {
    if (running() || !status) return std::nullopt;
    // A child killed by SIGKILL (9) gives 137; one that returns 3 gives 3.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

std::optional<int> TestProcess::killedBy() {
    if (running() || !status || !WIFSIGNALED(*status)) return std::nullopt;
    return WTERMSIG(*status);
}

std::optional<int> TestProcess::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(pollInterval / 2);
    return exitCode();
}

bool TestProcess::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds stall) {
    auto used = cpuTime();
    auto lastProgress = std::chrono::steady_clock::now();
    auto lastLook = lastProgress;
    while (!done()) {
        // The child may have met the condition just before it ended, so it is asked once more.
        if (!running()) return done();
        const auto now = std::chrono::steady_clock::now();
        // Reading every process's times costs a little: once a second is enough.
        if (now - lastLook >= 1s) {
            lastLook = now;
            const auto nowUsed = cpuTime();
            if (nowUsed > used) {
                used = nowUsed;
                lastProgress = now;
            } else if (now - lastProgress > stall) {
                return false;
            }
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

std::optional<int> TestProcess::waitExit(std::chrono::milliseconds stall) {
    // The result can be dropped because exitCode() tells the cases apart: a stalled child is still
    // running and gives nothing.
    waitUntil([this] { return !running(); }, stall);
    return exitCode();
}

std::chrono::milliseconds TestProcess::cpuTime() const {
    if (child <= 0) return 0ms;
    const std::vector<ProcessEntry> table = processTable();
    std::unordered_map<pid_t, std::vector<const ProcessEntry*>> children;
    const ProcessEntry* self = nullptr;
    for (const ProcessEntry& e : table) {
        children[e.parent].push_back(&e);
        if (e.pid == child) self = &e;
    }
    long long ticks = 0;
    std::vector<const ProcessEntry*> pending;
    if (self) pending.push_back(self);
    while (!pending.empty()) {
        const ProcessEntry* e = pending.back();
        pending.pop_back();
        // Reaped ticks keep the time of ended children that are no longer in the table.
        ticks += e->ticks + e->reapedTicks;
        if (auto it = children.find(e->pid); it != children.end()) {
            pending.insert(pending.end(), it->second.begin(), it->second.end());
        }
    }
    // At 100 ticks a second, 250 ticks make 2500 ms.
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

std::string readTextFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
