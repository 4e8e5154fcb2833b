/*
 * Spawns a program with its output sent to a file, waits for its end, and reports time, memory and
 * success. posix_spawn gets raw pointers into local copies of the argument and environment
 * strings, so those copies must not change once the pointers are taken. When held memory is
 * wanted, a polling loop samples the child until it has ended; wait4() then reaps it and supplies
 * the exit status and peak.
 */
#include "ChildRun.h"

#include "HeldMemory.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string lastLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    return last;
}

ChildRun ChildRun::run(const std::vector<std::string>& args, const std::string& outputPath,
                       const std::vector<std::string>& environment, bool sampleHeld) {
    ChildRun outcome;
    std::vector<std::string> arguments = args;
    std::vector<char*> argv;
    for (std::string& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string existing = *entry;
        const std::string name = existing.substr(0, existing.find('='));
        bool replaced = false;
        // Whole names are compared, so a given PATH=/x drops the inherited PATH but keeps a
        // PATHEXT.
        for (const std::string& given : environment) replaced = replaced || given.substr(0, given.find('=')) == name;
        if (!replaced) variables.push_back(existing);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open, so that stderr goes to the file and not to this process's stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // PATH is not searched: argv[0] must be a path, and args must not be empty.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.failure = "cannot start " + args.front();
        return outcome;
    }
    int status = 0;
    rusage usage{};
    if (sampleHeld) {
        // Sampled until it has ended (WNOWAIT keeps it to be reaped below).
        siginfo_t info{};
        for (;;) {
            // With WNOHANG, waitid also returns 0 while the child still runs; only si_pid tells
            // the two cases apart, so it is cleared before each call.
            info.si_pid = 0;
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child)
                break;
            // A peak that rises and falls between two samples is missed.
            if (auto held = heldKilobytes(child)) outcome.peakHeldKb = std::max(outcome.peakHeldKb, *held);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (wait4(child, &status, 0, &usage) != child) {
        outcome.failure = "lost the child process";
        return outcome;
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakKb = usage.ru_maxrss;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!outcome.ok) outcome.failure = lastLineOf(outputPath);
    return outcome;
}
