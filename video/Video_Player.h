// The video player: one video at a time for the scripts, its states, pause and resume, seek,
// loop, volume and position, the newest converted picture for video_draw, and Other event 70
// ("video_start" / "video_end"). Every operation runs on the main thread; decoding runs on the
// media pipeline's own thread (Host/Video).
#pragma once

#include <cstdint>

// The player's states (the numbers of its state word).
enum VideoState : int32_t {
    VIDEO_IDLE = 0,           // player made, nothing started
    VIDEO_OPENING = 1,        // start requested, not started yet
    VIDEO_PLAYING = 2,
    VIDEO_STOPPED = 4,
    VIDEO_PAUSED = 5,
    VIDEO_END_REQUESTED = 6,  // the next update closes the session
    VIDEO_CLOSING = 7,
    VIDEO_CLOSED = 8,
    VIDEO_ENDED = 9,          // shut down, "video_end" posted; a new video may be opened
};

// Opens and starts a video (path or URL, UTF-8). Refused with a console message while another
// video is in any state but ended; a failed open discards the player.
void Video_Open(const char* path);
// Asks a playing video to end (its "video_end" follows through the updates).
void Video_Close();
void Video_Pause();
void Video_Resume();
void Video_Seek(double ms);
void Video_SetVolume(double volume);
double Video_GetVolume();
void Video_SetLooping(double flag);
bool Video_IsLooping();
double Video_GetDuration();  // milliseconds
double Video_GetPosition();  // milliseconds
// 1 opening, 2 playing, 3 paused, 0 otherwise (and without a player).
int32_t Video_GetState();
// 0 with a player that has not ended, -1 once ended or without a player.
int32_t Video_GetStatus();
int32_t Video_GetWidth();
int32_t Video_GetHeight();
// Copies the newest converted picture (bytes R, G, B, 255 per pixel, rows packed); true when
// there is a player with a picture receiver.
bool Video_CopyFrame(uint8_t* memory, int32_t width, int32_t height);
// Once a frame: pending volume, closing, and the shut-down that posts "video_end".
void Video_Update();
// End of the run: the session is stopped without events and the player freed.
void Video_Shutdown();

// Test hooks: the state word (-1 without a player), and an error event with a failure status
// from the media pipeline.
int32_t Video_RawState();
void Video_SimulateFailure(int32_t status);
