// The Ogg Vorbis playback manager: the stream-thread records (voice slot s is channel s / 4 of
// record s % 4, each record started on first use), the sync-group table, the per-frame
// service, and whole-sound decoding into an AL buffer.
#include "Files/Sound/Audio_Ogg/COggAudio.h"

#include <climits>
#include <cstring>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg/OggInternal.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

OggStreamThread* g_streamThreads = nullptr;  // g_threadCount records
int32_t g_threadCount = 0;
int32_t g_slotCount = 0;    // the source count rounded down to a multiple of the thread count
// Every source slot has a stream channel, also the slots past g_slotCount (6 or 10 sources after
// audio_channel_num): a thread then has one channel more than the others, so a streamed sound
// played on such a slot is not left silent.
int32_t g_sourceSlots = 0;
std::vector<OggSyncGroup*> g_syncGroups;     // by id; null entries are free
int32_t g_debugSyncGroup = 0;

// The record of a slot, initialised on first use; null when the slot has no channel.
OggStreamThread* RecordOf(int32_t slot, int32_t* channel)
{
    if (g_streamThreads == nullptr || g_threadCount <= 0 || slot < 0 || slot >= g_sourceSlots) return nullptr;
    const int32_t thread = slot % g_threadCount;
    OggStreamThread* r = &g_streamThreads[thread];
    if (channel) *channel = slot / g_threadCount;
    const int32_t channels = (g_sourceSlots - thread + g_threadCount - 1) / g_threadCount;
    if (!r->initialised && !OggStreamThread_Init(r, thread, g_threadCount, channels)) return nullptr;
    return r;
}

OggSyncGroup* EntryOf(int32_t id)
{
    if (id < 0 || static_cast<size_t>(id) >= g_syncGroups.size()) return nullptr;
    return g_syncGroups[static_cast<size_t>(id)];
}

// A group whose thread could not start has released its parts: it holds its index until the
// next poll frees it, and meanwhile commands and queries find no group there.
OggSyncGroup* GroupOf(int32_t id)
{
    OggSyncGroup* g = EntryOf(id);
    return g && g->threadStarted ? g : nullptr;
}

void FreeGroup(int32_t id)
{
    OggSyncGroup* g = EntryOf(id);
    if (g == nullptr) return;
    OggSyncGroup_StopThread(g);
    delete g;
    g_syncGroups[static_cast<size_t>(id)] = nullptr;
}

bool StreamIsPlayed(const cAudio_Sound* s)
{
    for (int32_t i = 0; i < g_threadCount && g_streamThreads; ++i) {
        OggStreamThread& r = g_streamThreads[i];
        if (!r.initialised) continue;
        MutexGuard guard(r.lock);
        for (int32_t c = 0; c < r.channelCount; ++c)
            if (r.channels[c].inUse && (r.channels[c].pSound == s || r.channels[c].pendingSound == s)) return true;
    }
    // A sync-group track keeps its sound too: the group's thread reads it while it plays.
    for (OggSyncGroup* g : g_syncGroups)
        if (g && g->tracks && OggSyncGroup_RefersTo(g, s)) return true;
    return false;
}

}  // namespace

void COggAudio::Init(int32_t threads, int32_t sources)
{
    if (threads <= 0) return;
    g_threadCount = threads;
    g_slotCount = sources - (sources % threads);
    g_sourceSlots = sources > 0 ? sources : 0;
    g_streamThreads = new OggStreamThread[static_cast<size_t>(threads)];
}

void COggAudio::Shutdown()
{
    if (g_streamThreads) {
        for (int32_t i = 0; i < g_threadCount; ++i) OggStreamThread_Stop(&g_streamThreads[i]);
        delete[] g_streamThreads;
        g_streamThreads = nullptr;
        g_threadCount = 0;
    }
    for (size_t i = 0; i < g_syncGroups.size(); ++i) FreeGroup(static_cast<int32_t>(i));
}

void COggAudio::Poll()
{
    for (int32_t i = 0; i < g_threadCount && g_streamThreads; ++i) {
        OggStreamThread& r = g_streamThreads[i];
        if (!r.initialised) continue;
        OggStreamThread_Service(&r);
        for (int32_t c = 0; c < r.channelCount; ++c) {
            const int32_t slot = r.channels[c].voiceSlot;
            if (slot < 0 || static_cast<size_t>(slot) >= g_AudioVoices.size()) break;
            CNoise* v = g_AudioVoices[static_cast<size_t>(slot)];
            if (!v->active || !v->streamed) continue;
            bool active;
            {
                MutexGuard guard(r.lock);
                active = r.channels[c].inUse;
            }
            if (!active) {
                // A stream that never reached its source (it did not open, or had nothing to
                // play) ends without the mixer seeing its source stop: reported here, else its
                // record would never be posted and every later report on the source would name
                // the voice before it. A play already reported (an end or a stop) adds nothing.
                const uint32_t name = Audio_SourceNameOfSlot(slot);
                EndOfPlaybackManager::Get().SourcesStopped(&name, 1);
                Audio_ReleaseVoice(v);
            }
        }
    }
    for (size_t i = g_Streams.size(); i-- > 0;) {
        cAudio_Sound* s = g_Streams[i];
        if (s == nullptr || !s->deleted || StreamIsPlayed(s)) continue;
        delete s;
        g_Streams[i] = nullptr;
    }
    for (size_t i = 0; i < g_syncGroups.size(); ++i) {
        OggSyncGroup* g = g_syncGroups[i];
        if (g && (!g->threadStarted || OggSyncGroup_Service(g))) FreeGroup(static_cast<int32_t>(i));
        else if (g && g->tracks) OggSyncGroup_ShareGains(g);
    }
}

bool COggAudio::SyncGroupsRead(int32_t audioGroup)
{
    for (OggSyncGroup* g : g_syncGroups)
        if (g && g->tracks && OggSyncGroup_ReadsAudioGroup(g, audioGroup)) return true;
    return false;
}

void COggAudio::PollMainThread()
{
    // Without stream threads the whole poll also runs after every update stage.
    if (OggMainThreadPolling) Poll();
}

int32_t COggAudio::PlaySound(cAudio_Sound* sound, CNoise* voice, int32_t group)
{
    if (sound == nullptr) return -1;
    if (sound->streamed && sound->streamPath == nullptr) {
        DebugConsole.Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                            sound->fileName ? sound->fileName : "");
        return -1;
    }
    if (group == -1) {
        if (voice == nullptr) return -1;
        int32_t c = 0;
        OggStreamThread* r = RecordOf(voice->sourceSlot, &c);
        if (r == nullptr) return -1;
        OggStreamThread_PlayOnChannel(r, c, sound, voice);
        return c;
    }
    OggSyncGroup* g = GroupOf(group);
    if (g == nullptr) return -1;
    int32_t t = -1;
    OggSyncGroup_AddTrack(g, &t, sound);
    return t;
}

void COggAudio::PauseVoice(int32_t slot)
{
    const uint32_t src = Audio_SourceNameOfSlot(slot);
    int32_t st = 0;
    alGetSourcei(src, AL_SOURCE_STATE, &st);
    if (st == AL_PLAYING) {
        alSourcePause(src);
    } else if (st != AL_PAUSED) {
        int32_t c = 0;
        if (OggStreamThread* r = RecordOf(slot, &c)) OggStreamThread_SetStartPaused(r, c, true);
    }
}

void COggAudio::ResumeVoice(int32_t slot, CNoise* voice)
{
    const uint32_t src = Audio_SourceNameOfSlot(slot);
    int32_t st = 0;
    alGetSourcei(src, AL_SOURCE_STATE, &st);
    if (st == AL_PAUSED) {
        AL_SetCurrentListenerMask(voice ? static_cast<int32_t>(voice->listenerMask) : 1);
        alSourcePlay(src);
    } else if (st != AL_PLAYING) {
        int32_t c = 0;
        if (OggStreamThread* r = RecordOf(slot, &c)) OggStreamThread_SetStartPaused(r, c, false);
    }
}

#define FORWARD(call)                                     \
    int32_t c = 0;                                        \
    if (OggStreamThread* r = RecordOf(slot, &c)) call

void COggAudio::StopVoice(int32_t slot) { FORWARD(OggStreamThread_StopChannel(r, c)); }
void COggAudio::SeekVoice(int32_t slot, float seconds) { FORWARD(OggStreamThread_SeekChannel(r, c, seconds)); }
void COggAudio::SetVoiceLoopStart(int32_t slot, double seconds) { FORWARD(OggStreamThread_SetLoopStart(r, c, seconds)); }
void COggAudio::SetVoiceLoopEnd(int32_t slot, double seconds) { FORWARD(OggStreamThread_SetLoopEnd(r, c, seconds)); }
void COggAudio::SetVoiceLooping(int32_t slot, bool loop) { FORWARD(OggStreamThread_SetLooping(r, c, loop)); }
#undef FORWARD

void COggAudio::ProbeSound(cAudio_Sound* sound)
{
    if (sound == nullptr) return;
    if (sound->streamed && sound->streamPath == nullptr && sound->fileName) {
        char path[1024];
        LoadSave_ResolveBundlePath(path, sizeof path, sound->fileName);
        if (LoadSave_BundleFileExists(path)) sound->streamPath = MemoryManager_StrDup(path);
    }
    OggChannel_ProbeSound(sound);
}

float COggAudio::GetTrackPosition(cAudio_Sound* sound, CNoise* voice)
{
    if (sound == nullptr || voice == nullptr) return 0.0f;
    if (sound->sampleRate <= 0) ProbeSound(sound);
    if (g_streamThreads == nullptr || voice->sourceSlot < 0 || voice->sourceSlot >= g_sourceSlots) return 0.0f;
    OggStreamThread& r = g_streamThreads[voice->sourceSlot % g_threadCount];
    if (!r.initialised || sound->sampleRate <= 0) return 0.0f;
    SOggChannel& ch = r.channels[voice->sourceSlot / g_threadCount];
    const uint32_t src = Audio_SourceNameOfSlot(voice->sourceSlot);
    std::deque<std::vector<OggMarker>> marks;
    int32_t offset = 0, queued = 0, processed = 0;
    {
        // The marks and the source's counters are read at one moment.
        MutexGuard guard(r.lock);
        marks = ch.positionMaps;
        alGetSourcei(src, AL_SAMPLE_OFFSET, &offset);
        alGetSourcei(src, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(src, AL_BUFFERS_PROCESSED, &processed);
    }
    if (marks.empty()) return 0.0f;
    size_t index = static_cast<size_t>(processed > 0 ? processed : 0);
    if (index >= marks.size()) index = marks.size() - 1;
    OggMarker at{0, 0};
    for (const OggMarker& m : marks[index]) {
        if (m.frameOffset > offset) break;
        at = m;
    }
    const int64_t frame = at.pcmPosition + (offset - at.frameOffset);
    return static_cast<float>(static_cast<double>(frame) / static_cast<double>(sound->sampleRate));
}

// ---- sync groups -----------------------------------------------------------------------------

int32_t COggAudio::CreateSyncGroup(bool loop)
{
    if (g_threadCount <= 0) return -1;
    OggSyncGroup* g = new OggSyncGroup();
    g->loop = loop;
    size_t index = g_syncGroups.size();
    for (size_t i = 0; i < g_syncGroups.size(); ++i) {
        if (g_syncGroups[i] == nullptr) {
            index = i;
            break;
        }
    }
    if (index == g_syncGroups.size()) g_syncGroups.push_back(nullptr);
    OggSyncGroup_StartThread(g, static_cast<int32_t>(index), g_slotCount / g_threadCount);
    g_syncGroups[index] = g;
    return static_cast<int32_t>(index);
}

void COggAudio::DestroySyncGroup(int32_t id) { FreeGroup(id); }

void COggAudio::StartSyncGroup(int32_t id)
{
    if (OggSyncGroup* g = GroupOf(id)) OggSyncGroup_Post(g, 2);
}

void COggAudio::StopSyncGroup(int32_t id)
{
    if (OggSyncGroup* g = GroupOf(id)) OggSyncGroup_Post(g, 1);
}

void COggAudio::PauseSyncGroup(int32_t id)
{
    if (OggSyncGroup* g = GroupOf(id)) OggSyncGroup_Post(g, 3);
}

void COggAudio::ResumeSyncGroup(int32_t id)
{
    if (OggSyncGroup* g = GroupOf(id)) OggSyncGroup_Post(g, 4);
}

bool COggAudio::IsSyncGroupPlaying(int32_t id)
{
    OggSyncGroup* g = GroupOf(id);
    if (g == nullptr) return false;
    const int32_t st = OggSyncGroup_GetState(g);
    return st == 1 || st == 2;
}

bool COggAudio::IsSyncGroupPaused(int32_t id)
{
    OggSyncGroup* g = GroupOf(id);
    return g && OggSyncGroup_GetState(g) == 2;
}

float COggAudio::GetSyncGroupPosition(int32_t id)
{
    OggSyncGroup* g = GroupOf(id);
    if (g == nullptr) return -1.0f;
    int32_t rate, format;
    int64_t pos;
    {
        MutexGuard guard(g->lock);
        rate = g->rate;
        format = g->format;
        pos = g->syncPos;
    }
    const int32_t ch = ALBuffer_Channels(format);
    if (rate <= 0 || ch <= 0) return -1.0f;
    int32_t off = 0, queued = 0, processed = 0;
    alGetSourcei(g->alSource, AL_SAMPLE_OFFSET, &off);
    alGetSourcei(g->alSource, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(g->alSource, AL_BUFFERS_PROCESSED, &processed);
    return OggSyncGroup_PositionSeconds(pos, queued - processed, ch, off, rate);
}

float OggSyncGroup_PositionSeconds(int64_t syncPos, int32_t pending, int32_t channels, int32_t offset, int32_t rate)
{
    // Unsigned arithmetic wraps as the 32-bit sum does, without the signed overflow.
    const uint32_t held = pending > 0 ? static_cast<uint32_t>(pending) * (8192u / static_cast<uint32_t>(channels)) : 0u;
    const uint32_t sum = static_cast<uint32_t>(syncPos) - held + static_cast<uint32_t>(offset);
    return static_cast<float>(static_cast<int32_t>(sum)) / static_cast<float>(rate);
}

void COggAudio::SetDebugSyncGroup(int32_t id) { g_debugSyncGroup = id; }

void COggAudio::DebugText()
{
    if (g_debugSyncGroup == -1) return;
    constexpr uint32_t kOutline = 0xff000000u, kWhite = 0xffffffffu;
    const float h = static_cast<float>(g_DebugOverlayLineHeight);
    const int32_t length = static_cast<int32_t>(g_syncGroups.size());
    OggSyncGroup* g = GroupOf(g_debugSyncGroup);
    if (g == nullptr || g->tracks == nullptr) {
        Debug_DrawTextOutlined(10, 100, kOutline, kWhite, "Audio Sync Count %d", length);
        return;
    }
    // What the group's thread writes is copied under its lock first.
    struct Track {
        cAudio_Sound* sound;
        int64_t syncLength;
    };
    std::vector<Track> tracks;
    int32_t fails = 0;
    int64_t syncPos = 0;
    {
        MutexGuard guard(g->lock);
        for (int32_t i = 0; i < g->trackCount; ++i) tracks.push_back({g->tracks[i].pendingSound, g->tracks[i].syncLength});
        fails = g->fails;
        syncPos = g->syncPos;
    }
    Debug_DrawTextOutlined(10, 100, kOutline, kWhite, "Audio Sync Count %d Debug %d, %d channels, %d fails", length,
                           g_debugSyncGroup, static_cast<int32_t>(tracks.size()), fails);
    float y = 100 + 2 * h;
    int32_t queued = 0, offset = 0, state = 0;
    alGetSourcei(g->alSource, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(g->alSource, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(g->alSource, AL_SOURCE_STATE, &state);
    const int32_t firstChannels = !tracks.empty() && tracks[0].sound ? tracks[0].sound->channels : 1;
    for (int32_t i = 0; i < queued; ++i) {
        Debug_DrawRect(10.0f + 105.0f * static_cast<float>(i), y, 100, h, kWhite);
        if (i == 0)
            Debug_DrawRect(10.0f + static_cast<float>(offset) * 100.0f * 2.0f * static_cast<float>(firstChannels) / 16384.0f,
                           y, 1, h, 0xff0000ffu);
    }
    Debug_DrawTextOutlined(10, y, kOutline, kWhite, "%d buffers queued", queued);
    y += 2 * h;
    for (size_t j = 0; j < tracks.size(); ++j) {
        cAudio_Sound* sound = tracks[j].sound;
        int32_t chans = 1, rate = 44100;
        const char* name = "NULL";
        bool audible = false;
        if (sound) {
            if (sound->sampleRate <= 0) ProbeSound(sound);
            chans = sound->channels;
            rate = sound->sampleRate;
            name = sound->fileName ? sound->fileName : "";
            audible = GainFader_Get(&sound->gain) > 0.01f;
        }
        // The track's frame count as its thread recorded it when it opened the stream.
        const int64_t total = tracks[j].syncLength == INT64_MAX ? 0 : tracks[j].syncLength;
        uint32_t colour = audible ? 0xff00ff00u : 0xff0000ffu;
        int64_t shown = 0;
        switch (state) {
            case AL_INITIAL: colour = 0xff00ffffu; break;
            case AL_PLAYING: shown = total; break;
            case AL_PAUSED: colour = 0xffff0000u; shown = total; break;
            case AL_STOPPED: colour = 0xffff00ffu; shown = total; break;
            default: break;
        }
        Debug_DrawTextOutlined(10, y, kOutline, colour, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)",
                               static_cast<int32_t>(j), name, static_cast<long long>(shown), chans, rate,
                               static_cast<long long>(tracks[j].syncLength), static_cast<long long>(syncPos));
        y += h;
    }
    OggSyncGroup_PruneTimeline(g);
    OggSyncGroup_DrawTimeline(g);
}

uint64_t COggAudio::PassCount() { return g_OggPassCount.load(); }

int32_t COggAudio::RunningThreads()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_threadCount && g_streamThreads; ++i)
        if (g_streamThreads[i].initialised && g_streamThreads[i].threadStarted) ++n;
    for (OggSyncGroup* g : g_syncGroups)
        if (g && g->threadStarted) ++n;
    return n;
}

int32_t COggAudio::SyncGroupTableLength() { return static_cast<int32_t>(g_syncGroups.size()); }

// ---- whole-sound decoding --------------------------------------------------------------------

uint32_t DecompressOgg(const uint8_t* data, uint32_t size, const char* name)
{
    if (data == nullptr || size == 0) return 0;
    if (name == nullptr) name = "";
    DebugConsole.Output("Decoding ogg %s ...\n", name);
    cAudio_Sound source;  // carries the bytes for the memory callbacks
    source.oggData = data;
    source.oggSize = size;
    SOggChannel ch;
    ch.pSound = &source;
    const int code = Ogg_OpenMemoryStream(&ch);
    if (code != 0) {
        DebugConsole.Output("Error %d opening ogg stream for %s\n", code, name);
        return 0;
    }
    ch.opened = true;
    vorbis_info* info = ov_info(&ch.vorbisFile, -1);
    const int32_t channels = info ? info->channels : 0;
    const int32_t format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    const int64_t frames = ov_pcm_total(&ch.vorbisFile, -1);
    const int64_t expected = frames * (channels == 1 ? 2 : 4);
    uint8_t* block = nullptr;
    // A size past 32 bits would be cut short for the allocation while the decode still writes
    // the whole length into the block.
    if (expected > 0 && expected <= INT32_MAX)
        block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(expected), __FILE__, __LINE__, true));
    if (block == nullptr) {
        DebugConsole.Output("ERROR: failed to allocate buffer of %d bytes for sound %s\n", static_cast<int>(expected), name);
        return 0;
    }
    int64_t n = 0;
    while (n < expected) {
        int bitstream = 0;
        const long r = ov_read(&ch.vorbisFile, reinterpret_cast<char*>(block + n), static_cast<int>(expected - n), &bitstream);
        if (r < 0) {
            DebugConsole.Output("ov_read error: %d\n", static_cast<int>(r));
            break;
        }
        if (r == 0) break;
        n += r;
    }
    if (n != expected)
        DebugConsole.Output("Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int>(n), static_cast<int>(expected));
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, format, block, static_cast<int32_t>(n), static_cast<int32_t>(info ? info->rate : 0));
    // A refused block is held by nothing: it goes, and the buffer stays empty, so the sound
    // plays as one that ends at once.
    if (Audio_CheckALError("DecompressOgg: alBufferData") != 0) MemoryManager_Free(block);
    // The buffer owns the decoded block: deleting the buffer frees it, whoever made the call.
    AL_SetBufferOwnsData(buffer);
    return buffer;
}
