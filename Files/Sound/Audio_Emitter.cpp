// Emitters (positioned sound sources with falloff, gain, pitch, listener mask and bus), the
// falloff model, and the engine listener with the master gain.
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

// Keeps emitters in a table addressed by script index and carries their settings to the AL sources
// of their voices. Falloff, gain, pitch and listener mask are stored and sent to live voices at
// once, while position and velocity are only stored and reach the sources in Audio_UpdateEmitters,
// which also detaches finished voices. A freed emitter stays allocated as an inactive record that
// Audio_EmitterCreate reuses, so an old index can later name a new emitter. Listener position,
// velocity and orientation likewise wait, flagged by changed, until AudioListener_Apply sends
// them.
std::vector<CEmitter*> g_AudioEmitters;
CListener* g_pAudioListener = nullptr;
uint32_t g_AudioDefaultListenerMask = 1;
int32_t g_AudioFalloffModel = 0;

namespace {

bool Enabled() { return !g_Options.noAudio && Audio_IsEnabled(); }

CEmitter* Entry(int32_t index)
{
    // Widening with the sign and then casting to unsigned lets one comparison reject both ends: -1
    // becomes the largest 64-bit value and fails like an index past the table.
    if (static_cast<uint64_t>(static_cast<int64_t>(index)) >= g_AudioEmitters.size()) return nullptr;
    return g_AudioEmitters[static_cast<size_t>(index)];
}

// The active emitter of an index, reporting a missing one.
CEmitter* Checked(int32_t index)
{
    CEmitter* e = Entry(index);
    if (e && e->active) return e;
    Runtime_Error("Audio emitter with index %d does not exist!\n", index);
    return nullptr;
}

// Requiring a source slot also guards the Audio_VoiceSource lookups that follow this test in the
// setters.
bool LiveOn(const CNoise* v) { return v && v->active && v->stopCounter == 0 && v->sourceSlot >= 0; }

int32_t ModelToAL(int32_t model)
{
    if (model == 0) return AL_NONE;
    // Models 1 to 8 map onto consecutive constants: 1 gives AL_INVERSE_DISTANCE and 3 gives
    // AL_INVERSE_DISTANCE + 2, which is AL_LINEAR_DISTANCE. The failure value -1 stays distinct
    // from AL_NONE, which is 0 and valid.
    if (model >= 1 && model <= 8) return AL_INVERSE_DISTANCE + model - 1;
    return -1;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------

void CEmitter_Reset(CEmitter* e)
{
    // Restores every setting a previous owner of the record may have changed. The active flag is
    // left alone; Audio_EmitterCreate raises it afterwards.
    e->position[0] = e->position[1] = e->position[2] = 0;
    e->velocity[0] = e->velocity[1] = e->velocity[2] = 0;
    e->falloffRef = 100.0f;
    e->falloffMax = 100000.0f;
    e->falloffFactor = 1.0f;
    e->gain = 1.0f;
    e->pitch = 1.0f;
    e->listenerMask = g_AudioDefaultListenerMask;
    e->voices.clear();
    if (g_pAudioBusManager) g_pAudioBusManager->ReturnEmitterToMainBus(e);
}

// Reuses the first empty or inactive slot, so the list grows only when every slot holds an active
// voice. v->emitter is not set here.
void CEmitter_AddVoice(CEmitter* e, CNoise* v)
{
    for (CNoise*& slot : e->voices) {
        if (slot == nullptr || !slot->active) {
            slot = v;
            return;
        }
    }
    e->voices.push_back(v);
}

void CEmitter_RemoveVoice(CEmitter* e, CNoise* v)
{
    for (CNoise*& slot : e->voices) {
        if (slot == v) {
            // The slot is emptied rather than erased, which keeps the positions of the other
            // voices stable. A voice that is not in the list keeps its emitter pointer.
            slot = nullptr;
            v->emitter = nullptr;
            return;
        }
    }
}

// Changes the emitter's side only: the buses' emitters lists are not touched here. The test is
// wider than LiveOn, so a voice with a nonzero stopCounter is rerouted too as long as it has a
// source.
void CEmitter_SetBus(CEmitter* e, AudioBus* bus)
{
    e->bus = bus;
    for (CNoise* v : e->voices)
        if (v && v->sourceSlot >= 0) AL_SetSourceBus(Audio_VoiceSource(v), bus);
}

// ---- the emitter table -----------------------------------------------------------------------

int32_t Audio_EmitterCreate()
{
    if (!Enabled()) return -1;
    // The lowest free index wins, whether its entry was never allocated or holds a freed emitter.
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        CEmitter*& e = g_AudioEmitters[i];
        if (e == nullptr) {
            e = new CEmitter();
            CEmitter_Reset(e);
        } else if (!e->active) {
            CEmitter_Reset(e);
        } else {
            continue;
        }
        e->active = 1;
        return static_cast<int32_t>(i);
    }
    const size_t n = g_AudioEmitters.size();
    // With no free entry the table grows by eight and the first new one is used: a full table of 8
    // becomes 16, index 8 is returned, and 9 to 15 stay null for later calls.
    g_AudioEmitters.resize(n + 8, nullptr);
    CEmitter* e = new CEmitter();
    CEmitter_Reset(e);
    e->active = 1;
    g_AudioEmitters[n] = e;
    return static_cast<int32_t>(n);
}

// Uses Entry rather than Checked, so asking about a missing emitter reports no error.
bool Audio_EmitterExists(int32_t index)
{
    if (g_Options.noAudio) return false;
    CEmitter* e = Entry(index);
    return e && e->active;
}

CEmitter* Audio_GetEmitter(int32_t index) { return Checked(index); }

void Audio_EmitterFree(int32_t index)
{
    if (!Enabled()) return;
    CEmitter* e = Checked(index);
    if (e == nullptr) return;
    // The size is read again on each turn, so the loop stays in bounds if stopping a sound changes
    // the list.
    for (size_t j = 0; j < e->voices.size(); ++j) {
        CNoise* v = e->voices[j];
        if (LiveOn(v)) Audio_StopSound(v->voiceId);
    }
    if (g_pAudioBusManager) g_pAudioBusManager->ReturnEmitterToMainBus(e);
    // The record is kept for reuse. From here Checked reports the index as missing, so a second
    // free changes nothing.
    e->active = 0;
}

void Audio_EmitterSetPosition(int32_t index, float x, float y, float z)
{
    if (!Enabled()) return;
    if (CEmitter* e = Checked(index)) {
        e->position[0] = x;
        e->position[1] = y;
        e->position[2] = z;
    }
}

void Audio_EmitterSetVelocity(int32_t index, float x, float y, float z)
{
    if (!Enabled()) return;
    if (CEmitter* e = Checked(index)) {
        e->velocity[0] = x;
        e->velocity[1] = y;
        e->velocity[2] = z;
    }
}

void Audio_EmitterSetFalloff(int32_t index, float ref, float max, float factor)
{
    if (!Enabled()) return;
    CEmitter* e = Checked(index);
    if (e == nullptr) return;
    e->falloffRef = ref;
    e->falloffMax = max;
    e->falloffFactor = factor;
    for (CNoise* v : e->voices) {
        // Voices that are stopping or have no source are skipped; the new values still stay in the
        // emitter.
        if (!LiveOn(v)) continue;
        const uint32_t s = Audio_VoiceSource(v);
        alSourcef(s, AL_REFERENCE_DISTANCE, ref);
        alSourcef(s, AL_MAX_DISTANCE, max);
        alSourcef(s, AL_ROLLOFF_FACTOR, factor);
    }
}

void Audio_EmitterSetGain(int32_t index, float gain)
{
    if (!Enabled()) return;
    CEmitter* e = Checked(index);
    if (e == nullptr) return;
    // Negative gains become 0, and so does NaN, because the comparison is false for it.
    e->gain = gain > 0 ? gain : 0;
    for (CNoise* v : e->voices)
        if (LiveOn(v)) alSourcef(Audio_VoiceSource(v), AL_GAIN, CNoise_GetEffectiveGain(v));
}

void Audio_EmitterSetPitch(int32_t index, float pitch)
{
    if (!Enabled()) return;
    // A negative pitch is dropped before the index is looked up, so the old pitch stays and no
    // missing-emitter error appears. Zero is accepted.
    if (pitch < 0) return;
    CEmitter* e = Checked(index);
    if (e == nullptr) return;
    e->pitch = pitch;
    for (CNoise* v : e->voices)
        if (LiveOn(v)) alSourcef(Audio_VoiceSource(v), AL_PITCH, CNoise_GetEffectivePitch(v));
}

void Audio_EmitterSetListenerMask(int32_t index, int32_t mask)
{
    if (!Enabled()) return;
    CEmitter* e = Checked(index);
    if (e == nullptr) return;
    e->listenerMask = static_cast<uint32_t>(mask);
    for (CNoise* v : e->voices) {
        if (!LiveOn(v)) continue;
        // Replaces the mask the voice itself holds, so the voice and its source agree with the
        // emitter.
        v->listenerMask = static_cast<uint32_t>(mask);
        AL_SetSourceListenerMask(Audio_VoiceSource(v), mask);
    }
}

// Counts allocated records, including freed ones awaiting reuse. Creating three emitters in an
// empty table and freeing the second gives count 3, highest 2 and length 8. An empty table gives
// 0, -1 and 0; either output pointer may be null.
int32_t Audio_CountEmitters(int32_t* highest, int32_t* length)
{
    int32_t count = 0, top = -1;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        if (g_AudioEmitters[i] == nullptr) continue;
        ++count;
        top = static_cast<int32_t>(i);
    }
    if (highest) *highest = top;
    if (length) *length = static_cast<int32_t>(g_AudioEmitters.size());
    return count;
}

void Audio_FalloffSetModel(int32_t model)
{
    if (g_Options.noAudio) return;
    // Stored before any context check, so a model chosen while no context is current can still be
    // read through Audio_GetDistanceModel.
    g_AudioFalloffModel = model;
    const int32_t al = ModelToAL(model);
    if (al < 0) {
        DebugConsole.Output("Attempting to set audio falloff to unknown model\n");
        return;
    }
    // alDistanceModel acts on the current context, so one must exist.
    if (Audio_IsEnabled() && AL_GetCurrentContext()) alDistanceModel(al);
}

int32_t Audio_GetDistanceModel()
{
    const int32_t al = ModelToAL(g_AudioFalloffModel);
    if (al < 0) DebugConsole.Output("Audio falloff is an unknown model\n");
    return al;
}

void Audio_UpdateEmitters()
{
    const size_t count = g_AudioEmitters.size();
    for (size_t i = 0; i < count; ++i) {
        CEmitter* e = g_AudioEmitters[i];
        if (e == nullptr || !e->active) continue;
        const size_t voices = e->voices.size();
        for (size_t j = 0; j < voices; ++j) {
            CNoise* v = e->voices[j];
            if (v == nullptr) continue;
            bool plays = false;
            if (v->active) {
                cAudio_Sound* s = Audio_GetSound(v->soundIndex);
                if (s) {
                    // An Ogg-backed voice counts as alive without a read of its source's state.
                    plays = s->UsesOgg();
                    if (!plays) {
                        // A paused source counts as alive; otherwise pausing would detach the
                        // voice from its emitter.
                        const int32_t state = Audio_SourceState(v);
                        plays = state == AL_PLAYING || state == AL_PAUSED;
                    }
                }
            }
            if (plays) {
                const uint32_t source = Audio_VoiceSource(v);
                alSource3f(source, AL_POSITION, e->position[0], e->position[1], e->position[2]);
                alSource3f(source, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
                // One read covers both calls above, since AL keeps the first error until it is
                // fetched.
                const int32_t error = alGetError();
                if (error != AL_NO_ERROR) DebugConsole.Output("Error updating audio emitter %d\n", error);
            } else {
                // The voice has ended or its sound is gone. Clearing active makes LiveOn reject
                // it, and the null slot becomes free for CEmitter_AddVoice.
                v->active = 0;
                v->stopCounter = 0;
                v->hardStopped = 0;
                v->emitter = nullptr;
                e->voices[j] = nullptr;
            }
        }
    }
}

void Audio_FreeEmitters()
{
    // Each emitter leaves its bus's list first: buses outlive the emitter table.
    AudioBusManager::Lock();
    for (CEmitter*& e : g_AudioEmitters) {
        if (e && e->bus) {
            std::vector<CEmitter*>& list = e->bus->emitters;
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i] == e) {
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    // Erasing invalidates the position being scanned, so the search ends at the
                    // first match.
                    break;
                }
            }
        }
        delete e;
        e = nullptr;
    }
    AudioBusManager::Unlock();
    g_AudioEmitters.clear();
}

// ---- the listener ----------------------------------------------------------------------------

void Audio_ListenerSetPosition(int32_t index, float x, float y, float z)
{
    CListener* l = g_pAudioListener;
    // Index 0 is the only listener; any other index is ignored without a report.
    if (index != 0 || l == nullptr) return;
    l->position[0] = x;
    l->position[1] = y;
    l->position[2] = z;
    l->changed = 1;
}

void Audio_ListenerSetVelocity(int32_t index, float x, float y, float z)
{
    CListener* l = g_pAudioListener;
    if (index != 0 || l == nullptr) return;
    l->velocity[0] = x;
    l->velocity[1] = y;
    l->velocity[2] = z;
    l->changed = 1;
}

void Audio_ListenerSetOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz)
{
    CListener* l = g_pAudioListener;
    if (index != 0 || l == nullptr) return;
    // The look-at vector comes first and the up vector second, the order AL_ORIENTATION expects in
    // one array of six floats.
    l->orientation[0] = ax;
    l->orientation[1] = ay;
    l->orientation[2] = az;
    l->orientation[3] = ux;
    l->orientation[4] = uy;
    l->orientation[5] = uz;
    l->changed = 1;
}

int32_t Audio_ListenerGetData(int32_t index)
{
    const CListener* l = g_pAudioListener;
    if (index != 0 || l == nullptr) return -1;
    // Twelve key, number, string triples follow, and a null string marks a numeric entry. The
    // values are the stored ones, so they include changes not yet applied.
    return DsMap_CreateEx(12,
                          "x", (double)l->position[0], (const char*)nullptr,
                          "y", (double)l->position[1], (const char*)nullptr,
                          "z", (double)l->position[2], (const char*)nullptr,
                          "vx", (double)l->velocity[0], (const char*)nullptr,
                          "vy", (double)l->velocity[1], (const char*)nullptr,
                          "vz", (double)l->velocity[2], (const char*)nullptr,
                          "lookat_x", (double)l->orientation[0], (const char*)nullptr,
                          "lookat_y", (double)l->orientation[1], (const char*)nullptr,
                          "lookat_z", (double)l->orientation[2], (const char*)nullptr,
                          "up_x", (double)l->orientation[3], (const char*)nullptr,
                          "up_y", (double)l->orientation[4], (const char*)nullptr,
                          "up_z", (double)l->orientation[5], (const char*)nullptr);
}

int32_t Audio_GetListenerInfo(int32_t index)
{
    if (index != 0) return -1;
    // These are fixed values, returned even when no listener object exists.
    return DsMap_CreateEx(3, "name", 0.0, "default", "mask", 1.0, (const char*)nullptr, "index", 0.0,
                          (const char*)nullptr);
}

void Audio_SetMasterGain(int32_t index, float gain)
{
    if (!Enabled() || index != 0 || g_pAudioListener == nullptr) return;
    if (gain < 0) gain = 0;
    g_pAudioListener->gain = gain;
    // Sent at once, unlike the position, velocity and orientation setters, so changed is not
    // raised.
    alListenerf(AL_GAIN, gain);
}

float Audio_GetMasterGain(int32_t index)
{
    if (index != 0 || g_pAudioListener == nullptr) return 0;
    return g_pAudioListener->gain;
}

void AudioListener_Apply(CListener* l)
{
    // Without a current context changed stays set, leaving the values marked as unsent.
    if (l == nullptr || AL_GetCurrentContext() == nullptr) return;
    alListener3f(AL_POSITION, l->position[0], l->position[1], l->position[2]);
    // The error is read after each call so that a message names the setting that failed.
    int32_t error = alGetError();
    if (error != AL_NO_ERROR) DebugConsole.Output("Error setting listener position %d\n", error);
    alListener3f(AL_VELOCITY, l->velocity[0], l->velocity[1], l->velocity[2]);
    error = alGetError();
    if (error != AL_NO_ERROR) DebugConsole.Output("Error setting listener velocity %d\n", error);
    alListenerfv(AL_ORIENTATION, l->orientation);
    error = alGetError();
    if (error != AL_NO_ERROR) DebugConsole.Output("Error setting listener orientation %d\n", error);
    // Cleared even after an AL error, so a rejected value is not left marked for another attempt.
    l->changed = 0;
}
