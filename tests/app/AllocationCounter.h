#pragma once

// Counts the global operator new calls made on the constructing thread while
// the counter lives. The test program's allocator is replaced for this; it
// only counts and otherwise behaves as the standard one.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;
};
