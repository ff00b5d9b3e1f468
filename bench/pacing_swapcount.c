/* Counts the frames a program presents: preloaded (LD_PRELOAD) into the runner or the client, it
 * wraps SDL_GL_SwapWindow for the first window that presents and, when the program ends, prints
 *   "swapcount pid <pid> frames <n> held <rate> steady <rate>"
 * to standard error: the frames per second from the first swap to the last, and from the first
 * swap a second after the first (the start-up left out). bench/pacing_xvfb.sh reads it.
 * With SWAPCOUNT_FILE set, the count so far is also written to that file every 30 frames, for
 * bench/idle_compare.sh to read while the program runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;

static SDL_Window* counted;
static long long first, settled, last;
static long frames, framesSettled;

static long long Microseconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

void SDL_GL_SwapWindow(SDL_Window* window)
{
    static void (*real)(SDL_Window*) = 0;
    if (!real) real = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (real) real(window);
    if (!counted) counted = window;
    if (window != counted) return;
    const long long now = Microseconds();
    if (frames == 0) first = now;
    if (settled == 0 && now - first >= 1000000) settled = now;
    if (settled) ++framesSettled;
    last = now;
    ++frames;
    if (frames % 30 == 0) {
        static const char* path = 0;
        static int looked = 0;
        if (!looked) {
            looked = 1;
            path = getenv("SWAPCOUNT_FILE");
        }
        if (path) {
            char tmp[4096];
            snprintf(tmp, sizeof tmp, "%s.tmp", path);
            FILE* f = fopen(tmp, "w");
            if (f) {
                fprintf(f, "%ld %lld\n", frames, now);
                fclose(f);
                rename(tmp, path);
            }
        }
    }
}

__attribute__((destructor)) static void Report(void)
{
    if (frames < 2) return;
    const double held = (frames - 1) * 1e6 / (double)(last - first);
    const double steady = framesSettled > 1 && last > settled ? (framesSettled - 1) * 1e6 / (double)(last - settled) : 0.0;
    fprintf(stderr, "swapcount pid %d frames %ld held %.2f steady %.2f\n", (int)getpid(), frames, held, steady);
}
