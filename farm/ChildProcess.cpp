/*
 * Starts a program by fork and exec in a process group of its own and follows it to its end.
 * start() prepares arguments, environment and output before forking; execChild() finishes the
 * setup on the child's side. The parent learns of the end through poll(), which wait() repeats,
 * while stop() signals the group and reaps. A positive pid without a status means running, and a
 * stored status ends all waiting for that pid. runProgram() puts these together for one captured
 * run, and the last functions locate executables.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(pid_t parent, int outFd, int errFd, char** argv, char** envp) {
    setpgid(0, 0);
    // Linux sends this when the thread that forked ends, so that thread has to outlive the child.
    // It covers only deaths after this call, hence the getppid() check.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent is already gone
    // Blocked and ignored signals survive exec; without this reset the program could miss the
    // SIGTERM from stop().
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) signal(sig, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (outFd >= 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
    }
    // The search uses this process's PATH, as programOnPath() does, not one set in envp.
    execvpe(argv[0], argv, envp);
    // Reached only when exec failed. The parent sees exit status 127, since start() has already
    // returned true by then.
    _exit(127);
}

} // namespace

ChildProcess::~ChildProcess() {
    if (running()) stop(std::chrono::seconds(5));
    reset();
}

// Leaves the source as if nothing was started, so its destructor neither stops the child nor
// closes the descriptors.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid), status(other.status), outputFd(other.outputFd), terminal(other.terminal) {
    other.pid = -1;
    other.status.reset();
    other.outputFd = -1;
    other.terminal = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Overwriting pid would lose the running child, so it is stopped first, which can block
        // for the grace period.
        if (running()) stop(std::chrono::seconds(5));
        reset();
        std::swap(pid, other.pid);
        std::swap(status, other.status);
        std::swap(outputFd, other.outputFd);
        std::swap(terminal, other.terminal);
    }
    return *this;
}

// Neither signals nor reaps, so callers make sure beforehand that no child is running.
void ChildProcess::reset() {
    if (outputFd >= 0) close(outputFd);
    if (terminal >= 0) close(terminal);
    outputFd = terminal = -1;
    pid = -1;
    status.reset();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const Options& options, std::string* error) {
    if (running()) return fail(error, "a child is already running");
    reset();
    if (argv.empty()) return fail(error, "no program to run");
    if (!programOnPath(argv[0])) return fail(error, argv[0] + " was not found on PATH");

    // Everything the child needs is made before fork.
    std::vector<std::string> variables;
    // Inherited entries named in setEnv are dropped before the new ones are appended: LANG=C does
    // not stay beside a given LANG=de.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [n, v] : options.setEnv) replaced = replaced || n == name;
        if (!replaced) variables.push_back(std::move(entry));
    }
    for (const auto& [name, value] : options.setEnv) variables.push_back(name + "=" + value);
    // These arrays point into argv and variables, which must stay unchanged until the fork. Exec
    // needs the closing null pointers.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    int childOut = -1;
    // One destination is used: the terminal first, then capture, then the file. With none,
    // childOut stays -1 and the child keeps our stdout and stderr.
    if (options.terminal) {
        int slave = -1;
        if (openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0) {
            return fail(error, std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        }
        fcntl(terminal, F_SETFD, FD_CLOEXEC);
        fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
        childOut = slave;
    } else if (options.captureOutput) {
        char name[] = "/tmp/fogline-farm-output-XXXXXX";
        outputFd = mkostemp(name, O_CLOEXEC);
        if (outputFd < 0) return fail(error, std::string("cannot create a temporary file: ") + std::strerror(errno));
        // The nameless file lives on through its open descriptors and vanishes with the last of
        // them.
        unlink(name);
        childOut = dup(outputFd);
    } else if (!options.outputFile.empty()) {
        childOut = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (childOut < 0) {
            return fail(error, "cannot write " + options.outputFile + ": " + std::strerror(errno));
        }
    }

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) execChild(parent, childOut, childOut, args.data(), envp.data());
    // While we held the slave side open, a reader of the terminal would not see its end.
    if (childOut >= 0) close(childOut);
    if (child < 0) {
        reset();
        return fail(error, std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
    }
    // Also here, so that signalling the group cannot race the child's own call.
    setpgid(child, child);
    pid = child;
    return true;
}

std::optional<int> ChildProcess::poll() {
    // Once reaped, the pid may be reused by the system, so the stored status answers instead of
    // another waitpid().
    if (pid <= 0 || status) return status;
    int s = 0;
    pid_t r = waitpid(pid, &s, WNOHANG);
    if (r == pid) status = s;
    return status;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls before looking at the clock, so a timeout of zero still checks once.
    while (!poll() && pid > 0) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

void ChildProcess::signalGroup(int sig) {
    // A negative pid addresses the whole group, including helpers the child started there.
    if (running()) kill(-pid, sig);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid <= 0) return 0;
    signalGroup(SIGTERM);
    if (!wait(grace)) {
        signalGroup(SIGKILL);
        int s = 0;
        // SIGKILL cannot be caught, so this waits without a limit, repeating when a signal
        // interrupts it.
        while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
        }
        status = s;
    }
    return *status;
}

std::string ChildProcess::output() const {
    std::string text;
    if (outputFd < 0) return text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // The child's descriptor shares its file offset with ours; pread() leaves that offset
        // alone, so reading midway does not move where the child writes.
        ssize_t n = pread(outputFd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

// Takes the raw wait status, not an exit code: on Linux exit code 1 arrives as 256.
std::string ChildProcess::describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool ChildProcess::succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// finished is false both when the start fails and on timeout, but after a timeout the status and
// the output so far are filled in.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* error) {
    ProgramResult result;
    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = true;
    if (!child.start(argv, options, error)) return result;
    if (auto s = child.wait(timeout)) {
        result.finished = true;
        result.status = *s;
    } else {
        result.status = child.stop(std::chrono::seconds(2));
        if (error) *error = argv[0] + " did not finish within " + std::to_string(timeout.count() / 1000) + " s";
    }
    result.output = child.output();
    return result;
}

std::string ProgramResult::lastLine() const {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

std::string ownProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "fogline-farm";
}

std::string programBesideOwn(const std::string& name) {
    const std::string self = ownProgram();
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}

bool programOnPath(const std::string& program) {
    auto executable = [](const std::string& path) {
        // Directories can carry the execute bit too, so only regular files count.
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) return executable(program);
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    // With <= an empty last entry is visited: in "/bin:" the second round starts at 5, the size,
    // and yields ".".
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(pos, end - pos);
        if (dir.empty()) dir = ".";
        if (executable(dir + "/" + program)) return true;
        pos = end + 1;
    }
    return false;
}
