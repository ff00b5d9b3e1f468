// Voices: the voice table and ids, allocation by priority, starting a voice on its AL source,
// soft and hard stops, pause and resume, the playing queries, and the play requests.
#include "Files/Sound/Audio_Voice.h"

#include <cmath>
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/Audio_Group/AudioGroup.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Queue.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Owns its voices. Audio_AllocVoice appends each new one with sourceSlot equal to its index, so
// entries must not be erased or moved singly. Voices are reused in place and deleted together in
// Audio_ClearVoices.
std::vector<CNoise*> g_AudioVoices;
// The first id is one above AUDIO_VOICE_BASE. CNoise_Start takes a fresh id for each start, so an
// id kept from an earlier sound does not find the voice that later reuses its slot.
int32_t g_AudioNextVoiceId = 400001;
// Upper bound for the size of g_AudioVoices. With 127 the slots run from 0 to 126, and after that
// a request has to reuse or steal a voice.
int32_t g_AudioVoiceLimit = 127;

namespace {

// Given to a voice on a soft stop. It lies far below ordinary priorities, so the stealing pass in
// Audio_AllocVoice prefers a voice that is already silent.
constexpr float kFadingPriority = -1000000000.0f;

bool AudioOn() { return !g_Options.noAudio && Audio_IsEnabled(); }

}  // namespace

// These are only starting values: CNoise_Start replaces both the gain and the listener mask with
// those of the play request.
CNoise::CNoise()
{
    GainFader_Init(&gainFader, 1.0f);
    listenerMask = g_AudioDefaultListenerMask;
}

uint32_t Audio_VoiceSource(const CNoise* voice)
{
    return voice ? Audio_SourceNameOfSlot(voice->sourceSlot) : 0;
}

// Returns 0 when the voice is null or has no source. No AL source state has that value, so
// comparisons with AL_PLAYING, AL_PAUSED and the others all fail for it.
int32_t Audio_SourceState(const CNoise* voice)
{
    const uint32_t source = Audio_VoiceSource(voice);
    if (source == 0) return 0;
    int32_t state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

// ---- lookups ---------------------------------------------------------------------------------

CNoise* Audio_FindVoice(int32_t voiceId)
{
    // A voice in its soft stop is skipped, so its id stops working for scripts as soon as the stop
    // is requested, even though the voice may still be active.
    for (CNoise* v : g_AudioVoices)
        if (v && v->active && v->stopCounter == 0 && v->voiceId == voiceId) return v;
    return nullptr;
}

CNoise* Audio_FindFirstVoiceOfSound(int32_t soundId)
{
    // Unlike Audio_FindVoice this does not ask for active: Audio_AllocVoice needs to find the idle
    // voice of a play queue as well.
    for (CNoise* v : g_AudioVoices)
        if (v && v->stopCounter == 0 && v->soundIndex == soundId) return v;
    return nullptr;
}

// ---- allocation ------------------------------------------------------------------------------

CNoise* Audio_AllocVoice(int32_t soundId, float priority)
{
    if (g_Options.noAudio) return nullptr;
    const size_t n = g_AudioVoices.size();
    cAudio_Sound* sound = Audio_GetSound(soundId);
    const bool newIsOgg = sound && sound->UsesOgg();

    // A play queue keeps a single voice.
    if (sound && sound->isQueue) {
        if (CNoise* v = Audio_FindFirstVoiceOfSound(soundId)) {
            cAudio_Sound* its = Audio_GetSound(v->soundIndex);
            // An idle voice goes straight back to the queue. An active one is returned only if its
            // source is neither playing nor paused; otherwise the search goes on with the general
            // rules below.
            if (!v->active || its == nullptr) return v;
            if (!its->UsesOgg()) {
                const int32_t state = Audio_SourceState(v);
                if (state != AL_PLAYING && state != AL_PAUSED) return v;
            }
        }
    }

    // Reuse.
    for (size_t i = 0; i < n; ++i) {
        CNoise* v = g_AudioVoices[i];
        // A voice last used by a play queue may be inactive and still have buffers waiting on its
        // source. It stays reserved until none are queued.
        if (Audio_IsQueueSound(v->soundIndex)) {
            int32_t queued = 0;
            alGetSourcei(Audio_VoiceSource(v), AL_BUFFERS_QUEUED, &queued);
            if (queued > 0) continue;
        }
        if (!v->active) return v;
        // The source state is not consulted for an active streamed voice. As in
        // Audio_VoiceIsPlaying, active alone decides that it is in use.
        if (v->streamed) continue;
        const int32_t state = Audio_SourceState(v);
        // The sound has run out but the voice is still marked active. Releasing it clears the
        // flags, takes it off its emitter and detaches the buffer before the caller sets it up
        // again. Paused voices are left alone.
        if (state == AL_STOPPED || state == AL_INITIAL) {
            Audio_ReleaseVoice(v);
            return v;
        }
    }

    // Growth.
    if (static_cast<int32_t>(n) < g_AudioVoiceLimit) {
        CNoise* v = new CNoise();
        // The slot is the index the voice is about to get in the table, so it has to be taken from
        // the size before the push.
        v->sourceSlot = static_cast<int32_t>(n);
        g_AudioVoices.push_back(v);
        return v;
    }

    // Stealing: the first voice of the lowest priority strictly below the request's.
    CNoise* candidate = nullptr;
    // Falls with each better candidate. For a request of 10 and voices of 5, 3 and 3 it goes 10,
    // 5, 3, and the second 3 is no longer below it, so the first 3 is taken. Voices of equal
    // priority to the request are never taken, and the result is then null.
    float bound = priority;
    for (CNoise* v : g_AudioVoices) {
        // A streamed voice gives way only to another Ogg sound.
        if (v->streamed && !newIsOgg) continue;
        if (v->priority < bound) {
            candidate = v;
            bound = v->priority;
        }
    }
    if (candidate == nullptr) return nullptr;
    Audio_StopVoice(candidate, true);
    return candidate;
}

// ---- playing ---------------------------------------------------------------------------------

bool PlaySoundParams_CheckPlayable(const PlaySoundParams& p)
{
    // The result reads the opposite way to the name: true means the request must be dropped. With
    // audio off this happens silently; the other cases explain themselves on the console.
    if (!AudioOn()) return true;
    if (p.sound == nullptr) {
        DebugConsole.Output("Error: No sound found for asset index %d\n", p.soundIndex);
        return true;
    }
    if (!AudioGroup_IsLoaded(p.sound->groupIndex)) {
        DebugConsole.Output("Error: Audio group for %s (%d) is not loaded\n", Audio_GetName(p.soundIndex),
                            p.sound->groupIndex);
        return true;
    }
    if (p.kind == 2) {
        if (p.emitter == nullptr) {
            DebugConsole.Output("Error: No emitter found for index %d\n", p.emitterIndex);
            return true;
        }
        if (!p.emitter->active) {
            DebugConsole.Output("Error: Emitter %d is inactive\n", p.emitterIndex);
            return true;
        }
    }
    return false;
}

// Runs a request through its stages: check, allocate a voice, configure it and its source,
// register it for the end-of-playback report, then start it. Returns the new voice id, or -1 if a
// stage fails.
int32_t Audio_PlaySoundParams(const PlaySoundParams& p)
{
    if (PlaySoundParams_CheckPlayable(p)) return -1;
    CNoise* v = Audio_AllocVoice(p.soundIndex, p.priority);
    if (v == nullptr) return -1;
    Audio_CheckALError("Before playing sound");
    CNoise_Start(v, p);
    // Registered before the source plays: a sound shorter than one mixed block cannot end
    // before its voice is known.
    const bool report = !Audio_IsQueueSound(v->soundIndex);
    if (report) EndOfPlaybackManager::Get().AddVoice(v->sourceSlot, v->voiceId, v->soundIndex);
    if (!Audio_StartVoice(p.sound, v)) {
        // Nothing was started, so the registration made above is taken back and no end is pending
        // for this voice id.
        if (report) EndOfPlaybackManager::Get().Withdraw(v->sourceSlot, v->voiceId);
        return -1;
    }
    Audio_CheckALError("After playing sound");
    return v->voiceId;
}

bool Audio_StartVoice(cAudio_Sound* s, CNoise* v)
{
    if (g_Options.noAudio || s == nullptr || v == nullptr) return false;
    const uint32_t source = Audio_VoiceSource(v);
    bool ok = false;
    // No buffer is attached for a play queue, neither here nor in Audio_ApplyVoiceToSource; the
    // source plays what has been queued on it.
    if (s->isQueue) {
        // The mask is a current setting rather than an argument of alSourcePlay, so it is set
        // directly before the call, as in Audio_ResumeVoice.
        AL_SetCurrentListenerMask(static_cast<int32_t>(v->listenerMask));
        alSourcePlay(source);
        ok = true;
    } else if (s->UsesOgg()) {
        Audio_ResolveStreamPath(s);
        ok = COggAudio::PlaySound(s, v, -1) != -1;
    } else if (s->alBuffer > 0) {
        AL_SetBufferName(static_cast<uint32_t>(s->alBuffer), s->fileName);
        alSourcePlay(source);
        ok = true;
    }
    // The voice is marked active only once playback has begun. On failure the emitter link made by
    // CNoise_Start is undone, so the emitter does not keep a voice that is not playing.
    if (ok) {
        v->hardStopped = 0;
        v->streamed = s->UsesOgg() ? 1 : 0;
        v->active = 1;
    } else if (v->emitter) {
        CEmitter_RemoveVoice(v->emitter, v);
        v->emitter = nullptr;
    }
    return ok;
}

// Returns a voice to the reusable state. The voice object, its slot and its soundIndex stay, so
// code that matches on soundIndex must also check active where old sounds should not count.
void Audio_ReleaseVoice(CNoise* v)
{
    if (v == nullptr) return;
    v->active = 0;
    v->stopCounter = 0;
    v->hardStopped = 0;
    if (v->emitter) {
        CEmitter_RemoveVoice(v->emitter, v);
        v->emitter = nullptr;
    }
    Audio_UpdatePlayQueues(v, v->soundIndex, true);
    // Buffer 0 detaches the samples. OpenAL rejects this on a playing or paused source, so the
    // source has to be stopped first, as Audio_StopVoice does.
    alSourcei(Audio_VoiceSource(v), AL_BUFFER, 0);
}

// ---- stopping --------------------------------------------------------------------------------

void Audio_StopVoice(CNoise* v, bool immediate)
{
    if (g_Options.noAudio || v == nullptr) return;
    const bool queue = Audio_IsQueueSound(v->soundIndex);
    // An inactive voice has nothing to stop, except that of a play queue, which goes on to the
    // steps below.
    if (!v->active && !queue) return;
    if (!immediate) {
        if (v->stopCounter != 0) return;
        // Soft stop: the source keeps running but is silenced at once, because a ramp of 0
        // milliseconds sets the fader to 0 and the effective gain is a product. A non-zero
        // stopCounter marks the state and makes a second soft stop do nothing.
        v->stopCounter = 1;
        GainFader_Set(&v->gainFader, 0.0f, 0);
        v->priority = kFadingPriority;
        alSourcef(Audio_VoiceSource(v), AL_GAIN, CNoise_GetEffectiveGain(v));
        if (!queue) EndOfPlaybackManager::Get().VoiceStopped(v->sourceSlot);
        return;
    }
    // After a soft stop the end has already been reported, so a hard stop that follows must not
    // report it again.
    if (!queue && v->stopCounter <= 0) EndOfPlaybackManager::Get().VoiceStopped(v->sourceSlot);
    // Lets Audio_StopSound pass over this voice until Audio_StartVoice or Audio_ReleaseVoice
    // clears the flag.
    v->hardStopped = 1;
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    // An Ogg voice is stopped by COggAudio through its slot, and Audio_ReleaseVoice is not called
    // on this path.
    if (s && s->UsesOgg()) {
        COggAudio::StopVoice(v->sourceSlot);
        return;
    }
    alSourceStop(Audio_VoiceSource(v));
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR) DebugConsole.Output("Error stopping sound %d error code %d\n", v->soundIndex, error);
    Audio_ReleaseVoice(v);
}

void Audio_StopSound(int32_t id)
{
    if (!AudioOn()) return;
    // Ids from 400000 up name one voice. Lower ids name a sound asset, buffer sound, play queue or
    // stream and act on all voices that carry it. The pause, resume and query functions split ids
    // the same way.
    if (id >= AUDIO_VOICE_BASE) {
        Audio_StopVoice(Audio_FindVoice(id), false);
        return;
    }
    for (size_t i = 0; i < g_AudioVoices.size(); ++i) {
        CNoise* v = g_AudioVoices[i];
        if (v->soundIndex == id && !v->hardStopped) Audio_StopVoice(v, false);
    }
}

void Audio_StopGroup(int32_t groupIndex)
{
    if (!AudioOn()) return;
    for (size_t i = 0; i < g_AudioVoices.size(); ++i) {
        CNoise* v = g_AudioVoices[i];
        // Released voices keep the index of their last sound, so only active ones are looked up.
        cAudio_Sound* s = v->active ? Audio_GetSound(v->soundIndex) : nullptr;
        if (s && s->groupIndex == groupIndex) Audio_StopVoice(v, false);
    }
}

// A softly stopped voice still counts while it is active, so the group is reported as free only
// after its voices have really been released.
bool Audio_GroupHasNoVoices(int32_t groupIndex)
{
    for (CNoise* v : g_AudioVoices) {
        if (!v->active) continue;
        cAudio_Sound* s = Audio_GetSound(v->soundIndex);
        if (s && s->groupIndex == groupIndex) return false;
    }
    return true;
}

int32_t Audio_GetSoundGroup(int32_t id)
{
    // A voice id is first turned into the id of its sound. The result is -1 if either the voice or
    // the sound is not found.
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        if (v == nullptr) return -1;
        id = v->soundIndex;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    return s ? s->groupIndex : -1;
}

void Audio_StopAll(bool immediate)
{
    if (!AudioOn()) return;
    for (size_t i = 0; i < g_AudioVoices.size(); ++i) Audio_StopVoice(g_AudioVoices[i], immediate);
}

// Clears the references first and deletes afterwards. Emitter entries are set to null, not
// removed, so their lists keep their size. No AL call is made here, and the voice id counter runs
// on.
void Audio_ClearVoices()
{
    // No emitter and no play queue may keep a voice that is deleted here.
    for (CEmitter* e : g_AudioEmitters)
        if (e)
            for (CNoise*& v : e->voices) v = nullptr;
    for (cAudio_Sound* q : g_PlayQueues)
        if (q) q->queueVoice = nullptr;
    for (CNoise* v : g_AudioVoices) delete v;
    g_AudioVoices.clear();
}

// ---- pause and resume ------------------------------------------------------------------------

void Audio_PauseVoice(CNoise* v)
{
    if (g_Options.noAudio || v == nullptr || !v->active) return;
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    if (s == nullptr) return;
    // Ogg voices are paused through COggAudio. For the rest the source itself holds the paused
    // state, and the voice has no field for it that this code sets.
    if (s->UsesOgg()) {
        COggAudio::PauseVoice(v->sourceSlot);
        return;
    }
    if (Audio_SourceState(v) != AL_PLAYING) return;
    alSourcePause(Audio_VoiceSource(v));
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR) DebugConsole.Output("Error pausing sound %d error code %d\n", v->soundIndex, error);
}

void Audio_ResumeVoice(CNoise* v)
{
    if (g_Options.noAudio || v == nullptr || !v->active) return;
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    if (s == nullptr) return;
    if (s->UsesOgg()) {
        COggAudio::ResumeVoice(v->sourceSlot, v);
        return;
    }
    // alSourcePlay on a source that is already playing would restart it from the beginning, and on
    // a stopped one would play it again, so only a paused source is resumed.
    if (Audio_SourceState(v) != AL_PAUSED) return;
    AL_SetCurrentListenerMask(static_cast<int32_t>(v->listenerMask));
    alSourcePlay(Audio_VoiceSource(v));
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR) DebugConsole.Output("Error resuming sound %d error code %d\n", v->soundIndex, error);
}

void Audio_PauseSound(int32_t id)
{
    if (!AudioOn()) return;
    if (id >= AUDIO_VOICE_BASE) {
        Audio_PauseVoice(Audio_FindVoice(id));
        return;
    }
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id) Audio_PauseVoice(v);
}

void Audio_ResumeSound(int32_t id)
{
    if (!AudioOn()) return;
    if (id >= AUDIO_VOICE_BASE) {
        Audio_ResumeVoice(Audio_FindVoice(id));
        return;
    }
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id) Audio_ResumeVoice(v);
}

void Audio_PauseAll()
{
    if (!AudioOn()) return;
    for (CNoise* v : g_AudioVoices)
        if (v->active) Audio_PauseVoice(v);
}

void Audio_ResumeAll()
{
    if (!AudioOn()) return;
    for (CNoise* v : g_AudioVoices)
        if (v->active) Audio_ResumeVoice(v);
}

// ---- queries ---------------------------------------------------------------------------------

bool Audio_VoiceIsPlaying(const CNoise* v)
{
    if (v == nullptr || !v->active) return false;
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    if (s == nullptr) return false;
    // For an Ogg sound active is enough, whatever state the source is in.
    if (s->UsesOgg()) return true;
    const int32_t state = Audio_SourceState(v);
    // A paused voice counts as playing; Audio_IsPaused tells the two apart.
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_IsPlaying(int32_t id)
{
    if (!AudioOn()) return false;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        return v && v->stopCounter == 0 && Audio_VoiceIsPlaying(v);
    }
    // Voices in a soft stop do not count, so a sound is reported as not playing right after
    // Audio_StopSound.
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id && v->active && v->stopCounter == 0 && Audio_VoiceIsPlaying(v)) return true;
    return false;
}

bool Audio_IsPaused(int32_t id)
{
    if (!AudioOn()) return false;
    if (id >= AUDIO_VOICE_BASE) {
        CNoise* v = Audio_FindVoice(id);
        // The source state is asked for Ogg voices too, unlike in Audio_VoiceIsPlaying.
        return v && Audio_SourceState(v) == AL_PAUSED;
    }
    for (CNoise* v : g_AudioVoices)
        if (v->soundIndex == id && v->active && Audio_SourceState(v) == AL_PAUSED) return true;
    return false;
}

// ---- the voice on its source -----------------------------------------------------------------

void CNoise_Start(CNoise* v, const PlaySoundParams& p)
{
    v->stopCounter = 0;
    // The id is used up even if Audio_StartVoice fails afterwards.
    v->voiceId = g_AudioNextVoiceId++;
    v->soundIndex = p.soundIndex;
    v->priority = p.priority;
    // A play queue never loops, whatever the request says.
    v->looping = (p.loop && !(p.sound && p.sound->isQueue)) ? 1 : 0;
    // A duration of 0 sets the gain at once, which also ends any ramp and lifts the zero gain left
    // by a soft stop.
    GainFader_Set(&v->gainFader, p.gain, 0);
    v->startOffset = p.offset;
    v->pitch = p.pitch;
    v->listenerMask = p.listenerMask;
    v->emitter = p.emitter;
    // The loop points are copied, so CNoise_SetLoopStart and CNoise_SetLoopEnd can change one
    // voice without touching the sound or its other voices.
    v->loopStart = p.sound ? p.sound->loopStart : 0;
    v->loopEnd = p.sound ? p.sound->loopEnd : 0;
    if (p.kind == 2 && p.emitter) CEmitter_AddVoice(p.emitter, v);
    // Has to come last: the gain, pitch, offset and bus are worked out from the voice fields
    // filled in above.
    Audio_ApplyVoiceToSource(v, p);
}

void Audio_ApplyVoiceToSource(CNoise* v, const PlaySoundParams& p)
{
    const uint32_t source = Audio_VoiceSource(v);
    cAudio_Sound* s = p.sound;
    if (s && s->UsesOgg()) {
        // Looping is switched off on the source because it would repeat only buffers it holds; the
        // loop of an Ogg voice is handled by COggAudio.
        alSourcei(source, AL_LOOPING, 0);
    } else if (s && !s->isQueue) {
        // The buffer goes on before the offset, since an offset in seconds refers to the samples
        // attached to the source.
        alSourcei(source, AL_BUFFER, s->alBuffer);
        alSourcef(source, AL_SEC_OFFSET, CNoise_GetStartOffset(v));
        alSourcei(source, AL_LOOPING, p.loop ? 1 : 0);
        AL_SetSourceLoopPoint(source, AL_LOOP_START, v->loopStart);
        AL_SetSourceLoopPoint(source, AL_LOOP_END, v->loopEnd);
    }
    alSourcef(source, AL_GAIN, CNoise_GetEffectiveGain(v));
    alSourcef(source, AL_PITCH, CNoise_GetEffectivePitch(v));
    AL_SetSourceBus(source, CNoise_GetBus(v));
    AL_SetCurrentListenerMask(static_cast<int32_t>(v->listenerMask));
    switch (p.kind) {
        case 0:
            alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
            // A position of zero relative to the listener puts the sound at the listener, so it is
            // neither panned nor weakened by distance.
            alSourcei(source, AL_SOURCE_RELATIVE, 1);
            alSource3f(source, AL_POSITION, 0, 0, 0);
            alSource3f(source, AL_VELOCITY, 0, 0, 0);
            break;
        case 1:
        case 2: {
            // Kind 1 takes position and falloff from the request and stands still. Kind 2 reads
            // them, and the velocity, from the emitter.
            const bool onEmitter = p.kind == 2 && p.emitter;
            const CEmitter* e = p.emitter;
            alSourcef(source, AL_MAX_DISTANCE, onEmitter ? e->falloffMax : p.falloffMax);
            alSourcei(source, AL_SOURCE_RELATIVE, 0);
            if (onEmitter) {
                alSource3f(source, AL_POSITION, e->position[0], e->position[1], e->position[2]);
                alSource3f(source, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
            } else {
                alSource3f(source, AL_POSITION, p.position[0], p.position[1], p.position[2]);
                alSource3f(source, AL_VELOCITY, 0, 0, 0);
            }
            alSourcef(source, AL_REFERENCE_DISTANCE, onEmitter ? e->falloffRef : p.falloffRef);
            alSourcef(source, AL_ROLLOFF_FACTOR, onEmitter ? e->falloffFactor : p.falloffFactor);
            alSourcei(source, AL_DISTANCE_MODEL, Audio_GetDistanceModel());
            break;
        }
        default: break;
    }
}

// Multiplies the gains of the voice, its sound, the audio group and the emitter. With 0.5, 0.5, 1
// and 0.8 the source gets 0.2, and a zero anywhere silences it.
float CNoise_GetEffectiveGain(const CNoise* v)
{
    float g = GainFader_Get(&v->gainFader);
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    if (s) {
        g *= GainFader_Get(&s->gain);
        g *= AudioGroup_GetGain(s->groupIndex);
    }
    if (v->emitter) g *= v->emitter->gain;
    return g;
}

float CNoise_GetEffectivePitch(const CNoise* v)
{
    float p = v->pitch;
    if (cAudio_Sound* s = Audio_GetSound(v->soundIndex)) p *= s->pitch;
    if (v->emitter) p *= v->emitter->pitch;
    return p;
}

float CNoise_GetStartOffset(const CNoise* v)
{
    // Exactly -1 means that the request gave no offset, and the sound's trackPosition is used. An
    // offset of 0 is a real one and starts at the beginning.
    if (v->startOffset != -1.0f) return v->startOffset;
    cAudio_Sound* s = Audio_GetSound(v->soundIndex);
    return s ? s->trackPosition : 0.0f;
}

AudioBus* CNoise_GetBus(const CNoise* v)
{
    // The emitter's own bus comes first, then the main bus. The result is null while there is no
    // bus manager.
    if (v->emitter && v->emitter->bus) return v->emitter->bus;
    return g_pAudioBusManager ? g_pAudioBusManager->mainBus : nullptr;
}

bool CNoise_IsLive(const CNoise* v)
{
    // The loop setters below ignore a voice that fails this test, which includes one in its soft
    // stop.
    return v && v->active && v->stopCounter <= 0 && v->sourceSlot != -1;
}

double CNoise_GetEffectiveLoopEnd(const CNoise* v)
{
    if (!CNoise_IsLive(v)) return 0;
    // A stored end of 0 or less stands for the end of the sound, so the sound's length is returned
    // instead.
    return v->loopEnd > 0 ? v->loopEnd : Audio_SoundLength(v->soundIndex);
}

void CNoise_SetLoopEnd(CNoise* v, double seconds)
{
    if (!CNoise_IsLive(v)) return;
    // A positive end is kept between the loop start and the sound's length. With a start of 2 and
    // a length of 10, 1 becomes 2 and 12 becomes 10. Zero or a negative value becomes 0, which
    // means the end of the sound.
    const double lowest = seconds > 0 ? v->loopStart : 0;
    double value = seconds > lowest ? seconds : lowest;
    const double length = Audio_SoundLength(v->soundIndex);
    if (value > length) value = length;
    v->loopEnd = value;
    if (v->streamed) COggAudio::SetVoiceLoopEnd(v->sourceSlot, value);
    else AL_SetSourceLoopPoint(Audio_VoiceSource(v), AL_LOOP_END, value);
}

void CNoise_SetLoopStart(CNoise* v, double seconds)
{
    if (!CNoise_IsLive(v)) return;
    double value = seconds > 0 ? seconds : 0;
    // The effective end is used as the limit, because a stored end of 0 would otherwise force each
    // start to 0. With no end set and a length of 10, a start of 15 becomes 10 and -1 becomes 0.
    const double end = CNoise_GetEffectiveLoopEnd(v);
    if (value > end) value = end;
    v->loopStart = value;
    if (v->streamed) COggAudio::SetVoiceLoopStart(v->sourceSlot, value);
    else AL_SetSourceLoopPoint(Audio_VoiceSource(v), AL_LOOP_START, value);
}

void CNoise_SetLooping(CNoise* v, bool flag)
{
    if (!CNoise_IsLive(v)) return;
    v->looping = flag ? 1 : 0;
    // The change reaches a running sound by one of two ways: the decoder's slot for a streamed
    // voice, the AL source for the others.
    if (v->streamed) COggAudio::SetVoiceLooping(v->sourceSlot, flag);
    else alSourcei(Audio_VoiceSource(v), AL_LOOPING, flag ? 1 : 0);
}

// ---- play requests ---------------------------------------------------------------------------

namespace {

// Fills the fields shared by the three kinds of request. The kind, position and falloff are left
// to the caller.
void PlaySoundParams_InitCommon(PlaySoundParams* p, int32_t soundId, int32_t emitterIndex, double priority, bool loop)
{
    p->soundIndex = soundId;
    p->sound = Audio_GetSound(soundId);
    p->emitterIndex = emitterIndex;
    // Widening to 64 bits and then dropping the sign turns -1 into a huge number, so a single
    // comparison rejects negative indices as well as those past the end. The emitter is then null.
    p->emitter = (static_cast<uint64_t>(static_cast<int64_t>(emitterIndex)) < g_AudioEmitters.size())
                     ? g_AudioEmitters[static_cast<size_t>(emitterIndex)]
                     : nullptr;
    p->priority = static_cast<float>(priority);
    p->loop = loop;
    p->gain = 1.0f;
    // Marks the offset as not given, so CNoise_GetStartOffset falls back to the sound's
    // trackPosition.
    p->offset = -1.0f;
    p->pitch = 1.0f;
    p->listenerMask = p->emitter ? p->emitter->listenerMask : 1u;
}

}  // namespace

void PlaySoundParams_InitPlain(PlaySoundParams* p, int32_t soundId, double priority, bool loop)
{
    p->kind = 0;
    p->position[0] = p->position[1] = p->position[2] = p->falloffRef = 0;
    p->falloffMax = p->falloffFactor = 1.0f;
    // Index -1 fits no emitter, so the request carries none and gets listener mask 1.
    PlaySoundParams_InitCommon(p, soundId, -1, priority, loop);
}

void PlaySoundParams_InitAt(PlaySoundParams* p, int32_t soundId, bool loop, double priority, const PlaySoundPosition& at)
{
    p->kind = 1;
    p->position[0] = at.x;
    p->position[1] = at.y;
    p->position[2] = at.z;
    p->falloffRef = at.falloffRef;
    p->falloffMax = at.falloffMax;
    p->falloffFactor = at.falloffFactor;
    PlaySoundParams_InitCommon(p, soundId, -1, priority, loop);
}

void PlaySoundParams_Init(PlaySoundParams* p, int32_t emitterIndex, int32_t soundId, bool loop, double priority)
{
    // The position and falloff below are only neutral filler, as the emitter supplies the real
    // ones. If the index names no emitter, PlaySoundParams_CheckPlayable drops the request while
    // audio is on.
    p->kind = 2;
    p->position[0] = p->position[1] = p->position[2] = p->falloffRef = 0;
    p->falloffMax = p->falloffFactor = 1.0f;
    PlaySoundParams_InitCommon(p, soundId, emitterIndex, priority, loop);
}
