// The least form of the Ogg Vorbis streaming manager: Ogg-backed sounds are refused with a
// console line and nothing is decoded.
#include "Files/Sound/Audio_Ogg/COggAudio.h"

#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/Console.h"

void COggAudio::Init(int32_t, int32_t) {}
void COggAudio::Shutdown() {}
void COggAudio::Poll() {}
void COggAudio::PollMainThread() {}

int32_t COggAudio::PlaySound(cAudio_Sound* sound, CNoise*, int32_t)
{
    DebugConsole.Output("Ogg Vorbis playback is not available for sound %s\n",
                        sound && sound->fileName ? sound->fileName : "<unnamed>");
    return -1;
}

void COggAudio::StopSound(int32_t) {}
void COggAudio::PauseSound(int32_t) {}
void COggAudio::ResumeSound(int32_t, CNoise*) {}
void COggAudio::SeekChannel(int32_t, float) {}
void COggAudio::SetChannelLoopStart(int32_t, double) {}
void COggAudio::SetChannelLoopEnd(int32_t, double) {}
void COggAudio::SetChannelLoop(int32_t, bool) {}
void COggAudio::PrepareSoundInfo(cAudio_Sound*) {}
float COggAudio::GetTrackPosition(cAudio_Sound*, CNoise*) { return 0.0f; }

uint32_t DecompressOgg(const uint8_t*, uint32_t, const char* name)
{
    DebugConsole.Output("Ogg Vorbis decoding is not available for sound %s\n", name ? name : "<unnamed>");
    return 0;
}
