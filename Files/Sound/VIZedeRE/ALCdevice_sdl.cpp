// The playback device over the host audio layer: float output in a channel layout the mixer
// knows (the host converts to the hardware's format), and a thread that keeps the stream's
// queue filled from the mixer. When the stream fails the thread carries on, without a message,
// as the timed null device, so sources keep advancing and their ends are still reported.
#include <algorithm>

#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Host/Audio/Host_Audio.h"
#include "Platform/MemoryManager.h"

namespace {

// A channel count the mixer lays out (1, 2, 4, 6, 7 or 8), at most the device's own.
int32_t SupportedChannels(int32_t channels)
{
    if (channels <= 1) return 1;
    if (channels == 3) return 2;
    if (channels == 5) return 4;
    if (channels > 8) return 8;
    return channels;
}

int32_t FloatFormatFor(int32_t channels)
{
    switch (channels) {
        case 1: return AL_FORMAT_MONO_FLOAT32;
        case 4: return AL_FORMAT_QUAD32;
        case 6: return AL_FORMAT_51CHN32;
        case 7: return AL_FORMAT_61CHN32;
        case 8: return AL_FORMAT_71CHN32;
        default: return AL_FORMAT_STEREO_FLOAT32;
    }
}

void PlaybackThread(ThreadRecord* record)
{
    ALCdevice_sdl* device = static_cast<ALCdevice_sdl*>(record->userData);
    while (!Thread_ShouldStop(record)) {
        const int32_t queued = HostAudioOutput_QueuedFrames(device->output);
        bool failed = queued < 0;
        if (!failed) {
            int32_t room = static_cast<int32_t>(device->queueFrames) - queued;
            if (room <= 0) {
                Thread_Sleep(2);
                continue;
            }
            while (room > 0 && !failed) {
                const int32_t frames = std::min<int32_t>(room, static_cast<int32_t>(device->mixCapacity));
                Mixer_MixBlock(device, device->mixBuffer, frames);
                Mixer_AdvanceSources(device, frames);
                failed = !HostAudioOutput_Write(device->output, device->mixBuffer, frames);
                room -= frames;
            }
        }
        if (failed) {
            // Carrying on as the timed null device keeps sources advancing and their ends
            // reported; a stopped stream would leave every playing sound unfinished for good.
            device->lost.store(true);
            MemoryManager_Free(device->mixBuffer);
            device->mixBuffer = nullptr;
            ALC_RunTimedMixer(device, record, &device->mixBuffer);
            return;
        }
    }
}

}  // namespace

ALCdevice_sdl::ALCdevice_sdl() { Thread_RecordInit(&thread); }

ALCdevice_sdl::~ALCdevice_sdl()
{
    Thread_Join(&thread);
    Thread_RecordFree(&thread);
    MemoryManager_Free(mixBuffer);
    HostAudioOutput_Close(output);
}

void ALCdevice_sdl::OpenPlayback(const char*)
{
    HostAudioFormat wanted;
    HostAudio_PreferredOutput(&wanted);
    wanted.channels = SupportedChannels(wanted.channels);
    wanted.isFloat = true;
    std::string error;
    output = HostAudioOutput_Open(&wanted, &error);
    if (output == nullptr) {
        AL_SetError(AL_INVALID_VALUE);
        return;
    }
    frequency = static_cast<uint32_t>(wanted.frequency > 0 ? wanted.frequency : 48000);
    channelCount = wanted.channels;
    format = FloatFormatFor(wanted.channels);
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
