#pragma once
#include "BenchTable.h"

// The framework's cost per frame with Mesa's threaded dispatch on and off
// (mesa_glthread, read when a context is created): this executable run again
// with --framework-only under each setting, in turn, `rounds` times. With the
// dispatch on, GL calls are queued to a driver thread, and every call that
// must answer at once waits until that thread has caught up.
class ThreadedDispatchBench {
public:
    ThreadedDispatchBench(BenchTable& table, int rounds) : table(table), rounds(rounds) {}
    // Rows into the table's current section.
    void run();

    // What a --framework-only run prints last, and how it is read back.
    static std::string figuresLine(double wallMicros, double cpuMicros);
    static bool readFiguresLine(const std::string& line, double* wallMicros, double* cpuMicros);

private:
    BenchTable& table;
    int rounds;
};
