// Shared fixtures of the audio tests: a current context on a memory sink that mixes only when
// the test pumps it, the bus manager, and helpers to make buffers, sources, WAV images and to
// capture console lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Platform/Console.h"

namespace audiotest {

// Collects every console text while alive.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::string Text();
    bool Contains(const std::string& needle) { return Text().find(needle) != std::string::npos; }
};

// A RIFF/WAVE image: a "fmt " chunk of fmtSize bytes (16, 18 or 40) and a "data" chunk, with
// extra chunks placed before "fmt " or between "fmt " and "data".
struct WavSpec {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint32_t fmtSize = 16;
    bool dataFirst = false;                                          // "data" before "fmt "
    std::vector<std::pair<std::string, std::vector<uint8_t>>> before;  // chunks before "fmt "
    std::vector<std::pair<std::string, std::vector<uint8_t>>> between; // between "fmt " and "data"
    std::vector<uint8_t> data;
};
std::vector<uint8_t> MakeWav(const WavSpec& spec);

// Waits until done() holds, polling; false after timeoutMs.
template <class F>
bool WaitFor(F done, int timeoutMs = 20000);

// A context on a memory sink of the given format and rate, pumped by the test; the bus manager
// exists. LastMixTime and the tick time start at 0, so no start alignment happens unless a test
// sets them.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override { Open(AL_FORMAT_STEREO_FLOAT32, 48000); }
    void TearDown() override { Close(); }

    void Open(int32_t format, uint32_t rate);
    void Close();

    // A buffer over samples kept alive by the fixture.
    uint32_t MakeBuffer(int32_t format, const void* data, size_t bytes, int32_t frequency);
    uint32_t MonoFloatBuffer(const std::vector<float>& samples, int32_t frequency);
    uint32_t StereoFloatBuffer(const std::vector<float>& interleaved, int32_t frequency);
    uint32_t Mono16Buffer(const std::vector<int16_t>& samples, int32_t frequency);
    uint32_t MakeSource();
    // Mixes one block and returns the float samples the device received.
    std::vector<float> Pump(int32_t frames);
    int32_t State(uint32_t source);
    int32_t SourceInt(uint32_t source, int32_t param);
    float SourceFloat(uint32_t source, int32_t param);

    ALCdevice_sink* sink = nullptr;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> keep;
};

template <class F>
bool WaitFor(F done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (done()) return true;
        struct timespec t = {0, 2 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return done();
}

}  // namespace audiotest
