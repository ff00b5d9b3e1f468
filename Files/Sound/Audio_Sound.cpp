// Sound records, their tables and ids, the SOND / AUDO / AGRP chunk loaders, preparation of a
// sound's bytes, and the gain fader.
#include "Files/Sound/Audio_Sound.h"

#include <atomic>
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Group/AudioGroup.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/AL_Wave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// Keeps the sound records in four tables and turns ids into records. Loading runs in order:
// Audio_Load builds assets and names from their chunk, Audio_WAVs points each asset of a group at
// its bytes in the data file, and Prepare turns those bytes into an AL buffer or notes where the
// Ogg data lies. Assets borrow the file's bytes, so the file must stay in memory as long as they
// do. Buffer sounds, queues and streams are added at run time through Audio_AddSound, which reuses
// empty slots. The gain fader, used by sounds and voices alike, runs on the microsecond clock of
// Audio_Now.
std::vector<cAudio_Sound*> g_SoundAssets;
std::vector<cAudio_Sound*> g_BufferSounds;
std::vector<cAudio_Sound*> g_PlayQueues;
std::vector<cAudio_Sound*> g_Streams;
// Owned copies, index for index with g_SoundAssets; an entry is null where the slot is empty or
// the text could not be read.
std::vector<char*> g_SoundNames;

namespace {

// Atomic, so that the clock can be replaced while another thread reads the time; null selects the
// platform timer.
std::atomic<AudioClock> g_clock{nullptr};

uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    // Copied byte by byte because offsets in the file need not be aligned for a 32-bit read.
    std::memcpy(&v, p, 4);
    return v;
}

// A text at a file offset, or null when the offset is 0 or the text does not end inside the file.
const char* TextAt(const uint8_t* file, uint64_t fileLength, uint32_t offset)
{
    if (offset == 0 || offset >= fileLength) return nullptr;
    const void* end = std::memchr(file + offset, 0, static_cast<size_t>(fileLength - offset));
    return end ? reinterpret_cast<const char*>(file + offset) : nullptr;
}

char* Copy(const char* text) { return text ? MemoryManager_StrDup(text) : nullptr; }

void ClearTable(std::vector<cAudio_Sound*>& table)
{
    for (cAudio_Sound*& s : table) {
        delete s;
        s = nullptr;
    }
    table.clear();
}

}  // namespace

// ---- gain fader ------------------------------------------------------------------------------

void Audio_SetClock(AudioClock clock) { g_clock.store(clock); }

// Any installed clock must count in microseconds too, since the fader multiplies its milliseconds
// by 1000.
int64_t Audio_Now()
{
    AudioClock clock = g_clock.load();
    return clock ? clock() : Timing_Microseconds();
}

// An end time of 0 marks the fader as finished, so an update keeps it at the given value.
void GainFader_Init(GainFader* f, float value)
{
    f->current = f->start = f->target = value;
    f->delta = 0;
    f->startTime = f->endTime = 0;
    f->invDuration = 0;
}

float GainFader_Get(const GainFader* f) { return f->current; }

// A new fade starts from the level reached so far, so interrupting one makes no jump. Setting 500
// ms gives d = 500000 and invDuration = 0.000002; current itself moves only in GainFader_Update.
void GainFader_Set(GainFader* f, float target, int64_t milliseconds)
{
    const int64_t now = Audio_Now();
    f->target = target;
    if (milliseconds <= 0) {
        f->current = target;
        // Ending the fade now cancels a running one: the next update takes the finished branch and
        // stays at the target.
        f->endTime = now;
        return;
    }
    f->start = f->current;
    f->delta = target - f->start;
    f->startTime = now;
    const int64_t d = milliseconds * 1000;
    f->invDuration = 1.0f / static_cast<float>(d);
    f->endTime = now + d;
}

void GainFader_Update(GainFader* f)
{
    const int64_t now = Audio_Now();
    if (now >= f->endTime) {
        // Assigns the target itself, so rounding in the interpolation leaves no error at the end.
        f->current = f->target;
        return;
    }
    // For a 500 ms fade from 1.0 to 0.2, after 250000 microseconds t is 0.5 and current is 1.0 +
    // 0.5 * -0.8 = 0.6. The limits on t keep the level between start and target even if the clock
    // steps back.
    float t = static_cast<float>(now - f->startTime) * f->invDuration;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    f->current = f->start + t * f->delta;
}

// ---- the sound record ------------------------------------------------------------------------

cAudio_Sound::cAudio_Sound() { GainFader_Init(&gain, 1.0f); }

// Frees the two path copies and the AL buffer. The data and oggData pointers are left alone
// because they point into the data file, and queueVoice because the record does not own the voice.
cAudio_Sound::~cAudio_Sound()
{
    MemoryManager_Free(fileName);
    MemoryManager_Free(streamPath);
    FreeBuffer();
    queueVoice = nullptr;
}

// Setting -1 makes a second call do nothing. The error state is read and dropped so that a later
// check does not report this deletion's error as its own.
void cAudio_Sound::FreeBuffer()
{
    if (alBuffer > 0 && alIsBuffer(static_cast<uint32_t>(alBuffer))) {
        const uint32_t name = static_cast<uint32_t>(alBuffer);
        alDeleteBuffers(1, &name);
        alGetError();
        alBuffer = -1;
    }
}

// Does nothing without bytes, so Audio_WAVs has to come first. With audio groups present only
// sounds of the given group are prepared; without them every sound is put in group 0.
void cAudio_Sound::Prepare(int32_t group)
{
    if (g_Options.noAudio || data == nullptr) return;
    if (AudioGroup_HasGroups()) {
        if (groupIndex != group) return;
    } else {
        groupIndex = 0;
    }
    if (streamed) {
        // Clearing the path makes Audio_ResolveStreamPath look the file up again. A streamed sound
        // gets no AL buffer here.
        MemoryManager_Free(streamPath);
        streamPath = nullptr;
        return;
    }
    // An entry is a 4-byte length followed by that many bytes.
    const uint32_t n = Rd32(data);
    const uint8_t* bytes = data + 4;
    // Tested before compressed: the sound is decoded into an AL buffer now, while the compressed
    // case below only records where its Ogg bytes are.
    if (decodeOnLoad) {
        oggData = bytes;
        oggSize = n;
        alBuffer = static_cast<int32_t>(DecompressOgg(bytes, n, fileName));
        return;
    }
    if (compressed) {
        oggData = bytes;
        oggSize = n;
        return;
    }
    // The wave loader takes a signed size, so a length beyond its range is cut to the largest it
    // can hold.
    const uint32_t name = AL_LoadWaveBuffer(bytes, static_cast<int32_t>(n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n));
    if (alGetError() == AL_NO_ERROR && name != 0) alBuffer = static_cast<int32_t>(name);
}

// Negative values and NaN become 0, and a start past the effective loop end is pulled back to it.
void cAudio_Sound::SetLoopStart(double seconds)
{
    double v = seconds > 0 ? seconds : 0;
    const double end = GetEffectiveLoopEnd();
    if (v > end) v = end;
    loopStart = v;
}

// With length 10 and loopStart 3, a request for 2 gives 3, 5 stays 5 and 12 gives 10. Zero or less
// stores 0 whatever the loop start is.
void cAudio_Sound::SetLoopEnd(double seconds)
{
    const double lowest = seconds > 0 ? loopStart : 0;
    double v = seconds > lowest ? seconds : lowest;
    if (v > length) v = length;
    loopEnd = v;
}

// ---- chunks ----------------------------------------------------------------------------------

bool Audio_Load(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileLength)
{
    ClearTable(g_SoundAssets);
    for (char*& n : g_SoundNames) MemoryManager_Free(n);
    g_SoundNames.clear();
    // A missing or short chunk is no error: the tables are simply left empty.
    if (body == nullptr || size < 4) return true;
    // A count of 10 in a 20-byte chunk would need 44 bytes, so it is cut to (20 - 4) / 4 = 4.
    uint32_t count = Rd32(body);
    // Offsets past the chunk would be read from outside the data file.
    if (static_cast<uint64_t>(count) * 4 + 4 > size) count = (size - 4) / 4;
    g_SoundAssets.assign(count, nullptr);
    g_SoundNames.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = Rd32(body + 4 + 4 * i);
        if (offset == 0) continue;
        // An entry outside the data file cannot be read: the slot stays empty.
        if (static_cast<uint64_t>(offset) + 36 > fileLength) continue;
        // The range check covers 36 bytes because the last field read, the audio index, lies at e
        // + 32 to e + 35.
        const uint8_t* e = file + offset;
        cAudio_Sound* s = new cAudio_Sound();
        s->fileName = Copy(TextAt(file, fileLength, Rd32(e + 12)));
        float volume;
        std::memcpy(&volume, e + 20, 4);
        GainFader_Init(&s->gain, volume);
        s->pitch = 1.0f;
        s->alBuffer = 0;
        // Not measured yet; Audio_SoundLength works the length out on first use.
        s->length = -1.0f;
        s->groupIndex = static_cast<int32_t>(Rd32(e + 28));
        s->audioIndex = static_cast<int32_t>(Rd32(e + 32));
        // Below 100, a positive kind streams and the rest are plain wave data. Of the values from
        // 100 up, 100 streams, 102 stays compressed in memory and 103 is decoded on load; any
        // other leaves the flags off and goes to the wave loader.
        const int32_t kind = static_cast<int32_t>(Rd32(e + 4));
        if (kind < 100) {
            s->streamed = s->compressed = kind > 0;
        } else if (kind == 100) {
            s->streamed = s->compressed = true;
        } else if (kind == 102) {
            s->compressed = true;
        } else if (kind == 103) {
            s->decodeOnLoad = true;
        }
        g_SoundAssets[i] = s;
        g_SoundNames[i] = Copy(TextAt(file, fileLength, Rd32(e)));
    }
    return true;
}

bool AudioGroup_Load(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileLength)
{
    if (body == nullptr || size < 4) return true;
    uint32_t count = Rd32(body);
    // Offsets past the chunk would be read from outside the data file.
    if (static_cast<uint64_t>(count) * 4 + 4 > size) count = (size - 4) / 4;
    if (count == 0) return true;
    AudioGroup_CreateTable(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        // An entry without a readable name still passes through AudioGroup_SetName, with null, so
        // each group index is set.
        const uint32_t offset = Rd32(body + 4 + 4 * i);
        const char* name = nullptr;
        if (offset != 0 && static_cast<uint64_t>(offset) + 4 <= fileLength)
            name = TextAt(file, fileLength, Rd32(file + offset));
        AudioGroup_SetName(static_cast<int32_t>(i), name);
    }
    return true;
}

bool Audio_WAVs(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileLength, int32_t group)
{
    uint32_t count = (body && size >= 4) ? Rd32(body) : 0;
    if (static_cast<uint64_t>(count) * 4 + 4 > size) count = size >= 4 ? (size - 4) / 4 : 0;
    const bool grouped = AudioGroup_HasGroups();
    for (size_t i = 0; i < g_SoundAssets.size(); ++i) {
        cAudio_Sound* s = g_SoundAssets[i];
        if (s == nullptr) continue;
        // Without groups every sound belongs to group 0, so only a call for group 0 attaches
        // bytes.
        if (!grouped) s->groupIndex = 0;
        if (s->groupIndex != group) continue;
        // Reset before the checks, so a sound that fails one of them keeps no pointer from an
        // earlier load.
        s->data = nullptr;
        s->dataSize = 0;
        // An audio index outside the offset table names no entry: the sound has no bytes.
        if (s->audioIndex < 0 || static_cast<uint32_t>(s->audioIndex) >= count) continue;
        const uint32_t offset = Rd32(body + 4 + 4 * static_cast<uint32_t>(s->audioIndex));
        if (offset == 0) continue;
        // Bytes that run past the end of the file would be read from outside it: none are kept.
        if (static_cast<uint64_t>(offset) + 4 > fileLength ||
            static_cast<uint64_t>(offset) + 4 + Rd32(file + offset) > fileLength)
            continue;
        // Points at the length prefix, not at the first sound byte; Prepare skips the 4 bytes
        // itself. The dataSize does not include them.
        s->data = file + offset;
        s->dataSize = Rd32(file + offset);
    }
    return true;
}

// ---- preparation -----------------------------------------------------------------------------

void Audio_PrepareSounds()
{
    if (g_Options.noAudio || !Audio_IsEnabled()) return;
    AudioGroup_BuildSoundLists();
    for (cAudio_Sound* s : g_SoundAssets)
        if (s) s->Prepare(0);
}

void AudioGroup_PrepareSounds(int32_t group)
{
    for (cAudio_Sound* s : g_SoundAssets) {
        if (s == nullptr || s->groupIndex != group) continue;
        s->Prepare(group);
        // Counted even when Prepare had nothing to do, so a sound without bytes does not hold back
        // the group's count.
        AudioGroup_CountPrepared(group);
    }
}

// ---- lookups ---------------------------------------------------------------------------------

std::vector<int32_t> Audio_GetGroupAssets(int32_t groupIndex)
{
    std::vector<int32_t> ids;
    for (size_t i = 0; i < g_SoundAssets.size(); ++i)
        if (g_SoundAssets[i] && g_SoundAssets[i]->groupIndex == groupIndex) ids.push_back(static_cast<int32_t>(i));
    return ids;
}

// The hundred thousands choose the table and the remainder the slot: 200003 gives q = 2 and r = 3,
// so g_PlayQueues[3]. Any quotient other than 1, 2 or 3 reads the asset table.
cAudio_Sound* Audio_GetSound(int32_t id)
{
    if (id < 0) return nullptr;
    const int32_t q = id / 100000;
    const size_t r = static_cast<size_t>(id % 100000);
    const std::vector<cAudio_Sound*>* table = &g_SoundAssets;
    if (q == 1) table = &g_BufferSounds;
    else if (q == 2) table = &g_PlayQueues;
    else if (q == 3) table = &g_Streams;
    if (r >= table->size()) return nullptr;
    cAudio_Sound* s = (*table)[r];
    // A destroyed stream keeps its record in the table but no longer resolves.
    if (q == 3 && s && s->deleted) return nullptr;
    return s;
}

bool Audio_IsQueueSound(int32_t id)
{
    // In unsigned arithmetic: the most negative id must not overflow on the way.
    return static_cast<uint32_t>(id) - static_cast<uint32_t>(AUDIO_QUEUE_BASE) < 100000u;
}

// For a sound id a record is enough, playing or not; a voice id exists only while it plays.
bool Audio_SoundExists(int32_t id)
{
    if (g_Options.noAudio) return false;
    if (id < AUDIO_VOICE_BASE) return Audio_GetSound(id) != nullptr;
    return Audio_VoiceIsPlaying(Audio_FindVoice(id));
}

// When several assets share a name, the last one wins.
int32_t Audio_FindSoundByName(const char* name)
{
    if (name == nullptr) return -1;
    int32_t found = -1;
    for (size_t i = 0; i < g_SoundNames.size(); ++i)
        if (g_SoundNames[i] && std::strcmp(g_SoundNames[i], name) == 0) found = static_cast<int32_t>(i);
    return found;
}

const char* Audio_GetSoundName(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_SoundNames.size()) return nullptr;
    return g_SoundNames[static_cast<size_t>(index)];
}

int32_t Audio_GetType(int32_t id)
{
    if (g_Options.noAudio) return -1;
    // The id goes through unchanged: a voice id answers for sound asset id mod 100000.
    cAudio_Sound* s = Audio_GetSound(id);
    if (s == nullptr) return -1;
    return s->streamed ? 1 : 0;
}

// Takes the lowest empty slot, so a freed id can come back for another sound. A full table grows
// by step: an empty one with step 16 gets 16 slots, and the next 15 calls need no resize. Step 0
// counts as 1, so the new record always has room.
int32_t Audio_AddSound(std::vector<cAudio_Sound*>& table, cAudio_Sound* sound, size_t step)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == nullptr) {
            table[i] = sound;
            return static_cast<int32_t>(i);
        }
    }
    const size_t slot = table.size();
    table.resize(slot + (step > 0 ? step : 1), nullptr);
    table[slot] = sound;
    return static_cast<int32_t>(slot);
}

// Runs the lookup only while streamPath is null. If the file is not found the path stays null, and
// a later call tries again.
void Audio_ResolveStreamPath(cAudio_Sound* s)
{
    if (s == nullptr || !s->streamed || s->streamPath != nullptr || s->fileName == nullptr) return;
    char path[1024];
    LoadSave_ResolveBundlePath(path, sizeof path, s->fileName);
    if (path[0] && LoadSave_BundleFileExists(path)) s->streamPath = MemoryManager_StrDup(path);
}

int32_t Audio_CreateStream(const char* name)
{
    char path[2048] = "";
    // A file in the save area hides one of the same name in the bundle.
    if (name && LoadSave_SaveFileExists(name)) LoadSave_ResolveSavePath(path, sizeof path, name);
    else if (name && LoadSave_BundleFileExists(name)) LoadSave_ResolveBundlePath(path, sizeof path, name);
    // An empty path covers a null name, a file found in neither place and a path that could not be
    // resolved.
    if (path[0] == '\0') {
        DebugConsole.Output("audio_create_stream : could not file file '%s'\n", name ? name : "");
        return -1;
    }
    cAudio_Sound* s = new cAudio_Sound();
    // Two separate copies, because the destructor frees fileName and streamPath each on its own.
    s->fileName = MemoryManager_StrDup(path);
    s->streamPath = MemoryManager_StrDup(path);
    s->streamed = s->compressed = true;
    s->alBuffer = 0;
    s->length = 0;
    return AUDIO_STREAM_BASE + Audio_AddSound(g_Streams, s, 1);
}

int32_t Audio_DestroyStream(int32_t id)
{
    if (id < AUDIO_STREAM_BASE || id >= AUDIO_VOICE_BASE) {
        DebugConsole.Output("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    const size_t slot = static_cast<size_t>(id - AUDIO_STREAM_BASE);
    if (slot >= g_Streams.size() || g_Streams[slot] == nullptr) return -1;
    // Stopped once, while the stream still resolves: a second stop would take the plain stop
    // and free a voice its stream thread still stops, which then ends the next sound given it.
    if (!g_Streams[slot]->deleted)
        for (CNoise* v : g_AudioVoices)
            if (v->active && v->soundIndex == id) Audio_StopVoice(v, true);
    // Marked, not freed: the slot stays occupied, so Audio_AddSound cannot give the id to another
    // stream. The record goes only in Audio_FreeSoundTables, and destroying the stream again still
    // returns 1.
    g_Streams[slot]->deleted = true;
    return 1;
}

// Deleting the records calls into AL to release their buffers, so this must run while the audio
// layer still works.
void Audio_FreeSoundTables()
{
    ClearTable(g_SoundAssets);
    ClearTable(g_BufferSounds);
    ClearTable(g_PlayQueues);
    ClearTable(g_Streams);
    for (char*& n : g_SoundNames) MemoryManager_Free(n);
    g_SoundNames.clear();
}
