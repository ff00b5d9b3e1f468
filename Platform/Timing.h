// Microsecond clock and the precise sleep of the frame loop.
#pragma once

#include <cstdint>

// Counter frequency (ticks per second; 0 when there is no counter) and the origin count taken
// by Timing_Init. g_TimingStartCount keeps the origin a second time for readers such as the
// random-number seed.
extern int64_t g_TimingFrequency;
extern int64_t g_TimingOrigin;
extern int64_t g_TimingStartCount;

// Sleep margin in milliseconds (10 unless set by the command line, options or a built-in): a
// precise sleep hands the processor back for all but this margin and spins the rest.
extern int32_t g_SleepMargin;

// Takes the origin of the microsecond clock. Called early at start-up; the clock also takes
// its origin on first use.
void Timing_Init();
// State kept in clock time (frame pacing, the last present) registers a routine that forgets it:
// Timing_Init runs every such routine after taking the new origin, so nothing measured against
// an earlier origin survives a restart of the clock. A clock that takes its origin on first use
// runs none (nothing was measured before).
typedef void (*Timing_ResetHook)();
void Timing_AddResetHook(Timing_ResetHook hook);
// Microseconds since the origin (monotonic).
int64_t Timing_Microseconds();

// Waits us microseconds (at most 3 seconds; nothing for us <= 0). Not precise: one timer wait.
// Precise: a timer wait for all but the sleep margin, then spins pumping window messages until
// the time has passed.
void Timing_Sleep(int64_t us, bool precise);
// The whole milliseconds a precise sleep of us microseconds spends in its timer wait with the
// given margin (0 means it only spins).
int64_t Timing_PreciseTimerMilliseconds(int64_t us, int32_t marginMs);

// The window layer's message pump, run while a precise sleep spins; null until set.
typedef void (*Timing_MessagePump)();
void Timing_SetMessagePump(Timing_MessagePump pump);
Timing_MessagePump Timing_GetMessagePump();
