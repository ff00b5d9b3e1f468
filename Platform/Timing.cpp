// Microsecond clock over CLOCK_MONOTONIC and the precise sleep over clock_nanosleep.
#include "Platform/Timing.h"

#include <pthread.h>
#include <cerrno>
#include <ctime>

int64_t g_TimingFrequency = 0;
int64_t g_TimingOrigin = 0;
int64_t g_TimingStartCount = 0;
int32_t g_SleepMargin = 10;

namespace {

// The counter: nanoseconds of the monotonic clock.
int64_t ReadCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Timing_MessagePump g_messagePump = nullptr;
bool g_timingReady = false;
pthread_once_t g_timingOnce = PTHREAD_ONCE_INIT;
// Zero-initialised, so routines registered from other files' static initialisers are kept
// whatever the order of initialisation.
constexpr int kMaxResetHooks = 16;
Timing_ResetHook g_resetHooks[kMaxResetHooks];
int g_resetHookCount = 0;

// A second game started in the same process (-exit) takes the origin again while threads of
// the first (the collector's) read the clock: the three values are read and written atomically.
void TakeOrigin() {
    const int64_t origin = ReadCounter();
    __atomic_store_n(&g_TimingFrequency, int64_t{1000000000}, __ATOMIC_RELAXED);
    __atomic_store_n(&g_TimingOrigin, origin, __ATOMIC_RELAXED);
    __atomic_store_n(&g_TimingStartCount, origin, __ATOMIC_RELAXED);
    __atomic_store_n(&g_timingReady, true, __ATOMIC_RELEASE);
}


// One relative wait on the monotonic clock, resumed after signals.
void WaitNanoseconds(int64_t ns) {
    if (ns <= 0) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t target = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + ns;
    timespec until;
    until.tv_sec = static_cast<time_t>(target / 1000000000);
    until.tv_nsec = static_cast<long>(target % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

void Timing_Init() {
    TakeOrigin();
    for (int i = 0; i < g_resetHookCount; ++i) g_resetHooks[i]();
}

void Timing_AddResetHook(Timing_ResetHook hook) {
    if (!hook) return;
    for (int i = 0; i < g_resetHookCount; ++i)
        if (g_resetHooks[i] == hook) return;
    if (g_resetHookCount < kMaxResetHooks) g_resetHooks[g_resetHookCount++] = hook;
}

int64_t Timing_Microseconds() {
    // A clock read before Timing_Init takes the origin once, whichever thread comes first.
    if (!__atomic_load_n(&g_timingReady, __ATOMIC_ACQUIRE)) pthread_once(&g_timingOnce, TakeOrigin);
    const int64_t elapsed = ReadCounter() - __atomic_load_n(&g_TimingOrigin, __ATOMIC_RELAXED);
    // Whole seconds and remainder, so that long uptimes cannot overflow the multiplication.
    const int64_t freq = __atomic_load_n(&g_TimingFrequency, __ATOMIC_RELAXED);
    return (elapsed / freq) * 1000000 + (elapsed % freq) * 1000000 / freq;
}

int64_t Timing_PreciseTimerMilliseconds(int64_t us, int32_t marginMs) {
    const int64_t ms = (us - static_cast<int64_t>(marginMs) * 1000) / 1000;
    return ms > 0 ? ms : 0;
}

void Timing_Sleep(int64_t us, bool precise) {
    if (us <= 0) return;
    if (us > 3000000) us = 3000000;
    if (!precise) {
        WaitNanoseconds(us * 1000);
        return;
    }
    const int64_t start = Timing_Microseconds();
    const int64_t ms = Timing_PreciseTimerMilliseconds(us, g_SleepMargin);
    if (ms > 0) WaitNanoseconds(ms * 1000000);
    // The margin is spun: the window messages are pumped and the clock read until the time is up
    // (or the clock reads before the start).
    for (;;) {
        Timing_MessagePump pump = __atomic_load_n(&g_messagePump, __ATOMIC_ACQUIRE);
        if (pump != nullptr) pump();
        const int64_t now = Timing_Microseconds();
        if (now < start || now - start >= us) break;
    }
}

void Timing_SetMessagePump(Timing_MessagePump pump) {
    __atomic_store_n(&g_messagePump, pump, __ATOMIC_RELEASE);
}

Timing_MessagePump Timing_GetMessagePump() {
    return __atomic_load_n(&g_messagePump, __ATOMIC_ACQUIRE);
}
