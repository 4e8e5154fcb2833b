/*
 * Runs a child program for a test with both its output streams going to one file, and wraps that
 * for fogline-capture. runCapture adds the program's path to the arguments, waits for the end or a
 * stall, and reads the log before deleting it. Logs and test folders share one directory in the
 * build tree.
 */
#include "CaptureProcess.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TestProcess::Options captureOptions(const std::vector<std::string>& argv, const TestProcess::Environment& env,
                                    const fs::path& outputFile) {
    TestProcess::Options options;
    options.argv = argv;
    options.environment = env;
    options.stdoutFile = outputFile;
    options.stderrFile = outputFile;
    return options;
}

}  // namespace

// The base is built first, while out still holds the path; only afterwards is it moved into
// outputFile.
CaptureProcess::CaptureProcess(const std::vector<std::string>& argv, const Environment& env, fs::path out)
    : TestProcess(captureOptions(argv, env, out)), outputFile(std::move(out)) {}

fs::path CaptureProcess::executable() {
    return fs::path(FOGLINE_BINARY_DIR) / "fogline-capture";
}

CaptureResult runCapture(const std::vector<std::string>& args, const CaptureProcess::Environment& env,
                         std::chrono::seconds idleLimit) {
    static int runs = 0;
    std::vector<std::string> argv{CaptureProcess::executable().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The process id keeps apart the logs of test programs running side by side, the counter those
    // of one program's runs.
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
    // Whatever an earlier use of the name left is deleted, so two tests running together need
    // different names.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}
