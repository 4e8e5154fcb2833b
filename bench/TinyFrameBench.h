#pragma once
#include "BenchTable.h"

// The framework's own cost per frame: the whole chain allocated at a few
// pixels, so that shading costs next to nothing, drawn into a screen of the
// same size. Needs a current GL context.
class TinyFrameBench {
public:
    TinyFrameBench(BenchTable& table, int frames) : table(table), frames(frames) {}
    void run();

private:
    BenchTable& table;
    int frames;
};
