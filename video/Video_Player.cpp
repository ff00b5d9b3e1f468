// The video player over the media pipeline of Host/Video: the process-wide player object, its
// state machine driven by the pipeline's events, the per-frame update and the free operations
// the video built-ins call.
#include "video/Video_Player.h"

#include <atomic>
#include <cmath>
#include <string>

#include "Files/Code/RValue.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Video/Host_Video.h"
#include "Platform/Console.h"
#include "video/Video_Audio.h"
#include "video/Video_Frame.h"

namespace {

constexpr int32_t kVideoAsyncEvent = 70;

// Posts an asynchronous event whose map carries the event's name under "type". It is reached from
// the update as well as from the pipeline's callback.
void PostVideoEvent(const char* type)
{
    const int map = DsMap_CreateEx(1, "type", 0.0, type);
    AsyncEvent_Post(map, kVideoAsyncEvent);
}

// A normal run goes from opening to playing, then end requested, closing, closed and ended. The
// pipeline's callbacks mostly just record the new state; Update, on the caller's side, does the
// closing and freeing.
class VideoPlayer final : public HostVideoListener {
public:
    HostVideoSession* session = nullptr;  // the media session (with its source); null when none
    bool clock = false;                   // a presentation clock exists (from the first open on)
    int64_t clockTime = 0;                // its last time, kept once the session is gone
    // Atomic because pipeline callbacks and the calling thread both read and change it.
    std::atomic<int32_t> state{VIDEO_IDLE};
    int64_t duration = 0;                 // 100-ns units
    std::atomic<bool> loop{false};
    // Differs from the requested 1.0 on purpose, so the first update with open audio passes the
    // volume on.
    double appliedVolume = -1.0;
    double requestedVolume = 1.0;
    uint32_t height = 720;
    uint32_t width = 1280;
    int32_t sourceStride = 0;             // bytes between rows of a delivered picture
    // Zero until a capabilities event arrives, and Video_Seek refuses to seek until then.
    std::atomic<uint32_t> sessionCaps{0};
    std::atomic<int32_t> lastStatus{0};
    SampleGrabberCallback* grabber = nullptr;
    VideoAudioStream audio;               // the audio renderer (open while a file with audio plays)

    bool OpenFile(const char* path);
    void Update();
    void SetVolume(double x);
    // Stops the session without further events and frees what the open made.
    void ReleaseSession();

    // Pipeline thread.
    void OnEvent(int32_t type, int32_t status, uint32_t value) override;
    void OnPicture(const uint8_t* data, int32_t length) override;
    void OnAudio(const int16_t* samples, int32_t frames) override;
    void OnAudioState(HostVideoAudioState s) override;
};

VideoPlayer* g_Player = nullptr;

// Creates the grabber before the session, so it is in place for the first picture. When the open
// fails, the grabber stays behind and Video_Open frees it through ReleaseSession.
bool VideoPlayer::OpenFile(const char* path)
{
    if (grabber == nullptr) grabber = new SampleGrabberCallback();
    HostVideoInfo info;
    std::string error;
    HostVideoSession* s = HostVideo_Open(path, this, &info, &error);
    if (s == nullptr) return false;
    if (info.hasDuration) duration = info.duration;
    if (info.hasVideo) {
        width = static_cast<uint32_t>(info.width);
        height = static_cast<uint32_t>(info.height);
        sourceStride = info.stride;
    }
    if (info.hasAudio) audio.Open(info.audioRate, info.audioChannels);
    clock = true;
    clockTime = 0;
    // Must be set before the start request, because the end-of-presentation handler restarts
    // playback through this pointer.
    session = s;
    // Opening before the start request, so that the started event is never overwritten.
    state.exchange(VIDEO_OPENING);
    HostVideo_Start(session, false, 0);
    return true;
}

// Also works after a failed open, when there is no session and just the grabber to free.
void VideoPlayer::ReleaseSession()
{
    if (session != nullptr) {
        // Read while the session still exists, so Video_GetPosition can go on reporting the last
        // time afterwards.
        HostVideo_GetTime(session, &clockTime);
        // Comes before the audio and the grabber are freed, since the session's callbacks write
        // into both.
        HostVideo_Shutdown(session);
        session = nullptr;
    }
    audio.Close();
    if (grabber != nullptr) {
        grabber->FreeFrame();
        delete grabber;
        grabber = nullptr;
    }
}

void VideoPlayer::SetVolume(double x)
{
    if (x == appliedVolume) return;
    // Remembered even when there is no open audio to take it; Update then tries again on each call
    // until the value is applied.
    requestedVolume = x;
    if (session != nullptr && audio.IsOpen()) {
        appliedVolume = x;
        audio.SetVolume(static_cast<float>(x));
    }
}

void VideoPlayer::Update()
{
    if (requestedVolume != appliedVolume) SetVolume(requestedVolume);
    if (state.load() == VIDEO_END_REQUESTED && session != nullptr) {
        // The state changes before the close request, so a closed event that arrives at once is
        // not overwritten by the closing state.
        state.exchange(VIDEO_CLOSING);
        HostVideo_Close(session);
    }
    // Tested separately from the block above, so a close that finishes immediately is handled in
    // the same update. State and resources are settled before "video_end" is posted, and a new
    // Video_Open is then accepted.
    if (state.load() == VIDEO_CLOSED) {
        state.exchange(VIDEO_ENDED);
        ReleaseSession();
        PostVideoEvent("video_end");
    }
}

// Runs on the pipeline's thread, so it frees nothing here; ending a video is left to Update.
void VideoPlayer::OnEvent(int32_t type, int32_t status, uint32_t value)
{
    lastStatus.store(status);
    if (status < 0) {
        // A failed event ends the video: the update closes the session and posts "video_end",
        // and the player can open the next one.
        if (type != HOSTVIDEO_EVENT_CLOSED) state.exchange(VIDEO_END_REQUESTED);
        else state.exchange(VIDEO_CLOSED);
        return;
    }
    switch (type) {
        case HOSTVIDEO_EVENT_STARTED:
            state.exchange(VIDEO_PLAYING);
            PostVideoEvent("video_start");
            break;
        case HOSTVIDEO_EVENT_PAUSED: state.exchange(VIDEO_PAUSED); break;
        case HOSTVIDEO_EVENT_STOPPED: state.exchange(VIDEO_STOPPED); break;
        case HOSTVIDEO_EVENT_CLOSED: state.exchange(VIDEO_CLOSED); break;
        case HOSTVIDEO_EVENT_CAPABILITIES: sessionCaps.store(value); break;
        case HOSTVIDEO_EVENT_END_OF_PRESENTATION:
            // Looping restarts from position 0 and leaves the state alone, so Update sees no end
            // and keeps the session.
            if (loop.load()) HostVideo_Start(session, true, 0);
            else state.exchange(VIDEO_END_REQUESTED);
            break;
        case HOSTVIDEO_EVENT_ERROR: state.exchange(VIDEO_END_REQUESTED); break;
        default: break;
    }
}

void VideoPlayer::OnPicture(const uint8_t* data, int32_t length)
{
    // Uses the size and stride stored by OpenFile, as the callback delivers just bytes and a
    // length.
    if (grabber != nullptr) grabber->OnProcessSample(data, length, width, height, sourceStride);
}

void VideoPlayer::OnAudio(const int16_t* samples, int32_t frames) { audio.Write(samples, frames); }

void VideoPlayer::OnAudioState(HostVideoAudioState s)
{
    switch (s) {
        case HostVideoAudioState::Play: audio.Play(); break;
        case HostVideoAudioState::Pause: audio.Pause(); break;
        case HostVideoAudioState::Flush: audio.Flush(); break;
    }
}

}  // namespace

// An existing player is reused only once its last video has ended. Its looping flag then carries
// over, while the volume goes back to 1.
void Video_Open(const char* path)
{
    if (g_Player == nullptr) {
        g_Player = new VideoPlayer();
    } else if (g_Player->state.load() != VIDEO_ENDED) {
        DebugConsole.Output("Please close video player before attempting to play a new one\n");
        return;
    }
    // Forces the next update to send the volume to the new audio source, even if the previous
    // video also played at 1.0.
    g_Player->appliedVolume = -1.0;
    g_Player->requestedVolume = 1.0;
    // A failure kept from the previous video does not fail this one.
    g_Player->lastStatus.store(0);
    if (g_Player->OpenFile(path != nullptr ? path : "")) return;
    DebugConsole.Output("Video player being freed\n");
    // The player has no destructor of its own to clean up the session or grabber, so this must
    // come before the delete.
    g_Player->ReleaseSession();
    delete g_Player;
    g_Player = nullptr;
}

void Video_Close()
{
    if (g_Player == nullptr || g_Player->session == nullptr) return;
    int32_t expected = VIDEO_PLAYING;
    // Swaps only from the playing state, so it cannot overwrite an end or closed state the
    // pipeline set in the meantime. The closing itself starts in the next update.
    g_Player->state.compare_exchange_strong(expected, VIDEO_END_REQUESTED);
}

void Video_Pause()
{
    if (g_Player != nullptr && g_Player->session != nullptr) HostVideo_Pause(g_Player->session);
}

void Video_Resume()
{
    // Passes false where a seek passes true, so the 0 is not meant as a new position.
    if (g_Player != nullptr && g_Player->session != nullptr) HostVideo_Start(g_Player->session, false, 0);
}

void Video_Seek(double ms)
{
    if (g_Player == nullptr || g_Player->session == nullptr) return;
    if ((g_Player->sessionCaps.load() & HOSTVIDEO_CAP_SEEK) == 0) {
        DebugConsole.Output("Error seeking video (No capability)\n");
        return;
    }
    // 100-ns units truncated to 64 bits, from 2^63 up through the unsigned conversion (2^64 and
    // above give 0); a NaN, which has no integer, gives 0 and a value below the range INT64_MIN.
    const double units = ms * 10000.0;
    int64_t position;
    if (units >= 9223372036854775808.0)
        position = units < 18446744073709551616.0 ? static_cast<int64_t>(static_cast<uint64_t>(units)) : 0;
    else
        position = Real_ToInt64(units);
    HostVideo_Start(g_Player->session, true, position);
}

void Video_SetVolume(double volume)
{
    if (g_Player != nullptr) g_Player->SetVolume(volume);
}

double Video_GetVolume()
{
    // Reports 1.0 without open audio. Otherwise the answer is the value the stream holds, which is
    // a float, so 0.1 comes back slightly different from the double that was set.
    if (g_Player == nullptr || g_Player->session == nullptr || !g_Player->audio.IsOpen()) return 1.0;
    return g_Player->audio.Volume();
}

void Video_SetLooping(double flag)
{
    // Exactly 0.5 and NaN both count as off. Without a player the call has no effect.
    if (g_Player != nullptr) g_Player->loop.store(flag > 0.5);
}

bool Video_IsLooping() { return g_Player != nullptr && g_Player->loop.load(); }

// 100-ns units to milliseconds: 25,000,000 gives 2500.
double Video_GetDuration() { return g_Player != nullptr ? static_cast<double>(g_Player->duration) / 10000.0 : 0.0; }

double Video_GetPosition()
{
    if (g_Player == nullptr || !g_Player->clock) return 0.0;
    // The saved time answers once the session is gone; a live session replaces it with the current
    // one, or gives 0 if its time cannot be read.
    int64_t time = g_Player->clockTime;
    if (g_Player->session != nullptr && !HostVideo_GetTime(g_Player->session, &time)) return 0.0;
    return static_cast<double>(time) / 10000.0;
}

int32_t Video_GetState()
{
    if (g_Player == nullptr) return 0;
    switch (g_Player->state.load()) {
        case VIDEO_OPENING: return 1;
        case VIDEO_PLAYING: return 2;
        case VIDEO_PAUSED: return 3;
        // Idle, stopped and every stage of ending report 0, so this can read 0 while the session
        // still exists.
        default: return 0;
    }
}

int32_t Video_GetStatus()
{
    if (g_Player == nullptr) return -1;
    // Stays 0 through the closing stages and turns to -1 only when Update has marked the video
    // ended.
    return g_Player->state.load() == VIDEO_ENDED ? -1 : 0;
}

int32_t Video_GetWidth() { return g_Player != nullptr ? static_cast<int32_t>(g_Player->width) : 0; }

int32_t Video_GetHeight() { return g_Player != nullptr ? static_cast<int32_t>(g_Player->height) : 0; }

bool Video_CopyFrame(uint8_t* memory, int32_t width, int32_t height)
{
    if (g_Player == nullptr || g_Player->grabber == nullptr) return false;
    g_Player->grabber->CopyFrame(memory, width, height);
    // True means a grabber exists. Before the first picture is converted, the copy leaves the
    // memory untouched.
    return true;
}

void Video_Update()
{
    // Needs calling regularly: requested ends, finished closes and pending volume changes are all
    // carried out here.
    if (g_Player != nullptr) g_Player->Update();
}

// Tears down at once, without waiting for a closed event and without posting "video_end".
void Video_Shutdown()
{
    if (g_Player == nullptr) return;
    g_Player->ReleaseSession();
    delete g_Player;
    g_Player = nullptr;
}

// Gives the internal state number, unlike Video_GetState, which folds several states into 0; -1
// means no player.
int32_t Video_RawState() { return g_Player != nullptr ? g_Player->state.load() : -1; }

void Video_SimulateFailure(int32_t status)
{
    if (g_Player != nullptr && g_Player->session != nullptr) HostVideo_SimulateFailure(g_Player->session, status);
}
