// The records of Ogg Vorbis playback, shared by the files of this folder and their tests: the
// stream channel (one open stream, its decode halves and AL buffers, loop window and the mailbox
// of main-thread commands), the stream-thread record that owns a set of channels, the sync group
// that mixes its tracks into one source, and the Vorbis file access. Not for other subsystems:
// they call COggAudio.
#pragma once

#include <tremor/ivorbisfile.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <vector>

#include "Platform/Thread.h"

class Mutex;
struct cAudio_Sound;
struct CNoise;

// Passes finished by stream threads and sync groups (tests wait on it as a sign of progress).
extern std::atomic<uint64_t> g_OggPassCount;

// Collects messages of a decoding thread for the main thread to print.
struct OggReporter {
    char errorText[2048] = {};  // at most 2047 characters
    bool hasError = false;      // errorText holds unprinted text
    Mutex* lock = nullptr;      // "OggMutex" (recursive); guards everything both threads touch
};
void Ogg_Report(OggReporter* reporter, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints and empties the collected text (prefix printed first when given); caller holds the lock.
void Ogg_FlushReport(OggReporter* reporter, const char* prefix, int32_t index);

// A requested position in whole milliseconds, held to the int32 range: a script's offset of
// months (or a NaN) never meets an undefined conversion, and a position past the stream's end
// still reads as past it.
inline int32_t Ogg_SecondsToMs(float seconds)
{
    const double ms = static_cast<double>(seconds) * 1000.0;
    if (!(ms > 0)) return 0;
    return ms >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(ms);
}

// A jump in a filled buffer: the frame inside the buffer and the stream position there.
struct OggMarker {
    int64_t frameOffset;
    int64_t pcmPosition;
};

struct OggSyncGroup;

struct SOggChannel {
    OggVorbis_File vorbisFile;         // the open stream (zeroed when closed)
    vorbis_info* pInfo = nullptr;      // channels and rate of the open stream; null when closed
    bool opened = false;               // vorbisFile holds an open stream
    uint8_t* pPCM = nullptr;           // 32768 bytes, owned
    uint8_t* pHalf[2] = {};            // the two 16384-byte halves
    int32_t currentHalf = 0;           // half the next block goes into
    uint32_t buffers[2] = {};          // AL buffers (buffer i always holds half i)
    int64_t source = -1;               // AL source played on; -1 for sync tracks and probes
    int32_t voiceSlot = -1;            // voice slot served; -1 for sync tracks
    cAudio_Sound* pSound = nullptr;    // sound played (the thread's copy of pendingSound)
    CNoise* pVoice = nullptr;          // voice played; never dereferenced off the main thread
    uint32_t memoryReadPos = 0;        // read position in the sound's in-memory data
    int32_t state = 0;                 // 0 idle, 1 opening, 2 opened, 3 playing, 4 looped, 5 ended
    bool loop = false;
    bool startPaused = false;          // the start carried the start-paused bit
    int32_t startMs = 0;
    int64_t decodePos = 0;             // first frame of the next block
    int64_t totalSamples = 0;          // frames of the stream
    int64_t loopStart = 0;             // frames
    int64_t loopEnd = 0;               // frames; 0 until set
    std::deque<std::vector<OggMarker>> positionMaps;  // one list per queued buffer
    bool buffersMade = false;
    bool inUse = false;                // in use; cleared when playback is over
    uint8_t pendingCommand = 0;        // posted command bits (0x01 start, 0x02 loop, 0x04 start
                                       // paused, 0x10 position given, exactly 0x08 stop)
    cAudio_Sound* pendingSound = nullptr;
    CNoise* pendingVoice = nullptr;
    double pendingLoopStart = 0;       // the voice's loop points at the post, seconds
    double pendingLoopEnd = 0;
    int32_t listenerMask = 0;
    int32_t positionMs = 0;
    float pendingPosition = 0;
    float lastGain = 1.0f;             // sync tracks: gain at the end of the last mixed block
    float sharedGain = 1.0f;           // sync tracks: the sound's gain, copied by the main thread
                                       // every tick under the group's lock
    int64_t syncPosition = 0;          // sync tracks: frames mixed since the group started
    int64_t syncLength = INT64_MAX;    // sync tracks: frames of the stream

    SOggChannel();
    ~SOggChannel();
    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;

    // AL buffers and decode memory; source -1 for none.
    void Init(int64_t source);
    bool IsActive() const { return state >= 1 && state <= 4; }
    int64_t GetLoopEnd() const { return loopEnd > 0 ? loopEnd : totalSamples; }
    bool IsInLoop(int64_t p) const { return loopStart <= p && p < loopEnd; }
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    void SetLooping(bool flag);
    // ov_clear and pInfo = null (caller holds the lock where the channel is shared).
    void CloseStream();

    // Stream-thread operations (reporter: the owning record).
    void Start(OggReporter* record);
    int32_t FillBuffer(OggReporter* record, uint32_t buffer, bool loop);
    void Service(OggReporter* record, bool loop);
    void Close(OggReporter* record);
    // Sync-group track: decodes one block and adds it into the group's mix.
    int32_t MixBlock(OggSyncGroup* group, bool loop);
};

// ---- Vorbis file access ----------------------------------------------------------------------
extern const ov_callbacks OggMemoryCallbacks;
const char* Ogg_ErrorText(int32_t code);
// Every open of a Vorbis stream goes through these: the library's result (0 when open). A stream
// whose open failed before (the same bytes) gets the same code again without reaching the
// library, which leaks part of what it read on each failed open.
// Over the channel's sound's in-memory bytes (memoryReadPos back at 0); vorbisFile zeroed on failure.
int Ogg_OpenMemoryStream(SOggChannel* channel);
// Over an open file (left open on failure, for the caller to close); vf zeroed on failure.
int Ogg_OpenFileStream(FILE* file, OggVorbis_File* vf);
bool OggChannel_OpenStreamFile(const char* path, SOggChannel* channel, OggReporter* record);
bool OggChannel_OpenMemory(SOggChannel* channel, OggReporter* record);
void OggChannel_ProbeSound(cAudio_Sound* sound);

// ---- stream threads --------------------------------------------------------------------------
struct OggStreamThread : OggReporter {
    int64_t lastPollTime = 0;          // microseconds of the last main-thread pass
    bool stopRequested = false;
    bool initialised = false;
    bool threadStarted = false;
    SOggChannel* channels = nullptr;   // owned
    int32_t channelCount = 0;
    int32_t firstSlot = -1;
    uint8_t* commandSnapshot = nullptr;
    ThreadRecord thread;

    OggStreamThread();
    ~OggStreamThread();
};
extern bool OggMainThreadPolling;
bool OggStreamThread_Init(OggStreamThread* record, int32_t firstSlot, int32_t stride, int32_t channelCount);
bool OggStreamThread_Update(OggStreamThread* record);
void OggStreamThread_Service(OggStreamThread* record);
void OggStreamThread_Stop(OggStreamThread* record);
void OggStreamThread_PlayOnChannel(OggStreamThread* record, int32_t channel, cAudio_Sound* sound, CNoise* voice);
void OggStreamThread_SeekChannel(OggStreamThread* record, int32_t channel, float seconds);
void OggStreamThread_SetStartPaused(OggStreamThread* record, int32_t channel, bool paused);
void OggStreamThread_StopChannel(OggStreamThread* record, int32_t channel);
void OggStreamThread_SetLoopStart(OggStreamThread* record, int32_t channel, double seconds);
void OggStreamThread_SetLoopEnd(OggStreamThread* record, int32_t channel, double seconds);
void OggStreamThread_SetLooping(OggStreamThread* record, int32_t channel, bool flag);

// ---- sync groups -----------------------------------------------------------------------------
struct OggSyncGroup : OggReporter {
    bool failed = false;               // a track failed to open; the manager destroys the group
    bool stopRequested = false;
    bool threadStarted = false;
    SOggChannel* tracks = nullptr;     // owned, capacity entries
    int32_t capacity = 0;
    int32_t trackCount = 0;
    int32_t threadIndex = -1;
    int64_t syncPos = 0;               // min(largest track syncPosition, largest track syncLength)
    int32_t fails = 0;                 // restarts after the source ran dry
    int32_t rate = 0;
    int32_t format = 0;
    ThreadRecord thread;
    int32_t state = 0;                 // 0 stopped, 1 playing, 2 paused
    int32_t command = 0;               // 0 none, 1 stop, 2 play, 3 pause, 4 resume
    bool loop = false;
    bool starting = false;             // the thread is opening the tracks for a start
    uint8_t* mixMemory = nullptr;      // owned
    int16_t* mixBuffers[2] = {};       // two 16384-byte blocks inside mixMemory
    uint32_t alBuffers[2] = {};
    uint32_t alSource = 0;
    int32_t curMix = 0;

    OggSyncGroup();
    ~OggSyncGroup();
};
bool OggSyncGroup_StartThread(OggSyncGroup* group, int32_t index, int32_t capacity);
void OggSyncGroup_AddTrack(OggSyncGroup* group, int32_t* index, cAudio_Sound* sound);
void OggSyncGroup_Post(OggSyncGroup* group, int32_t command);
int32_t OggSyncGroup_GetState(OggSyncGroup* group);
// The group's play position in seconds: the frames mixed, less the queued blocks not yet played
// (8192 / channels frames each), plus the source's offset, summed in 32-bit integers and
// divided in 32-bit float.
float OggSyncGroup_PositionSeconds(int64_t syncPos, int32_t pending, int32_t channels, int32_t offset, int32_t rate);
bool OggSyncGroup_Service(OggSyncGroup* group);
void OggSyncGroup_StopThread(OggSyncGroup* group);
void OggSyncGroup_AddToMix(OggSyncGroup* group, const int16_t* src, int32_t bytes, float g0, float g1);
bool OggSyncGroup_RefersTo(OggSyncGroup* group, const cAudio_Sound* sound);
// Main thread, every tick: each track's sound gain into the track, for the group's thread.
void OggSyncGroup_ShareGains(OggSyncGroup* group);
// True while the group's thread may read the data of a track whose sound is in the audio group.
bool OggSyncGroup_ReadsAudioGroup(OggSyncGroup* group, int32_t audioGroup);
// The debug view's timing bars (one per block a sync thread mixed): those older than 2 seconds
// go, the rest are drawn along the bottom of the window, 2 seconds to its width.
void OggSyncGroup_PruneTimeline(OggSyncGroup* group);
// Microseconds at which the oldest bar held ended; -1 when none is held.
int64_t OggSyncGroup_OldestTimelineBar();
void OggSyncGroup_DrawTimeline(OggSyncGroup* group);
