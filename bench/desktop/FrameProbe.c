/* Preloaded into a program under measurement: wraps SDL_GL_SwapWindow to note when the first frame
 * is presented and the process's CPU time over a span of frames, and writes both to the file named
 * by KORVANE_FRAME_PROBE once the span is complete. With KORVANE_FRAME_PROBE_PACE_HZ set, it also
 * paces the program's frames to that rate after each swap, as the desktop program paces its own
 * where the display gives no vertical sync (the same grid of whole periods, no catch-up bursts).
 * The program itself is not changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*SwapFunction)(void*);

static long long Nanoseconds(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static long frames = 0;
static long long paceNext = 0;

static void Pace(void) {
    static long long period = -1;
    if (period < 0) {
        const char* hz = getenv("KORVANE_FRAME_PROBE_PACE_HZ");
        period = hz != NULL && atoi(hz) > 0 ? 1000000000LL / atoi(hz) : 0;
    }
    if (period == 0) return;
    const long long now = Nanoseconds(CLOCK_MONOTONIC);
    if (paceNext == 0) paceNext = now;
    paceNext += period;
    if (paceNext <= now) {
        if (now - paceNext >= period) paceNext = now;
        return;
    }
    struct timespec until = {(time_t)(paceNext / 1000000000LL), (long)(paceNext % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) != 0) {}
}
static long long firstFrame = 0, spanStartCpu = 0, spanStartWall = 0;

void SDL_GL_SwapWindow(void* window) {
    static SwapFunction next = NULL;
    if (next == NULL) next = (SwapFunction)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    next(window);
    Pace();
    ++frames;
    /* KORVANE_FRAME_PROBE_SPAN: fewer frames for a program that presents only changed ones. */
    static long span = 0;
    if (span == 0) {
        const char* wanted = getenv("KORVANE_FRAME_PROBE_SPAN");
        span = wanted != NULL && atol(wanted) > 0 ? atol(wanted) : 600;
    }
    const long warmup = 60;
    /* A frame presented more than one and a half periods of 60 Hz after the one before it: at
     * least one 60 Hz frame was dropped. */
    static long long lastSwap = 0, late = 0;
    const long long swapped = Nanoseconds(CLOCK_MONOTONIC);
    if (frames > warmup && frames <= warmup + span && swapped - lastSwap > 1000000000LL * 3 / 120) ++late;
    lastSwap = swapped;
    if (frames == 1) {
        firstFrame = Nanoseconds(CLOCK_MONOTONIC);
        /* A program that presents only frames that changed may never reach the span: this file
         * tells that the first frame is up. */
        const char* first = getenv("KORVANE_FRAME_PROBE_FIRST");
        FILE* out = first != NULL ? fopen(first, "w") : NULL;
        if (out != NULL) {
            fprintf(out, "first_frame_monotonic_ns %lld\n", firstFrame);
            fclose(out);
        }
    }
    if (frames == warmup) {
        spanStartCpu = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
        spanStartWall = Nanoseconds(CLOCK_MONOTONIC);
    }
    if (frames == warmup + span) {
        const char* path = getenv("KORVANE_FRAME_PROBE");
        FILE* out = path != NULL ? fopen(path, "w") : NULL;
        if (out != NULL) {
            fprintf(out,
                    "first_frame_monotonic_ns %lld\ncpu_ns_per_frame %lld\nwall_ns_per_frame %lld\nlate_frames %lld\n",
                    firstFrame, (Nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - spanStartCpu) / span,
                    (Nanoseconds(CLOCK_MONOTONIC) - spanStartWall) / span, late);
            fclose(out);
        }
    }
}
