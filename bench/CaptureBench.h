#pragma once
#include "BenchTable.h"
#include "ChildRun.h"

#include <string>
#include <vector>

// fogline-capture, run as a child process from beside this executable: its
// throughput writing PNGs and writing video, against rendering alone, and
// the memory it holds over a long video against a short one.
class CaptureBench {
public:
    CaptureBench(BenchTable& table, int frames) : table(table), frames(frames) {}
    void run(double renderMilliseconds, double skippingRenderMilliseconds);
    // An hour of 64 x 36 video against a minute: the peak of what the
    // capture and its ffmpeg hold (resident and in-memory files) must not
    // grow with the length.
    void measureMemory();

private:
    // Frames per second from two runs that differ only in their length, so
    // that start-up and closing cancel out; <= 0 on failure (with *failure).
    double throughput(const std::vector<std::string>& options, std::string* failure, long* peakKb);
    // One run into outputs of its own: every {out} in options becomes a
    // fresh folder's path, so that no run refuses another's files.
    ChildRun runCapture(int frameCount, const std::vector<std::string>& options, bool sampleHeld = false);
    bool makeWorkDir();

    BenchTable& table;
    int frames;
    std::string workDir;
    int runs = 0;
};
