// The device level of the audio layer: choosing and opening the output device (the host
// device, else the null device), putting a context on it, the panning set-up from the device's
// format, closing, the device queries and the capture calls.
#include "Files/Sound/VIZedeRE/ALC_Device.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"

namespace {

// These four settings are written together by AL_SetOutputKind and read when a device is opened,
// so a change does not touch a device that is already running. The format and rate below also
// apply when the environment variable asks for the sink.
ALOutputKind g_outputKind = ALOutputKind::FromEnvironment;
int32_t g_sinkBlockFrames = 0;
int32_t g_sinkFormat = AL_FORMAT_STEREO16;
uint32_t g_sinkRate = 48000;

constexpr float kPi = 3.1415927f;

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// The output kind from ZK_AUDIO_OUTPUT unless a caller chose one. The variable is kept because
// a runner started as a separate process can only be put on the memory sink (mixing one block
// per frame, so its samples can be checked) from outside; unset, the host device is opened.
ALOutputKind ChosenKind(int32_t* blockFrames)
{
    *blockFrames = g_sinkBlockFrames;
    if (g_outputKind != ALOutputKind::FromEnvironment) return g_outputKind;
    const char* text = std::getenv("ZK_AUDIO_OUTPUT");
    if (text == nullptr) return ALOutputKind::Host;
    if (std::strcmp(text, "null") == 0) return ALOutputKind::Null;
    // Only the first four characters are compared, so a bare "sink" gives timed mode (0 frames)
    // and "sink:800" gives stepped mode with 800 frames per tick.
    if (std::strncmp(text, "sink", 4) == 0) {
        *blockFrames = 0;
        if (text[4] == ':') {
            const long frames = std::strtol(text + 5, nullptr, 10);
            // A count that is zero, negative, not a number or above 1048576 leaves blockFrames at
            // 0, so "sink:abc" selects the timed sink instead of failing.
            if (frames > 0 && frames <= 1 << 20) *blockFrames = static_cast<int32_t>(frames);
        }
        return ALOutputKind::Sink;
    }
    // Unrecognised text counts as no choice and opens the host device.
    return ALOutputKind::Host;
}

// Runs the open steps on a device; true when none left an error.
bool StartDevice(ALCdevice_struct* device, bool check)
{
    // The order matters: OpenPlayback may set the device's format, the panning set-up reads that
    // format, and both must be done before the mixer thread starts, because the thread reads the
    // results.
    device->OpenPlayback("null");
    // alGetError stands before check on purpose: in OpenAL reading the error also clears it, so
    // with check false the error is still consumed and is not blamed on a later step.
    if (alGetError() != AL_NO_ERROR && check) return false;
    AL_SetupDevicePanning(device);
    if (alGetError() != AL_NO_ERROR && check) return false;
    device->StartPlayback();
    if (alGetError() != AL_NO_ERROR && check) return false;
    device->StartMixerThread();
    if (alGetError() != AL_NO_ERROR && check) return false;
    return true;
}

// Takes over the device: on failure it has been closed and deleted, and the caller must not use
// its pointer again. On success the current context leads to the device, and AL_Shutdown closes it
// from there.
bool PutContextOn(ALCdevice_struct* device)
{
    ALCcontext* context = alcCreateContext(device);
    if (context == nullptr) {
        alcCloseDevice(device);
        return false;
    }
    if (!alcMakeContextCurrent(context)) {
        // The context was created on this device, so it goes first, while the device still exists.
        alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    return true;
}

}  // namespace

// ---- the device record -----------------------------------------------------------------------

int32_t ALCdevice_struct::FrameBytes() const { return ALBuffer_BytesPerSample(format) * ALBuffer_Channels(format); }

// Changes the meaning of speakerTable from "speakers by angle", which the panning set-up needs, to
// "speakers by position in an output frame". It must therefore run after the panning table is
// filled.
void ALCdevice_struct::SetChannelOrder()
{
    static const int32_t quad[] = {AL_CHANNEL_FRONT_LEFT, AL_CHANNEL_FRONT_RIGHT, AL_CHANNEL_BACK_LEFT,
                                   AL_CHANNEL_BACK_RIGHT};
    static const int32_t five1[] = {AL_CHANNEL_FRONT_LEFT, AL_CHANNEL_FRONT_RIGHT, AL_CHANNEL_FRONT_CENTRE,
                                    AL_CHANNEL_LFE,        AL_CHANNEL_BACK_LEFT,   AL_CHANNEL_BACK_RIGHT};
    static const int32_t six1[] = {AL_CHANNEL_FRONT_LEFT,  AL_CHANNEL_FRONT_RIGHT, AL_CHANNEL_FRONT_CENTRE,
                                   AL_CHANNEL_LFE,         AL_CHANNEL_BACK_CENTRE, AL_CHANNEL_SIDE_LEFT,
                                   AL_CHANNEL_SIDE_RIGHT};
    static const int32_t seven1[] = {AL_CHANNEL_FRONT_LEFT, AL_CHANNEL_FRONT_RIGHT, AL_CHANNEL_FRONT_CENTRE,
                                     AL_CHANNEL_LFE,        AL_CHANNEL_BACK_LEFT,   AL_CHANNEL_BACK_RIGHT,
                                     AL_CHANNEL_SIDE_LEFT,  AL_CHANNEL_SIDE_RIGHT};
    const int32_t* order = nullptr;
    int32_t n = 0;
    switch (format) {
        case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: order = quad; n = 4; break;
        case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: order = five1; n = 6; break;
        case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: order = six1; n = 7; break;
        case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: order = seven1; n = 8; break;
        // Mono and stereo keep the table the panning set-up left, which with the built-in stereo
        // angles is already left, then right.
        default: return;
    }
    for (int32_t i = 0; i < n; ++i) speakerTable[i] = order[i];
}

// ---- panning ---------------------------------------------------------------------------------

void AL_ApplySpeakerLayoutText(const char* optionName, const char* text, float* angles, int32_t* table,
                               int32_t count, int32_t sortCount)
{
    // This leaves before the sort as well, so the angles passed in must already be ascending when
    // there is no override text; the built-in layouts are.
    if (text == nullptr || text[0] == '\0') return;
    char copy[256];
    // The parser writes terminators into the text, so it works on a copy. Text beyond 255
    // characters is dropped, and strncpy adds no terminator when it fills its limit, hence the
    // explicit one.
    std::strncpy(copy, text, 255);
    copy[255] = '\0';
    struct Name {
        const char* longName;
        const char* shortName;
        int32_t channel;
    };
    // The low-frequency channel has no name here, so its angle cannot be set from the option; an
    // entry for it is reported as unknown.
    static const Name names[] = {
        {"front-left", "fl", AL_CHANNEL_FRONT_LEFT}, {"front-right", "fr", AL_CHANNEL_FRONT_RIGHT},
        {"front-center", "fc", AL_CHANNEL_FRONT_CENTRE}, {"back-left", "bl", AL_CHANNEL_BACK_LEFT},
        {"back-right", "br", AL_CHANNEL_BACK_RIGHT}, {"back-center", "bc", AL_CHANNEL_BACK_CENTRE},
        {"side-left", "sl", AL_CHANNEL_SIDE_LEFT}, {"side-right", "sr", AL_CHANNEL_SIDE_RIGHT},
    };
    char* entry = copy;
    while (entry && *entry) {
        while (*entry == ',' || std::isspace(static_cast<unsigned char>(*entry))) ++entry;
        if (*entry == '\0') break;
        char* comma = std::strchr(entry, ',');
        if (comma) *comma = '\0';
        char* equals = std::strchr(entry, '=');
        // An entry without '=' or with nothing before it is skipped silently. For "fl = -45" the
        // name is trimmed back to "fl" and the value is read from after the spaces.
        if (equals && equals != entry) {
            char* nameEnd = equals;
            while (nameEnd > entry && std::isspace(static_cast<unsigned char>(nameEnd[-1]))) --nameEnd;
            *nameEnd = '\0';
            int32_t channel = -1;
            for (const Name& n : names)
                if (std::strcmp(entry, n.longName) == 0 || std::strcmp(entry, n.shortName) == 0) channel = n.channel;
            if (channel < 0) {
                DebugConsole.Output("Unknown speaker for %s: \"%s\"\n", optionName, entry);
            } else {
                const char* value = equals + 1;
                while (std::isspace(static_cast<unsigned char>(*value))) ++value;
                // Whole degrees only: strtol stops at the first character that is not a digit, so
                // "30.5" reads as 30, and a value with no number reads as 0.
                const long degrees = std::strtol(value, nullptr, 10);
                for (int32_t i = 0; i < count; ++i) {
                    // A known speaker that the current layout lacks, such as "bc" on stereo,
                    // matches no entry and is ignored without a message.
                    if (table[i] != channel) continue;
                    if (degrees >= -180 && degrees <= 180) angles[i] = Radians(static_cast<float>(degrees));
                    else DebugConsole.Output("Invalid angle for speaker \"%s\": %ld\n", entry, degrees);
                    break;
                }
            }
        }
        entry = comma ? comma + 1 : nullptr;
    }
    // Selection sort by angle over the panned entries (the low-frequency entry stays last).
    for (int32_t i = 0; i < sortCount; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < sortCount; ++j)
            if (angles[j] < angles[smallest]) smallest = j;
        // Angle and channel move together, so entry i of both arrays keeps describing one speaker.
        // For example, 5.1 with "bl=120" ends as front left, front centre, front right, back right
        // (110), back left (120).
        if (smallest != i) {
            const float a = angles[i];
            angles[i] = angles[smallest];
            angles[smallest] = a;
            const int32_t c = table[i];
            table[i] = table[smallest];
            table[smallest] = c;
        }
    }
}

void AL_ApplySpeakerLayout(const char* optionName, float* angles, int32_t* table, int32_t count)
{
    // The low-frequency entry carries a placeholder angle of 0. If it were sorted, it would land
    // among the front speakers and push a real one out of the range that is panned. For 5.1, count
    // is 6 and sortCount is 5.
    const int32_t sortCount = (count > 0 && table[count - 1] == AL_CHANNEL_LFE) ? count - 1 : count;
    AL_ApplySpeakerLayoutText(optionName, AL_ConfigString(nullptr, optionName, ""), angles, table, count, sortCount);
}

void AL_SetupDevicePanning(ALCdevice_struct* device)
{
    struct Speaker {
        int32_t channel;
        float degrees;
    };
    // In these layouts 0 degrees is straight ahead, negative is left and positive is right. Each
    // lists its panned speakers in ascending angle with the low-frequency channel last; a new
    // layout must keep both rules.
    static const Speaker mono[] = {{AL_CHANNEL_FRONT_CENTRE, 0}};
    static const Speaker stereo[] = {{AL_CHANNEL_FRONT_LEFT, -90}, {AL_CHANNEL_FRONT_RIGHT, 90}};
    static const Speaker quad[] = {{AL_CHANNEL_BACK_LEFT, -135}, {AL_CHANNEL_FRONT_LEFT, -45},
                                   {AL_CHANNEL_FRONT_RIGHT, 45}, {AL_CHANNEL_BACK_RIGHT, 135}};
    static const Speaker five1[] = {{AL_CHANNEL_BACK_LEFT, -110},  {AL_CHANNEL_FRONT_LEFT, -30},
                                    {AL_CHANNEL_FRONT_CENTRE, 0},  {AL_CHANNEL_FRONT_RIGHT, 30},
                                    {AL_CHANNEL_BACK_RIGHT, 110},  {AL_CHANNEL_LFE, 0}};
    static const Speaker six1[] = {{AL_CHANNEL_SIDE_LEFT, -90},   {AL_CHANNEL_FRONT_LEFT, -30},
                                   {AL_CHANNEL_FRONT_CENTRE, 0},  {AL_CHANNEL_FRONT_RIGHT, 30},
                                   {AL_CHANNEL_SIDE_RIGHT, 90},   {AL_CHANNEL_BACK_CENTRE, 180},
                                   {AL_CHANNEL_LFE, 0}};
    static const Speaker seven1[] = {{AL_CHANNEL_BACK_LEFT, -150}, {AL_CHANNEL_SIDE_LEFT, -90},
                                     {AL_CHANNEL_FRONT_LEFT, -30}, {AL_CHANNEL_FRONT_CENTRE, 0},
                                     {AL_CHANNEL_FRONT_RIGHT, 30}, {AL_CHANNEL_SIDE_RIGHT, 90},
                                     {AL_CHANNEL_BACK_RIGHT, 150}, {AL_CHANNEL_LFE, 0}};
    const Speaker* layout = nullptr;
    // written counts the table entries filled, panned the leading ones that take part in panning.
    // They differ by one where there is a low-frequency channel, whose gain therefore stays 0 in
    // each row.
    int32_t written = 0, panned = 0, channels = 0;
    switch (device->format) {
        case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32:
            layout = mono; written = panned = channels = 1; break;
        case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32:
            layout = stereo; written = panned = channels = 2; break;
        case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32:
            layout = quad; written = panned = channels = 4; break;
        case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32:
            layout = five1; written = 6; panned = 5; channels = 6; break;
        case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32:
            layout = six1; written = 7; panned = 6; channels = 7; break;
        case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32:
            layout = seven1; written = 8; panned = 7; channels = 8; break;
        default: break;
    }
    // Each row below sets at most two gains and relies on the others being zero, also when a
    // device is set up again.
    std::memset(device->panningTable, 0, sizeof device->panningTable);
    // An unlisted format keeps its channelCount and an all-zero panning table.
    if (layout == nullptr) {
        device->SetChannelOrder();
        return;
    }
    device->channelCount = channels;
    float angles[9] = {};
    for (int32_t i = 0; i < written; ++i) {
        device->speakerTable[i] = layout[i].channel;
        angles[i] = Radians(layout[i].degrees);
    }
    if (written > 1) AL_ApplySpeakerLayout("layout", angles, device->speakerTable, written);

    // Each 128 entries cover a quarter turn: 0 is ahead, 128 right, 256 behind (-pi) and 384 left.
    // Within a quarter, step k stands for atan(k / (128 - k)), so the steps are not equal angles;
    // k = 64 gives 45 degrees. Code that picks a row must use the same mapping. k stays below 128,
    // so the divisor is never zero.
    for (int32_t p = 0; p < 512; ++p) {
        float* row = device->panningTable[p];
        // With one speaker there is no pair to pan between, so each direction gets full gain.
        if (panned == 1) {
            row[device->speakerTable[0]] = 1.0f;
            continue;
        }
        float t;
        if (p < 128) t = static_cast<float>(std::atan(static_cast<double>(static_cast<float>(p) / static_cast<float>(128 - p))));
        else if (p < 256)
            t = 1.5707964f + static_cast<float>(std::atan(static_cast<double>(static_cast<float>(p - 128) / static_cast<float>(256 - p))));
        else if (p < 384)
            t = static_cast<float>(std::atan(static_cast<double>(static_cast<float>(p - 256) / static_cast<float>(384 - p)))) - kPi;
        else
            t = static_cast<float>(std::atan(static_cast<double>(static_cast<float>(p - 384) / static_cast<float>(512 - p)))) - 1.5707964f;
        bool placed = false;
        for (int32_t s = 0; s + 1 < panned; ++s) {
            // The half-open test gives a direction exactly on a speaker to the pair that starts
            // there. Two speakers at the same angle form an empty range, so the division below is
            // never reached for them.
            if (angles[s] <= t && t < angles[s + 1]) {
                // w runs from 0 at the left speaker of the pair to pi/2 at the right one, so the
                // squared gains add up to 1 and loudness stays even. Stereo straight ahead gives w
                // = pi/4 and 0.707 on both sides.
                const float w = (t - angles[s]) * 1.5707964f / (angles[s + 1] - angles[s]);
                // Rows are indexed by channel id, not by table position, so they remain valid when
                // the table is reordered afterwards.
                row[device->speakerTable[s]] = static_cast<float>(std::cos(static_cast<double>(w)));
                row[device->speakerTable[s + 1]] = static_cast<float>(std::sin(static_cast<double>(w)));
                placed = true;
                break;
            }
        }
        // The direction lies in the gap behind the listener, between the last speaker and the
        // first. Adding 2 pi makes that gap one continuous range: for stereo directly behind, t
        // goes from -pi to pi, the gap spans pi, and both gains come out as 0.707.
        if (!placed) {
            if (t < angles[0]) t += 6.2831855f;
            const float w = (t - angles[panned - 1]) * 1.5707964f / (angles[0] + 6.2831855f - angles[panned - 1]);
            row[device->speakerTable[panned - 1]] = static_cast<float>(std::cos(static_cast<double>(w)));
            row[device->speakerTable[0]] = static_cast<float>(std::sin(static_cast<double>(w)));
        }
    }
    device->SetChannelOrder();
}

// ---- opening and closing ---------------------------------------------------------------------

void AL_SetOutputKind(ALOutputKind kind, int32_t sinkBlockFrames, int32_t sinkFormat, uint32_t sinkRate)
{
    g_outputKind = kind;
    g_sinkBlockFrames = sinkBlockFrames;
    g_sinkFormat = sinkFormat;
    g_sinkRate = sinkRate;
}

ALOutputKind AL_GetOutputKind(int32_t* sinkBlockFrames)
{
    int32_t frames = 0;
    const ALOutputKind kind = ChosenKind(&frames);
    // The frame count has a meaning only when the kind is Sink; for other kinds it is just the
    // value last set.
    if (sinkBlockFrames) *sinkBlockFrames = frames;
    return kind;
}

ALCdevice_struct* OpenAudioOutputDevice()
{
    int32_t blockFrames = 0;
    const ALOutputKind kind = ChosenKind(&blockFrames);
    if (kind == ALOutputKind::Sink) {
        ALCdevice_sink* sink = new ALCdevice_sink(g_sinkFormat, g_sinkRate, blockFrames);
        // Errors are ignored for the sink, as for the null device further down, so the caller gets
        // a device on each path and owns it until alcCloseDevice.
        StartDevice(sink, false);
        return sink;
    }
    if (kind == ALOutputKind::Host) {
        ALCdevice_sdl* device = new ALCdevice_sdl();
        if (StartDevice(device, true)) return device;
        // A thread that was started must end before the device goes.
        device->StopMixerThread();
        delete device;
        ErrorConsole.Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
    }
    // Reached both when the null device was chosen and when the host device failed to start.
    ALCdevice_null* fallback = new ALCdevice_null();
    StartDevice(fallback, false);
    return fallback;
}

bool AL_InitDeviceAndContext()
{
    // Refused while a context is current. After a shutdown the layer is set up again: a game
    // relaunched in the same process would otherwise run without a device or context.
    if (AL_GetCurrentContext() != nullptr) return false;
    return PutContextOn(OpenAudioOutputDevice());
}

bool AL_InitWithDevice(ALCdevice_struct* device)
{
    // A refusal here leaves the device untouched and still the caller's, whereas a failure in
    // PutContextOn has already deleted it.
    if (device == nullptr || AL_GetCurrentContext() != nullptr) return false;
    StartDevice(device, false);
    return PutContextOn(device);
}

void AL_Shutdown()
{
    ALCcontext* context = AL_GetCurrentContext();
    if (context == nullptr) return;
    // The device is closed first so that its mixer thread has ended before the context is
    // destroyed. The pointer is then cleared, so the context does not refer to a deleted device
    // during the remaining calls.
    if (context->device) alcCloseDevice(context->device);
    context->device = nullptr;
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

bool alcCloseDevice(ALCdevice_struct* device)
{
    // The thread must end before the output it feeds is stopped and the record deleted. The device
    // must not be null; AL_Shutdown checks that before calling.
    device->StopMixerThread();
    device->StopPlayback();
    delete device;
    return true;
}

// ---- queries and capture calls ---------------------------------------------------------------

void alcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t size, int32_t* out)
{
    if (param == ALC_CAPTURE_SAMPLES) {
        // The count is in samples, not bytes. Without room for one value nothing is written, and
        // for other parameters out keeps its old content.
        if (out && size >= 1) *out = device->GetCaptureSampleCount();
        return;
    }
    DebugConsole.Output("VIZedeRe alcGetIntegerv currently does not support parameter %d\n", param);
}

const char* alcGetString(ALCdevice_struct* device, int32_t param)
{
    if (param == ALC_CAPTURE_DEVICE_SPECIFIER) {
        // As usual in OpenAL, a null device asks for the list of available capture devices rather
        // than the name of one.
        if (device == nullptr) return EnumerateCaptureDevices();
        DebugConsole.Output("VIZedeRe alcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    // Null without a message when no device is given, so callers must check the result.
    if (param == ALC_DEVICE_SPECIFIER) return device ? "VIZedeRE Device" : nullptr;
    DebugConsole.Output("VIZedeRe alcGetIntegerv currently does not support parameter %d\n", param);
    return nullptr;
}

ALCdevice_struct* alcCaptureOpenDevice(const char* name, uint32_t, int32_t, int32_t)
{
    // Only the name is used; the requested rate, format and buffer size are ignored, so callers
    // must expect 16-bit mono. The result is null when the name is not found, and the capture
    // calls below do not accept null.
    return OpenCaptureDevice(name);
}

void alcCaptureStart(ALCdevice_struct* device) { device->StartCapture(); }

void alcCaptureStop(ALCdevice_struct* device) { device->StopCapture(); }

// The number of bytes read is not passed on, so a caller should first ask alcGetIntegerv for
// ALC_CAPTURE_SAMPLES and request no more than that.
void alcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t count) { device->ReadCaptureSamples(buffer, count); }

bool alcCaptureCloseDevice(ALCdevice_struct* device)
{
    device->StopCapture();
    device->CloseCapture();
    return true;
}
