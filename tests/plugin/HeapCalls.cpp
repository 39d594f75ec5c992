/*
 * Process-wide sanitizer hooks bump a thread-local tally while that thread's flag is set. Opening
 * a counter installs the hooks, clears the tally and raises the flag; Stop lowers it and returns
 * the tally. Without a sanitizer the count stays 0.
 */
#include "tests/plugin/HeapCalls.h"

#include <cstddef>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_HEAP_HOOKS 1
#endif
#endif

#ifdef KORVANE_HEAP_HOOKS
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// g++ ships the sanitizer runtimes without their interface headers; this is their declaration.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif
#endif

namespace TestHost {

namespace {

// Read by the hooks on every thread; each thread sees only its own.
thread_local bool CountingHeap = false;
thread_local uint64_t HeapCallsSeen = 0;

#ifdef KORVANE_HEAP_HOOKS
void OnMalloc(const volatile void*, size_t) {
    if (CountingHeap) ++HeapCallsSeen;
}
// A block both allocated and freed while counting adds 2.
void OnFree(const volatile void*) {
    if (CountingHeap) ++HeapCallsSeen;
}
#endif

void InstallHooks() {
#ifdef KORVANE_HEAP_HOOKS
    static std::once_flag installed;
    // Installed hooks add up, so a second installation would count each call twice.
    std::call_once(installed, [] { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); });
#endif
}

}  // namespace

bool HeapCallsCountable() {
#ifdef KORVANE_HEAP_HOOKS
    return true;
#else
    return false;
#endif
}

HeapCallCounter::HeapCallCounter() {
    InstallHooks();
    HeapCallsSeen = 0;
    // Raised last, so heap calls made by the installation stay out of the count.
    CountingHeap = true;
}

HeapCallCounter::~HeapCallCounter() { Stop(); }

// Calling it again returns the same count, as only a new counter on this thread clears the tally.
uint64_t HeapCallCounter::Stop() {
    CountingHeap = false;
    return HeapCallsSeen;
}

}  // namespace TestHost
