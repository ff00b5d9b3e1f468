// The Ogg Vorbis streaming manager as the sound engine calls it: stream channels of the voice
// slots, their commands, and whole-sound decoding. This is its least form: Ogg-backed sounds
// do not start (the voice is refused with a console line) and nothing is decoded; the
// streaming work fills these operations in without changing their callers.
#pragma once

#include <cstdint>

struct cAudio_Sound;
struct CNoise;

class COggAudio {
public:
    static void Init(int32_t threads, int32_t sources);
    static void Shutdown();
    // The per-tick service (and the main-thread passes when stream threads could not start).
    static void Poll();
    static void PollMainThread();
    // Starts an Ogg-backed sound on the voice's stream channel (group -1) or adds it to a sync
    // group; -1 when it cannot.
    static int32_t PlaySound(cAudio_Sound* sound, CNoise* voice, int32_t group);
    static void StopSound(int32_t sourceIndex);
    static void PauseSound(int32_t sourceIndex);
    static void ResumeSound(int32_t sourceIndex, CNoise* voice);
    static void SeekChannel(int32_t sourceIndex, float seconds);
    static void SetChannelLoopStart(int32_t sourceIndex, double seconds);
    static void SetChannelLoopEnd(int32_t sourceIndex, double seconds);
    static void SetChannelLoop(int32_t sourceIndex, bool loop);
    // Reads the stream header into the sound's length, rate, channels and frame count.
    static void PrepareSoundInfo(cAudio_Sound* sound);
    static float GetTrackPosition(cAudio_Sound* sound, CNoise* voice);
};

// Decodes a whole Ogg Vorbis stream into a new AL buffer; 0 when it cannot.
uint32_t DecompressOgg(const uint8_t* data, uint32_t size, const char* name);
