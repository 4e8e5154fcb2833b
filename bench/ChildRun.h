#pragma once
#include <string>
#include <vector>

// Runs a program to its end with its standard output and error going to a
// file, and the environment of this process plus `environment` ("NAME=value",
// replacing any NAME there is).
struct ChildRun {
    bool ok = false;       // started, and exited with status 0
    double seconds = 0.0;  // wall time from start to exit
    long peakKb = 0;       // its peak resident memory
    long peakHeldKb = 0;   // with sampleHeld: the most it and its children held at once (HeldMemory)
    std::string failure;   // why not ok: the output's last line, or what went wrong

    static ChildRun run(const std::vector<std::string>& args, const std::string& outputPath,
                        const std::vector<std::string>& environment = {}, bool sampleHeld = false);
};

// The last non-empty line of a text file.
std::string lastLineOf(const std::string& path);
