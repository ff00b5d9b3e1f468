// Audio benchmarks. The mixer: simultaneous resampled voices (44.1 kHz mono 16-bit sources with
// spatial positions) mixed into 48 kHz stereo blocks on the memory sink; the "realtime_voices"
// counter is how many such voices one core mixes in real time. The bus effects: one bus with
// all eight slots filled, processing 48 kHz stereo blocks; "realtime_multiple" is how many
// times faster than real time one core runs the chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Effects/AudioEffectStruct.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Platform/MemoryManager.h"

namespace {

void BM_Audio_MixVoices(benchmark::State& state)
{
    MemoryManager_Init();
    const int voices = static_cast<int>(state.range(0));
    constexpr int kBlock = 1024;
    g_pAudioBusManager = AudioBusManager::Init();
    ALCdevice_sink* sink = new ALCdevice_sink(AL_FORMAT_STEREO_FLOAT32, 48000, kBlock);
    AL_InitWithDevice(sink);

    std::vector<int16_t> samples(44100 * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(static_cast<double>(i) * 0.05));
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(samples.size() * 2), 44100);
    std::vector<uint32_t> sources(static_cast<size_t>(voices));
    alGenSources(voices, sources.data());
    for (int v = 0; v < voices; ++v) {
        const uint32_t s = sources[static_cast<size_t>(v)];
        alSourcei(s, AL_BUFFER, static_cast<int32_t>(buffer));
        alSourcei(s, AL_LOOPING, 1);
        alSourcef(s, AL_PITCH, 0.9f + 0.002f * static_cast<float>(v));
        alSource3f(s, AL_POSITION, std::cos(static_cast<float>(v)) * 5.0f, 0.0f, std::sin(static_cast<float>(v)) * 5.0f);
        alSourcePlay(s);
    }
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        Mixer_MixBlock(sink, out.data(), kBlock);
        Mixer_AdvanceSources(sink, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * kBlock * voices;
    state.SetItemsProcessed(static_cast<int64_t>(voiceFrames));
    state.counters["realtime_voices"] = benchmark::Counter(voiceFrames / 48000.0, benchmark::Counter::kIsRate);

    for (uint32_t s : sources) alSourceStop(s);
    AL_Shutdown();
    g_pAudioBusManager->Shutdown();
    delete g_pAudioBusManager;
    g_pAudioBusManager = nullptr;
}
BENCHMARK(BM_Audio_MixVoices)->Arg(1)->Arg(16)->Arg(64)->Arg(128);

void BM_Audio_BusWithEightEffects(benchmark::State& state)
{
    MemoryManager_Init();
    constexpr int kBlock = 1024;
    g_pAudioBusManager = AudioBusManager::Init();
    AudioBus* bus = g_pAudioBusManager->mainBus;
    // Each type at its table defaults: bitcrusher, delay, gain, high-pass, low-pass, reverb,
    // tremolo, peaking EQ.
    const int types[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const float params[8][5] = {{0, 1, 20, 8, 0.8f}, {0, 0.2f, 0.5f, 0.35f, 0}, {0, 0.5f, 0, 0, 0},
                                {0, 1500, 1.5f, 0, 0}, {0, 500, 1.5f, 0, 0},      {0, 0.7f, 0.1f, 0.35f, 0},
                                {0, 5, 1, 0, 0},       {0, 1500, 1, 0.01f, 0}};
    for (int i = 0; i < 8; ++i) bus->effectSlots[i].effect.reset(AudioEffect_Create(types[i], params[i]));
    std::vector<float> block(kBlock * 2);
    std::vector<float> out(kBlock * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    bus->buffer.Resize(2, kBlock);
    for (auto _ : state) {
        std::copy(block.begin(), block.end(), bus->buffer.GetData());
        std::fill(out.begin(), out.end(), 0.0f);
        g_pAudioBusManager->ProcessBus(bus, out.data(), 2, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["realtime_multiple"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
    for (AudioBusEffectSlot& slot : bus->effectSlots) slot.effect.reset();
    g_pAudioBusManager->Shutdown();
    delete g_pAudioBusManager;
    g_pAudioBusManager = nullptr;
}
BENCHMARK(BM_Audio_BusWithEightEffects);

}  // namespace
