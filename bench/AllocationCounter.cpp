/*
 * Replaces the global allocation functions with malloc-based ones that first report to a
 * process-wide atomic total and, while a counter lives on the calling thread, to that thread's own
 * tally. Constructing a counter zeroes the tally; destroying it only stops the counting. The tally
 * belongs to the thread and not to the object, so a counter must be read on the thread that made
 * it.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> allocations{0};

thread_local bool counting = false;
thread_local long scopeAllocations = 0;
thread_local std::size_t scopeLargest = 0;

// Must not allocate: that would call operator new again and recurse.
void record(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (counting) {
        ++scopeAllocations;
        if (size > scopeLargest) scopeLargest = size;
    }
}

}  // namespace

// The array and nothrow forms of the library call these two.
void* operator new(std::size_t size) {
    record(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    record(size);
    const std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become 35 / 16 * 16 = 32.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

long long AllocationCounter::total() { return allocations.load(std::memory_order_relaxed); }

AllocationCounter::AllocationCounter() {
    scopeAllocations = 0;
    scopeLargest = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }

long AllocationCounter::count() const { return scopeAllocations; }

std::size_t AllocationCounter::largest() const { return scopeLargest; }
