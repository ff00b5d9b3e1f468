// The audio layer over SDL2: queued playback and capture devices.
#include "Host/Audio/Host_Audio.h"

#include <SDL.h>

#include <atomic>

// Opens SDL2 audio devices without a callback, so playback data is pushed into SDL's queue and
// captured data is pulled out of it. Each successful open takes one reference on the audio
// subsystem and keeps it until the matching close; the two query functions hold one only while
// they run. A playback stream opens paused, is started and topped up by comparing queued frames
// with the period, and reports -1 or false once it has failed. A capture stream runs from its open
// and is drained by reads.
struct HostAudioOutput {
    SDL_AudioDeviceID device = 0;
    int32_t frameBytes = 0;        // bytes of one frame in the opened format
    int32_t periodFrames = 0;      // frames per hardware period
    std::atomic<bool> lost{false}; // set by the loss test hook
};

struct HostAudioCapture {
    SDL_AudioDeviceID device = 0;
    int32_t frameBytes = 0;
};

namespace {

// Each open stream holds one reference on SDL's audio subsystem.
bool AcquireAudio(std::string* error)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    if (error) *error = SDL_GetError();
    return false;
}

void ReleaseAudio() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

// A hardware period of about 10 ms, a power of two.
Uint16 PeriodFor(int32_t frequency)
{
    // Doubles until the period lasts at least 10 ms, within 256 to 4096 frames. At 48000 Hz, 256 *
    // 100 is below the rate and 512 * 100 is not, giving 512 frames, about 10.7 ms; at 8000 Hz the
    // floor of 256 lasts 32 ms.
    Uint16 samples = 256;
    while (samples < 4096 && samples * 100 < frequency) samples = static_cast<Uint16>(samples * 2);
    return samples;
}

}  // namespace

bool HostAudio_PreferredOutput(HostAudioFormat* format)
{
    // The null test comes first so that a rejected call takes no reference that would need
    // releasing.
    if (format == nullptr || !AcquireAudio(nullptr)) return false;
    SDL_AudioSpec spec;
    SDL_zero(spec);
    char* name = nullptr;
    const bool known = SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0;
    SDL_free(name);
    ReleaseAudio();
    if (!known) return false;
    // A rate or channel count reported as zero leaves the caller's value in place.
    if (spec.freq > 0) format->frequency = spec.freq;
    if (spec.channels > 0) format->channels = spec.channels;
    return true;
}

HostAudioOutput* HostAudioOutput_Open(HostAudioFormat* format, std::string* error)
{
    if (format == nullptr || !AcquireAudio(error)) return nullptr;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = format->frequency;
    want.format = format->isFloat ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format->channels);
    want.samples = PeriodFor(format->frequency);
    want.callback = nullptr;  // queued: the engine's device thread feeds it
    SDL_AudioSpec have;
    SDL_zero(have);
    // Only the rate may differ from the request; SDL converts sample type and channel count, so
    // frameBytes can be computed from the requested format.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        if (error) *error = SDL_GetError();
        ReleaseAudio();
        return nullptr;
    }
    HostAudioOutput* output = new HostAudioOutput();
    output->device = device;
    // Stereo float gives 2 * 4 = 8 bytes, stereo 16-bit gives 4.
    output->frameBytes = format->channels * (format->isFloat ? 4 : 2);
    output->periodFrames = have.samples > 0 ? have.samples : want.samples;
    format->frequency = have.freq;
    return output;
}

void HostAudioOutput_Start(HostAudioOutput* output)
{
    if (output) SDL_PauseAudioDevice(output->device, 0);
}

void HostAudioOutput_Stop(HostAudioOutput* output)
{
    if (output) SDL_PauseAudioDevice(output->device, 1);
}

int32_t HostAudioOutput_QueuedFrames(HostAudioOutput* output)
{
    if (output == nullptr || output->lost.load()) return -1;
    // A stream paused by HostAudioOutput_Stop has the paused status, not the stopped one, so it
    // still reports its queue.
    if (SDL_GetAudioDeviceStatus(output->device) == SDL_AUDIO_STOPPED) return -1;
    // SDL counts bytes: 4096 queued bytes of stereo float are 512 frames.
    return static_cast<int32_t>(SDL_GetQueuedAudioSize(output->device) / static_cast<Uint32>(output->frameBytes));
}

int32_t HostAudioOutput_PeriodFrames(HostAudioOutput* output) { return output ? output->periodFrames : 0; }

bool HostAudioOutput_Write(HostAudioOutput* output, const void* data, int32_t frames)
{
    if (output == nullptr || output->lost.load()) return false;
    if (frames <= 0) return true;
    return SDL_QueueAudio(output->device, data, static_cast<Uint32>(frames * output->frameBytes)) == 0;
}

void HostAudioOutput_Close(HostAudioOutput* output)
{
    if (output == nullptr) return;
    // The device must be closed before the reference goes, since the last release shuts the audio
    // subsystem down.
    SDL_CloseAudioDevice(output->device);
    delete output;
    ReleaseAudio();
}

void HostAudioOutput_SimulateLoss(HostAudioOutput* output)
{
    if (output) output->lost.store(true);
}

std::vector<HostCaptureDevice> HostAudioCapture_List()
{
    std::vector<HostCaptureDevice> list;
    if (!AcquireAudio(nullptr)) return list;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name == nullptr) continue;
        // Stores SDL's own index, not the list position: if device 1 has no name, the entries
        // carry 0 and 2.
        list.push_back(HostCaptureDevice{i, name});
    }
    ReleaseAudio();
    return list;
}

HostAudioCapture* HostAudioCapture_Open(int32_t index, HostAudioFormat* format, int32_t* result)
{
    if (result) *result = 0;
    if (format == nullptr) return nullptr;
    // Calls SDL directly because AcquireAudio returns only a bool and the caller wants the code.
    if (const int started = SDL_InitSubSystem(SDL_INIT_AUDIO); started != 0) {
        if (result) *result = started;
        return nullptr;
    }
    const char* name = SDL_GetAudioDeviceName(index, 1);
    if (name == nullptr) {
        ReleaseAudio();
        return nullptr;
    }
    SDL_AudioSpec native;
    SDL_zero(native);
    SDL_AudioSpec want;
    SDL_zero(want);
    // Asks for the device's own rate, or 48000 when SDL cannot tell it.
    want.freq = (SDL_GetAudioDeviceSpec(index, 1, &native) == 0 && native.freq > 0) ? native.freq : 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = PeriodFor(want.freq);
    want.callback = nullptr;
    SDL_AudioSpec have;
    SDL_zero(have);
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        ReleaseAudio();
        return nullptr;
    }
    HostAudioCapture* capture = new HostAudioCapture();
    capture->device = device;
    capture->frameBytes = 4;
    format->frequency = have.freq;
    format->channels = 1;
    format->isFloat = true;
    SDL_PauseAudioDevice(device, 0);
    return capture;
}

int32_t HostAudioCapture_Read(HostAudioCapture* capture, void* data, int32_t maxBytes)
{
    if (capture == nullptr) return -1;
    if (SDL_GetAudioDeviceStatus(capture->device) == SDL_AUDIO_STOPPED) return -1;
    // Rounds down to whole 4-byte samples so a read never splits one: 10 becomes 8, and 3 becomes
    // 0, which returns without touching the queue.
    const int32_t whole = maxBytes - maxBytes % capture->frameBytes;
    if (whole <= 0) return 0;
    return static_cast<int32_t>(SDL_DequeueAudio(capture->device, data, static_cast<Uint32>(whole)));
}

void HostAudioCapture_Close(HostAudioCapture* capture)
{
    if (capture == nullptr) return;
    SDL_CloseAudioDevice(capture->device);
    delete capture;
    ReleaseAudio();
}
