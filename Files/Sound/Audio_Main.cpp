// The sound engine's shared state read by the audio layer.
#include "Files/Sound/Audio_Main.h"

#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Platform/Console.h"

std::atomic<int64_t> g_AudioTickTime{0};
uint32_t* g_AudioSourceNames = nullptr;
int32_t g_AudioSourceCount = 0;

uint32_t Audio_SourceNameOfSlot(int32_t slot)
{
    if (g_AudioSourceNames == nullptr || slot < 0 || slot >= g_AudioSourceCount) return 0;
    return g_AudioSourceNames[slot];
}

int32_t Audio_GetOutputChannels()
{
    ALCcontext* context = AL_GetCurrentContext();
    if (context == nullptr || context->device == nullptr) return 2;
    return context->device->channelCount;
}

int32_t Audio_GetOutputSampleRate()
{
    ALCcontext* context = AL_GetCurrentContext();
    if (context == nullptr || context->device == nullptr) return 48000;
    return static_cast<int32_t>(context->device->frequency);
}

int32_t Audio_CheckALError(const char* label)
{
    const int32_t code = alGetError();
    if (code == AL_NO_ERROR) return 0;
    if (label) DebugConsole.Output("OpenAL error: %d (%s)\n", code, label);
    else DebugConsole.Output("OpenAL error: %d\n", code);
    return code;
}
