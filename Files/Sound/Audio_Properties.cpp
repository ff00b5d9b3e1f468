// Sound and voice properties: gain with fades, pitch, loop flag and points, track position,
// length, listener mask and name, each on a voice id or on a sound id.
#include <cmath>

#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"

namespace {

// Reads and writes playback properties through one integer id: ids from AUDIO_VOICE_BASE up name a
// voice, lower ones a sound record. A voice setter changes that voice alone, while a sound setter
// stores the value in the record and then walks g_AudioVoices to refresh the voices whose
// soundIndex matches. Values bound for AL are the effective ones, worked out per voice, not the
// raw numbers passed in. Ids that resolve to nothing are ignored by setters and give a fixed
// fallback from getters. The loop setters depend on Audio_SoundLength, which measures a sound on
// first need and caches the result in its record.
bool AudioOn() { return !g_Options.noAudio && Audio_IsEnabled(); }

// The live voice of a voice id, or null (sound ids give null too).
CNoise* VoiceOf(int32_t id) { return id >= AUDIO_VOICE_BASE ? Audio_FindVoice(id) : nullptr; }

// All three conditions matter: the voice is in use, its stop counter is zero, and it holds a
// source slot (-1 means none). ApplyGain and ApplyPitch leave AL alone otherwise; the stored value
// still stands.
bool HasSource(const CNoise* v) { return v->active && v->stopCounter == 0 && v->sourceSlot != -1; }

void ApplyGain(CNoise* v)
{
    if (HasSource(v)) alSourcef(Audio_VoiceSource(v), AL_GAIN, CNoise_GetEffectiveGain(v));
}

void ApplyPitch(CNoise* v)
{
    if (HasSource(v)) alSourcef(Audio_VoiceSource(v), AL_PITCH, CNoise_GetEffectivePitch(v));
}

}  // namespace

// A zero time changes the level at once and pushes it to AL. A timed fade only arms the fader
// here, and no source is touched by this call.
void Audio_SetGain(int32_t id, float gain, int32_t milliseconds)
{
    if (!AudioOn()) return;
    // Written as a negated test so that NaN becomes 0 along with negative gains.
    if (!(gain > 0)) gain = 0;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        if (v == nullptr) return;
        GainFader_Set(&v->gainFader, gain, milliseconds);
        if (milliseconds == 0) ApplyGain(v);
        return;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    if (s == nullptr) return;
    GainFader_Set(&s->gain, gain, milliseconds);
    if (milliseconds != 0) return;
    // Each voice computes its own effective gain again, so one change to the sound reaches all its
    // voices without altering their own faders.
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id) ApplyGain(v);
}

// Gives the level the fader has reached so far, not the target of a running fade.
float Audio_GetGain(int32_t id)
{
    if (!AudioOn()) return 0;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        return v ? GainFader_Get(&v->gainFader) : 0.0f;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    return s ? GainFader_Get(&s->gain) : 0.0f;
}

void Audio_SetPitch(int32_t id, float pitch)
{
    if (!AudioOn()) return;
    // AL needs a pitch above zero, so 0 becomes 0.0039, which is about 1/256 and mirrors the upper
    // limit of 256.
    if (pitch < 0.0039f) pitch = 0.0039f;
    if (pitch > 256.0f) pitch = 256.0f;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        if (v == nullptr) return;
        v->pitch = pitch;
        if (v->sourceSlot != -1) alSourcef(Audio_VoiceSource(v), AL_PITCH, CNoise_GetEffectivePitch(v));
        return;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    if (s == nullptr) return;
    s->pitch = pitch;
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id) ApplyPitch(v);
}

float Audio_GetPitch(int32_t id)
{
    if (!AudioOn()) return 1.0f;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        return v ? v->pitch : 1.0f;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    return s ? s->pitch : 1.0f;
}

// Works on voices only: VoiceOf gives null for a sound id, so such a call does nothing. Queue
// voices are refused because their source has to run through its pieces once.
void Audio_SetLoop(int32_t id, bool loop)
{
    CNoise* v = VoiceOf(id);
    if (v == nullptr) return;
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    if (s == nullptr || s->isQueue) return;
    CNoise_SetLooping(v, loop);
}

bool Audio_GetLoop(int32_t id)
{
    CNoise* v = VoiceOf(id);
    // The live test comes first, so the flag of a voice that is no longer live is not reported.
    return CNoise_IsLive(v) && v->looping != 0;
}

void Audio_SetLoopEnd(int32_t id, double seconds)
{
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        if (v == nullptr) return;
        cAudio_Sound* s = Audio_GetSound(v->soundIndex);
        if (s == nullptr || s->isQueue) return;
        CNoise_SetLoopEnd(v, seconds);
        return;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    if (s == nullptr || s->isQueue) return;
    // The length must be known first, since cAudio_Sound::SetLoopEnd caps at it. With the loader's
    // -1 still in place, a request for 5 seconds would be stored as -1.
    if (!(s->length > 0)) Audio_SoundLength(id);
    s->SetLoopEnd(seconds);
    // Voices receive the clamped value from the record, not the caller's seconds, so sound and
    // voices agree.
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id) CNoise_SetLoopEnd(v, s->loopEnd);
}

void Audio_SetLoopStart(int32_t id, double seconds)
{
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        if (v == nullptr) return;
        cAudio_Sound* s = Audio_GetSound(v->soundIndex);
        if (s == nullptr || s->isQueue) return;
        CNoise_SetLoopStart(v, seconds);
        return;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    if (s == nullptr || s->isQueue) return;
    // Measured before clamping, as in Audio_SetLoopEnd, because the loop start is limited by the
    // effective loop end.
    if (!(s->length > 0)) Audio_SoundLength(id);
    s->SetLoopStart(seconds);
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id) CNoise_SetLoopStart(v, s->loopStart);
}

double Audio_GetLoopStart(int32_t id)
{
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        return CNoise_IsLive(v) ? v->loopStart : 0;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    return s ? s->loopStart : 0;
}

double Audio_GetLoopEnd(int32_t id)
{
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        return CNoise_IsLive(v) ? v->loopEnd : 0;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    return s ? s->loopEnd : 0;
}

// On a voice this seeks now. On a sound it only stores trackPosition in the record, and voices
// already playing are not moved.
void Audio_SetTrackPosition(int32_t id, float seconds)
{
    if (!(seconds > 0)) seconds = 0;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        if (v == nullptr) return;
        cAudio_Sound* s = Audio_GetSound(v->soundIndex);
        if (s == nullptr) return;
        if (s->UsesOgg()) {
            // Ogg voices are fed by the decoder, so the seek goes to COggAudio by source slot;
            // other voices take an AL offset, and only while playing.
            COggAudio::SeekVoice(v->sourceSlot, seconds);
        } else if (Audio_VoiceIsPlaying(v)) {
            alSourcef(Audio_VoiceSource(v), AL_SEC_OFFSET, seconds);
            Audio_CheckALError("Set track position failed");
        }
        return;
    }
    if (Audio_IsQueueSound(id)) {
        DebugConsole.Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    if (s == nullptr) return;
    // A position at or past the end is dropped, not clamped: for a 10 second sound 9.5 is kept and
    // 10 is ignored. An unknown length of -1 drops every position.
    if (seconds < Audio_SoundLength(id)) s->trackPosition = seconds;
}

float Audio_GetTrackPosition(int32_t id)
{
    CNoise* v = nullptr;
    if (id >= AUDIO_VOICE_BASE) {
        v = Audio_FindVoice(id);
    } else if (Audio_IsQueueSound(id)) {
        // A queue has no position of its own, so the first voice playing it answers.
        v = Audio_FindFirstVoiceOfSound(id);
    } else if (id >= 0) {
        cAudio_Sound* s = Audio_GetSound(id);
        // For a plain sound id this is the stored position, not that of any voice playing it.
        return s ? s->trackPosition : 0.0f;
    } else {
        return 0;
    }
    if (v == nullptr) return 0;
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    if (s == nullptr) return 0;
    if (!s->UsesOgg()) {
        float seconds = 0;
        alGetSourcef(Audio_VoiceSource(v), AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (v->hardStopped) return 0;
    return COggAudio::GetTrackPosition(s, v);
}

// Gives seconds, or -1 when audio is off or the id resolves to nothing. A positive length is
// returned from the record without asking AL or the decoder again.
float Audio_SoundLength(int32_t id)
{
    if (!AudioOn()) return -1;
    cAudio_Sound* s = nullptr;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        if (v) s = Audio_GetSound(v->soundIndex);
    } else {
        s = Audio_GetSound(id);
    }
    if (s == nullptr) return -1;
    if (s->length > 0) return s->length;
    if (s->UsesOgg()) {
        COggAudio::ProbeSound(s);
        return s->length;
    }
    if (s->alBuffer > 0) {
        const uint32_t b = static_cast<uint32_t>(s->alBuffer);
        int32_t size = 0, bits = 0, channels = 0, frequency = 0;
        alGetBufferi(b, AL_SIZE, &size);
        alGetBufferi(b, AL_BITS, &bits);
        alGetBufferi(b, AL_CHANNELS, &channels);
        alGetBufferi(b, AL_FREQUENCY, &frequency);
        // A buffer of no known format gives no length rather than a division by zero.
        if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0) return -1;
        // Bytes to frames to seconds: 176400 bytes in 2 channels of 16 bits give 88200 bytes per
        // channel, then 44100 frames, which at 44100 Hz is 1 second.
        const uint32_t frames = (static_cast<uint32_t>(size) / static_cast<uint32_t>(channels)) /
                                static_cast<uint32_t>(bits / 8);
        s->length = static_cast<float>(frames) / static_cast<float>(frequency);
        return s->length;
    }
    // With neither Ogg data nor an AL buffer there is nothing to measure, so the stored value goes
    // back as it is: 0 for a play queue.
    return s->length;
}

void Audio_SetListenerMask(int32_t id, int32_t mask)
{
    if (!AudioOn()) return;
    CNoise* v = VoiceOf(id);
    if (v == nullptr) return;
    v->listenerMask = static_cast<uint32_t>(mask);
    // The mask is kept in the voice even without a source; AL hears of it only when there is one.
    if (v->sourceSlot != -1) AL_SetSourceListenerMask(Audio_VoiceSource(v), mask);
}

uint32_t Audio_GetListenerMask(int32_t id)
{
    CNoise* v = VoiceOf(id);
    return v ? v->listenerMask : 1u;
}

const char* Audio_GetName(int32_t id)
{
    if (!Audio_IsEnabled()) return "<undefined>";
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        // A voice answers with the name of its sound. A voice that is not found becomes -1, which
        // fails the range test below and gives "<undefined>".
        id = v ? v->soundIndex : -1;
    }
    if (id >= 0 && static_cast<size_t>(id) < g_SoundAssets.size()) return Audio_GetSoundName(id);
    return "<undefined>";
}
