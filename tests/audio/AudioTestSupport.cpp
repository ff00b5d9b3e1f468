// Shared fixtures of the audio tests.
#include "AudioTestSupport.h"

#include <mutex>

namespace audiotest {

namespace {

// Gives the audio tests a context that moves only when pumped, buffers and sources to play on it,
// hand-built WAV bytes and the captured console text. Open clears away an earlier context, resets
// the shared clocks and starts a new one on a sink; Pump then mixes one block and hands back its
// samples. Close goes in order: the context, the bus manager, then the kept sample bytes. The
// captured text is one global string behind a mutex, shared by all ConsoleCapture objects.
std::mutex g_consoleMutex;
std::string g_consoleText;

void Collect(const char* text)
{
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    // A null text counts as empty; appending a null pointer to a std::string is undefined.
    g_consoleText += text ? text : "";
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first, whatever the host's byte order: 44100 (0xAC44) becomes 44 AC 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutChunk(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& body)
{
    // The id must hold at least four characters, so "fmt " needs its trailing space.
    out.insert(out.end(), id.begin(), id.begin() + 4);
    PutU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte after an odd body is not counted in the size: 3 bytes store size 3 but take 4.
    if (body.size() & 1) out.push_back(0);
}

}  // namespace

ConsoleCapture::ConsoleCapture()
{
    {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        g_consoleText.clear();
    }
    Console_SetOutputCallback(Collect);
}

ConsoleCapture::~ConsoleCapture() { Console_SetOutputCallback(nullptr); }

std::string ConsoleCapture::Text()
{
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    return g_consoleText;
}

std::vector<uint8_t> MakeWav(const WavSpec& spec)
{
    // The fields fill 16 bytes; a larger fmtSize is reached with zeros, a smaller one changes
    // nothing.
    std::vector<uint8_t> fmt;
    PutU16(fmt, spec.tag);
    PutU16(fmt, spec.channels);
    PutU32(fmt, spec.rate);
    PutU32(fmt, spec.rate * spec.channels * spec.bits / 8);
    PutU16(fmt, static_cast<uint16_t>(spec.channels * spec.bits / 8));
    PutU16(fmt, spec.bits);
    while (fmt.size() < spec.fmtSize) fmt.push_back(0);
    std::vector<uint8_t> body;
    body.insert(body.end(), {'W', 'A', 'V', 'E'});
    for (const auto& c : spec.before) PutChunk(body, c.first, c.second);
    // With dataFirst the "between" chunks end up after both "data" and "fmt ".
    if (spec.dataFirst) PutChunk(body, "data", spec.data);
    PutChunk(body, "fmt ", fmt);
    for (const auto& c : spec.between) PutChunk(body, c.first, c.second);
    if (!spec.dataFirst) PutChunk(body, "data", spec.data);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // Counts "WAVE" and the chunks but not the 8 bytes before them: 36 for a 16-byte fmt and empty
    // data.
    PutU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void AudioTest::Open(int32_t format, uint32_t rate)
{
    // SetUp has already opened a context, so this lets a test call Open again for another format
    // or rate.
    Close();
    LastMixTime.store(0);
    g_AudioTickTime.store(0);
    alGetError();
    g_pAudioBusManager = AudioBusManager::Init();
    sink = new ALCdevice_sink(format, rate, 800);  // stepped: no thread; the test pumps
    ASSERT_TRUE(AL_InitWithDevice(sink));
    sink->TakeBlocks();
}

void AudioTest::Close()
{
    if (AL_GetCurrentContext() != nullptr) AL_Shutdown();
    sink = nullptr;
    if (g_pAudioBusManager) {
        g_pAudioBusManager->Shutdown();
        delete g_pAudioBusManager;
        g_pAudioBusManager = nullptr;
    }
    keep.clear();
    alGetError();
}

uint32_t AudioTest::MakeBuffer(int32_t format, const void* data, size_t bytes, int32_t frequency)
{
    // The bytes are copied, so a caller may pass a temporary vector; keep holds the copy until
    // Close.
    auto copy = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                       static_cast<const uint8_t*>(data) + bytes);
    keep.push_back(copy);
    uint32_t id = 0;
    alGenBuffers(1, &id);
    alBufferData(id, format, copy->data(), static_cast<int32_t>(bytes), frequency);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    return id;
}

uint32_t AudioTest::MonoFloatBuffer(const std::vector<float>& samples, int32_t frequency)
{
    return MakeBuffer(AL_FORMAT_MONO_FLOAT32, samples.data(), samples.size() * sizeof(float), frequency);
}

uint32_t AudioTest::StereoFloatBuffer(const std::vector<float>& interleaved, int32_t frequency)
{
    return MakeBuffer(AL_FORMAT_STEREO_FLOAT32, interleaved.data(), interleaved.size() * sizeof(float), frequency);
}

uint32_t AudioTest::Mono16Buffer(const std::vector<int16_t>& samples, int32_t frequency)
{
    return MakeBuffer(AL_FORMAT_MONO16, samples.data(), samples.size() * sizeof(int16_t), frequency);
}

uint32_t AudioTest::MakeSource()
{
    uint32_t id = 0;
    alGenSources(1, &id);
    return id;
}

std::vector<float> AudioTest::Pump(int32_t frames)
{
    // Drops blocks left from earlier mixing, so the result holds this block alone.
    sink->TakeBlocks();
    sink->Pump(frames);
    return sink->Samples();
}

int32_t AudioTest::State(uint32_t source) { return SourceInt(source, AL_SOURCE_STATE); }

int32_t AudioTest::SourceInt(uint32_t source, int32_t param)
{
    // If the getter writes nothing, this odd value comes back instead of a believable 0.
    int32_t value = -12345;
    alGetSourcei(source, param, &value);
    return value;
}

float AudioTest::SourceFloat(uint32_t source, int32_t param)
{
    float value = -12345.0f;
    alGetSourcef(source, param, &value);
    return value;
}

}  // namespace audiotest
