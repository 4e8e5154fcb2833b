#pragma once
#include <chrono>
#include <string>
#include <vector>

// Short runs of helper programs (ffprobe, ffmpeg, sbatch, squeue);
// where they are found is ProgramPath's.
struct ProgramResult {
    bool finished = false;  // false: it did not end in time and was ended
    int status = 0;         // wait status
    std::string output;     // stdout and stderr together
    bool ok() const;
    // The last non-empty line of the output: where programs say what failed.
    std::string lastLine() const;
};

// Runs a program (no shell) to its end within timeout, its output collected.
// extraFds: {ours, the child's number (3 up)} handed over as they are.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         std::string* error = nullptr, const std::vector<std::pair<int, int>>& extraFds = {});
