#include "Programs.h"

#include "ChildProcess.h"
#include "ofUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

bool ProgramResult::ok() const {
    return finished && ChildProcess::succeeded(status);
}

std::string ProgramResult::lastLine() const {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* error,
                         const std::vector<std::pair<int, int>>& extraFds) {
    ProgramResult result;
    const int out = ChildProcess::memoryFile("program-output");
    if (out < 0) {
        if (error) *error = std::string("cannot create a file for ") + argv[0] + "'s output: " + std::strerror(errno);
        return result;
    }
    ChildProcess child;
    ChildProcess::Options options;
    options.argv = argv;
    options.stdoutFd = out;
    options.stderrFd = out;
    options.extraFds = extraFds;
    if (child.start(options, error)) {
        if (auto status = child.wait(timeout)) {
            result.finished = true;
            result.status = *status;
        } else {
            result.status = child.terminate(std::chrono::seconds(2));
            if (error) *error = argv[0] + " did not finish within " + std::to_string(timeout.count() / 1000) + " s";
        }
        result.output = ChildProcess::readFile(out);
    }
    close(out);
    return result;
}

namespace {

bool isExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutable(candidate)) return candidate;
        from = to + 1;
    }
    return {};
}

bool programOnPath(const std::string& program) {
    const std::string found = findProgram(program);
    return !found.empty() && isExecutable(found);
}

std::string programBesideOwn(const std::string& name) {
    return ofGetExecutableDir() + "/" + name;
}
