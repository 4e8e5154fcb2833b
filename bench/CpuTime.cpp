/*
 * Reads a CPU clock and joins its two fields into milliseconds: 2 s and 500000 ns give 2000.5.
 */
#include "CpuTime.h"

#include <time.h>

namespace {
double milliseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
}  // namespace

double processCpuMilliseconds() { return milliseconds(CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuMilliseconds() { return milliseconds(CLOCK_THREAD_CPUTIME_ID); }
