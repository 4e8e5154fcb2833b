#pragma once
#include "BenchTable.h"

// The framework's own cost per frame: the whole chain allocated at a few
// pixels, so that shading costs next to nothing, drawn into a screen of the
// same size. Needs a current GL context.
class TinyFrameBench {
public:
    struct Figures {
        double wallMicros = 0.0;  // median per frame, update and draw
        double cpuMicros = 0.0;   // the same in CPU time of the calling thread
        double allocationsPerFrame = 0.0;
    };

    TinyFrameBench(BenchTable& table, int frames) : table(table), frames(frames) {}
    // Measures and adds the rows to the table.
    void run();
    // Measures only.
    Figures measure();

private:
    BenchTable& table;
    int frames;
};
