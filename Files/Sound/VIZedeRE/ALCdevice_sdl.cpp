// The playback device over the host audio layer: float output in the format code the
// endpoint's own channel count gives (the host converts to the hardware's layout), and a thread
// that keeps the stream's queue filled from the mixer. When the stream fails the thread ends
// without a message: nothing more is played and sources no longer advance.
#include <algorithm>

#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Host/Audio/Host_Audio.h"
#include "Platform/MemoryManager.h"

int32_t ALC_FormatForMix(bool isFloat, int32_t bits, int32_t channels)
{
    struct Row {
        int32_t mono, stereo, quad, five1, six1, seven1;
    };
    static const Row floats = {AL_FORMAT_MONO_FLOAT32, AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_QUAD32,
                               AL_FORMAT_51CHN32,      AL_FORMAT_61CHN32,        AL_FORMAT_71CHN32};
    static const Row shorts = {AL_FORMAT_MONO16,  AL_FORMAT_STEREO16, AL_FORMAT_QUAD16,
                               AL_FORMAT_51CHN16, AL_FORMAT_61CHN16,  AL_FORMAT_71CHN16};
    static const Row bytes = {AL_FORMAT_MONO8,  AL_FORMAT_STEREO8, AL_FORMAT_QUAD8,
                              AL_FORMAT_51CHN8, AL_FORMAT_61CHN8,  AL_FORMAT_71CHN8};
    const Row* row = isFloat ? &floats : bits == 16 ? &shorts : bits == 8 ? &bytes : nullptr;
    if (row == nullptr) return AL_FORMAT_STEREO_FLOAT32;
    switch (channels) {
        case 2: return row->stereo;
        case 4: return row->quad;
        case 6: return row->five1;
        case 7: return row->six1;
        case 8: return row->seven1;
        default: return row->mono;
    }
}

namespace {

void PlaybackThread(ThreadRecord* record)
{
    ALCdevice_sdl* device = static_cast<ALCdevice_sdl*>(record->userData);
    while (!Thread_ShouldStop(record)) {
        const int32_t queued = HostAudioOutput_QueuedFrames(device->output);
        if (queued < 0) return;
        int32_t room = static_cast<int32_t>(device->queueFrames) - queued;
        if (room <= 0) {
            Thread_Sleep(2);
            continue;
        }
        while (room > 0) {
            const int32_t frames = std::min<int32_t>(room, static_cast<int32_t>(device->mixCapacity));
            Mixer_MixBlock(device, device->mixBuffer, frames);
            Mixer_AdvanceSources(device, frames);
            if (!HostAudioOutput_Write(device->output, device->mixBuffer, frames)) return;
            room -= frames;
        }
    }
}

}  // namespace

ALCdevice_sdl::ALCdevice_sdl() { Thread_RecordInit(&thread); }

ALCdevice_sdl::~ALCdevice_sdl()
{
    Thread_Join(&thread);
    Thread_RecordFree(&thread);
    Mixer_ForgetOutput(mixBuffer);
    MemoryManager_Free(mixBuffer);
    HostAudioOutput_Close(output);
}

void ALCdevice_sdl::OpenPlayback(const char*)
{
    // The endpoint's own channel count, with float samples, chooses the format code; the stream
    // is opened with the code's channels so the mixer's frames fill it exactly.
    HostAudioFormat wanted;
    HostAudio_PreferredOutput(&wanted);
    const int32_t endpointChannels = wanted.channels;
    const int32_t code = ALC_FormatForMix(true, 32, endpointChannels);
    wanted.channels = ALBuffer_Channels(code);
    wanted.isFloat = true;
    std::string error;
    output = HostAudioOutput_Open(&wanted, &error);
    if (output == nullptr) {
        AL_SetError(AL_INVALID_VALUE);
        return;
    }
    frequency = static_cast<uint32_t>(wanted.frequency);
    channelCount = endpointChannels;
    format = code;
    // Two hardware periods (at least 20 ms) stay queued ahead of the device.
    const uint32_t period = static_cast<uint32_t>(std::max(HostAudioOutput_PeriodFrames(output), 64));
    queueFrames = std::max(2 * period, frequency / 50);
    mixCapacity = queueFrames;
    mixBuffer = static_cast<uint8_t*>(
        MemoryManager_Alloc(static_cast<size_t>(mixCapacity) * static_cast<size_t>(FrameBytes()), __FILE__, __LINE__, true));
}

void ALCdevice_sdl::StopPlayback() { HostAudioOutput_Stop(output); }

void ALCdevice_sdl::StartPlayback() { HostAudioOutput_Start(output); }

void ALCdevice_sdl::StartMixerThread()
{
    if (output) Thread_Start(&thread, PlaybackThread, this, "ALCdevice_sdl playback", 2);
}

void ALCdevice_sdl::StopMixerThread() { Thread_RequestStop(&thread); }
