// The media pipeline over FFmpeg: opens a media file by path, decodes its first video and first
// audio stream on a thread of its own, hands each picture out as packed 4:2:2 (YUY2 byte order)
// at the stream's own size when its presentation time comes, hands the audio out as 16-bit
// interleaved samples a little ahead of its time, and reports its events (started, paused,
// stopped, closed, end of presentation, capabilities, errors). Times are in 100-ns units.
// The engine never includes FFmpeg; this layer offers only what the video player needs.
#pragma once

#include <cstdint>
#include <string>

struct HostVideoSession;

// Event types (the numbers the player dispatches on).
constexpr int32_t HOSTVIDEO_EVENT_ERROR = 1;
constexpr int32_t HOSTVIDEO_EVENT_STARTED = 103;
constexpr int32_t HOSTVIDEO_EVENT_PAUSED = 104;
constexpr int32_t HOSTVIDEO_EVENT_STOPPED = 105;
constexpr int32_t HOSTVIDEO_EVENT_CLOSED = 106;
constexpr int32_t HOSTVIDEO_EVENT_CAPABILITIES = 110;
constexpr int32_t HOSTVIDEO_EVENT_END_OF_PRESENTATION = 211;

// Capability bits of the capabilities event.
constexpr uint32_t HOSTVIDEO_CAP_START = 0x1;
constexpr uint32_t HOSTVIDEO_CAP_SEEK = 0x2;
constexpr uint32_t HOSTVIDEO_CAP_PAUSE = 0x4;

// A failure status of an event (statuses below 0 are failures).
constexpr int32_t HOSTVIDEO_STATUS_READ_FAILED = static_cast<int32_t>(0x80004005u);

// What the audio consumer is asked to do with the samples it holds.
enum class HostVideoAudioState { Play, Pause, Flush };

// Receives everything the pipeline thread produces. Called on that thread only, never while the
// session's own lock is held, so a handler may call HostVideo_Start (a loop restart) from there.
class HostVideoListener {
public:
    virtual ~HostVideoListener() = default;
    // type: HOSTVIDEO_EVENT_*; status: 0 or a failure (< 0); value: the capability bits.
    virtual void OnEvent(int32_t type, int32_t status, uint32_t value) = 0;
    // One picture: `height` rows of `stride` bytes (HostVideoInfo), length bytes in all.
    virtual void OnPicture(const uint8_t* data, int32_t length) = 0;
    // Interleaved signed 16-bit samples at the info's audio rate and channel count.
    virtual void OnAudio(const int16_t* samples, int32_t frames) = 0;
    virtual void OnAudioState(HostVideoAudioState state) = 0;
};

// What an opened file holds.
struct HostVideoInfo {
    bool hasVideo = false;
    int32_t width = 0;         // picture size in pixels
    int32_t height = 0;
    int32_t stride = 0;        // bytes from one row of a delivered picture to the next
    bool hasAudio = false;
    int32_t audioRate = 0;     // samples per second of the delivered audio
    int32_t audioChannels = 0; // 1 or 2
    bool hasDuration = false;
    int64_t duration = 0;      // 100-ns units
};

// Opens the file and its decoders and starts the pipeline thread, stopped at the start. Null,
// with the reason in *error, when the file cannot be read, holds neither audio nor video, or a
// stream has no decoder. The listener must outlive the session.
HostVideoSession* HostVideo_Open(const char* path, HostVideoListener* listener, HostVideoInfo* info,
                                 std::string* error);
// Starts: from the current position (atPosition false; resume, or the beginning at first) or
// from position (100-ns units). A started event follows.
void HostVideo_Start(HostVideoSession* session, bool atPosition, int64_t position);
// Pauses; a paused event follows.
void HostVideo_Pause(HostVideoSession* session);
// Stops the pipeline; a closed event follows and nothing after it.
void HostVideo_Close(HostVideoSession* session);
// The presentation time; false before the session has a clock (never here: always true).
bool HostVideo_GetTime(HostVideoSession* session, int64_t* time);
// Ends the thread (without further callbacks once it returns) and frees the session.
void HostVideo_Shutdown(HostVideoSession* session);
// Test hook: the pipeline reports an error event with this failure status, as when its file
// stops being readable.
void HostVideo_SimulateFailure(HostVideoSession* session, int32_t status);
