/*
 * Starts a program in its own process group and follows it until it is reaped. start() prepares
 * everything that allocates before fork(), and the child reports a failed setup or exec by sending
 * errno through a pipe. wait() and terminate() both collect the child through reap(), which stores
 * the wait status and resets pid. A pid above 0 therefore means a child that has not been reaped
 * yet, and the other methods test it first.
 */
#include "ChildProcess.h"

#include "FileDescriptor.h"
#include "InterruptWatch.h"
#include "Programs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <time.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Descriptors handed over are first moved above any number the child is
// given, so that no mapping overwrites the source of another.
constexpr int firstScratchFd = 64;
// The child copies them into a fixed array: after fork() it may not allocate.
constexpr std::size_t maxMappings = 16;
constexpr auto shortestPoll = std::chrono::milliseconds(2);
constexpr auto longestPoll = std::chrono::milliseconds(50);

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Our entries whose name appears in extra are dropped and extra is appended whole: with A=1 and
// B=2 of ours and B=3 in extra, the child gets A=1, B=3.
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

// Runs in the forked child. errno is copied before write() can change it, and _exit() skips the
// exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void childFails(int reportFd) {
    const int code = errno;
    (void)!::write(reportFd, &code, sizeof code);
    _exit(127);
}

} // namespace

ChildProcess::~ChildProcess() {
    if (pid > 0) terminate(std::chrono::seconds(1));
}

// The source is left with pid -1, so its destructor does not end the child that moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(std::exchange(other.pid, -1)), lastStatus(std::exchange(other.lastStatus, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first, since overwriting pid would lose track of it.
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
    // These arrays only point into options.argv and env, so neither may change before execve.
    std::vector<char*> argv, envp;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The standard three stay at indexes 0 to 2: the checks below start at 3 and the /dev/null
    // default covers the first three.
    std::vector<std::pair<int, int>> mapping = {
        {options.stdinFd, STDIN_FILENO}, {options.stdoutFd, STDOUT_FILENO}, {options.stderrFd, STDERR_FILENO}};
    mapping.insert(mapping.end(), options.extraFds.begin(), options.extraFds.end());
    if (mapping.size() > maxMappings) {
        return fail(error, "cannot hand " + std::to_string(options.extraFds.size()) + " descriptors to " + name +
                               " (at most " + std::to_string(maxMappings - 3) + " beside 0, 1 and 2)");
    }
    // A number must lie from 3 to 63 and not be used by an earlier entry; 64 is refused because
    // the scratch copies begin there.
    for (std::size_t i = 3; i < mapping.size(); ++i) {
        const int number = mapping[i].second;
        const bool taken = std::any_of(mapping.begin(), mapping.begin() + static_cast<std::ptrdiff_t>(i),
                                       [&](const auto& m) { return m.second == number; });
        if (number < 3 || number >= firstScratchFd || taken || mapping[i].first < 0) {
            return fail(error, "cannot hand descriptor " + std::to_string(mapping[i].first) + " to " + name +
                                   " as its " + std::to_string(number));
        }
    }
    const FileDescriptor devNull = FileDescriptor::open("/dev/null", O_RDWR);
    if (!devNull) return fail(error, std::string("cannot open /dev/null: ") + std::strerror(errno));
    for (std::size_t i = 0; i < 3; ++i) {
        if (mapping[i].first < 0) mapping[i].first = devNull.get();
    }
    // What the child gets: what we were started with (an ignored signal
    // stays ignored, as exec keeps it), not what this process set since.
    bool ignored[NSIG] = {};
    // Gathered before fork, so the child only has to read its own copy of the array.
    for (int sig = 1; sig < NSIG; ++sig) ignored[sig] = InterruptWatch::ignoredAtStart(sig);

    // Both ends are close-on-exec: a successful execve closes the child's write end and the parent
    // reads end of file, while a failure arrives as one int.
    FileDescriptor::Pipe report = FileDescriptor::pipe();
    if (!report.read) return fail(error, std::string("cannot create a pipe: ") + std::strerror(errno));
    const int reportFd = report.write.get();
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // The child: async-signal-safe calls only, until execve.
        setpgid(0, 0);
        // A parent that died before this call would trigger no signal, so the check of getppid()
        // has to follow it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent is already gone
        struct sigaction disposition {};
        sigemptyset(&disposition.sa_mask);
        // exec resets handlers by itself but keeps ignored signals and the signal mask, so both
        // are set here. Dispositions come first, so that unblocking cannot run one of our handlers
        // in the child.
        for (int sig = 1; sig < NSIG; ++sig) {
            disposition.sa_handler = ignored[sig] ? SIG_IGN : SIG_DFL;
            sigaction(sig, &disposition, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int scratch[maxMappings];
        const std::size_t count = mapping.size();
        // All sources are copied before any target is written. With our 1 as the child's 0 and our
        // 0 as its 1, direct dup2 calls would overwrite 0 before it was copied.
        for (std::size_t i = 0; i < count; ++i) {
            scratch[i] = fcntl(mapping[i].first, F_DUPFD_CLOEXEC, firstScratchFd);
            if (scratch[i] < 0) childFails(reportFd);
        }
        for (std::size_t i = 0; i < count; ++i) {
            // dup2 leaves close-on-exec off on the target, so it survives execve while the scratch
            // copies close.
            if (dup2(scratch[i], mapping[i].second) < 0) childFails(reportFd);
        }
        execve(program.c_str(), argv.data(), envp.data());
        childFails(reportFd);
    }
    const int forkErrno = errno;
    // Our write end must be closed before the read below, which would otherwise never see end of
    // file. errno was saved first because closing may change it.
    report.write.reset();
    if (child < 0) return fail(error, "cannot start " + name + ": " + std::strerror(forkErrno));
    // Set here too: a signal to the group may come before the child runs.
    setpgid(child, child);
    pid = child;
    lastStatus.reset();
    int childErrno = 0;
    ssize_t n;
    do {
        n = read(report.read.get(), &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    // A whole int is the child's errno. The child is exiting by then, so the blocking reap is
    // short and leaves no zombie.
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
    // Zeroed because waitid with WNOHANG succeeds even when nothing has ended; si_pid then stays 0
    // and the test below reports the child as still running.
    siginfo_t info {};
    int r;
    do {
        // WNOWAIT leaves the ended child unreaped, which keeps its number reserved until the group
        // has been killed.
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

// The child is checked before stop() and the deadline, so one that has ended is reported even at a
// timeout of 0, which is how poll() works. With no child running it returns the last status, or
// nullopt if there was none.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
    if (pid <= 0) return lastStatus;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = shortestPoll;
    for (;;) {
        if (reap(false)) return lastStatus;
        if (stop && stop()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        // Never sleeps past the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pause grows 2, 4, 8, 16, 32, then stays at 50 ms: short runs are noticed quickly and
        // long ones cost few wakeups.
        pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(longestPoll));
    }
}

void ChildProcess::signalGroup(int signal) {
    // A negative pid addresses the whole process group.
    if (pid > 0) kill(-pid, signal);
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (pid <= 0) return lastStatus.value_or(0);
    signalGroup(SIGTERM);
    if (!wait(grace)) {
        // Reached only while the child is unreaped, so pid still names its group; after reaping it
        // would be -1.
        kill(-pid, SIGKILL);
        reap(true);
    }
    return lastStatus.value_or(0);
}

// Ownership passes to the caller, who must close the descriptor.
int ChildProcess::memoryFile(const char* name) { return FileDescriptor::memoryFile(name).release(); }

// The descriptor is wrapped only to use contents(), then released so that it stays open for the
// caller. contents() reads by position, so the offset shared with a child still writing does not
// move.
std::string ChildProcess::readFile(int fd) {
    FileDescriptor borrowed(fd);
    std::string text = borrowed.contents();
    borrowed.release();
    return text;
}

// Takes the raw wait status, not an exit code: on Linux an exit with 3 arrives as 768 and is
// described as "exit status 3".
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
