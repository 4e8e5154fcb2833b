#pragma once
#include "WorkFolder.h"

#include <cstddef>
#include <vector>

// Renders segments on this machine: each by a "fogline-farm task" child,
// J at a time, with a progress bar per running segment and an overall line
// on a terminal (one line per start and end otherwise).
class LocalEngine {
public:
    LocalEngine(WorkFolder folder, int jobs, bool quiet);
    // 0 when every listed segment is done, 1 when any failed, 130 when
    // interrupted (the running tasks are stopped and clean up).
    int run(const std::vector<std::size_t>& todo);

private:
    WorkFolder folder;
    int jobs;
    bool quiet;
};
