/* Preloaded into the desktop program by its end-to-end test to make it as slow as a loaded machine
 * makes it: every presented frame is held back by KORVANE_SLOW_FRAMES_MS milliseconds before it is
 * shown, so input arrives while a frame is still being made and a new screen appears frames after
 * the action that opened it. The program itself is not changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

typedef void (*SwapFunction)(void*);

void SDL_GL_SwapWindow(void* window) {
    static SwapFunction next = NULL;
    static long delay = -1;
    if (next == NULL) next = (SwapFunction)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (delay < 0) {
        const char* text = getenv("KORVANE_SLOW_FRAMES_MS");
        delay = text != NULL ? atol(text) : 0;
    }
    if (delay > 0) {
        struct timespec pause = {delay / 1000, (delay % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    next(window);
}
