// The device level of the audio layer: the device record shared by output and capture devices
// (format, rate, speaker order and panning table), the output devices (the SDL playback device,
// the timed null device and the memory sink used by tests), the capture device, and the
// device-level calls (open and close the output, queries, capture).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Thread.h"

class RingBuffer;
struct HostAudioOutput;
struct HostAudioCapture;

// Channel ids of the speaker numbering.
enum ALChannelId : int32_t {
    AL_CHANNEL_FRONT_LEFT = 0,
    AL_CHANNEL_FRONT_RIGHT = 1,
    AL_CHANNEL_FRONT_CENTRE = 2,
    AL_CHANNEL_LFE = 3,
    AL_CHANNEL_BACK_LEFT = 4,
    AL_CHANNEL_BACK_RIGHT = 5,
    AL_CHANNEL_BACK_CENTRE = 6,
    AL_CHANNEL_SIDE_LEFT = 7,
    AL_CHANNEL_SIDE_RIGHT = 8,
};

constexpr int32_t ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr int32_t ALC_CAPTURE_SAMPLES = 0x312;
constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005;

// The base of every device. Output devices fill the output description before their mixer
// thread starts; afterwards it is only read.
struct ALCdevice_struct {
    int32_t format = 0x1103;          // AL format of the output (AL_FORMAT_STEREO16 at first)
    uint32_t frequency = 48000;       // output rate in Hz
    uint32_t updateSize = 1600;       // frames per block of the timed null device
    int32_t deviceMask = 1;           // sources are mixed here when their mask shares a bit
    int32_t channelCount = 2;         // channels per output frame
    int32_t speakerTable[9] = {};     // output position -> channel id
    float panningTable[512][9] = {};  // direction -> gain per channel id

    ALCdevice_struct() = default;
    virtual ~ALCdevice_struct() = default;
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    // Writes the output channel order of the multichannel formats into speakerTable.
    virtual void SetChannelOrder();
    // Output side.
    virtual void OpenPlayback(const char* name) { (void)name; }
    virtual void StopPlayback() {}
    virtual void StartPlayback() {}
    virtual void StartMixerThread() {}
    virtual void StopMixerThread() {}
    // Capture side; count and read work in 16-bit mono samples, the read returns bytes.
    virtual void OpenCapture(int32_t frequency, int32_t bufferSamples) { (void)frequency, (void)bufferSamples; }
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    virtual int32_t ReadCaptureSamples(void* buffer, int32_t count) { (void)buffer, (void)count; return 0; }
    virtual int32_t GetCaptureSampleCount() { return 0; }
    // Called by the audio tick once per frame on the main thread; the memory sink in its
    // stepped mode mixes one block here.
    virtual void OnAudioTick() {}
    // Bytes of one output frame.
    int32_t FrameBytes() const;
};

// Mixes updateSize frames whenever that many frames of real time have passed, into a buffer
// that nobody plays; the stand-in when no output can be opened.
struct ALCdevice_null : ALCdevice_struct {
    ThreadRecord thread;                 // "ALCdevice_null thread"
    uint8_t* mixBuffer = nullptr;        // allocated by the thread

    ALCdevice_null();
    ~ALCdevice_null() override;
    void StartMixerThread() override;
    void StopMixerThread() override;
};

// The null device's timed loop: mixes updateSize-frame blocks at the device's rate until the
// record's stop flag is set, every period a stall left behind before the flag is looked at
// again; the memory sink keeps each block.
void ALC_RunTimedMixer(ALCdevice_struct* device, ThreadRecord* record, uint8_t** mixBuffer);

// The memory sink: the null device's contract, keeping every block it mixes so that tests read
// the exact output. Stepped mode (blockFrames > 0) mixes one block of that many frames per
// audio tick and has no thread; timed mode runs the null device's thread; Pump mixes on demand.
struct ALCdevice_sink : ALCdevice_struct {
    ThreadRecord thread;
    uint8_t* mixBuffer = nullptr;
    int32_t blockFrames = 0;             // frames per audio tick in stepped mode, 0 = timed mode
    std::vector<uint8_t> blocks;         // every mixed byte, in order
    std::vector<int32_t> blockSizes;     // frames of each block
    size_t keepLimit = 64u << 20;        // bytes kept before the oldest are dropped
    Mutex* keepLock = nullptr;           // guards blocks and blockSizes

    ALCdevice_sink(int32_t format, uint32_t frequency, int32_t blockFrames);
    ~ALCdevice_sink() override;
    void StartMixerThread() override;
    void StopMixerThread() override;
    void OnAudioTick() override;
    // Mixes and advances one block of frames now (any thread but a running mixer thread).
    void Pump(int32_t frames);
    void Keep(const uint8_t* data, int32_t frames);
    // Copies of what was kept; TakeBlocks also empties it.
    std::vector<uint8_t> Blocks();
    std::vector<uint8_t> TakeBlocks();
    std::vector<int32_t> BlockSizes();
    // The kept output as float samples (16-bit output scaled by 1/32768).
    std::vector<float> Samples();
};

// The output format code of an endpoint's mix format: sample type (float, else the integer
// width) and channel count; 3, 5 and other unlisted counts get the mono code of their type, and
// integer widths other than 8 and 16 the stereo float code.
int32_t ALC_FormatForMix(bool isFloat, int32_t bits, int32_t channels);

// The playback device over the host audio layer. Its thread fills the host stream's free space
// from the mixer, in the stream's own format; when the stream fails (a device unplugged) the
// thread ends: nothing more is played and sources no longer advance.
struct ALCdevice_sdl : ALCdevice_struct {
    ThreadRecord thread;                 // "ALCdevice_sdl playback"
    HostAudioOutput* output = nullptr;
    uint8_t* mixBuffer = nullptr;
    uint32_t mixCapacity = 0;            // frames of mixBuffer
    uint32_t queueFrames = 0;            // frames kept queued in the host stream

    ALCdevice_sdl();
    ~ALCdevice_sdl() override;
    void OpenPlayback(const char* name) override;
    void StopPlayback() override;
    void StartPlayback() override;
    void StartMixerThread() override;
    void StopMixerThread() override;
};

// The capture device: the host layer's capture stream turned into 16-bit mono samples at
// 16000 Hz in a ring buffer that the main thread empties.
struct ALCdevice_capture : ALCdevice_struct {
    ThreadRecord thread;                 // "ALCdevice_capture recording"
    RingBuffer* ringBuffer = nullptr;    // converted samples waiting for the reader
    HostAudioCapture* capture = nullptr;
    int32_t hostIndex = -1;              // the device's index in the host's capture list
    int32_t sampleRate = 16000;          // rate of the negotiated stream
    int32_t channels = 0;                // channels of the negotiated stream
    int32_t bitsPerSample = 0;           // bits per sample of the negotiated stream
    std::atomic<bool> recording{false};  // store what is captured (else zeros)
    uint8_t captureBuffer[8192];         // raw data of the piece being converted
    int16_t convertBuffer[2048];         // the converted piece

    ALCdevice_capture();
    ~ALCdevice_capture() override;
    void OpenCapture(int32_t frequency, int32_t bufferSamples) override;
    void CloseCapture() override;
    void StartCapture() override;
    void StopCapture() override;
    int32_t ReadCaptureSamples(void* buffer, int32_t count) override;
    int32_t GetCaptureSampleCount() override;
    // Converts one piece of frames into convertBuffer; returns the samples made (0 for a piece
    // that does not fit or has an unhandled format).
    int32_t ConvertPacket(const void* data, int32_t frames, bool silent);
    // Queues samples into the ring buffer, whole samples only.
    void QueueSamples(const int16_t* samples, int32_t count);
};

// Converts frames of raw capture data (channels x bits, at rate) to 16-bit mono: float data to
// 16000 Hz by taking the frame at each 14-bit fixed-point step, 16-bit mono data copied as it
// is, at its own rate; silent pieces give zeros. Returns the
// samples written, 0 when the piece needs more than capacity samples or its format is not
// handled (1 or 2 channels of 32-bit float, 1 channel of 16-bit).
int32_t ALC_ConvertCapture(const void* data, int32_t frames, int32_t channels, int32_t bits, int32_t rate,
                           bool silent, int16_t* out, int32_t capacity);

// ---- device-level calls ----------------------------------------------------------------------

// Which output OpenAudioOutputDevice opens: the host device (falling back to the null device),
// the null device, or the memory sink (stepped by the audio tick with blockFrames per tick, or
// timed when 0). With FromEnvironment (the default) the variable ZK_AUDIO_OUTPUT ("null", "sink"
// or "sink:<frames>") chooses, else the host device; tests may choose in-process.
enum class ALOutputKind { FromEnvironment, Host, Null, Sink };
// sinkFormat and sinkRate describe the memory sink's output (16-bit stereo at 48000 by default).
void AL_SetOutputKind(ALOutputKind kind, int32_t sinkBlockFrames, int32_t sinkFormat = 0x1103,
                      uint32_t sinkRate = 48000);
ALOutputKind AL_GetOutputKind(int32_t* sinkBlockFrames);

ALCdevice_struct* OpenAudioOutputDevice();
// Opens the output device, puts a context on it and makes it current. Repeatable: false when a
// context is already current (nothing opened), else true once the new context is current.
bool AL_InitDeviceAndContext();
// The same with a device the caller made (its panning is set up and its thread started here).
bool AL_InitWithDevice(ALCdevice_struct* device);
// Closes the current context's device and destroys the context (audio shutdown).
void AL_Shutdown();
bool alcCloseDevice(ALCdevice_struct* device);
void alcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t size, int32_t* out);
const char* alcGetString(ALCdevice_struct* device, int32_t param);
ALCdevice_struct* alcCaptureOpenDevice(const char* name, uint32_t rate, int32_t format, int32_t bufferSize);
void alcCaptureStart(ALCdevice_struct* device);
void alcCaptureStop(ALCdevice_struct* device);
void alcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t count);
bool alcCaptureCloseDevice(ALCdevice_struct* device);

// Panning set-up from the device's format (channel count, speaker order, direction table).
void AL_SetupDevicePanning(ALCdevice_struct* device);
// Angle overrides from the option text ("fl=-30, fr=30, ..."), then a sort by angle over the
// first sortCount entries.
void AL_ApplySpeakerLayout(const char* optionName, float* angles, int32_t* table, int32_t count);
void AL_ApplySpeakerLayoutText(const char* optionName, const char* text, float* angles, int32_t* table,
                               int32_t count, int32_t sortCount);

// The capture device list: names each ended by a zero byte, the list ended by an empty name,
// enumerated anew on every call.
const char* EnumerateCaptureDevices();
// Opens the first listed device of that name; null with "could not find device %s\n".
ALCdevice_capture* OpenCaptureDevice(const char* name);
