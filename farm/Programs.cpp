/*
 * Runs helper programs to completion with a time limit and finds executables on PATH or beside the
 * running one. runProgram gathers a child's output in a memory file and returns it with the exit
 * status; ok() and lastLine() then interpret that result.
 */
#include "Programs.h"

#include "ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

bool ProgramResult::ok() const {
    return finished && ChildProcess::succeeded(status);
}

std::string ProgramResult::lastLine() const {
    // Trailing blanks go first, so "a\nb\n\n" gives "b"; output of nothing but blanks gives an
    // empty string.
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* error,
                         const std::vector<std::pair<int, int>>& extraFds) {
    ProgramResult result;
    const int out = ChildProcess::memoryFile("farm-child-output");
    if (out < 0) {
        if (error) *error = std::string("cannot create a file for ") + argv[0] + "'s output: " + std::strerror(errno);
        return result;
    }
    ChildProcess child;
    ChildProcess::Options options;
    options.argv = argv;
    options.stdoutFd = out;
    // Both streams share one file, so lastLine() may come from either.
    options.stderrFd = out;
    options.extraFds = extraFds;
    if (child.start(options, error)) {
        if (auto status = child.wait(timeout)) {
            result.finished = true;
            result.status = *status;
        } else {
            // finished stays false here, so ok() is false whatever status the stopped child
            // leaves; its output so far is still returned.
            result.status = child.terminate(std::chrono::seconds(2));
            if (error) *error = argv[0] + " did not finish within " + std::to_string(timeout.count() / 1000) + " s";
        }
        result.output = ChildProcess::readFile(out);
    }
    close(out);
    return result;
}

bool programOnPath(const std::string& program) {
    auto executable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) return executable(program);
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry means the current directory: "/usr/bin:" yields "/usr/bin" and then ".",
        // which is why the loop also runs at pos == size.
        const std::string dir = end > pos ? dirs.substr(pos, end - pos) : ".";
        if (executable(dir + "/" + program)) return true;
        pos = end + 1;
    }
    return false;
}

std::string ownProgram() {
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "fogline-farm";
}

std::string programBesideOwn(const std::string& name) {
    const std::string self = ownProgram();
    const auto slash = self.rfind('/');
    // ownProgram's fallback has no slash; the bare name is then returned.
    return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}
