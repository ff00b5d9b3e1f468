/* Counts the frames a program presents: preloaded (LD_PRELOAD) into the runner or the client, it
 * wraps SDL_GL_SwapWindow for the first window that presents and, when the program ends, prints
 *   "swapcount pid <pid> frames <n> held <rate> steady <rate>"
 * to standard error: the frames per second from the first swap to the last, and from the first
 * swap a second after the first (the start-up left out). bench/pacing_xvfb.sh reads it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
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
}

__attribute__((destructor)) static void Report(void)
{
    if (frames < 2) return;
    const double held = (frames - 1) * 1e6 / (double)(last - first);
    const double steady = framesSettled > 1 && last > settled ? (framesSettled - 1) * 1e6 / (double)(last - settled) : 0.0;
    fprintf(stderr, "swapcount pid %d frames %ld held %.2f steady %.2f\n", (int)getpid(), frames, held, steady);
}
