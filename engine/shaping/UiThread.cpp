#include "engine/shaping/UiThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// The hash of the named thread's id; 0 while none is named. One word, so any thread may ask.
std::atomic<size_t> NamedUiThread{0};

size_t CurrentThreadKey() {
    const size_t key = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return key == 0 ? 1 : key;
}

}  // namespace

void MarkUiThread() { NamedUiThread.store(CurrentThreadKey(), std::memory_order_release); }

void ForgetUiThread() { NamedUiThread.store(0, std::memory_order_release); }

bool IsUiThread() {
    const size_t named = NamedUiThread.load(std::memory_order_acquire);
    return named == 0 || named == CurrentThreadKey();
}

void AssertUiThread(const char* function) {
    if (IsUiThread()) return;
    std::fprintf(stderr, "%s runs on a thread other than the UI thread\n", function);
    std::abort();
}
