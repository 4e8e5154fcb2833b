#include "CaptureBench.h"

#include "ofUtils.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string lastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    return last;
}

}  // namespace

CaptureBench::Outcome CaptureBench::runCapture(int frameCount, const std::vector<std::string>& options) {
    Outcome outcome;
    const std::string program = ofGetExecutableDir() + "/fogline-capture";
    const std::string log = workDir + "/capture.log";
    std::vector<std::string> args = {program, "--frames", std::to_string(frameCount), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.failure = "cannot start " + program;
        return outcome;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        outcome.failure = "lost the child process";
        return outcome;
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakKb = usage.ru_maxrss;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!outcome.ok) outcome.failure = lastLine(log);
    return outcome;
}

double CaptureBench::throughput(const std::vector<std::string>& options, std::string* failure, long* peakKb) {
    const Outcome shortRun = runCapture(1, options);
    if (!shortRun.ok) {
        *failure = shortRun.failure;
        return 0.0;
    }
    const Outcome longRun = runCapture(1 + frames, options);
    if (!longRun.ok) {
        *failure = longRun.failure;
        return 0.0;
    }
    *peakKb = longRun.peakKb;
    const double extra = longRun.seconds - shortRun.seconds;
    return extra > 0.0 ? frames / extra : 0.0;
}

void CaptureBench::run(double renderMilliseconds, double skippingRenderMilliseconds) {
    table.section(5, BenchTable::format("fogline-capture throughput (runs of 1 and %d frames; the difference)", 1 + frames));
    char pattern[] = "/tmp/fogline-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        table.row("capture", "not measured: no temporary folder");
        return;
    }
    workDir = pattern;
    auto perSecond = [](double ms) { return ms > 0.0 ? 1000.0 / ms : 0.0; };
    const double render = perSecond(renderMilliseconds);
    table.row("rendering alone (in-process, frame less present)", BenchTable::format("%.3f frames/s", render));

    long peakKb = 0;
    auto measure = [&](const char* what, const std::vector<std::string>& options) {
        std::string failure;
        const double fps = throughput(options, &failure, &peakKb);
        table.row(what, fps > 0.0 ? BenchTable::format("%.3f frames/s", fps) : "failed: " + failure);
        return fps;
    };
    measure("writing PNGs", {"--png", workDir + "/png", "--all-passes"});
    const double video = measure("writing video", {"--video", workDir + "/video.mp4", "--all-passes"});
    if (video > 0.0 && render > 0.0) {
        table.row("video / rendering alone", BenchTable::format("%.2f", video / render), ">= 0.90");
    }

    const double skippingRender = perSecond(skippingRenderMilliseconds);
    table.row("rendering alone, unused passes not drawn", BenchTable::format("%.3f frames/s", skippingRender));
    const double skippingVideo =
        measure("writing video, unused passes left out (the default)", {"--video", workDir + "/video.mp4"});
    if (skippingVideo > 0.0 && skippingRender > 0.0) {
        table.row("  its video / its rendering alone", BenchTable::format("%.2f", skippingVideo / skippingRender), ">= 0.90");
    }
    if (peakKb > 0) {
        table.row("peak resident of the capture process", BenchTable::format("%.0f MB", peakKb * 1024.0 / 1.0e6));
    }
    std::error_code ec;
    fs::remove_all(workDir, ec);
}
