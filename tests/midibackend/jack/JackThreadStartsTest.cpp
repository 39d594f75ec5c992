// The threads jackd's libjack starts in our process, begun late as a loaded machine begins them.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/midibackend/jack/JackEndToEnd.h"

using namespace JackTest;

namespace {

// How late each thread libjack starts begins, while a LateThreadStarts lives (0: at once).
std::atomic<int64_t> lateStartNs{0};

struct LateStart {
    void* (*routine)(void*) = nullptr;
    void* arg = nullptr;
    std::chrono::nanoseconds delay{0};
};

// Outside the address sanitizer's stack checks, as the program's own first frame of these threads
// is: libjack ends them with pthread_exit or cancels them (inside the wait here, when their start
// "failed"), which leaves a checked frame's marks behind on the stack.
__attribute__((no_sanitize("address"))) void* BeginLate(void* context) {
    LateStart* start = static_cast<LateStart*>(context);
    void* (*routine)(void*) = start->routine;
    void* arg = start->arg;
    const int64_t delay = start->delay.count();
    delete start;
    timespec wait{time_t(delay / 1000000000), long(delay % 1000000000)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
    return routine(arg);
}

bool CalledFromLibjack() {
    void* frames[8];
    const int count = backtrace(frames, 8);
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "libjack")) return true;
    }
    return false;
}

// Every thread that libjack starts from now on has been created (pthread_create has returned)
// but runs none of its code for `delay`.
class LateThreadStarts {
public:
    explicit LateThreadStarts(std::chrono::nanoseconds delay) { lateStartNs.store(delay.count()); }
    ~LateThreadStarts() { lateStartNs.store(0); }
    LateThreadStarts(const LateThreadStarts&) = delete;
    LateThreadStarts& operator=(const LateThreadStarts&) = delete;
};

}  // namespace

// This process's pthread_create (the sanitizer's and the C library's behind it): it delays the
// threads libjack starts, whoever creates them for it, while a LateThreadStarts lives.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int64_t late = lateStartNs.load();
    if (late == 0 || !CalledFromLibjack()) return create(thread, attributes, routine, arg);
    auto* start = new LateStart{routine, arg, std::chrono::nanoseconds(late)};
    const int result = create(thread, attributes, &BeginLate, start);
    if (result != 0) delete start;
    return result;
}

// libjack gives each thread it starts (its message thread, made anew by every open that finds
// no other client in the process, and a client's notification and process threads) a second to
// begin; one that begins later runs on as if its start had failed, and libjack frees the message
// thread's object under it (what a loaded machine did to the program while it waited for a
// server). Here each begins 2 s late, while the program waits for a server and as one appears:
// the program's client comes up and its cycles run.
TEST_F(JackEndToEnd, LibjackThreadsThatBeginLateFindWhatTheyRunFor) {
    if (OnPipeWire()) GTEST_SKIP() << "jackd's library";
    PrivateServer& server = UsePrivateServer();
    LateThreadStarts late(std::chrono::seconds(2));
    StartKorvane();
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    const uint64_t cycles = MidiServices::Jack::ReadDiagnostics().cycles;
    EXPECT_TRUE(WaitUntil([&] { return MidiServices::Jack::ReadDiagnostics().cycles > cycles + 10; }));
}
