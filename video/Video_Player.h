// The video player: one video at a time, its state, and the newest decoded picture.
#pragma once

#include <cstdint>

// Player states (the open video's state word).
constexpr int32_t VIDEO_STATE_CLOSED = 0, VIDEO_STATE_PLAYING = 2, VIDEO_STATE_CLOSING = 6, VIDEO_STATE_CLOSED_BY_PLAYER = 7;

// Opens a video file; false when no video could be opened.
bool Video_Open(const char* path);
void Video_Pause();
void Video_Resume();
// Asks the playing video to close (the player's frame update finishes it).
void Video_Close();
void Video_SetLooping(bool loop);
void Video_Seek(double ms);
void Video_SetVolume(double volume);
double Video_GetDuration();
double Video_GetPosition();
int32_t Video_GetState();
double Video_GetVolume();
bool Video_IsLooping();
// 0 with a working player, -1 without one or in its error state.
int32_t Video_GetStatus();
int32_t Video_GetWidth();
int32_t Video_GetHeight();
// Copies the newest picture (32-bit RGBA) when there is a new one.
bool Video_CopyFrame(uint8_t* memory, int32_t width, int32_t height);
