// The capture device: the list of capture devices, opening one by name, and the capture thread that turns what the host delivers into 16-bit mono samples at
// 16000 Hz queued in a ring buffer for the main thread.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Host/Audio/Host_Audio.h"
#include "Platform/Console.h"
#include "Platform/RingBuffer.h"

namespace {

char g_captureDeviceNames[1024];

constexpr int32_t kCaptureRate = 16000;

// A scaled float sample as 16 bits, truncated toward zero. Samples beyond full scale are clipped
// rather than wrapped to the other sign, and a NaN becomes silence.
int16_t ToSample16(float scaled)
{
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

// Frames per read so that the converted piece fits convertBuffer and the raw one captureBuffer.
int32_t FramesPerRead(const ALCdevice_capture* device)
{
    const int32_t frameBytes = device->channels * device->bitsPerSample / 8;
    if (frameBytes <= 0) return 0;
    int64_t frames = static_cast<int64_t>(sizeof device->captureBuffer) / frameBytes;
    // 16-bit mono passes through frame for frame; the float formats are resampled to 16000 Hz.
    const int64_t byRate = device->channels == 1 && device->bitsPerSample == 16
                               ? static_cast<int64_t>(sizeof device->convertBuffer / sizeof device->convertBuffer[0])
                               : static_cast<int64_t>(2047) * device->sampleRate / kCaptureRate;
    if (byRate < frames) frames = byRate;
    return frames > 0 ? static_cast<int32_t>(frames) : 1;
}

void CaptureThread(ThreadRecord* record)
{
    ALCdevice_capture* device = static_cast<ALCdevice_capture*>(record->userData);
    const int32_t frameBytes = device->channels * device->bitsPerSample / 8;
    const int32_t perRead = FramesPerRead(device);
    while (!Thread_ShouldStop(record)) {
        const int32_t bytes = HostAudioCapture_Read(device->capture, device->captureBuffer, perRead * frameBytes);
        if (bytes < 0) {
            DebugConsole.Output("m_captureClient->GetNextPacketSize failed : 0x%08x\n", static_cast<uint32_t>(bytes));
            Thread_Sleep(20);
            continue;
        }
        if (bytes == 0 || frameBytes <= 0) {
            // A spin here would hold a core for as long as the device is open: a short sleep.
            Thread_Sleep(5);
            continue;
        }
        const int32_t frames = bytes / frameBytes;
        const int32_t count = device->ConvertPacket(device->captureBuffer, frames, false);
        device->QueueSamples(device->convertBuffer, count);
    }
}

}  // namespace

int32_t ALC_ConvertCapture(const void* data, int32_t frames, int32_t channels, int32_t bits, int32_t rate,
                           bool silent, int16_t* out, int32_t capacity)
{
    const int32_t key = channels * 256 + bits;
    if (key != 0x110 && key != 0x120 && key != 0x220) {
        DebugConsole.Output("Unhandled input format : %d channels, %d bits per sample\n", channels, bits);
        return 0;
    }
    if (frames <= 0 || rate <= 0 || out == nullptr) return 0;
    if (key == 0x110) {
        // 16-bit mono is copied unchanged, at the stream's own rate.
        if (frames > capacity) return 0;  // the piece would not fit: dropped
        if (silent) std::memset(out, 0, static_cast<size_t>(frames) * sizeof(int16_t));
        else std::memcpy(out, data, static_cast<size_t>(frames) * sizeof(int16_t));
        return frames;
    }
    // The float formats are resampled to 16000 Hz by taking the frame at each 14-bit
    // fixed-point step.
    const uint32_t step = static_cast<uint32_t>(static_cast<float>(rate) / 16000.0f * 16384.0f);
    if (step == 0) return 0;
    const uint64_t span = static_cast<uint64_t>(frames) << 14;
    const uint64_t needed = (span + step - 1) / step;
    if (needed > static_cast<uint64_t>(capacity)) return 0;  // the piece would not fit: dropped
    const int32_t count = static_cast<int32_t>(needed);
    if (silent) {
        std::memset(out, 0, static_cast<size_t>(count) * sizeof(int16_t));
        return count;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t position = 0;
    for (int32_t i = 0; i < count; ++i, position += step) {
        const size_t frame = static_cast<size_t>(position >> 14);
        if (key == 0x120) {
            float v;
            std::memcpy(&v, bytes + frame * 4, 4);
            out[i] = ToSample16(v * 32767.0f);
        } else {
            float l, r;
            std::memcpy(&l, bytes + frame * 8, 4);
            std::memcpy(&r, bytes + frame * 8 + 4, 4);
            out[i] = ToSample16((l * 32767.0f + r * 32767.0f) * 0.5f);
        }
    }
    return count;
}

ALCdevice_capture::ALCdevice_capture()
{
    Thread_RecordInit(&thread);
    std::memset(captureBuffer, 0, sizeof captureBuffer);
    std::memset(convertBuffer, 0, sizeof convertBuffer);
}

ALCdevice_capture::~ALCdevice_capture()
{
    delete ringBuffer;
    ringBuffer = nullptr;
    Thread_RequestStop(&thread);
    Thread_Join(&thread);
    Thread_RecordFree(&thread);
    HostAudioCapture_Close(capture);
}

void ALCdevice_capture::OpenCapture(int32_t, int32_t bufferSamples)
{
    HostAudioFormat format;
    int32_t code = 0;
    capture = HostAudioCapture_Open(hostIndex, &format, &code);
    if (capture == nullptr) {
        DebugConsole.Output("m_pDevice->Activate failed with return 0x%08x\n", static_cast<uint32_t>(code));
        return;
    }
    sampleRate = format.frequency;
    channels = format.channels;
    bitsPerSample = format.isFloat ? 32 : 16;
    ringBuffer = new RingBuffer(static_cast<uint64_t>(bufferSamples) * 2);
    Thread_Start(&thread, CaptureThread, this, "ALCdevice_capture recording", 1);
}

void ALCdevice_capture::CloseCapture()
{
    Thread_RequestStop(&thread);
    Thread_Join(&thread);
    HostAudioCapture_Close(capture);
    capture = nullptr;
}

void ALCdevice_capture::StartCapture() { recording.store(true); }

void ALCdevice_capture::StopCapture() { recording.store(false); }

int32_t ALCdevice_capture::ReadCaptureSamples(void* buffer, int32_t count)
{
    if (ringBuffer == nullptr || buffer == nullptr || count <= 0) return 0;
    return ringBuffer->Read(buffer, static_cast<uint64_t>(count) * 2);
}

int32_t ALCdevice_capture::GetCaptureSampleCount()
{
    return ringBuffer ? static_cast<int32_t>(ringBuffer->GetCount() / 2) : 0;
}

int32_t ALCdevice_capture::ConvertPacket(const void* data, int32_t frames, bool silent)
{
    // Outside recording the piece counts as silence, so zeros keep flowing.
    return ALC_ConvertCapture(data, frames, channels, bitsPerSample, sampleRate, silent || !recording.load(),
                              convertBuffer, static_cast<int32_t>(sizeof convertBuffer / sizeof convertBuffer[0]));
}

void ALCdevice_capture::QueueSamples(const int16_t* samples, int32_t count)
{
    if (ringBuffer == nullptr || count <= 0) return;
    // Whole samples only, so a full ring never splits one.
    uint64_t bytes = static_cast<uint64_t>(count) * 2;
    const uint64_t room = ringBuffer->GetFree() & ~static_cast<uint64_t>(1);
    if (bytes > room) bytes = room;
    if (bytes > 0) ringBuffer->Write(samples, bytes);
}

const char* EnumerateCaptureDevices()
{
    std::memset(g_captureDeviceNames, 0, sizeof g_captureDeviceNames);
    const std::vector<HostCaptureDevice> devices = HostAudioCapture_List();
    size_t used = 0;
    for (const HostCaptureDevice& d : devices) {
        const size_t length = d.name.size();
        // The name, its zero byte and the list's closing empty name must fit.
        if (used + length + 2 > sizeof g_captureDeviceNames) {
            DebugConsole.Output("out of space for device string %d\n", d.index);
            break;
        }
        std::memcpy(g_captureDeviceNames + used, d.name.c_str(), length);
        used += length + 1;
    }
    return g_captureDeviceNames;
}

ALCdevice_capture* OpenCaptureDevice(const char* name)
{
    int32_t position = -1;
    if (name) {
        size_t at = 0;
        for (int32_t i = 0; at < sizeof g_captureDeviceNames && g_captureDeviceNames[at] != '\0'; ++i) {
            if (std::strcmp(g_captureDeviceNames + at, name) == 0) {
                position = i;
                break;
            }
            at += std::strlen(g_captureDeviceNames + at) + 1;
        }
    }
    if (position < 0) {
        DebugConsole.Output("could not find device %s\n", name ? name : "");
        return nullptr;
    }
    ALCdevice_capture* device = new ALCdevice_capture();
    // A name's position in the list is taken as its host index (a device left out of the list
    // moves the names after it one place down).
    device->hostIndex = position;
    device->OpenCapture(kCaptureRate, 32000);
    if (device->capture == nullptr) {
        delete device;
        return nullptr;
    }
    return device;
}
