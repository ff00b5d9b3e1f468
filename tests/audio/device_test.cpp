// Output devices: the timed null device, the SDL playback device on the dummy driver, the
// fall-back to the null device when SDL cannot open one or the stream fails, the choice of
// device, and repeated set-up of the layer.
#include <cstdlib>

#include "AudioTestSupport.h"
#include "Host/Audio/Host_Audio.h"
#include "Platform/Mutex.h"
#include "Platform/Sanitizers.h"

using namespace audiotest;

namespace {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alGetError();
        g_pAudioBusManager = AudioBusManager::Init();
    }
    void TearDown() override
    {
        AL_Shutdown();
        g_pAudioBusManager->Shutdown();
        delete g_pAudioBusManager;
        g_pAudioBusManager = nullptr;
        unsetenv("ZK_AUDIO_OUTPUT");
        AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
        alGetError();
    }
    ALCdevice_struct* Device() { return AL_GetCurrentContext() ? AL_GetCurrentContext()->device : nullptr; }
    // Plays 50 ms of sound and waits for the device thread to finish it.
    void PlaysToTheEnd()
    {
        keep = std::vector<float>(2400, 0.25f);
        uint32_t b = 0, s = 0;
        alGenBuffers(1, &b);
        alBufferData(b, AL_FORMAT_MONO_FLOAT32, keep.data(), static_cast<int32_t>(keep.size() * 4), 48000);
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, static_cast<int32_t>(b));
        alSourcePlay(s);
        EXPECT_TRUE(WaitFor([&] {
            int32_t state = 0;
            alGetSourcei(s, AL_SOURCE_STATE, &state);
            return state == AL_STOPPED;
        }));
        alSourcei(s, AL_BUFFER, 0);
        alDeleteBuffers(1, &b);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
    std::vector<float> keep;
};

TEST_F(DeviceTest, TheNullDeviceMixesBlocksOfItsConstructionValues)
{
    AL_SetOutputKind(ALOutputKind::Null, 0);
    ASSERT_TRUE(AL_InitDeviceAndContext());
    ALCdevice_null* device = dynamic_cast<ALCdevice_null*>(Device());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(device->frequency, 48000u);
    EXPECT_EQ(device->updateSize, 1600u);
    EXPECT_EQ(device->channelCount, 2);
    PlaysToTheEnd();
    EXPECT_NE(device->mixBuffer, nullptr);
    EXPECT_FALSE(AL_InitDeviceAndContext()) << "a second set-up while one is current opens nothing";
}

// After a stall the timed clock mixes every period that has passed back to back; a quit asked
// for during that run is seen only once the run is over. The stall: the sink's keep lock holds
// the thread in its first block for a second; the mixer lock then holds it at the start of the
// catch-up run while the quit is asked for.
TEST_F(DeviceTest, AStalledTimedClockCatchesUpEveryPeriodBeforeItQuits)
{
#if defined(ZK_THREAD_SANITIZER)
    GTEST_SKIP() << "the stall is staged by holding the sink's and the mixer's locks in both orders";
#endif
    AL_SetOutputKind(ALOutputKind::Sink, 0);
    ALCdevice_sink* sink = new ALCdevice_sink(AL_FORMAT_STEREO16, 48000, 0);
    sink->keepLock->Lock();
    ASSERT_TRUE(AL_InitWithDevice(sink));
    Thread_Sleep(1000);
    AudioBusManager::Lock();
    sink->keepLock->Unlock();
    ASSERT_TRUE(WaitFor([&] { return sink->BlockSizes().size() == 1; }));
    Thread_Sleep(200);  // the thread is now waiting for the mixer lock in its catch-up run
    sink->StopMixerThread();
    AudioBusManager::Unlock();
    Thread_Join(&sink->thread);
    // About 30 periods of 33333 us were due; all of them are mixed before the thread ends.
    EXPECT_GE(sink->BlockSizes().size(), 25u);
}

TEST_F(DeviceTest, TheSdlDeviceOnTheDummyDriverPlaysInItsOwnFormat)
{
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver == nullptr || std::string(driver) != "dummy") GTEST_SKIP() << "runs on SDL's dummy driver";
    AL_SetOutputKind(ALOutputKind::Host, 0);
    ConsoleCapture console;
    ASSERT_TRUE(AL_InitDeviceAndContext());
    ALCdevice_sdl* device = dynamic_cast<ALCdevice_sdl*>(Device());
    ASSERT_NE(device, nullptr) << console.Text();
    EXPECT_EQ(ALBuffer_BytesPerSample(device->format), 4);
    EXPECT_EQ(ALBuffer_Channels(device->format), device->channelCount);
    EXPECT_GT(device->queueFrames, 0u);
    PlaysToTheEnd();
    EXPECT_TRUE(Thread_IsRunning(&device->thread));
}

// A stream that fails (its device unplugged) ends the playback thread without a message; the
// device stays the output device and its sources no longer advance.
TEST_F(DeviceTest, AStreamThatFailsEndsThePlaybackThread)
{
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver == nullptr || std::string(driver) != "dummy") GTEST_SKIP() << "runs on SDL's dummy driver";
    AL_SetOutputKind(ALOutputKind::Host, 0);
    ConsoleCapture console;
    ASSERT_TRUE(AL_InitDeviceAndContext());
    ALCdevice_sdl* device = dynamic_cast<ALCdevice_sdl*>(Device());
    ASSERT_NE(device, nullptr);
    HostAudioOutput_SimulateLoss(device->output);
    EXPECT_TRUE(WaitFor([&] { return !Thread_IsRunning(&device->thread); }));
    EXPECT_EQ(console.Text(), "") << "the loss is handled without a message";
    EXPECT_EQ(Device(), device) << "nothing switches to the null device";

    keep = std::vector<float>(2400, 0.25f);
    uint32_t b = 0, s = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO_FLOAT32, keep.data(), static_cast<int32_t>(keep.size() * 4), 48000);
    alGenSources(1, &s);
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(b));
    alSourcePlay(s);
    Thread_Sleep(200);  // four times the sound's length
    int32_t state = 0, offset = -1;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(state, AL_PLAYING);
    EXPECT_EQ(offset, 0) << "the source does not advance";
    alSourceStop(s);
    alSourcei(s, AL_BUFFER, 0);
    alDeleteBuffers(1, &b);
}

// The format code from the endpoint's mix format.
TEST(DeviceFormat, TheMixFormatChoosesTheCode)
{
    const struct {
        bool isFloat;
        int32_t bits, channels, code;
    } cases[] = {
        {true, 32, 2, AL_FORMAT_STEREO_FLOAT32}, {true, 32, 6, AL_FORMAT_51CHN32},
        {true, 32, 1, AL_FORMAT_MONO_FLOAT32},   {true, 32, 4, AL_FORMAT_QUAD32},
        {true, 32, 7, AL_FORMAT_61CHN32},        {true, 32, 8, AL_FORMAT_71CHN32},
        {true, 32, 3, AL_FORMAT_MONO_FLOAT32},   {true, 32, 5, AL_FORMAT_MONO_FLOAT32},
        {true, 32, 10, AL_FORMAT_MONO_FLOAT32},  {false, 16, 2, AL_FORMAT_STEREO16},
        {false, 16, 3, AL_FORMAT_MONO16},        {false, 16, 8, AL_FORMAT_71CHN16},
        {false, 8, 2, AL_FORMAT_STEREO8},        {false, 8, 5, AL_FORMAT_MONO8},
        {false, 8, 6, AL_FORMAT_51CHN8},         {false, 24, 1, AL_FORMAT_STEREO_FLOAT32},
        {false, 32, 6, AL_FORMAT_STEREO_FLOAT32},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ALC_FormatForMix(c.isFloat, c.bits, c.channels), c.code)
            << (c.isFloat ? "float " : "int ") << c.bits << " bits, " << c.channels << " channels";
}

TEST_F(DeviceTest, WhenSdlCannotOpenADeviceTheNullDeviceTakesOver)
{
    const char* old = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AL_SetOutputKind(ALOutputKind::Host, 0);
    ConsoleCapture console;
    const bool opened = AL_InitDeviceAndContext();
    if (old) setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(opened);
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(Device()), nullptr);
    EXPECT_TRUE(console.Contains("Could not initialize audio output device.  Falling back to use dummy output.\n"));
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "the open's own error is consumed";
    PlaysToTheEnd();
}

TEST_F(DeviceTest, TheEnvironmentChoosesTheMemorySink)
{
    setenv("ZK_AUDIO_OUTPUT", "sink:800", 1);
    ASSERT_TRUE(AL_InitDeviceAndContext());
    ALCdevice_sink* sink = dynamic_cast<ALCdevice_sink*>(Device());
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->blockFrames, 800);
    sink->OnAudioTick();
    EXPECT_EQ(sink->BlockSizes(), std::vector<int32_t>{800});
    AL_Shutdown();

    setenv("ZK_AUDIO_OUTPUT", "sink", 1);
    ASSERT_TRUE(AL_InitDeviceAndContext()) << "the layer sets up again after a shutdown";
    sink = dynamic_cast<ALCdevice_sink*>(Device());
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->blockFrames, 0);
    // Timed mode: the sink's thread mixes 1600-frame blocks and keeps them.
    EXPECT_TRUE(WaitFor([&] { return !sink->BlockSizes().empty(); }));
    EXPECT_EQ(sink->BlockSizes()[0], 1600);
    PlaysToTheEnd();
}

TEST_F(DeviceTest, DeviceQueries)
{
    AL_SetOutputKind(ALOutputKind::Null, 0);
    ASSERT_TRUE(AL_InitDeviceAndContext());
    EXPECT_STREQ(alcGetString(Device(), ALC_DEVICE_SPECIFIER), "VIZedeRE Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    ConsoleCapture console;
    int32_t value = -7;
    alcGetIntegerv(Device(), 0x1234, 1, &value);
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(console.Contains("VIZedeRe alcGetIntegerv currently does not support parameter 4660\n"));
    alcGetIntegerv(Device(), ALC_CAPTURE_SAMPLES, 1, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Audio_GetOutputChannels(), 2);
    EXPECT_EQ(Audio_GetOutputSampleRate(), 48000);
}

}  // namespace
