/*
 * Compares the framework's frame cost under the two mesa_glthread settings by starting the
 * benchmark program afresh for each run. Each child writes to a log whose last line run() parses;
 * figuresLine() and readFiguresLine() are the two ends of that exchange, so they have to change
 * together. The first failure stops further runs and leaves one failed row in place of the
 * figures.
 */
#include "ThreadedDispatchBench.h"

#include "ChildRun.h"
#include "Samples.h"
#include "ofUtils.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {
// Also spliced into a scanf pattern, so it must hold no percent sign.
constexpr const char* figuresPrefix = "framework per frame:";
}  // namespace

std::string ThreadedDispatchBench::figuresLine(double wallMicros, double cpuMicros) {
    return BenchTable::format("%s %.2f us wall, %.2f us thread CPU", figuresPrefix, wallMicros, cpuMicros);
}

bool ThreadedDispatchBench::readFiguresLine(const std::string& line, double* wallMicros, double* cpuMicros) {
    const std::string pattern = std::string(figuresPrefix) + " %lf us wall, %lf us thread CPU";
    return std::sscanf(line.c_str(), pattern.c_str(), wallMicros, cpuMicros) == 2;
}

void ThreadedDispatchBench::run() {
    table.note(BenchTable::format("Mesa's threaded dispatch: %d runs of the above in fresh processes, in turn, "
                                  "median and spread of the runs",
                                  rounds));
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/fogline-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        table.failed("threaded dispatch", "no temporary folder");
        return;
    }
    const std::string output = std::string(pattern) + "/framework.log";
    const std::string program = ofGetExecutableDir() + "/fogline-bench";
    const char* const settings[2] = {"false", "true"};
    Samples wall[2];
    Samples cpu[2];
    std::string failure;
    for (int round = 0; round < rounds && failure.empty(); ++round) {
        // Both settings run within each round, so a slow drift in the machine's speed falls on
        // both alike.
        for (int s = 0; s < 2 && failure.empty(); ++s) {
            const ChildRun child =
                ChildRun::run({program, "--framework-only"}, output, {std::string("mesa_glthread=") + settings[s]});
            double w = 0.0;
            double c = 0.0;
            if (!child.ok || !readFiguresLine(lastLineOf(output), &w, &c)) {
                failure = child.failure.empty() ? lastLineOf(output) : child.failure;
                break;
            }
            wall[s].add(w);
            cpu[s].add(c);
        }
    }
    // The folder goes before the failure exit, so both outcomes remove it; the error code reports
    // a failed removal instead of throwing.
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    if (!failure.empty()) {
        table.failed("threaded dispatch", failure);
        return;
    }
    for (int s = 0; s < 2; ++s) {
        const std::string setting = std::string("mesa_glthread=") + settings[s];
        table.row(setting + ", wall",
                  BenchTable::format("%.1f us per frame (spread %.1f)", wall[s].median(), wall[s].spread()));
        table.row(setting + ", CPU time of the thread",
                  BenchTable::format("%.1f us per frame (spread %.1f)", cpu[s].median(), cpu[s].spread()));
    }
}
