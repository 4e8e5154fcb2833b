#pragma once
#include "BenchTable.h"
#include "ChildRun.h"

#include <string>
#include <vector>

// fogline-capture, run as a child process from beside this executable: its
// throughput writing PNGs and writing video, against rendering alone.
class CaptureBench {
public:
    CaptureBench(BenchTable& table, int frames) : table(table), frames(frames) {}
    void run(double renderMilliseconds, double skippingRenderMilliseconds);

private:
    // Frames per second from two runs that differ only in their length, so
    // that start-up and closing cancel out; <= 0 on failure (with *failure).
    double throughput(const std::vector<std::string>& options, std::string* failure, long* peakKb);
    ChildRun runCapture(int frameCount, const std::vector<std::string>& options);

    BenchTable& table;
    int frames;
    std::string workDir;
};
