// Sync groups: the tracks of a group are decoded on the group's own "Ogg Sync Thread", added
// sample by sample into one 16-bit mix block and played through a single AL source, so they
// stay aligned to the sample.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Sound/Audio_Ogg/OggInternal.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Win32/Win32_WindowServices.h"

namespace {

// In bytes: 8192 samples of 16 bits, or 4096 stereo frames, which last about 93 ms at 44100 Hz.
constexpr int32_t kBlock = 16384;
// Two blocks of 16384 bytes plus the 127 bytes that aligning the first one to 128 can use up.
constexpr size_t kMixMemory = 32895;

// Leaves inUse alone; callers clear it themselves under the group's lock.
void CloseTrack(SOggChannel& t)
{
    t.CloseStream();
    t.state = 0;
}

// The number of tracks as the main thread last left it (it appends under the lock).
int32_t TrackCount(OggSyncGroup* g)
{
    MutexGuard guard(g->lock);
    return g->trackCount;
}

// The main thread rewrites sharedGain in OggSyncGroup_ShareGains, so it is read under the lock.
float SharedGain(OggSyncGroup* g, const SOggChannel& t)
{
    MutexGuard guard(g->lock);
    return t.sharedGain;
}

// The group is as far along as its furthest track, capped at the longest length. With positions
// 4096 and 3000 and lengths 10000 and 3000 the result is 4096, so a short track that has ended
// does not hold the position back.
void UpdateSyncPosition(OggSyncGroup* g)
{
    MutexGuard guard(g->lock);
    int64_t p = 0, l = 0;
    for (int32_t i = 0; i < g->trackCount; ++i) {
        if (g->tracks[i].syncPosition > p) p = g->tracks[i].syncPosition;
        if (g->tracks[i].syncLength > l) l = g->tracks[i].syncLength;
    }
    g->syncPos = p < l ? p : l;
}

// The timing bars of the debug view: one per block a sync thread mixed, kept for 2 seconds.
struct TimelineBar {
    uint32_t colour;
    int64_t start, end;  // microseconds
};
// Separate from the groups' locks because the bars of all sync threads share one list.
std::mutex g_timelineLock;
std::vector<TimelineBar> g_timeline;

void AddTimelineBar(int64_t start, int64_t end)
{
    std::lock_guard<std::mutex> guard(g_timelineLock);
    // A view that is not drawn is never pruned: bars that the prune would free go here, so the
    // list does not grow for as long as a sync group plays.
    size_t old = 0;
    while (old < g_timeline.size() && end - g_timeline[old].end > 2000000) ++old;
    g_timeline.erase(g_timeline.begin(), g_timeline.begin() + static_cast<std::ptrdiff_t>(old));
    g_timeline.push_back({0xff00ff00u, start, end});
}

// Adds the next block of each track in use to mixBuffers[curMix]. Samples are summed into what is
// there, so the caller must have cleared that buffer.
void MixTracks(OggSyncGroup* g, int32_t blocks)
{
    const int32_t count = TrackCount(g);
    for (int32_t i = 0; i < count; ++i) {
        SOggChannel& t = g->tracks[i];
        if (!t.inUse) continue;
        for (int32_t b = 0; b < blocks; ++b) {
            // Brings the decoder back to syncPosition when the two differ. A looping track that
            // ends exactly with a block is such a case: MixBlock has wrapped syncPosition to 0
            // while the decoder still stands at the end.
            if (ov_pcm_tell(&t.vorbisFile) != t.syncPosition && t.syncPosition <= t.syncLength)
                ov_pcm_seek(&t.vorbisFile, t.syncPosition);
            // A track that does not loop returns its last, partly filled block as a success and is
            // closed on the following call, which decodes nothing.
            if (t.MixBlock(g, g->loop) <= 0) t.state = 5;
        }
        if (t.state == 5) {
            CloseTrack(t);
            MutexGuard guard(g->lock);
            t.inUse = false;
        }
    }
    UpdateSyncPosition(g);
}

// The source must be stopped first, since AL does not release a buffer that is still waiting to
// play.
void UnqueueAll(OggSyncGroup* g)
{
    int32_t queued = 0;
    alGetSourcei(g->alSource, AL_BUFFERS_QUEUED, &queued);
    for (int32_t i = 0; i < queued; ++i) {
        uint32_t b = 0;
        alSourceUnqueueBuffers(g->alSource, 1, &b);
    }
}

// Opens every track and queues the first two mixed blocks; false when a track failed. st is
// the source's state at the start of the pass (anything but playing).
bool StartSequence(OggSyncGroup* g, int32_t st)
{
    // A paused source still holds both blocks: it lets go of them before they are mixed again.
    if (st == AL_PAUSED) {
        alSourceStop(g->alSource);
        UnqueueAll(g);
    }
    std::memset(g->mixBuffers[0], 0, kBlock);
    std::memset(g->mixBuffers[1], 0, kBlock);
    {
        MutexGuard guard(g->lock);
        for (int32_t i = 0; i < g->trackCount; ++i) g->tracks[i].syncPosition = 0;
        g->syncPos = 0;
    }
    g->curMix = 0;
    const int32_t count = TrackCount(g);
    for (int32_t i = 0; i < count; ++i) {
        SOggChannel& t = g->tracks[i];
        // Starting the ramp at the current gain keeps the first block from fading in from an old
        // value.
        t.lastGain = SharedGain(g, t);
        if (t.state != 0 || t.opened) CloseTrack(t);
        bool ok = false;
        if (t.pSound && t.pSound->streamed) ok = OggChannel_OpenStreamFile(t.pSound->streamPath, &t, nullptr);
        else if (t.pSound) ok = OggChannel_OpenMemory(&t, nullptr);
        if (!ok) {
            // One track that cannot be opened fails the whole group: the thread's next pass sees
            // failed, closes all tracks and ends.
            Ogg_Report(g, "failed to open stream file!");
            MutexGuard guard(g->lock);
            g->failed = true;
            g->starting = false;
            return false;
        }
        {
            MutexGuard guard(g->lock);
            t.inUse = true;
        }
        t.state = g->loop ? 4 : 3;
        t.pInfo = ov_info(&t.vorbisFile, -1);
        {
            const int64_t total = ov_pcm_total(&t.vorbisFile, -1);
            MutexGuard guard(g->lock);
            t.syncLength = total;
        }
        t.currentHalf = 0;
        // Mixes this track's first block into buffer 0. A track that yields nothing is dropped
        // without failing the group.
        if (t.MixBlock(g, g->loop) <= 0) {
            CloseTrack(t);
            MutexGuard guard(g->lock);
            t.inUse = false;
        }
    }
    // The first track sets format and rate for the whole mix. Samples are added without
    // conversion, so all tracks need the same channel count and rate as the first.
    const vorbis_info* first = count > 0 && g->tracks[0].pInfo ? g->tracks[0].pInfo : nullptr;
    {
        MutexGuard guard(g->lock);
        g->format = first && first->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        g->rate = first ? static_cast<int32_t>(first->rate) : 44100;
    }
    UpdateSyncPosition(g);
    alBufferData(g->alBuffers[0], g->format, g->mixBuffers[0], kBlock, g->rate);
    // The tracks now stand one block in, so this pass fills buffer 1 with the second block.
    // Setting curMix back to 0 afterwards makes the first refill reuse the block that was queued
    // first.
    g->curMix = 1;
    MixTracks(g, 1);
    alBufferData(g->alBuffers[1], g->format, g->mixBuffers[1], kBlock, g->rate);
    alSourceQueueBuffers(g->alSource, 2, g->alBuffers);
    // A stopped source keeps its play offset: the new first block is played from its start.
    alSourcef(g->alSource, AL_SAMPLE_OFFSET, 0.0f);
    // StartThread creates the source silent. It plays at full gain here because each track's own
    // gain is already applied in the mix.
    alSourcef(g->alSource, AL_GAIN, 1.0f);
    alSourcePlay(g->alSource);
    g->curMix = 0;
    MutexGuard guard(g->lock);
    g->state = 1;
    g->starting = false;
    return true;
}

// Each pass takes one command (1 stop, 2 start, 3 pause, 4 resume), refills the buffers the source
// has played and sleeps for the rest of 16 ms. The group's state is 0 stopped, 1 playing or 2
// paused.
void Run(ThreadRecord* rec)
{
    OggSyncGroup* g = static_cast<OggSyncGroup*>(rec->userData);
    bool restarted = false;
    for (;;) {
        const int64_t t0 = Timing_Microseconds();
        int32_t command;
        bool leave;
        {
            MutexGuard guard(g->lock);
            command = g->command;
            g->command = 0;
            // From here until the start is done (or fails) the tracks' data is being read.
            if (command == 2) g->starting = true;
            leave = g->stopRequested || g->failed;
            // The sounds are copied in the same locked section that takes the command, so a start
            // sees every track added before it was posted.
            for (int32_t i = 0; i < g->capacity; ++i) {
                SOggChannel& t = g->tracks[i];
                t.pSound = t.pendingSound;
                t.pendingCommand = 0;
                t.positionMs = Ogg_SecondsToMs(t.pendingPosition);
            }
        }
        int32_t st = 0;
        // Read before the command is carried out, so after a start or resume st still holds the
        // older state.
        alGetSourcei(g->alSource, AL_SOURCE_STATE, &st);
        if (leave) {
            // Stopping and unqueueing come first because AL refuses to delete buffers still on a
            // queue, and Release deletes them once the thread has ended.
            if (st == AL_PLAYING || st == AL_PAUSED) alSourceStop(g->alSource);
            UnqueueAll(g);
            MutexGuard guard(g->lock);
            for (int32_t i = 0; i < g->capacity; ++i) {
                SOggChannel& t = g->tracks[i];
                if (t.state != 0 || t.opened) CloseTrack(t);
                t.inUse = false;
            }
            return;
        }
        bool skipSleep = false;
        switch (command) {
            case 2:
                // A start is ignored while the source is playing. After a failed one the pass
                // skips its sleep, so the thread leaves at once.
                if (st != AL_PLAYING && !StartSequence(g, st)) skipSleep = true;
                {
                    // Also needed when the start was ignored: the flag was raised as the command
                    // was taken, and ReadsAudioGroup would otherwise go on counting the tracks as
                    // read.
                    MutexGuard guard(g->lock);
                    g->starting = false;
                }
                break;
            // Rewinds the positions but leaves the tracks open; the next StartSequence closes and
            // reopens them.
            case 1: {
                alSourceStop(g->alSource);
                UnqueueAll(g);
                MutexGuard guard(g->lock);
                for (int32_t i = 0; i < g->trackCount; ++i) g->tracks[i].syncPosition = 0;
                g->syncPos = 0;
                g->state = 0;
                break;
            }
            case 3: {
                if (st == AL_PLAYING) alSourcePause(g->alSource);
                MutexGuard guard(g->lock);
                g->state = 2;
                break;
            }
            case 4: {
                if (st == AL_PAUSED) alSourcePlay(g->alSource);
                MutexGuard guard(g->lock);
                g->state = 1;
                break;
            }
            default: break;
        }
        if (skipSleep) continue;
        int32_t state;
        {
            MutexGuard guard(g->lock);
            state = g->state;
        }
        if (state == 1) {
            bool busy = false;
            {
                MutexGuard guard(g->lock);
                for (int32_t i = 0; i < g->trackCount && !busy; ++i) busy = g->tracks[i].IsActive();
            }
            int32_t processed = 0;
            alGetSourcei(g->alSource, AL_BUFFERS_PROCESSED, &processed);
            // With no active track left, played buffers are only taken off. The state becomes 0
            // once the queue is empty, so the last mixed block is heard to its end.
            if (!busy) {
                for (int32_t i = 0; i < processed; ++i) {
                    uint32_t b = 0;
                    alSourceUnqueueBuffers(g->alSource, 1, &b);
                }
                int32_t queued = 0;
                alGetSourcei(g->alSource, AL_BUFFERS_QUEUED, &queued);
                if (queued == 0) {
                    MutexGuard guard(g->lock);
                    g->state = 0;
                }
            } else {
                for (int32_t i = 0; i < processed; ++i) {
                    uint32_t b = 0;
                    alSourceUnqueueBuffers(g->alSource, 1, &b);
                    // Mixing adds to the buffer, so the old block has to be cleared or it would be
                    // heard again.
                    std::memset(g->mixBuffers[g->curMix], 0, kBlock);
                    const int64_t mixStart = Timing_Microseconds();
                    MixTracks(g, 1);
                    AddTimelineBar(mixStart, Timing_Microseconds());
                    alBufferData(b, g->format, g->mixBuffers[g->curMix], kBlock, g->rate);
                    alSourceQueueBuffers(g->alSource, 1, &b);
                    // Switches between 0 and 1, so the two blocks are filled in turn.
                    g->curMix ^= 1;
                }
                // st is the state at the start of the pass: the pass that starts or resumes the
                // group plays it once more and takes the one uncounted restart, so every later
                // run dry is counted.
                if (st != AL_PLAYING) {
                    if (restarted) {
                        MutexGuard guard(g->lock);  // the debug view reads it
                        g->fails += 1;
                    } else {
                        restarted = true;
                    }
                    alSourcePlay(g->alSource);
                }
            }
        } else {
            // Grants the next start or resume its one uncounted restart again.
            restarted = false;
        }
        g_OggPassCount.fetch_add(1);
        const int64_t left = 16 - (Timing_Microseconds() - t0) / 1000;
        if (left > 0) Thread_Sleep(static_cast<int>(left));
    }
}

// The thread must have ended. A non-null mixMemory marks that the AL source and buffers exist; it
// is nulled here, so a second call skips deleting them.
void Release(OggSyncGroup* g)
{
    if (g->mixMemory) {
        alDeleteBuffers(2, g->alBuffers);
        alDeleteSources(1, &g->alSource);
    }
    delete g->lock;
    g->lock = nullptr;
    delete[] g->tracks;
    g->tracks = nullptr;
    std::free(g->mixMemory);
    g->mixMemory = nullptr;
    g->mixBuffers[0] = g->mixBuffers[1] = nullptr;
    g->threadStarted = false;
}

}  // namespace

OggSyncGroup::OggSyncGroup() { Thread_RecordInit(&thread); }

// Does not stop the thread: OggSyncGroup_StopThread has to come first, or Run would go on using a
// freed lock and tracks.
OggSyncGroup::~OggSyncGroup()
{
    Release(this);
    Thread_RecordFree(&thread);
}

// Decodes up to one block into the track's current half, adds it to the group's mix and returns
// the bytes decoded, or 0 at the end or on an error. Each return switches currentHalf.
int32_t SOggChannel::MixBlock(OggSyncGroup* g, bool looping)
{
    if (pInfo == nullptr || pInfo->channels <= 0) {
        currentHalf ^= 1;
        return 0;
    }
    uint8_t* dst = pHalf[currentHalf];
    int32_t filled = 0;
    // Bytes per frame: 4 for stereo, which divides the block evenly. With 6 channels it is 12, and
    // 1365 frames leave 4 bytes over.
    const int32_t frame = 2 * pInfo->channels;
    while (filled < kBlock) {
        // A frame size that does not divide the block leaves a few bytes no whole frame fits in:
        // the empty read there would be taken for the stream's end and the wrap repeated forever.
        if (kBlock - filled < frame) break;
        int bitstream = 0;
        // ov_read may return less than asked for, so the loop goes on until the block is full.
        const long n = ov_read(&vorbisFile, reinterpret_cast<char*>(dst + filled), kBlock - filled, &bitstream);
        if (n > 0) {
            filled += static_cast<int32_t>(n);
        } else if (n < 0) {
            Ogg_Report(g, "ov_read returned %d -> %s\n", static_cast<int>(n), Ogg_ErrorText(static_cast<int32_t>(n)));
            // A decoding error drops the whole block, including what was read before it, and the 0
            // makes MixTracks close the track.
            currentHalf ^= 1;
            return 0;
        } else {
            if (!looping) break;
            if (syncLength == 0) break;  // a stream of no frames: the wrap would divide by zero
            // At the end the decoder stands at syncLength, so the remainder is 0 and the rest of
            // the block is filled from the beginning, without a gap.
            const int s = ov_pcm_seek(&vorbisFile, ov_pcm_tell(&vorbisFile) % syncLength);
            if (s != 0) {
                Ogg_Report(g, "ov_pcm_seek returned %d -> %s\n", s, Ogg_ErrorText(s));
                break;
            }
        }
    }
    if (filled == 0) {
        currentHalf ^= 1;
        return 0;
    }
    // The sound's gain as the main thread copied it at its last tick (its fader is the main
    // thread's to advance).
    const float g1 = SharedGain(g, *this);
    OggSyncGroup_AddToMix(g, reinterpret_cast<const int16_t*>(dst), filled, lastGain, g1);
    lastGain = SharedGain(g, *this);
    {
        MutexGuard guard(g->lock);
        // A full stereo block moves the position by 16384 / 4 = 4096 frames. In a loop of 10000
        // frames, 8192 becomes 12288 and wraps to 2288.
        syncPosition += filled / (2 * pInfo->channels);
        if (looping && syncLength > 0) syncPosition %= syncLength;
    }
    currentHalf ^= 1;
    return filled;
}

// Adds samples while the gain moves in a straight line from g0 to g1, which avoids a step between
// blocks: from 0.5 to 1.0 over 8192 samples, sample 4096 gets 0.75.
void OggSyncGroup_AddToMix(OggSyncGroup* g, const int16_t* src, int32_t bytes, float g0, float g1)
{
    int16_t* out = g->mixBuffers[g->curMix];
    const int32_t n = bytes / 2;
    for (int32_t i = 0; i < n; ++i) {
        const float gain = g0 + (g1 - g0) * (static_cast<float>(i) / static_cast<float>(n));
        int32_t v = static_cast<int32_t>(static_cast<float>(src[i]) * gain + static_cast<float>(out[i]));
        // Limits the sum after each track: 30000 + 10000 becomes 32767, not a wrapped negative
        // value. A third track's -10000 then gives 22767, so track order matters once the mix is
        // too loud.
        if (v > 32767) v = 32767;
        if (v < -32767) v = -32767;
        out[i] = static_cast<int16_t>(v);
    }
}

// Prepares everything the thread reads before starting it. If the start fails, all of it is
// released and false is returned; there is no polling as for the stream threads.
bool OggSyncGroup_StartThread(OggSyncGroup* g, int32_t index, int32_t capacity)
{
    g->capacity = capacity;
    g->tracks = new SOggChannel[static_cast<size_t>(capacity > 0 ? capacity : 1)];
    g->hasError = g->failed = g->stopRequested = false;
    g->threadIndex = index;
    g->mixMemory = static_cast<uint8_t*>(std::calloc(1, kMixMemory));
    const uintptr_t base = reinterpret_cast<uintptr_t>(g->mixMemory);
    // Rounds up to a multiple of 128: 1000 becomes 1127, then 1024. The second block is aligned
    // too, because 16384 is a multiple of 128.
    const uintptr_t aligned = (base + 127) & ~static_cast<uintptr_t>(127);
    g->mixBuffers[0] = reinterpret_cast<int16_t*>(aligned);
    g->mixBuffers[1] = reinterpret_cast<int16_t*>(aligned + kBlock);
    alGenSources(1, &g->alSource);
    alSourcef(g->alSource, AL_GAIN, 0.0f);
    alSourcei(g->alSource, AL_DISTANCE_MODEL, AL_NONE);
    alSourcei(g->alSource, AL_SOURCE_UNPANNED, 1);
    alGenBuffers(2, g->alBuffers);
    g->curMix = 0;
    for (int32_t i = 0; i < capacity; ++i) {
        g->tracks[i].Init(-1);
        g->tracks[i].voiceSlot = -1;
    }
    g->lock = new Mutex("OggMutex");
    if (!Thread_Start(&g->thread, Run, g, "Ogg Sync Thread", 0)) {
        DebugConsole.Output("Error %d creating ogg thread\n", static_cast<int>(g->thread.lastError));
        Release(g);
        return false;
    }
    g->threadStarted = true;
    return true;
}

// Writes *index only on success; a full group leaves it unchanged and prints a warning. The sound
// goes into pendingSound, and the thread copies it to pSound on its next pass.
void OggSyncGroup_AddTrack(OggSyncGroup* g, int32_t* index, cAudio_Sound* sound)
{
    {
        MutexGuard guard(g->lock);
        if (g->tracks && g->trackCount < g->capacity) {
            SOggChannel& t = g->tracks[g->trackCount];
            t.inUse = true;
            t.pendingCommand = 0x01;
            t.listenerMask = 1;
            t.pendingPosition = 0;
            t.pendingSound = sound;
            t.sharedGain = sound ? GainFader_Get(&sound->gain) : 1.0f;
            *index = g->trackCount;
            g->trackCount += 1;
            return;
        }
    }
    DebugConsole.Output("Warning: Audio sync groups cannot contain more than %d tracks.\n", g->capacity);
}

// There is a single command slot, so a pause followed by a resume within one pass leaves only the
// resume. A start for a group without tracks is dropped.
void OggSyncGroup_Post(OggSyncGroup* g, int32_t command)
{
    MutexGuard guard(g->lock);
    if (command == 2 && g->trackCount <= 0) return;
    g->command = command;
}

// Lags behind Post, since the state changes only when the thread carries out the command.
int32_t OggSyncGroup_GetState(OggSyncGroup* g)
{
    MutexGuard guard(g->lock);
    return g->state;
}

// Prints the thread's stored error on the caller's thread. True means the group has failed and its
// thread is ending by itself; StopThread is still needed to join it and free the group.
bool OggSyncGroup_Service(OggSyncGroup* g)
{
    MutexGuard guard(g->lock);
    Ogg_FlushReport(g, "Error (thread index %d): ", g->threadIndex);
    return g->failed;
}

void OggSyncGroup_StopThread(OggSyncGroup* g)
{
    if (!g->threadStarted) return;
    {
        // Released before the join, because the thread needs the lock to see the request.
        MutexGuard guard(g->lock);
        g->stopRequested = true;
    }
    Thread_Join(&g->thread);
    {
        // The last flush has to come before Release, which deletes the lock taken here.
        MutexGuard guard(g->lock);
        Ogg_FlushReport(g, nullptr, 0);
    }
    Release(g);
}

// Tests both fields because pSound keeps the previous sound until the thread's next pass copies
// pendingSound.
bool OggSyncGroup_RefersTo(OggSyncGroup* g, const cAudio_Sound* sound)
{
    MutexGuard guard(g->lock);
    for (int32_t i = 0; i < g->trackCount && g->tracks; ++i)
        if (g->tracks[i].pendingSound == sound || g->tracks[i].pSound == sound) return true;
    return false;
}

// Copies the faders' current values for the sync thread, which therefore never reads a fader
// itself. A track without a sound gets 1.0.
void OggSyncGroup_ShareGains(OggSyncGroup* g)
{
    MutexGuard guard(g->lock);
    for (int32_t i = 0; i < g->trackCount && g->tracks; ++i) {
        SOggChannel& t = g->tracks[i];
        t.sharedGain = t.pendingSound ? GainFader_Get(&t.pendingSound->gain) : 1.0f;
    }
}

bool OggSyncGroup_ReadsAudioGroup(OggSyncGroup* g, int32_t audioGroup)
{
    MutexGuard guard(g->lock);
    // A stopped group with no command waiting reads none of its tracks' data: a later start
    // opens them again from the sound records.
    if (g->state == 0 && g->command == 0 && !g->starting) return false;
    // Reached while playing, paused or with a command waiting; the starting flag covers the time
    // between a start being taken and the state becoming 1.
    for (int32_t i = 0; i < g->trackCount && g->tracks; ++i) {
        const cAudio_Sound* s = g->tracks[i].pendingSound;
        if (s && s->groupIndex == audioGroup) return true;
    }
    return false;
}

// Tests each bar, whereas AddTimelineBar stops at the first one that is young enough. A bar
// exactly 2 seconds old is kept by both.
void OggSyncGroup_PruneTimeline(OggSyncGroup*)
{
    const int64_t now = Timing_Microseconds();
    std::lock_guard<std::mutex> guard(g_timelineLock);
    std::vector<TimelineBar> kept;
    for (const TimelineBar& b : g_timeline)
        if (now - b.end <= 2000000) kept.push_back(b);
    g_timeline.swap(kept);
}

// Returns the earliest end time in microseconds, or -1 when there are no bars.
int64_t OggSyncGroup_OldestTimelineBar()
{
    std::lock_guard<std::mutex> guard(g_timelineLock);
    int64_t oldest = -1;
    for (const TimelineBar& b : g_timeline)
        if (oldest < 0 || b.end < oldest) oldest = b.end;
    return oldest;
}

void OggSyncGroup_DrawTimeline(OggSyncGroup*)
{
    const int64_t now = Timing_Microseconds();
    const int32_t width = Window_GetClientWidth();
    const int32_t height = Window_GetClientHeight();
    const float scale = static_cast<float>(width) / 1000.0f;
    const float line = static_cast<float>(g_DebugOverlayLineHeight);
    std::lock_guard<std::mutex> guard(g_timelineLock);
    for (const TimelineBar& b : g_timeline) {
        // The present lies 10 pixels from the right edge, and each 2 ms moves a bar left by a
        // thousandth of the width. In a window 1000 pixels wide, a bar begun 100 ms ago is drawn
        // at 990 - 50 = 940.
        const float x = static_cast<float>(width - 10) - static_cast<float>((now - b.start) / 2000) * scale;
        // Whole 2 ms units are counted, so a mix of 5 ms is 2 units wide and one under 2 ms has no
        // width.
        Debug_DrawRect(x, static_cast<float>(height - 50), static_cast<float>((b.end - b.start) / 2000) * scale, line,
                       b.colour);
    }
}
