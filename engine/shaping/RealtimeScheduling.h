// Real-time scheduling (SCHED_FIFO) for the calling thread at a suggested priority, within the
// user's RLIMIT_RTPRIO unless privileged. Shared by the MIDI thread and the MIDI back end's
// threads that feed it, so that nothing between the MIDI system and the engine runs at normal
// priority.
//
// Threads: any; acts on the calling thread only.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

// The priority obtained, or 0 when none was suggested or real-time scheduling is not allowed.
inline int RaiseCurrentThreadToRealtime(int wanted) {
    if (wanted <= 0) return 0;
    int priority = wanted;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        rlim_t(priority) > limit.rlim_cur) {
        priority = int(limit.rlim_cur);
    }
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 ? priority : 0;
}
