/*
 * Replaces the global operator new and delete so that heap allocations can be counted, for the
 * whole process and for one chosen thread. The new forms defined here go through Allocate or
 * AllocateAligned, which call Count before they ask for memory; the delete forms only free. The
 * counters are relaxed atomics, so additions from several threads are not lost, but reading a
 * counter orders no other memory between threads.
 */
#include "bench/AllocationCounter.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> Allocations{0};
// Zero means that no thread is watched.
std::atomic<unsigned long> WatchedThread{0};
std::atomic<uint64_t> WatchedAllocations{0};

void Count() {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    const unsigned long watched = WatchedThread.load(std::memory_order_relaxed);
    if (watched != 0 && pthread_equal(pthread_self(), pthread_t(watched))) {
        WatchedAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void* Allocate(std::size_t size) {
    Count();
    // malloc may return null for size zero, which would look like a failure here, so it is asked
    // for one byte.
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    Count();
    const auto align = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment: 100 bytes aligned to 64 become 128.
    if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align)) return block;
    throw std::bad_alloc();
}
}  // namespace

uint64_t HeapAllocationCount() { return Allocations.load(std::memory_order_relaxed); }

// The count restarts at zero with each call, also for the same thread. Passing 0 ends the
// watching.
void WatchAllocationsOfThread(unsigned long thread) {
    WatchedAllocations.store(0, std::memory_order_relaxed);
    WatchedThread.store(thread, std::memory_order_relaxed);
}

uint64_t WatchedThreadAllocationCount() { return WatchedAllocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
// Blocks from malloc and aligned_alloc are both released by free, so the delete forms need no
// distinction.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
