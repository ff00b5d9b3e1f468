// Audio recording on the capture devices of the audio layer.
#include "Files/Sound/Audio_Recording.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

namespace {

// Records 16-bit mono sound from capture devices and hands it to scripts in pieces.
// Audio_GetRecorderCount must run first, since the other calls check device numbers against the
// list it builds. Audio_StartRecording opens a device and gives back an index into g_recordings, a
// separate numbering from the devices. Audio_PollRecordings then moves waiting samples into new
// script buffers and posts an event for each, until Audio_StopRecording closes the device and
// frees the slot for reuse.
constexpr int32_t kRate = 16000;
// Samples wait here between polls, so polling has to come round well within the two seconds.
constexpr int32_t kRoom = 32000;  // samples: two seconds

struct SRecordingInfo {
    int32_t sampleRate = kRate;
    int32_t format = AL_FORMAT_MONO16;
    // A copy, since g_devices may be rebuilt while the recording runs.
    std::string deviceName;
    bool recording = false;
    ALCdevice_struct* captureDevice = nullptr;  // owned
};

std::vector<std::string> g_devices;
std::vector<SRecordingInfo*> g_recordings;  // by recording index; null entries are free

SRecordingInfo* Recording(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_recordings.size()) return nullptr;
    return g_recordings[static_cast<size_t>(index)];
}

// Matches by name and not by number, because rebuilding the list can renumber the devices. Two
// devices with the same name therefore count as one.
SRecordingInfo* RecordingOfDevice(int32_t device)
{
    if (device < 0 || static_cast<size_t>(device) >= g_devices.size()) return nullptr;
    for (SRecordingInfo* r : g_recordings)
        if (r && r->deviceName == g_devices[static_cast<size_t>(device)]) return r;
    return nullptr;
}

}  // namespace

int32_t Audio_GetRecorderCount()
{
    g_devices.clear();
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // The list is a run of null-terminated names closed by an empty one: "A\0B\0\0" gives two
    // entries. A null list gives none.
    for (const char* p = list; p && *p; p += std::strlen(p) + 1) g_devices.emplace_back(p);
    return static_cast<int32_t>(g_devices.size());
}

int32_t Audio_GetRecorderInfo(int32_t device)
{
    if (device < 0 || static_cast<size_t>(device) >= g_devices.size()) {
        DebugConsole.Output("audio_get_recorder_info: device %d not available\n", device);
        return -1;
    }
    // A data_format of 4 and channels of 0 are what Audio_CreateBufferSound takes as 16-bit mono,
    // so a script can pass these fields straight on.
    return DsMap_CreateEx(5, "name", 0.0, g_devices[static_cast<size_t>(device)].c_str(), "index",
                          static_cast<double>(device), nullptr, "data_format", 4.0, nullptr, "sample_rate",
                          static_cast<double>(kRate), nullptr, "channels", 0.0, nullptr);
}

int32_t Audio_StartRecording(int32_t device)
{
    if (device < 0 || static_cast<size_t>(device) >= g_devices.size()) {
        DebugConsole.Output("audio_start_recording: device %d out of range\n", device);
        return -1;
    }
    SRecordingInfo* existing = RecordingOfDevice(device);
    if (existing && existing->recording) {
        DebugConsole.Output("audio_start_recording: device %d already recording\n", device);
        return -1;
    }
    const std::string& name = g_devices[static_cast<size_t>(device)];
    ALCdevice_struct* capture = alcCaptureOpenDevice(name.c_str(), kRate, AL_FORMAT_MONO16, kRoom);
    Audio_CheckALError("alcCaptureOpenDevice");
    if (capture == nullptr) {
        DebugConsole.Output("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
        return -1;
    }
    SRecordingInfo* r = new SRecordingInfo();
    r->deviceName = name;
    r->captureDevice = capture;
    // The first empty slot is reused, and the table grows only when there is none. Live entries
    // never move, so an index stays good until its recording stops.
    size_t slot = g_recordings.size();
    for (size_t i = 0; i < g_recordings.size(); ++i) {
        if (g_recordings[i] == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot == g_recordings.size()) g_recordings.push_back(nullptr);
    g_recordings[slot] = r;
    alcCaptureStart(capture);
    Audio_CheckALError("alcCaptureStart");
    r->recording = true;
    return static_cast<int32_t>(slot);
}

int32_t Audio_StopRecording(int32_t index)
{
    SRecordingInfo* r = Recording(index);
    if (r == nullptr || !r->recording) {
        DebugConsole.Output("audio_stop_recording : recorder %d is not currently recording\n", index);
        return -1;
    }
    alcCaptureStop(r->captureDevice);
    alcCaptureCloseDevice(r->captureDevice);
    delete r->captureDevice;
    delete r;
    // The slot is emptied, not erased, so the indices of other recordings keep their meaning.
    g_recordings[static_cast<size_t>(index)] = nullptr;
    return 0;
}

void Audio_PollRecordings()
{
    for (size_t i = 0; i < g_recordings.size(); ++i) {
        SRecordingInfo* r = g_recordings[i];
        if (r == nullptr || !r->recording) continue;
        // A query that fails leaves -1, which the test below turns away.
        int32_t n = -1;
        alcGetIntegerv(r->captureDevice, ALC_CAPTURE_SAMPLES, 1, &n);
        // At 16000 Hz, 1600 samples are exactly a tenth of a second and still wait; 1601 are
        // delivered, as 3202 bytes.
        if (!(static_cast<float>(n) / static_cast<float>(r->sampleRate) > 0.1f)) continue;
        const int32_t bytes = 2 * n;
        const int32_t buffer = Buffer_Create(bytes, eBufferKind_Fast, 0);
        IBuffer* b = Buffer_Get(buffer);
        // Without a buffer the samples stay in the device and are tried again at the next poll.
        if (b == nullptr) continue;
        // Takes the samples out of the device, so each is delivered once.
        alcCaptureSamples(r->captureDevice, b->m_pData, n);
        b->m_UsedSize = bytes < b->m_Size ? bytes : b->m_Size;
        // The channel_index is the index that Audio_StartRecording returned, not the device
        // number.
        const int32_t map = DsMap_CreateEx(3, "buffer_id", static_cast<double>(buffer), nullptr, "channel_index",
                                           static_cast<double>(i), nullptr, "data_len", static_cast<double>(bytes),
                                           nullptr);
        AsyncEvent_PostWithBuffer(map, buffer, 73);
    }
}

void Audio_StopAllRecordings()
{
    // Empty slots only log a message and return -1. Each live one is closed and freed here, so the
    // clear below drops no owned pointer.
    for (size_t i = 0; i < g_recordings.size(); ++i) Audio_StopRecording(static_cast<int32_t>(i));
    g_recordings.clear();
}
