#include "tests/plugin/LockCalls.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>

namespace TestHost {

namespace {

// Read by the interposers on every thread; each thread sees only its own.
thread_local bool CountingLocks = false;
thread_local uint64_t LockCallsSeen = 0;

// The next definition of a function in lookup order (the C library's, or a sanitizer's wrapper).
template <class F>
F Next(std::atomic<F>& cache, const char* name) {
    F found = cache.load(std::memory_order_acquire);
    if (!found) {
        found = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        cache.store(found, std::memory_order_release);
    }
    return found;
}

void Count() {
    if (CountingLocks) ++LockCallsSeen;
}

}  // namespace

LockCallCounter::LockCallCounter() {
    LockCallsSeen = 0;
    CountingLocks = true;
}

LockCallCounter::~LockCallCounter() { Stop(); }

uint64_t LockCallCounter::Stop() {
    CountingLocks = false;
    return LockCallsSeen;
}

}  // namespace TestHost

// The interposers: exported from the executable (see tests/plugin/CMakeLists.txt), so they come
// first in symbol lookup, before the C library's, for every module of the process.
#define KORVANE_INTERPOSE(ret, name, params, args)       \
    extern "C" ret name params {                         \
        static std::atomic<ret(*) params> next{nullptr}; \
        TestHost::Count();                               \
        return TestHost::Next(next, #name) args;         \
    }

KORVANE_INTERPOSE(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
KORVANE_INTERPOSE(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
KORVANE_INTERPOSE(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
KORVANE_INTERPOSE(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
KORVANE_INTERPOSE(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
KORVANE_INTERPOSE(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
KORVANE_INTERPOSE(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
KORVANE_INTERPOSE(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
KORVANE_INTERPOSE(int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
