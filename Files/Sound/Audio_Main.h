// The frame of the audio system: start-up, the per-frame tick, the channel count and shutdown;
// the AL source table of the voice slots; the audio clock; the AL error check and the
// output-format queries.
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

// The audio-enabled flag (options chunk; cleared by -noaudio).
bool Audio_IsEnabled();

// PrepareGame's first step: the output device and context, the bus manager, the listener and
// the voice sources. Repeatable after Audio_ReleaseSources (a restart in the same process).
void Audio_Init();
// Once per main-loop pass, before the frame.
void Audio_Tick();
// After every update stage: stream passes while the stream manager polls on the main thread.
void Audio_PollStreamsMainThread();
// Late in shutdown: every voice stopped, device closed, tables emptied, context destroyed.
void Audio_ReleaseSources();
void Audio_GenerateSources(int32_t count);
void Audio_SetChannelCount(int32_t requested);
// The "audio_system_status" event (Other event 75), once per start-up.
void Audio_PostSystemStatus();
void Audio_SetDebugWindow(bool open);
// The overlay's sync-group view (debug bit 0x20): the Ogg manager's debug text.
void Audio_DebugDraw();

// Channel count and rate of the current context's output device (2 and 48000 without one).
int32_t Audio_GetOutputChannels();
int32_t Audio_GetOutputSampleRate();

// Reads and clears the AL error; a pending one is logged as "OpenAL error: %d (%s)\n" on the
// debug console. Returns the code, 0 when none.
int32_t Audio_CheckALError(const char* label);
