#include "ChildProcess.h"

#include "Programs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <time.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Descriptors handed over are first moved above any number the child is
// given, so that no mapping overwrites the source of another.
constexpr int firstScratchFd = 64;
constexpr auto shortestPoll = std::chrono::milliseconds(2);
constexpr auto longestPoll = std::chrono::milliseconds(50);

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& x) { return nameOf(x) == nameOf(entry); });
        if (!replaced) result.push_back(entry);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

[[noreturn]] void childFails(int reportFd) {
    const int code = errno;
    (void)!::write(reportFd, &code, sizeof code);
    _exit(127);
}

} // namespace

ChildProcess::~ChildProcess() {
    if (pid > 0) terminate(std::chrono::seconds(1));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(std::exchange(other.pid, -1)), lastStatus(std::exchange(other.lastStatus, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid > 0) terminate(std::chrono::seconds(1));
        pid = std::exchange(other.pid, -1);
        lastStatus = std::exchange(other.lastStatus, std::nullopt);
    }
    return *this;
}

bool ChildProcess::start(const Options& options, std::string* error) {
    if (pid > 0) return fail(error, "a child is still running");
    if (options.argv.empty()) return fail(error, "no program to run");
    const std::string& name = options.argv[0];
    // Resolved before fork: after it, in a process with threads, only
    // async-signal-safe calls are allowed.
    const std::string program = findProgram(name);
    if (program.empty()) return fail(error, "the " + name + " program was not found on PATH");

    std::vector<std::string> env = mergedEnvironment(options.environment);
    std::vector<char*> argv, envp;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return fail(error, std::string("cannot open /dev/null: ") + std::strerror(errno));
    std::vector<std::pair<int, int>> mapping = {
        {options.stdinFd >= 0 ? options.stdinFd : devNull, STDIN_FILENO},
        {options.stdoutFd >= 0 ? options.stdoutFd : devNull, STDOUT_FILENO},
        {options.stderrFd >= 0 ? options.stderrFd : devNull, STDERR_FILENO},
    };
    mapping.insert(mapping.end(), options.extraFds.begin(), options.extraFds.end());

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(devNull);
        return fail(error, std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // The child: async-signal-safe calls only, until execve.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent is already gone
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int scratch[16];
        const std::size_t count = std::min(mapping.size(), sizeof scratch / sizeof scratch[0]);
        for (std::size_t i = 0; i < count; ++i) {
            scratch[i] = fcntl(mapping[i].first, F_DUPFD_CLOEXEC, firstScratchFd);
            if (scratch[i] < 0) childFails(report[1]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (dup2(scratch[i], mapping[i].second) < 0) childFails(report[1]);
        }
        execve(program.c_str(), argv.data(), envp.data());
        childFails(report[1]);
    }
    const int forkErrno = errno;
    close(report[1]);
    close(devNull);
    if (child < 0) {
        close(report[0]);
        return fail(error, "cannot start " + name + ": " + std::strerror(forkErrno));
    }
    // Set here too: a signal to the group may come before the child runs.
    setpgid(child, child);
    pid = child;
    lastStatus.reset();
    int childErrno = 0;
    ssize_t n;
    do {
        n = read(report[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        reap(true);
        pid = -1;
        return fail(error, "cannot start " + name + ": " + std::strerror(childErrno));
    }
    return true;
}

// Once the leader has ended, whatever it left in its group goes too, before
// the leader is reaped and its number can be reused.
bool ChildProcess::reap(bool block) {
    siginfo_t info {};
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r < 0 || info.si_pid != pid) return false;
    kill(-pid, SIGKILL);
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    lastStatus = status;
    pid = -1;
    return true;
}

std::optional<std::chrono::nanoseconds> ChildProcess::processorTime() const {
    clockid_t clock = 0;
    timespec used{};
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
    if (pid <= 0) return lastStatus;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = shortestPoll;
    for (;;) {
        if (reap(false)) return lastStatus;
        if (stop && stop()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPoll));
    }
}

void ChildProcess::signalGroup(int signal) {
    if (pid > 0) kill(-pid, signal);
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (pid <= 0) return lastStatus.value_or(0);
    signalGroup(SIGTERM);
    if (!wait(grace)) {
        kill(-pid, SIGKILL);
        reap(true);
    }
    return lastStatus.value_or(0);
}

int ChildProcess::memoryFile(const char* name) {
    return memfd_create(name, MFD_CLOEXEC);
}

std::string ChildProcess::readFile(int fd) {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

std::string ChildProcess::describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "wait status " + std::to_string(status);
}

bool ChildProcess::succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
