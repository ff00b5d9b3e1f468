// The video player. No media pipeline is wired in yet: opening fails, and the player reports
// its error state, so the script front ends take their no-video paths.
#include "video/Video_Player.h"

#include "Platform/Console.h"

bool Video_Open(const char* path)
{
    DebugConsole_Printf("Unable to open video %s\n", path ? path : "");
    return false;
}
void Video_Pause() {}
void Video_Resume() {}
void Video_Close() {}
void Video_SetLooping(bool) {}
void Video_Seek(double) {}
void Video_SetVolume(double) {}
double Video_GetDuration() { return 0; }
double Video_GetPosition() { return 0; }
int32_t Video_GetState() { return VIDEO_STATE_CLOSED; }
double Video_GetVolume() { return 0; }
bool Video_IsLooping() { return false; }
int32_t Video_GetStatus() { return -1; }
int32_t Video_GetWidth() { return 0; }
int32_t Video_GetHeight() { return 0; }
bool Video_CopyFrame(uint8_t*, int32_t, int32_t) { return false; }
