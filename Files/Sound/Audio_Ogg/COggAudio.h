// The Ogg Vorbis playback manager as the sound engine calls it: streamed voices on the stream
// channels of their voice slots, sync groups of tracks mixed sample-aligned on a thread of
// their own, measuring a sound, the per-frame service, and whole-sound decoding.
#pragma once

#include <cstdint>

struct cAudio_Sound;
struct CNoise;

class COggAudio {
public:
    // Voice sources created (4 stream threads share the slots) and released.
    static void Init(int32_t threads, int32_t sources);
    static void Shutdown();
    // The per-frame service: collected thread messages printed, finished streamed voices
    // ended, destroyed streams freed once nothing plays them, failed sync groups destroyed.
    static void Poll();
    // After each update stage: the whole poll, once a stream thread could not start.
    static void PollMainThread();

    // Starts an Ogg-backed sound on the voice's stream channel (group -1) or adds it to a sync
    // group as a new track; the channel or track index, -1 when it cannot.
    static int32_t PlaySound(cAudio_Sound* sound, CNoise* voice, int32_t group);
    static void StopVoice(int32_t slot);
    static void PauseVoice(int32_t slot);
    static void ResumeVoice(int32_t slot, CNoise* voice);
    static void SeekVoice(int32_t slot, float seconds);
    static void SetVoiceLoopStart(int32_t slot, double seconds);
    static void SetVoiceLoopEnd(int32_t slot, double seconds);
    static void SetVoiceLooping(int32_t slot, bool loop);
    // Reads the stream header into the sound's length, rate, channels and frame count.
    static void ProbeSound(cAudio_Sound* sound);
    // Play position of a streamed voice in seconds, from the jump markers of its buffers.
    static float GetTrackPosition(cAudio_Sound* sound, CNoise* voice);

    // Sync groups by id; unknown ids are ignored (queries answer false, the position -1).
    static int32_t CreateSyncGroup(bool loop);
    static void DestroySyncGroup(int32_t id);
    static void StartSyncGroup(int32_t id);
    static void StopSyncGroup(int32_t id);
    static void PauseSyncGroup(int32_t id);
    static void ResumeSyncGroup(int32_t id);
    static bool IsSyncGroupPlaying(int32_t id);
    static bool IsSyncGroupPaused(int32_t id);
    static float GetSyncGroupPosition(int32_t id);
    static void SetDebugSyncGroup(int32_t id);
    // True while a sync group's thread may read a track of a sound in the audio group (it
    // plays, is paused, starts or has a command waiting).
    static bool SyncGroupsRead(int32_t audioGroup);
    // The sync-group debug text of the overlay (nothing for -1, the table length for a group
    // that does not exist, else the group's tracks, queued blocks and play marker).
    static void DebugText();
    static int32_t SyncGroupTableLength();
    // Passes finished so far by the stream threads and sync-group threads together.
    static uint64_t PassCount();
    // Decoding threads running now (stream threads and sync groups).
    static int32_t RunningThreads();
};

// Decodes a whole Ogg Vorbis stream into a new AL buffer that owns the samples; 0 when it
// cannot.
uint32_t DecompressOgg(const uint8_t* data, uint32_t size, const char* name);
