// The audio layer over SDL2: a playback stream that the engine's device thread keeps filled
// (queued, in a format the engine asks for; SDL converts to what the hardware takes) and
// capture streams listed by name and opened by their index in the list. The engine never
// includes SDL; this layer offers only what the audio devices need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A stream format: rate, channels and float or 16-bit integer samples.
struct HostAudioFormat {
    int32_t frequency = 48000;
    int32_t channels = 2;
    bool isFloat = true;  // 32-bit float, else signed 16-bit
};

struct HostAudioOutput;
struct HostAudioCapture;

// The format the default playback device prefers (rate and channel count; false when the
// driver cannot say, leaving the format as given).
bool HostAudio_PreferredOutput(HostAudioFormat* format);

// Opens the default playback device with exactly this format (SDL converts to the hardware's);
// the rate may be changed to the device's own, which *format then carries. Stopped until
// HostAudioOutput_Start. Null, with the reason in *error, when it cannot be opened.
HostAudioOutput* HostAudioOutput_Open(HostAudioFormat* format, std::string* error);
void HostAudioOutput_Start(HostAudioOutput* output);
void HostAudioOutput_Stop(HostAudioOutput* output);
// Frames queued and not yet played; -1 when the stream has failed (device removed).
int32_t HostAudioOutput_QueuedFrames(HostAudioOutput* output);
// Frames the device takes per hardware period.
int32_t HostAudioOutput_PeriodFrames(HostAudioOutput* output);
// Queues frames; false when the stream has failed.
bool HostAudioOutput_Write(HostAudioOutput* output, const void* data, int32_t frames);
void HostAudioOutput_Close(HostAudioOutput* output);
// Test hook: the stream reports failure from now on, as when its device is unplugged.
void HostAudioOutput_SimulateLoss(HostAudioOutput* output);

// The capture devices: the host's index of each device beside its name; devices whose name
// cannot be read are left out but keep their index out of the others' way.
struct HostCaptureDevice {
    int32_t index;
    std::string name;
};
std::vector<HostCaptureDevice> HostAudioCapture_List();
// Opens capture device index with float samples of one channel at the device's own rate
// (*format receives it); null with the failed call's own result code in *result (the audio
// start-up's negative result, or 0 from a name or device that could not be had). Running from
// the open on.
HostAudioCapture* HostAudioCapture_Open(int32_t index, HostAudioFormat* format, int32_t* result);
// Moves up to maxBytes of captured data out; 0 when none waits, -1 when the stream failed.
int32_t HostAudioCapture_Read(HostAudioCapture* capture, void* data, int32_t maxBytes);
void HostAudioCapture_Close(HostAudioCapture* capture);
