#pragma once

// Counts the calls of the global operator new in this process, on every
// thread. The operator is replaced inside the benchmark executable only.
class AllocationCounter {
public:
    static long long total();
};
