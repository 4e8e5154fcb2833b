/*
 * Runs a helper program with both its output streams going into one memory file, which is read
 * only after the child has ended or been terminated. No pipe can fill up meanwhile, so waiting
 * needs no reader beside it.
 */
#include "Programs.h"

#include "ChildProcess.h"
#include "FileDescriptor.h"

#include <cerrno>
#include <cstring>

bool ProgramResult::ok() const {
    return finished && ChildProcess::succeeded(status);
}

// Strips trailing line ends and spaces first, so "a\nb\r\n" gives "b"; blank output gives an empty
// string.
std::string ProgramResult::lastLine() const {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* error,
                         const std::vector<std::pair<int, int>>& extraFds) {
    ProgramResult result;
    const FileDescriptor out = FileDescriptor::memoryFile("program-output");
    if (!out) {
        if (error) *error = std::string("cannot create a file for ") + argv[0] + "'s output: " + std::strerror(errno);
        return result;
    }
    ChildProcess child;
    ChildProcess::Options options;
    options.argv = argv;
    options.stdoutFd = out.get();
    options.stderrFd = out.get();
    options.extraFds = extraFds;
    // When the start fails, the default result goes back: not finished, no output.
    if (child.start(options, error)) {
        if (auto status = child.wait(timeout)) {
            result.finished = true;
            result.status = *status;
        } else {
            // finished stays false here, so ok() is false whatever this status says.
            result.status = child.terminate(std::chrono::seconds(2));
            if (error) *error = argv[0] + " did not finish within " + std::to_string(timeout.count() / 1000) + " s";
        }
        result.output = out.contents();
    }
    return result;
}
