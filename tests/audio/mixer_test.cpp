// The mixer on the memory sink: resampling steps and start alignment, loops, queues, channel
// matrices, gain ramps, offsets after the advance, listener masks, bus gain and the sources the
// mixer cannot play.
#include <cmath>

#include "AudioTestSupport.h"
#include "Files/Debug/DebugOverlayWindows.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Platform/MemoryManager.h"
#include "Files/Sound/Effects/AudioEffectStruct.h"
#include "Files/Sound/VIZedeRE/AL_Wave.h"

using namespace audiotest;

namespace {

class MixerTest : public AudioTest {
protected:
    // A playing source over a buffer, unpanned so every speaker gets the plain gain.
    uint32_t Play(uint32_t buffer, bool unpanned = true)
    {
        const uint32_t s = MakeSource();
        alSourcei(s, AL_BUFFER, static_cast<int32_t>(buffer));
        alSourcei(s, AL_SOURCE_UNPANNED, unpanned ? 1 : 0);
        alSourcePlay(s);
        return s;
    }
};

TEST_F(MixerTest, AWaveAt44100IntoA48000DeviceStepsBy15052)
{
    Open(AL_FORMAT_MONO_FLOAT32, 48000);
    std::vector<int16_t> ramp(4410);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 7);
    WavSpec spec;
    spec.data.resize(ramp.size() * 2);
    std::memcpy(spec.data.data(), ramp.data(), spec.data.size());
    const std::vector<uint8_t> wav = MakeWav(spec);
    const uint32_t b = AL_LoadWaveBuffer(wav.data(), static_cast<int32_t>(wav.size()));
    ASSERT_NE(b, 0u);
    const uint32_t s = Play(b);
    const std::vector<float> out = Pump(1000);
    ASSERT_EQ(out.size(), 1000u);
    for (int i : {0, 1, 2, 11, 500, 999}) {
        const uint64_t position = static_cast<uint64_t>(i) * 15052;
        const uint32_t frame = static_cast<uint32_t>(position >> 14);
        const float w = static_cast<float>(position & 0x3FFF) / 16384.0f;
        const float expected = ((1 - w) * ramp[frame] + w * ramp[frame + 1]) / 32768.0f;
        EXPECT_NEAR(out[static_cast<size_t>(i)], expected, 1e-6f) << "frame " << i;
    }
    // The advance moves by the same step: 1000 x 15052 / 16384 frames.
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), static_cast<int32_t>((1000ull * 15052) >> 14));
}

TEST_F(MixerTest, ASourcePlayedBetweenTwoPassesStartsWhereItsTickFell)
{
    Open(AL_FORMAT_MONO_FLOAT32, 48000);
    const uint32_t b = MonoFloatBuffer(std::vector<float>(48000, 0.5f), 48000);
    Pump(100);
    LastMixTime.store(1000000);  // the last pass ended at 1 s
    g_AudioTickTime.store(1010000);  // the tick that plays the source came 10 ms later
    const uint32_t s = Play(b);
    const std::vector<float> out = Pump(1000);
    EXPECT_EQ(out[479], 0.0f);
    EXPECT_EQ(out[480], 0.5f);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 1000 - 480);

    // Played again at a non-zero offset it starts at the beginning of the block.
    alSourcePause(s);
    LastMixTime.store(1000000);
    alSourcePlay(s);
    const std::vector<float> again = Pump(1000);
    EXPECT_EQ(again[0], 0.5f);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 1520);
}

TEST_F(MixerTest, HalfPitchInterpolatesBetweenFrames)
{
    Open(AL_FORMAT_MONO_FLOAT32, 48000);
    const uint32_t s = Play(MonoFloatBuffer({0.0f, 0.5f, 1.0f, 0.25f, 0.0f, 0.0f}, 48000));
    alSourcef(s, AL_PITCH, 0.5f);
    const std::vector<float> out = Pump(6);
    const float expected[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.625f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)], expected[i]) << i;
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 3);
}

TEST_F(MixerTest, LoopsWrapToTheLoopStart)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    std::vector<float> frames(10);
    for (int i = 0; i < 10; ++i) frames[static_cast<size_t>(i)] = static_cast<float>(i) / 16.0f;
    const uint32_t s = Play(MonoFloatBuffer(frames, 1000));
    alSourcei(s, AL_LOOPING, 1);
    AL_SetSourceLoopPoint(s, AL_LOOP_START, 0.0025);
    AL_SetSourceLoopPoint(s, AL_LOOP_END, 0.0085);
    const std::vector<float> out = Pump(20);
    const int expected[20] = {0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)] * 16.0f, expected[i]) << i;
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 2);
    EXPECT_EQ(State(s), AL_PLAYING);
    // A block that crosses the end lands at loopStart plus the overshoot modulo the loop length.
    Pump(15);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 2 + (2 + 15 - 8) % 6);
}

TEST_F(MixerTest, QueuedBuffersPlayInOrderAndTheSourceStopsAfterTheLast)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    const uint32_t s = MakeSource();
    alSourcei(s, AL_SOURCE_UNPANNED, 1);
    uint32_t q[2] = {MonoFloatBuffer({0.125f, 0.25f, 0.375f}, 1000), MonoFloatBuffer({0.5f, 0.625f, 0.75f}, 1000)};
    alSourceQueueBuffers(s, 2, q);
    alSourcePlay(s);
    const std::vector<float> first = Pump(4);
    EXPECT_FLOAT_EQ(first[2], 0.375f);
    EXPECT_FLOAT_EQ(first[3], 0.5f);
    EXPECT_EQ(SourceInt(s, AL_BUFFERS_PROCESSED), 1);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 1);
    const std::vector<float> second = Pump(4);
    // The data runs out after the last frame's step: that frame is not counted.
    EXPECT_FLOAT_EQ(second[0], 0.625f);
    EXPECT_EQ(second[1], 0.0f);
    EXPECT_EQ(State(s), AL_STOPPED);
    EXPECT_EQ(SourceInt(s, AL_BUFFERS_PROCESSED), 2);
    EXPECT_EQ(SourceInt(s, AL_BUFFER), 0);
}

TEST_F(MixerTest, ASingleBufferStopsAtItsEndKeepingItsBuffer)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    const uint32_t s = Play(MonoFloatBuffer({0.5f, 0.5f}, 1000));
    Pump(10);
    EXPECT_EQ(State(s), AL_STOPPED);
    EXPECT_EQ(SourceInt(s, AL_BUFFER), 1);
    EXPECT_EQ(ALContext_FindSource(AL_GetCurrentContext(), s)->offset, 0u);
    // Played again it resumes from its offset: the start.
    alSourcePlay(s);
    EXPECT_FLOAT_EQ(Pump(1)[0], 0.5f);
}

TEST_F(MixerTest, ChannelMatrices)
{
    struct Case {
        const char* name;
        int32_t format;
        // Expected output frame for a stereo source (left 0.5, right 0.25), by output position.
        std::vector<float> frame;
    };
    const float l = 0.5f, r = 0.25f;
    const Case cases[] = {
        {"stereo to mono", AL_FORMAT_MONO_FLOAT32, {0.707f * l + 0.707f * r}},
        {"stereo to stereo", AL_FORMAT_STEREO_FLOAT32, {l, r}},
        {"stereo to quad", AL_FORMAT_QUAD32, {l, r, l, r}},
        {"stereo to 5.1", AL_FORMAT_51CHN32, {l, r, 0.707f * (l + r), 0, l, r}},
        {"stereo to 6.1", AL_FORMAT_61CHN32, {l, r, 0.707f * (l + r), 0, 0.707f * (l + r), 0, 0}},
        {"stereo to 7.1", AL_FORMAT_71CHN32, {l, r, 0.707f * (l + r), 0, l, r, 0.5f * l, 0.5f * r}},
    };
    for (const Case& c : cases) {
        Open(c.format, 48000);
        Play(StereoFloatBuffer({l, r, l, r, l, r, l, r}, 48000));
        const std::vector<float> out = Pump(2);
        ASSERT_EQ(out.size(), 2 * c.frame.size()) << c.name;
        for (size_t k = 0; k < c.frame.size(); ++k) EXPECT_NEAR(out[k], c.frame[k], 1e-6f) << c.name << " " << k;
    }
    // A mono source reaches every channel with its speaker gains.
    Open(AL_FORMAT_STEREO_FLOAT32, 48000);
    Play(MonoFloatBuffer({0.5f, 0.5f, 0.5f}, 48000), false);
    const std::vector<float> out = Pump(1);
    EXPECT_NEAR(out[0], 0.5f / std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(out[1], 0.5f / std::sqrt(2.0f), 1e-6f);
}

TEST_F(MixerTest, AGainChangeRampsAcrossTheNextBlock)
{
    Open(AL_FORMAT_STEREO_FLOAT32, 48000);
    const uint32_t s = Play(StereoFloatBuffer(std::vector<float>(2000, 0.5f), 48000));
    const std::vector<float> first = Pump(100);  // the first block has no ramp
    EXPECT_FLOAT_EQ(first[0], 0.5f);
    EXPECT_FLOAT_EQ(first[199], 0.5f);
    alSourcef(s, AL_GAIN, 0.5f);
    const std::vector<float> ramp = Pump(100);
    for (int n : {0, 50, 99}) {
        const float g = 1.0f - 0.5f * static_cast<float>(n) / 100.0f;
        // Both channels of the stereo source ramp, not only the first.
        EXPECT_NEAR(ramp[static_cast<size_t>(n * 2)], 0.5f * g, 1e-5f) << n;
        EXPECT_NEAR(ramp[static_cast<size_t>(n * 2 + 1)], 0.5f * g, 1e-5f) << n;
    }
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_GAIN), 0.5f);
    const std::vector<float> steady = Pump(100);
    EXPECT_FLOAT_EQ(steady[0], 0.25f);
    EXPECT_FLOAT_EQ(steady[199], 0.25f);
}

// On a mono device both channels of a stereo source feed the one output channel: the left one
// ramps it from the previous gain and leaves the new gain in the start gains, so the right one
// plays at the new gain from the block's first frame.
TEST_F(MixerTest, AStereoSourceOnAMonoDeviceRampsOnlyItsFirstChannel)
{
    Open(AL_FORMAT_MONO_FLOAT32, 48000);
    std::vector<float> frames;
    for (int i = 0; i < 1000; ++i) frames.insert(frames.end(), {0.5f, 0.25f});
    const uint32_t s = Play(StereoFloatBuffer(frames, 48000));
    const std::vector<float> first = Pump(100);
    EXPECT_NEAR(first[0], 0.707f * 0.5f + 0.707f * 0.25f, 1e-6f);
    alSourcef(s, AL_GAIN, 0.5f);
    const std::vector<float> ramp = Pump(100);
    for (int n : {0, 50, 99}) {
        const float g = 1.0f - 0.5f * static_cast<float>(n) / 100.0f;
        EXPECT_NEAR(ramp[static_cast<size_t>(n)], 0.707f * g * 0.5f + 0.707f * 0.5f * 0.25f, 1e-5f) << n;
    }
    const std::vector<float> steady = Pump(100);
    EXPECT_NEAR(steady[0], 0.707f * 0.5f * 0.75f, 1e-6f);
}

// The advance of one block is taken in unsigned 32-bit arithmetic: 300,000 frames at step 16384
// pass 2^32 and wrap.
TEST_F(MixerTest, TheAdvanceOfOneBlockWrapsAt32Bits)
{
    Open(AL_FORMAT_MONO_FLOAT32, 48000);
    const uint32_t s = Play(MonoFloatBuffer(std::vector<float>(400000, 0.25f), 48000));
    Pump(300000);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), static_cast<int32_t>(static_cast<uint32_t>(300000u * 16384u) >> 14));
    EXPECT_EQ(State(s), AL_PLAYING);
}

// The step is the truncated rate ratio however high the pitch: 5000 moves 5000 frames per output
// frame, and a ratio past the 32-bit step is held at the largest step rather than wrapped.
TEST_F(MixerTest, HighPitchesStepByTheirWholeRatio)
{
    Open(AL_FORMAT_MONO_FLOAT32, 48000);
    std::vector<float> ramp(600000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 1e-6f;
    const uint32_t b = MonoFloatBuffer(ramp, 48000);
    struct Case {
        float pitch;
        uint32_t step;
    };
    for (const Case& c : {Case{5000.0f, 5000u * 16384u}, Case{1e6f, UINT32_MAX}}) {
        const uint32_t s = Play(b);
        alSourcef(s, AL_PITCH, c.pitch);
        const std::vector<float> out = Pump(1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_FLOAT_EQ(out[0], 0.0f) << c.pitch;
        EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), static_cast<int32_t>(c.step >> 14)) << c.pitch;
        EXPECT_EQ(State(s), AL_PLAYING) << c.pitch;
        const std::vector<float> next = Pump(1);
        const uint32_t frame = c.step >> 14;
        const float w = static_cast<float>(c.step & 0x3FFF) / 16384.0f;
        EXPECT_NEAR(next[0], (1 - w) * ramp[frame] + w * ramp[frame + 1], 1e-6f) << c.pitch;
        alSourceStop(s);
    }
}

TEST_F(MixerTest, OffsetQueriesFollowTheAdvance)
{
    Open(AL_FORMAT_STEREO16, 48000);
    const uint32_t s = Play(Mono16Buffer(std::vector<int16_t>(96000, 100), 48000));
    Pump(800);
    Pump(800);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 1600);
    EXPECT_NEAR(SourceFloat(s, AL_SEC_OFFSET), 1600.0f / 48000.0f, 1e-7f);
    alSourcePause(s);
    Pump(800);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 1600);
    alSourceStop(s);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 0);
}

TEST_F(MixerTest, MaskedSourcesAreSilentButAdvanceAndEnd)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    const uint32_t s = MakeSource();
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(MonoFloatBuffer({0.5f, 0.5f, 0.5f}, 1000)));
    AL_SetCurrentListenerMask(2);
    alSourcePlay(s);
    AL_SetCurrentListenerMask(1);
    const std::vector<float> out = Pump(2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 2);
    Pump(5);
    EXPECT_EQ(State(s), AL_STOPPED);
}

TEST_F(MixerTest, SourcesWithoutAMixFunctionAreReportedSilentAndStillEnd)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    ConsoleCapture console;
    const double samples[4] = {0.5, 0.5, 0.5, 0.5};
    const uint32_t s = Play(MakeBuffer(AL_FORMAT_MONO_DOUBLE_EXT, samples, sizeof samples, 1000));
    const std::vector<float> out = Pump(2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(console.Contains("no mixing function for 1 source channels 8 source bytes\n"));
    Pump(5);
    EXPECT_EQ(State(s), AL_STOPPED);
}

TEST_F(MixerTest, ABusGainIsAppliedOnceAndABypassedBusPassesItsMixUnchanged)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    const uint32_t s = Play(MonoFloatBuffer(std::vector<float>(100, 0.5f), 1000));
    g_pAudioBusManager->mainBus->gainStage.SetGain(0.5f);
    EXPECT_FLOAT_EQ(Pump(4)[3], 0.25f);
    g_pAudioBusManager->mainBus->bypass = 1;
    EXPECT_FLOAT_EQ(Pump(4)[3], 0.5f);
    g_pAudioBusManager->mainBus->bypass = 0;
    g_pAudioBusManager->mainBus->gainStage.SetGain(1.0f);

    // A created bus with no emitters adds its mix without running its gain.
    AudioBus* bus = g_pAudioBusManager->CreateBus();
    bus->gainStage.SetGain(0.0f);
    AL_SetSourceBus(s, bus);
    EXPECT_FLOAT_EQ(Pump(4)[3], 0.5f);
    bus->emitters.push_back(nullptr);
    EXPECT_FLOAT_EQ(Pump(4)[3], 0.0f);
    bus->emitters.clear();
}

// Each created bus runs its chain on its own voices only and adds the result into the main bus,
// whose chain then acts on the sum; a bypassed bus passes its mix on at unity gain, whatever its
// effects and gain.
TEST_F(MixerTest, CreatedBusesRunTheirOwnChainsAndTheMainChainRunsOnTheirSum)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    const uint32_t first = Play(MonoFloatBuffer(std::vector<float>(100, 0.25f), 1000));
    const uint32_t second = Play(MonoFloatBuffer(std::vector<float>(100, 0.125f), 1000));
    AudioEffectStruct* silence = AudioEffectStruct_Create(2, nullptr);
    silence->SetParam(1, 0.0f);
    AudioEffectStruct* twice = AudioEffectStruct_Create(2, nullptr);
    twice->SetParam(1, 2.0f);
    AudioEffectStruct* half = AudioEffectStruct_Create(2, nullptr);
    half->SetParam(1, 0.5f);
    AudioBus* mainBus = g_pAudioBusManager->mainBus;
    AudioBus* a = g_pAudioBusManager->CreateBus();
    AudioBus* b = g_pAudioBusManager->CreateBus();
    a->SetEffect(0, silence);
    a->gainStage.SetGain(4.0f);
    b->SetEffect(0, twice);
    mainBus->SetEffect(0, half);
    a->emitters.push_back(nullptr);  // both buses count as having an emitter
    b->emitters.push_back(nullptr);
    AL_SetSourceBus(first, a);
    AL_SetSourceBus(second, b);

    const struct {
        const char* name;
        uint8_t bypassA, bypassB, bypassMain;
        float expected;
    } cases[] = {
        {"every chain runs", 0, 0, 0, 0.5f * (0.0f + 2.0f * 0.125f)},
        {"the first bus bypassed", 1, 0, 0, 0.5f * (0.25f + 2.0f * 0.125f)},
        {"the main bus bypassed", 0, 0, 1, 0.0f + 2.0f * 0.125f},
        {"every bus bypassed", 1, 1, 1, 0.25f + 0.125f},
    };
    for (const auto& c : cases) {
        a->bypass = c.bypassA;
        b->bypass = c.bypassB;
        mainBus->bypass = c.bypassMain;
        EXPECT_FLOAT_EQ(Pump(4)[3], c.expected) << c.name;
    }

    a->bypass = b->bypass = mainBus->bypass = 0;
    a->emitters.clear();
    b->emitters.clear();
    a->SetEffect(0, nullptr);
    b->SetEffect(0, nullptr);
    mainBus->SetEffect(0, nullptr);
    delete silence;
    delete twice;
    delete half;
}

TEST_F(MixerTest, SixteenBitOutputIsClampedAndTruncated)
{
    Open(AL_FORMAT_MONO16, 1000);
    Play(MonoFloatBuffer({2.0f, -2.0f, 0.5f, -0.00002f, 0.0f}, 1000));
    sink->TakeBlocks();
    sink->Pump(4);
    const std::vector<uint8_t> bytes = sink->Blocks();
    int16_t v[4];
    std::memcpy(v, bytes.data(), sizeof v);
    EXPECT_EQ(v[0], 32767);
    EXPECT_EQ(v[1], -32768);
    EXPECT_EQ(v[2], 16384);
    EXPECT_EQ(v[3], 0);
}

TEST_F(MixerTest, ABufferOfNoFramesEndsTheSourceAtOnce)
{
    Open(AL_FORMAT_MONO_FLOAT32, 1000);
    const uint32_t s = MakeSource();
    uint32_t b = 0;
    alGenBuffers(1, &b);  // never filled: zero frames
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(b));
    alSourcePlay(s);
    Pump(4);
    EXPECT_EQ(State(s), AL_STOPPED);
}

TEST_F(MixerTest, TheMixedBlockListHoldsOnlyTheBlockJustMixed)
{
    Open(AL_FORMAT_STEREO16, 48000);
    std::vector<int16_t> out(200);
    Mixer_MixBlock(sink, out.data(), 100);
    ASSERT_EQ(g_MixedBlocks.count, 1);
    EXPECT_EQ(g_MixedBlocks.blocks[0].frames, 100);
    EXPECT_EQ(g_MixedBlocks.blocks[0].channels, 2);
    EXPECT_EQ(g_MixedBlocks.blocks[0].bytesPerSample, 2);
    Mixer_AdvanceSources(sink, 100);
    EXPECT_EQ(g_MixedBlocks.count, 0);
    Mixer_ForgetOutput(out.data());
}

// The audio window reads every slot up to the list's capacity: a block of an earlier pass is
// still shown while its device block lives, and no slot is left pointing at a block that went
// (the sink's pumped block at the end of its pump, a device's output block with the device).
TEST_F(MixerTest, TheAudioWindowSeesEarlierBlocksUntilTheirOutputGoes)
{
    Open(AL_FORMAT_STEREO16, 48000);
    auto shown = []() {
        std::vector<AudioMixBlockCopy> blocks;
        g_pfnAudioCopyMixBlocks(blocks);
        int n = 0;
        for (const AudioMixBlockCopy& b : blocks) n += b.samples.empty() ? 0 : 1;
        return n;
    };
    // The sink's pump mixes into a block that goes when the pump ends.
    Pump(100);
    EXPECT_EQ(g_MixedBlocks.count, 0);
    EXPECT_EQ(shown(), 0) << "the pumped block went with the pump";
    for (int32_t i = 0; i < g_MixedBlocks.capacity; ++i) EXPECT_EQ(g_MixedBlocks.blocks[i].samples, nullptr) << i;

    // The device's own output block stays with the device: the window shows it after the pass.
    sink->mixBuffer = static_cast<uint8_t*>(MemoryManager_Alloc(100 * 4, __FILE__, __LINE__, true));
    Mixer_MixBlock(sink, sink->mixBuffer, 100);
    Mixer_AdvanceSources(sink, 100);
    ASSERT_EQ(g_MixedBlocks.count, 0);
    std::vector<AudioMixBlockCopy> blocks;
    g_pfnAudioCopyMixBlocks(blocks);
    ASSERT_GE(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].frames, 100);
    EXPECT_EQ(blocks[0].channels, 2);
    EXPECT_EQ(blocks[0].bytesPerSample, 2);
    EXPECT_EQ(blocks[0].samples.size(), 400u) << "a block of the last pass, past the count";
    const uint8_t* output = sink->mixBuffer;

    // Closing the device frees its block; no slot keeps it.
    Close();
    for (int32_t i = 0; i < g_MixedBlocks.capacity; ++i) EXPECT_NE(g_MixedBlocks.blocks[i].samples, output) << i;
}

}  // namespace
