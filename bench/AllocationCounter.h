#pragma once
#include <cstddef>

// Counts the calls of the global operator new, which is replaced (counting
// only, otherwise the standard one) in each executable this is linked into:
// the benchmark and the test programs that check allocations.
class AllocationCounter {
public:
    // Every call in the process so far, on every thread.
    static long long total();

    // While it lives: the calls made on the constructing thread, and the
    // largest size one of them asked for.
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;
    std::size_t largest() const;
};
