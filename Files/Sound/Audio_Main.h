// The sound engine's shared state that the audio layer reads: the audio clock of the tick, the
// table of AL source names of the voice slots, the output-format queries and the AL error check.
#pragma once

#include <atomic>
#include <cstdint>

// Microsecond time recorded at the start of the current audio tick; alSourcePlay stamps sources
// with it.
extern std::atomic<int64_t> g_AudioTickTime;

// AL source names, one per voice slot (null when there are no sources), and their count.
extern uint32_t* g_AudioSourceNames;
extern int32_t g_AudioSourceCount;
// The source name of a slot, 0 for a slot outside the table.
uint32_t Audio_SourceNameOfSlot(int32_t slot);

// Channel count and rate of the current context's output device (2 and 48000 without one).
int32_t Audio_GetOutputChannels();
int32_t Audio_GetOutputSampleRate();

// Reads and clears the AL error; a pending one is logged as "OpenAL error: %d (%s)\n" on the
// debug console. Returns the code, 0 when none.
int32_t Audio_CheckALError(const char* label);
