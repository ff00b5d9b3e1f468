// Sound records and their tables: the sound assets described by the data file's SOND chunk
// with their bytes from AUDO, buffer sounds, play queues and streams; the one id space that
// names them; the gain fader every sound, voice and audio group carries; and preparing a
// sound's bytes for playing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CNoise;

// A linear gain ramp in wall-clock microseconds, set in milliseconds, advanced by its owner.
struct GainFader {
    float current = 1.0f;       // value as of the last update or immediate set
    float start = 1.0f;         // value at the start of the running ramp
    float target = 1.0f;        // value at the end of the running ramp
    float delta = 0.0f;         // target - start
    int64_t startTime = 0;      // microseconds
    int64_t endTime = 0;        // microseconds
    float invDuration = 0.0f;   // 1 / ramp duration in microseconds
};
void GainFader_Init(GainFader* fader, float value);
float GainFader_Get(const GainFader* fader);
// A ramp to target over milliseconds; 0 or less sets it at once.
void GainFader_Set(GainFader* fader, float target, int64_t milliseconds);
void GainFader_Update(GainFader* fader);
// The clock of the faders (Timing_Microseconds unless a test installs its own; null restores).
typedef int64_t (*AudioClock)();
void Audio_SetClock(AudioClock clock);
int64_t Audio_Now();

// One sound, whatever its origin.
struct cAudio_Sound {
    char* fileName = nullptr;        // owned: the asset's file name, or a stream's path
    GainFader gain;                  // the sound's own gain
    float pitch = 1.0f;
    double loopStart = 0;            // seconds
    double loopEnd = 0;              // seconds; 0 or less: the end of the sound
    const uint8_t* data = nullptr;   // the AUDO entry {uint32 n, n bytes}, not owned
    uint32_t dataSize = 0;           // bytes after the entry's count that are known to lie in the file
    uint32_t bufferIndex = 0;        // script buffer of a buffer sound
    int32_t audioIndex = 0;          // entry of the AUDO offset table
    int32_t alBuffer = -1;           // AL buffer of the decoded samples; 0 none yet
    bool streamed = false;           // Ogg Vorbis played from its own file
    bool compressed = false;         // Ogg Vorbis decoded while it plays
    bool decodeOnLoad = false;       // Ogg Vorbis decoded whole when prepared
    bool deleted = false;            // a destroyed stream
    const uint8_t* oggData = nullptr;// compressed bytes (inside data), not owned
    uint32_t oggSize = 0;
    char* streamPath = nullptr;      // owned: resolved path of a streamed sound's file
    float length = 0;                // seconds; 0 or less: not known yet
    int32_t sampleRate = 0;
    int32_t channels = 1;
    int64_t sampleCount = 0;         // frames of an Ogg Vorbis sound
    float trackPosition = 0;         // seconds at which new voices start (offset -1)
    int32_t groupIndex = 0;          // audio group
    uint32_t queueFormat = 0;        // play queue: buffer_u8 (1) or buffer_s16 (4)
    uint32_t queueChannels = 0;      // play queue: 0 mono, 1 stereo, 2 3d
    CNoise* queueVoice = nullptr;    // play queue: its voice, not owned
    bool isQueue = false;            // a play queue

    cAudio_Sound();
    ~cAudio_Sound();
    cAudio_Sound(const cAudio_Sound&) = delete;
    cAudio_Sound& operator=(const cAudio_Sound&) = delete;

    bool UsesOgg() const { return streamed || compressed; }
    // Makes the bytes playable for the given group (a WAV image into an AL buffer, Ogg kept).
    void Prepare(int32_t group);
    void FreeBuffer();
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    double GetEffectiveLoopEnd() const { return loopEnd > 0 ? loopEnd : length; }
};

// The four sound tables (owning) and the names of the sound assets.
extern std::vector<cAudio_Sound*> g_SoundAssets;     // ids 0-99999
extern std::vector<cAudio_Sound*> g_BufferSounds;    // ids 100000-199999
extern std::vector<cAudio_Sound*> g_PlayQueues;      // ids 200000-299999
extern std::vector<cAudio_Sound*> g_Streams;         // ids 300000-399999
extern std::vector<char*> g_SoundNames;

constexpr int32_t AUDIO_BUFFER_SOUND_BASE = 100000;
constexpr int32_t AUDIO_QUEUE_BASE = 200000;
constexpr int32_t AUDIO_STREAM_BASE = 300000;
constexpr int32_t AUDIO_VOICE_BASE = 400000;

// Chunk loaders (second pass over the data file). Every count, offset and size is checked
// against the file; a damaged entry leaves its sound without bytes and says so on the console.
bool Audio_Load(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileLength);
bool AudioGroup_Load(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileLength);
bool Audio_WAVs(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileLength, int32_t group);

// Prepares the sounds of group 0 (PrepareGame, after the rooms).
void Audio_PrepareSounds();
void AudioGroup_PrepareSounds(int32_t group);

cAudio_Sound* Audio_GetSound(int32_t id);
// The asset indices of the sounds of a group, ascending; empty slots are skipped.
std::vector<int32_t> Audio_GetGroupAssets(int32_t groupIndex);
bool Audio_SoundExists(int32_t id);
int32_t Audio_FindSoundByName(const char* name);
const char* Audio_GetSoundName(int32_t index);
int32_t Audio_GetType(int32_t id);
bool Audio_IsQueueSound(int32_t id);
// A streamed sound without a resolved file gets the path of its file in the program folder,
// when that file exists.
void Audio_ResolveStreamPath(cAudio_Sound* sound);
// A stream over an Ogg Vorbis file (the save area first, then the program folder): its id, or
// -1 with a console line when neither has the file.
int32_t Audio_CreateStream(const char* name);
// Stops the stream's voices and marks it for freeing once nothing plays it: 1, or -1 for an id
// that names no stream.
int32_t Audio_DestroyStream(int32_t id);
// Empties the four sound tables and the names (shutdown).
void Audio_FreeSoundTables();
// A new record in the first free slot of a table (growing by step); returns the slot.
int32_t Audio_AddSound(std::vector<cAudio_Sound*>& table, cAudio_Sound* sound, size_t step);
