// Stream threads: each record owns the channels of every fourth voice slot and runs one
// "OggThread" that, every 16 milliseconds, takes the commands the main thread posted and keeps
// each playing channel's source fed. Without a thread the main thread runs the same pass.
#include <cstring>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg/OggInternal.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

// Shared by every record and set as soon as one thread fails to start, so OggStreamThread_Service
// also checks that its own record has no running thread before it polls.
bool OggMainThreadPolling = false;
// Counts finished passes of the stream and sync threads together; it is atomic because several
// threads add to it. A stop pass returns before adding.
std::atomic<uint64_t> g_OggPassCount{0};

OggStreamThread::OggStreamThread() { Thread_RecordInit(&thread); }

OggStreamThread::~OggStreamThread() { Thread_RecordFree(&thread); }

namespace {

// Only call this once the record's thread has ended or if none was started, since a pass uses the
// lock and channels freed here. Clearing initialised makes Channel return null, which turns later
// channel calls into no-ops.
void Release(OggStreamThread* r)
{
    delete r->lock;
    r->lock = nullptr;
    delete[] r->channels;
    r->channels = nullptr;
    delete[] r->commandSnapshot;
    r->commandSnapshot = nullptr;
    r->channelCount = 0;
    r->initialised = false;
}

// Sleeps only for what the pass left of the 16 ms: after a 5 ms pass it sleeps 11 ms, after a 20
// ms pass not at all. The loop ends when Update reports the stop pass.
void Run(ThreadRecord* t)
{
    OggStreamThread* r = static_cast<OggStreamThread*>(t->userData);
    int64_t start = Timing_Microseconds();
    while (!OggStreamThread_Update(r)) {
        const int elapsed = static_cast<int>((Timing_Microseconds() - start) / 1000);
        if (16 - elapsed > 0) Thread_Sleep(16 - elapsed);
        start = Timing_Microseconds();
    }
}

// Returns null for a null or released record and for an index outside 0 to channelCount - 1.
// Callers test the result before they touch r->lock, which is null in a released record.
SOggChannel* Channel(OggStreamThread* r, int32_t c)
{
    if (r == nullptr || !r->initialised || c < 0 || c >= r->channelCount) return nullptr;
    return &r->channels[c];
}

}  // namespace

// Channel k serves slot firstSlot + k * stride, and the last slot must exist: first slot 1, stride
// 4 and 3 channels give slots 1, 5 and 9, so at least 10 sources are needed. A failed thread start
// still returns true, as polling takes over.
bool OggStreamThread_Init(OggStreamThread* r, int32_t firstSlot, int32_t stride, int32_t channelCount)
{
    if (channelCount <= 0 || firstSlot + stride * (channelCount - 1) >= g_AudioSourceCount) return false;
    r->channelCount = channelCount;
    r->channels = new SOggChannel[static_cast<size_t>(channelCount)];
    r->hasError = false;
    r->stopRequested = false;
    r->firstSlot = firstSlot;
    for (int32_t k = 0; k < channelCount; ++k) {
        const int32_t s = firstSlot + k * stride;
        r->channels[k].Init(Audio_SourceNameOfSlot(s));
        r->channels[k].voiceSlot = s;
    }
    // The snapshot and the lock must exist before Thread_Start, because the first pass uses both
    // at once.
    r->commandSnapshot = new uint8_t[static_cast<size_t>(channelCount)]();
    r->lock = new Mutex("OggMutex");
    r->threadStarted = Thread_Start(&r->thread, Run, r, "OggThread", 2);
    if (!r->threadStarted) {
        DebugConsole.Output("Error %d creating ogg thread, swapping to main thread polling\n",
                            static_cast<int>(r->thread.lastError));
        OggMainThreadPolling = true;
    }
    r->initialised = true;
    return true;
}

// Copies the posted values under the lock, then opens and decodes mostly outside it so that
// posting callers wait little. Returns true only for the stop pass. A polling caller already holds
// the lock, so Mutex has to allow a second lock by the same thread.
bool OggStreamThread_Update(OggStreamThread* r)
{
    bool stop;
    {
        MutexGuard guard(r->lock);
        for (int32_t i = 0; i < r->channelCount; ++i) {
            SOggChannel& ch = r->channels[i];
            // Taking the command also clears it, so each posted command is acted on once.
            r->commandSnapshot[i] = ch.pendingCommand;
            ch.pendingCommand = 0;
            ch.pSound = ch.pendingSound;
            ch.pVoice = ch.pendingVoice;
            ch.positionMs = Ogg_SecondsToMs(ch.pendingPosition);
        }
        stop = r->stopRequested;
    }
    if (stop) {
        MutexGuard guard(r->lock);
        for (int32_t i = 0; i < r->channelCount; ++i) {
            SOggChannel& ch = r->channels[i];
            if (ch.state != 0) ch.Close(r);
            ch.inUse = false;
        }
        return true;
    }
    for (int32_t i = 0; i < r->channelCount; ++i) {
        SOggChannel& ch = r->channels[i];
        const uint8_t c = r->commandSnapshot[i];
        if (ch.state == 1) continue;
        if (ch.state == 2) {
            ch.Start(r);
            continue;
        }
        if (c == 0 && ch.state == 0) continue;
        // A start first closes whatever the channel was playing. A stop is compared as the whole
        // value 0x08 because StopChannel overwrites all other bits.
        if ((c & 0x01) || c == 0x08) {
            if (ch.state != 0) ch.Close(r);
            if (c == 0x08) {
                MutexGuard guard(r->lock);
                ch.inUse = false;
            }
        }
        // The bits combine: 0x13 is a start (0x01) that loops (0x02) from the posted position
        // (0x10). Without 0x10 the sound starts at 0.
        if (c & 0x01) {
            ch.startMs = (c & 0x10) ? ch.positionMs : 0;
            ch.state = 1;
            ch.loop = (c & 0x02) != 0;
            ch.startPaused = (c & 0x04) != 0;
            bool ok = false;
            if (ch.pSound && ch.pSound->streamed) ok = OggChannel_OpenStreamFile(ch.pSound->streamPath, &ch, r);
            else if (ch.pSound) ok = OggChannel_OpenMemory(&ch, r);
            if (ok && ch.state == 2) {
                ch.Start(r);
            } else {
                // With no sound or a failed open the channel goes back to idle, and inUse is
                // cleared so that it no longer counts as taken.
                ch.state = 0;
                MutexGuard guard(r->lock);
                ch.inUse = false;
            }
        } else if ((c & 0x10) && ch.state != 0) {
            // Seeks a channel that is already open. The paused state is read before the stop,
            // which would lose it, and the stop comes before the unqueue because AL only gives
            // back buffers it has finished with.
            const uint32_t src = static_cast<uint32_t>(ch.source);
            int32_t st = 0;
            alGetSourcei(src, AL_SOURCE_STATE, &st);
            const bool wasPaused = st == AL_PAUSED;
            alSourceStop(src);
            int32_t queued = 0;
            alGetSourcei(src, AL_BUFFERS_QUEUED, &queued);
            {
                MutexGuard guard(r->lock);
                for (int32_t k = 0; k < queued; ++k) {
                    uint32_t b = 0;
                    alSourceUnqueueBuffers(src, 1, &b);
                }
                ch.positionMaps.clear();
            }
            ov_time_seek(&ch.vorbisFile, ch.positionMs);
            ch.decodePos = ov_pcm_tell(&ch.vorbisFile);
            ch.currentHalf = 0;
            const bool looping = ch.state == 4;
            const int32_t r1 = ch.FillBuffer(r, ch.buffers[0], looping);
            if (r1 > 0) {
                const int32_t r2 = ch.FillBuffer(r, ch.buffers[1], looping);
                // Near the end of a stream the second fill can come back empty; then only the
                // first buffer is queued.
                alSourceQueueBuffers(src, r2 > 0 ? 2 : 1, ch.buffers);
                AL_SetCurrentListenerMask(ch.listenerMask);
                alSourcePlay(src);
                AL_SetSourceListenerMask(src, ch.listenerMask);
                alSourcef(src, AL_SAMPLE_OFFSET, 0);
                // Pausing has no effect on a stopped source, so a paused channel is played first
                // and paused straight after, ready at the new position.
                if (wasPaused) alSourcePause(src);
            } else {
                ch.Close(r);
                MutexGuard guard(r->lock);
                ch.inUse = false;
            }
        }
        if (ch.state != 0) ch.Service(r, ch.state == 4);
    }
    g_OggPassCount.fetch_add(1);
    return false;
}

void OggStreamThread_Service(OggStreamThread* r)
{
    MutexGuard guard(r->lock);
    Ogg_FlushReport(r, "Error (thread index %d): ", r->firstSlot);
    if (OggMainThreadPolling && !Thread_IsRunning(&r->thread)) {
        const int64_t now = Timing_Microseconds();
        // Polls no more often than a thread would run: a call 10 ms after the last poll does
        // nothing.
        if ((now - r->lastPollTime) / 1000 >= 16) {
            r->lastPollTime = now;
            OggStreamThread_Update(r);
        }
    }
}

void OggStreamThread_Stop(OggStreamThread* r)
{
    if (!r->initialised) return;
    {
        // The lock is released before the join: the stop pass needs it, and joining while holding
        // it would deadlock.
        MutexGuard guard(r->lock);
        r->stopRequested = true;
    }
    if (r->threadStarted) {
        Thread_Join(&r->thread);
        r->threadStarted = false;
    } else {
        // No thread runs the stop pass: close the channels here, before their buffers go.
        OggStreamThread_Update(r);
    }
    Release(r);
}

// Assigning the command replaces one not yet taken, even a stop, which loses nothing because a
// start closes the old sound anyway. inUse is set here, before the thread has opened anything. A
// null voice means listener mask 1, no offset and no loop.
void OggStreamThread_PlayOnChannel(OggStreamThread* r, int32_t c, cAudio_Sound* sound, CNoise* voice)
{
    SOggChannel* ch = Channel(r, c);
    if (ch == nullptr) return;
    MutexGuard guard(r->lock);
    ch->pendingCommand = 0x01;
    ch->listenerMask = voice ? static_cast<int32_t>(voice->listenerMask) : 1;
    ch->pendingPosition = voice ? CNoise_GetStartOffset(voice) : 0.0f;
    if (ch->pendingPosition > 0) ch->pendingCommand |= 0x10;
    if (voice && voice->looping) ch->pendingCommand |= 0x02;
    ch->pendingSound = sound;
    ch->pendingVoice = voice;
    ch->pendingLoopStart = voice ? voice->loopStart : 0;
    ch->pendingLoopEnd = voice ? voice->loopEnd : 0;
    ch->inUse = true;
    const char* name = sound && sound->fileName ? sound->fileName : nullptr;
    AL_SetBufferName(ch->buffers[0], name);
    AL_SetBufferName(ch->buffers[1], name);
}

// Adds its bit instead of overwriting, so a seek posted before the start is taken turns 0x01 into
// 0x11 and the sound starts at that position.
void OggStreamThread_SeekChannel(OggStreamThread* r, int32_t c, float seconds)
{
    SOggChannel* ch = Channel(r, c);
    if (ch == nullptr) return;
    MutexGuard guard(r->lock);
    ch->pendingCommand |= 0x10;
    ch->pendingPosition = seconds;
}

// Works only while the start is still waiting; once a pass has taken it, bit 0x01 is gone and the
// call does nothing.
void OggStreamThread_SetStartPaused(OggStreamThread* r, int32_t c, bool paused)
{
    SOggChannel* ch = Channel(r, c);
    if (ch == nullptr) return;
    MutexGuard guard(r->lock);
    if (!(ch->pendingCommand & 0x01)) return;
    if (paused) ch->pendingCommand |= 0x04;
    else ch->pendingCommand &= static_cast<uint8_t>(~0x04);
}

// Overwrites a waiting start, so that sound is never opened. inUse stays set until a pass handles
// the stop.
void OggStreamThread_StopChannel(OggStreamThread* r, int32_t c)
{
    SOggChannel* ch = Channel(r, c);
    if (ch == nullptr) return;
    MutexGuard guard(r->lock);
    ch->pendingCommand = 0x08;
}

// Changes the channel directly under the lock as well as the pending value, so no command bit is
// needed.
void OggStreamThread_SetLoopStart(OggStreamThread* r, int32_t c, double seconds)
{
    SOggChannel* ch = Channel(r, c);
    if (ch == nullptr) return;
    MutexGuard guard(r->lock);
    ch->pendingLoopStart = seconds;
    ch->SetLoopStart(seconds);
}

void OggStreamThread_SetLoopEnd(OggStreamThread* r, int32_t c, double seconds)
{
    SOggChannel* ch = Channel(r, c);
    if (ch == nullptr) return;
    MutexGuard guard(r->lock);
    ch->pendingLoopEnd = seconds;
    ch->SetLoopEnd(seconds);
}

void OggStreamThread_SetLooping(OggStreamThread* r, int32_t c, bool flag)
{
    SOggChannel* ch = Channel(r, c);
    if (ch == nullptr) return;
    MutexGuard guard(r->lock);
    ch->SetLooping(flag);
}
