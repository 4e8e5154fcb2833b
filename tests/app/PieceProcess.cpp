#include "PieceProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

PieceProcess::PieceProcess(const std::map<std::string, fs::path>& data) {
    std::random_device random;
    root = fs::temp_directory_path() / ("fogline-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(root / "data");
    fs::copy_file(fs::path(FOGLINE_BINARY_DIR) / "fogline", root / "fogline");
    for (const auto& [name, source] : data) {
        fs::copy_file(source, root / "data" / name);
    }
}

PieceProcess::~PieceProcess() {
    if (running()) {
        ::kill(child, SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

bool PieceProcess::start(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments) {
    std::vector<std::string> entries;
    for (const auto& [key, value] : environment) {
        entries.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : entries) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string exe = (root / "fogline").string();
    std::vector<std::string> args{exe};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::string errPath = (root / "stderr.txt").string();
    std::string outPath = (root / "stdout.txt").string();
    // The piece runs from another directory than its own: data/ must still
    // be found beside the executable.
    child = ::fork();
    if (child == 0) {
        ::chdir("/");
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return child > 0;
}

bool PieceProcess::running() {
    if (child <= 0 || status) {
        return false;
    }
    int raw = 0;
    pid_t r = ::waitpid(child, &raw, WNOHANG);
    if (r == child) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        return false;
    }
    return true;
}

std::optional<int> PieceProcess::waitExit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}

std::string PieceProcess::stderrText() const {
    std::ifstream in(root / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> PieceProcess::errorLines() const {
    std::vector<std::string> lines;
    std::istringstream in(stderrText());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[error]", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

int runWithDisplay(const std::string& display, const std::string& command) {
    std::string line = "DISPLAY=" + display + " " + command + " >/dev/null 2>&1";
    int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::map<std::string, std::string> pieceEnvironment(const std::string& display) {
    std::map<std::string, std::string> env;
    for (const char* name : {"PATH", "HOME", "MESA_SHADER_CACHE_DIR", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "LP_NUM_THREADS"}) {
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
