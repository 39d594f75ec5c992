// The MIDI thread's scheduling: real-time at the suggested priority when allowed, otherwise a
// lower nice value, and one log line saying which it obtained.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/shaping/Seams.h"

namespace {

// Kernel thread id of the MIDI thread, which the sched_* calls need; 0 means it has not reported
// yet.
std::atomic<pid_t> MidiThreadId{0};
// Installed as the thread name setter, it ignores the name and uses the call to learn the id of
// the thread running it.
void RecordThread(std::string_view) { MidiThreadId.store(pid_t(gettid())); }

// Guards LogLines, which the MIDI thread fills while the test thread polls it.
std::mutex LogMutex;
std::vector<std::string> LogLines;
void RecordLog(Korvane::LogLevel, std::string_view text) {
    std::lock_guard lock(LogMutex);
    LogLines.emplace_back(text);
}

// Fixed answers to the priority query; 0 means no real-time priority is suggested.
int Suggest0() { return 0; }
int Suggest3() { return 3; }

// The calling thread loses the right to raise priorities (its effective CAP_SYS_NICE); threads it
// starts inherit that. Needs RLIMIT_RTPRIO at 0 to forbid real-time scheduling.
bool DropRaisingRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits each capability set over two 32-bit words, hence two elements.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_SYS_NICE is 23, so this clears bit 23 of element 0 and keeps the other capabilities just
    // read.
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

struct PriorityCase {
    const char* what;
    RealtimePriorityQuery query;
    bool dropRight;
    int policy;    // expected
    int priority;  // expected SCHED_FIFO priority
    // Only the start of the line is compared, so the log may add details after it.
    const char* log;
};

TEST(MidiThreadPriority, RealTimeWhenSuggestedAndAllowedOtherwiseNice) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &limit), 0);
    // Probes on a short-lived thread, so the test thread's own scheduling stays unchanged.
    const bool mayRealtime = [] {
        sched_param param{};
        param.sched_priority = 1;
        std::atomic<bool> ok{false};
        std::thread([&] { ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0; }).join();
        return ok.load();
    }();
    std::vector<PriorityCase> cases{
        {"nothing suggested", &Suggest0, false, SCHED_OTHER, 0, "MIDI thread: normal scheduling"},
    };
    // The probe used priority 1, but the case needs 3. A limit of 1 or 2 could pass the probe and
    // still refuse 3, so those are left out. With limit 0, a successful probe means a privilege
    // allowed it.
    if (mayRealtime && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur == 0 || limit.rlim_cur >= 3)) {
        cases.push_back({"suggested and allowed", &Suggest3, false, SCHED_FIFO, 3,
                         "MIDI thread: real-time scheduling (SCHED_FIFO) at priority 3."});
    }
    // The hard limit must be 0 too, since a process may raise its soft limit up to the hard one
    // without privilege.
    if (limit.rlim_cur == 0 && limit.rlim_max == 0) {
        cases.push_back({"suggested, not allowed", &Suggest3, true, SCHED_OTHER, 0, "MIDI thread: normal scheduling"});
    }
    Korvane::SetLogSink(&RecordLog);
    SetThreadNameSetter(&RecordThread);
    for (const PriorityCase& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines.clear();
        // Reset before the start, so the wait below cannot accept the previous case's thread.
        MidiThreadId = 0;
        InitMidiProcessingQueue();
        SetRealtimePriorityQuery(c.query);
        // Dropping the right on a separate thread confines the loss to it and the MIDI thread it
        // starts; the test thread keeps its own.
        std::thread starter([&] {
            if (c.dropRight) {
                ASSERT_TRUE(DropRaisingRight());
            }
            ASSERT_TRUE(StartMidiThread());
        });
        starter.join();
        while (MidiThreadId.load() == 0) std::this_thread::yield();
        // The log line comes after the thread has set its scheduling.
        for (;;) {
            std::lock_guard lock(LogMutex);
            if (!LogLines.empty()) break;
        }
        // Read before StopMidiThread, while the thread id still names a live thread.
        EXPECT_EQ(sched_getscheduler(MidiThreadId.load()), c.policy);
        sched_param param{};
        ASSERT_EQ(sched_getparam(MidiThreadId.load(), &param), 0);
        EXPECT_EQ(param.sched_priority, c.priority);
        StopMidiThread();
        std::lock_guard lock(LogMutex);
        // Checked after the stop, so it covers the thread's whole life: exactly one line.
        ASSERT_EQ(LogLines.size(), 1u);
        EXPECT_TRUE(LogLines[0].starts_with(c.log)) << LogLines[0];
    }
    // The hooks are process-wide, so they are removed before other tests run.
    SetRealtimePriorityQuery(nullptr);
    SetThreadNameSetter(nullptr);
    Korvane::SetLogSink(nullptr);
}

}  // namespace
