// Voices, emitters and the listener: the voice record and table (one AL source per slot),
// allocation by priority, starting, stopping, pausing and resuming, the play request, the voice
// and sound properties, emitters with their falloff, and the engine listener with the master
// gain. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sound/Audio_Sound.h"

class AudioBus;
struct CEmitter;

// One playing instance of a sound; the voice at index i plays on source slot i.
struct CNoise {
    uint8_t active = 0;           // started and not released
    int32_t stopCounter = 0;      // 1 to 3 while a soft stop runs
    uint8_t streamed = 0;         // plays an Ogg-backed sound through the stream manager
    uint8_t hardStopped = 0;      // hard stop issued, not released yet
    int32_t sourceSlot = -1;      // slot in the voice table and the source table
    int32_t voiceId = 0;          // id of the current play
    int32_t soundIndex = 0;       // sound id played
    float priority = 1.0f;
    uint8_t looping = 0;
    GainFader gainFader;          // the voice's own gain
    float startOffset = 0;        // start offset in seconds; -1 = the sound's track position
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    CEmitter* emitter = nullptr;  // not owned
    double loopStart = 0;         // seconds, from the sound at the start
    double loopEnd = 0;           // seconds, from the sound at the start

    CNoise();
};

// A play request, built on the caller's stack.
struct PlaySoundParams {
    int32_t kind = 0;             // 0 plain, 1 at a position, 2 on an emitter
    float position[3] = {0, 0, 0};
    float falloffRef = 0, falloffMax = 1.0f, falloffFactor = 1.0f;
    cAudio_Sound* sound = nullptr;
    int32_t soundIndex = -1;
    CEmitter* emitter = nullptr;
    int32_t emitterIndex = -1;
    float priority = 0;
    bool loop = false;
    float gain = 1.0f;
    float offset = -1.0f;         // seconds; -1 = the sound's track position
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
};

struct PlaySoundPosition {
    float x, y, z, falloffRef, falloffMax, falloffFactor;
};

// A sound source placed in the world; voices play on it.
struct CEmitter {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    uint8_t active = 0;
    float falloffRef = 100.0f;
    float falloffMax = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    std::vector<CNoise*> voices;  // not owning; null entries are free
    AudioBus* bus = nullptr;      // not owned
};

// The engine listener (listener 0, "default", mask 1).
struct CListener {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float orientation[6] = {0, 0, -1, 0, 0, 1};  // at x, y, z, then up x, y, z
    float gain = 1.0f;            // the master gain
    uint8_t changed = 1;
};

extern std::vector<CNoise*> g_AudioVoices;      // owning; index = source slot
extern std::vector<CEmitter*> g_AudioEmitters;  // owning; index = emitter index
extern CListener* g_pAudioListener;              // null outside start-up .. shutdown
extern int32_t g_AudioNextVoiceId;               // 400001 at program start, never reset
extern int32_t g_AudioVoiceLimit;                // 127 at program start
extern uint32_t g_AudioDefaultListenerMask;      // 1 at program start
extern int32_t g_AudioFalloffModel;              // 0 at program start

// The AL source name of a voice's slot (0 when it has none).
uint32_t Audio_VoiceSource(const CNoise* voice);
int32_t Audio_SourceState(const CNoise* voice);

// ---- allocation, playing and control ---------------------------------------------------------
CNoise* Audio_FindVoice(int32_t voiceId);
CNoise* Audio_FindFirstVoiceOfSound(int32_t soundId);
CNoise* Audio_AllocVoice(int32_t soundId, float priority);
int32_t Audio_PlaySoundParams(const PlaySoundParams& params);
bool PlaySoundParams_CheckPlayable(const PlaySoundParams& params);
bool Audio_StartVoice(cAudio_Sound* sound, CNoise* voice);
void Audio_ReleaseVoice(CNoise* voice);
void Audio_StopVoice(CNoise* voice, bool immediate);
void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);
// The sound side of audio groups: soft-stops every active voice of a group's sounds; tells whether
// any active voice still plays one; the group of a sound or of a voice's sound (-1 for none).
void Audio_StopGroup(int32_t groupIndex);
bool Audio_GroupHasNoVoices(int32_t groupIndex);
int32_t Audio_GetSoundGroup(int32_t id);
void Audio_PauseVoice(CNoise* voice);
void Audio_PauseSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeVoice(CNoise* voice);
void Audio_ResumeSound(int32_t id);
void Audio_ResumeAll();
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
// Empties the voice table after detaching every voice from its emitter and its play queue.
void Audio_ClearVoices();

// ---- the voice on its AL source --------------------------------------------------------------
void CNoise_Start(CNoise* voice, const PlaySoundParams& params);
void Audio_ApplyVoiceToSource(CNoise* voice, const PlaySoundParams& params);
float CNoise_GetEffectiveGain(const CNoise* voice);
float CNoise_GetEffectivePitch(const CNoise* voice);
float CNoise_GetStartOffset(const CNoise* voice);
AudioBus* CNoise_GetBus(const CNoise* voice);
bool CNoise_IsLive(const CNoise* voice);
double CNoise_GetEffectiveLoopEnd(const CNoise* voice);
void CNoise_SetLoopStart(CNoise* voice, double seconds);
void CNoise_SetLoopEnd(CNoise* voice, double seconds);
void CNoise_SetLooping(CNoise* voice, bool flag);
bool Audio_VoiceIsPlaying(const CNoise* voice);

// ---- play requests ---------------------------------------------------------------------------
void PlaySoundParams_InitPlain(PlaySoundParams* p, int32_t soundId, double priority, bool loop);
void PlaySoundParams_InitAt(PlaySoundParams* p, int32_t soundId, bool loop, double priority, const PlaySoundPosition& at);
void PlaySoundParams_Init(PlaySoundParams* p, int32_t emitterIndex, int32_t soundId, bool loop, double priority);

// ---- properties ------------------------------------------------------------------------------
void Audio_SetGain(int32_t id, float gain, int32_t milliseconds);
float Audio_GetGain(int32_t id);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);
void Audio_SetLoop(int32_t id, bool loop);
bool Audio_GetLoop(int32_t id);
void Audio_SetLoopStart(int32_t id, double seconds);
void Audio_SetLoopEnd(int32_t id, double seconds);
double Audio_GetLoopStart(int32_t id);
double Audio_GetLoopEnd(int32_t id);
void Audio_SetTrackPosition(int32_t id, float seconds);
float Audio_GetTrackPosition(int32_t id);
float Audio_SoundLength(int32_t id);
void Audio_SetListenerMask(int32_t id, int32_t mask);
uint32_t Audio_GetListenerMask(int32_t id);
const char* Audio_GetName(int32_t id);

// ---- emitters --------------------------------------------------------------------------------
int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t index);
bool Audio_EmitterExists(int32_t index);
CEmitter* Audio_GetEmitter(int32_t index);
void Audio_EmitterSetPosition(int32_t index, float x, float y, float z);
void Audio_EmitterSetVelocity(int32_t index, float x, float y, float z);
void Audio_EmitterSetFalloff(int32_t index, float ref, float max, float factor);
void Audio_EmitterSetGain(int32_t index, float gain);
void Audio_EmitterSetPitch(int32_t index, float pitch);
void Audio_EmitterSetListenerMask(int32_t index, int32_t mask);
int32_t Audio_CountEmitters(int32_t* highest, int32_t* length);
void Audio_FalloffSetModel(int32_t model);
int32_t Audio_GetDistanceModel();
void CEmitter_Reset(CEmitter* emitter);
void CEmitter_AddVoice(CEmitter* emitter, CNoise* voice);
void CEmitter_RemoveVoice(CEmitter* emitter, CNoise* voice);
void CEmitter_SetBus(CEmitter* emitter, AudioBus* bus);
// The emitter pass of the audio tick.
void Audio_UpdateEmitters();
void Audio_FreeEmitters();

// ---- the listener ----------------------------------------------------------------------------
void Audio_ListenerSetPosition(int32_t index, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t index, float x, float y, float z);
void Audio_ListenerSetOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz);
int32_t Audio_ListenerGetData(int32_t index);
int32_t Audio_GetListenerInfo(int32_t index);
void Audio_SetMasterGain(int32_t index, float gain);
float Audio_GetMasterGain(int32_t index);
// Writes position, velocity and orientation into the AL listener (every audio tick).
void AudioListener_Apply(CListener* listener);
