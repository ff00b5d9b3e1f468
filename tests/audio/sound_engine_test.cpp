// The sound engine on the memory sink: voices (ids, reuse, stealing, the channel count), the
// play path with its end reports, properties, emitters and falloff, the listener and master
// gain, buses with effect slots, buffer sounds and play queues, the gain fader, the audio
// chunks and the restart of the audio system. Each audio tick mixes one 800-frame block.
#include <cmath>

#include "AudioTestSupport.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/Audio_Queue.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Effects/AudioEffectStruct.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/VariableNames.h"
#include "tests/support/DataFileWriter_Audio.h"

using namespace audiotest;

namespace {

// The square root of one half. A mono source straight ahead is split evenly between two speakers,
// and with this factor on each side the summed power stays 1. A sample of 16384 is 0.5 of full
// scale, so the tests expect 0.5 * 0.7071 = 0.3536 per speaker.
constexpr float kHalfPower = 0.70710678f;

// The tests work on the engine's global tables, so the fixture starts the audio system on a memory
// device before a test and takes it down afterwards. A test adds a sound with AddSound, starts it
// with Play and advances the engine with Tick. It then checks the returned samples, or the reports
// collected by events.Dispatch.
class SoundTest : public ::testing::Test {
protected:
    // The output kind and the voice limit must be in place before Audio_Init, which opens the
    // device and makes the sources from them. A failed ASSERT here keeps the test body from
    // running with a null sink.
    void SetUp() override
    {
        g_Options.noAudio = false;
        g_GameOptions.audioEnabled = true;
        // 800 frames at 48000 Hz are one sixtieth of a second. In stereo that makes 1600 floats
        // per block, left and right interleaved.
        AL_SetOutputKind(ALOutputKind::Sink, 800, AL_FORMAT_STEREO_FLOAT32, 48000);
        // Reset here because the limit survives Audio_ReleaseSources, and a test that changed the
        // channel count would otherwise decide how many sources the next one gets.
        g_AudioVoiceLimit = 127;  // as at program start: 128 sources
        Audio_Init();
        ASSERT_NE(AL_GetCurrentContext(), nullptr);
        // The cast gives null when the context sits on another kind of device, which the check
        // below turns into a failure.
        sink = dynamic_cast<ALCdevice_sink*>(AL_GetCurrentContext()->device);
        ASSERT_NE(sink, nullptr);
    }
    // Sources go first, then the reports still pending are stopped, posted by Update and taken up
    // by Dispatch while the recorder exists. The rest puts back globals that single tests change,
    // so that the order in which tests run does not matter.
    void TearDown() override
    {
        Audio_ReleaseSources();
        EndOfPlaybackManager::Get().StopAll();
        EndOfPlaybackManager::Get().Update();
        events.Dispatch();
        AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
        g_GameOptions.audioEnabled = false;
        // The fade tests install clocks that stand still unless the test moves them. Left in
        // place, such a clock would freeze the fades of later tests.
        Audio_SetClock(nullptr);
        g_AudioFalloffModel = 0;
        // Repeated here although the test that changes the mask resets it too, because a failed
        // ASSERT leaves that test before its last lines.
        g_AudioDefaultListenerMask = 1;
    }

    // A sound asset over a 16-bit mono WAV image of frames samples of the given value.
    int32_t AddSound(int32_t frames, int16_t value = 16384, int32_t rate = 48000)
    {
        // With one constant value in each frame, the expected output level follows from the gains
        // alone, and it does not matter which part of the sound is playing.
        std::vector<uint8_t> wav = datafile::WavImage16(1, rate, std::vector<int16_t>(static_cast<size_t>(frames), value));
        // The entry has the layout of a record in the audio chunk: a 4-byte length, then the WAV
        // image. The sound's data pointer is set to the length, not to the image.
        auto entry = std::make_shared<std::vector<uint8_t>>(4 + wav.size());
        const uint32_t n = static_cast<uint32_t>(wav.size());
        std::memcpy(entry->data(), &n, 4);
        std::memcpy(entry->data() + 4, wav.data(), wav.size());
        // The sound keeps a raw pointer into this vector, so the fixture has to own the bytes for
        // as long as the sound may read them.
        keep.push_back(entry);
        cAudio_Sound* s = new cAudio_Sound();
        // Buffer 0 and length -1 are the values of a sound not yet prepared. The data pointer must
        // be set before Prepare is called, since that works from these bytes.
        s->alBuffer = 0;
        s->length = -1;
        s->data = entry->data();
        s->Prepare(0);
        g_SoundAssets.push_back(s);
        // The name table runs parallel to the asset table. A null name keeps the indexes of both
        // in step.
        g_SoundNames.push_back(nullptr);
        // The asset id is the index in the table, so the sound just appended has the id size - 1.
        return static_cast<int32_t>(g_SoundAssets.size() - 1);
    }
    // Starts a sound without an emitter. The result is the voice id, or -1 when no voice could be
    // had or the sound has no samples.
    int32_t Play(int32_t sound, double priority = 0, bool loop = false)
    {
        PlaySoundParams p;
        PlaySoundParams_InitPlain(&p, sound, priority, loop);
        return Audio_PlaySoundParams(p);
    }
    // One audio tick: reports posted, one block mixed; returns the block's samples.
    std::vector<float> Tick()
    {
        // Drops the blocks collected so far. Without this, Samples would also return older blocks,
        // and index 0 would not be the first frame of this tick.
        sink->TakeBlocks();
        Audio_Tick();
        return sink->Samples();
    }
    // Mean absolute level of one channel of a stereo block.
    static float Level(const std::vector<float>& block, int channel)
    {
        // For a constant signal the mean equals its amplitude; across a gain ramp it lies between
        // the two ends. The sign is lost, so tests that care about it look at single samples
        // instead. An empty block gives 0.
        double sum = 0;
        size_t n = 0;
        // Samples are interleaved, so channel 0 (left) reads 0, 2, 4 and channel 1 (right) reads
        // 1, 3, 5.
        for (size_t i = static_cast<size_t>(channel); i < block.size(); i += 2, ++n) sum += std::fabs(block[i]);
        return n ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
    }

    // Not owned: it points to the device of the current context and is stale once
    // Audio_ReleaseSources has run. A test that restarts the audio system must fetch it again.
    ALCdevice_sink* sink = nullptr;
    // The order of these keys fixes the indexes into FiredEvent::values: 0 is sound_id, 1
    // asset_id, 2 was_stopped, 3 queue_id, 4 buffer_id and 5 queue_shutdown. Inserting a key
    // shifts the indexes used throughout the tests.
    EventRecorder events{{"sound_id", "asset_id", "was_stopped", "queue_id", "buffer_id", "queue_shutdown"}};
    // Being a member, it is destroyed after TearDown, so the sound bytes outlive the sources that
    // play them.
    std::vector<std::shared_ptr<std::vector<uint8_t>>> keep;
};

// Voice slots and voice ids are separate things: a slot is used again, while its id is replaced by
// the next number of the counter. An old id therefore cannot reach the sound that took over its
// slot.
TEST_F(SoundTest, VoicesTakeIdsFromOneCounterAndFinishedVoicesAreReused)
{
    const int32_t snd = AddSound(400);
    const int32_t first = Play(snd);
    const int32_t second = Play(snd);
    // A lower bound, not an exact value, so the test also holds when the counter has already moved
    // on.
    EXPECT_GE(first, 400001);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(g_AudioVoices.size(), 2u);
    EXPECT_TRUE(Audio_IsPlaying(first));
    Tick();  // both end inside the block
    // The first tick mixes the 400 frames to their end, and the second one notices that the
    // sources have stopped. Only then are the voices free for the next Play.
    Tick();
    // The ended voice is reused (same slot, new id); the old id names nothing.
    const int32_t third = Play(snd);
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(g_AudioVoices.size(), 2u);
    EXPECT_EQ(g_AudioVoices[0]->voiceId, third);
    EXPECT_FALSE(Audio_IsPlaying(first));
    EXPECT_FALSE(Audio_IsPlaying(400000));
    // Audio_GetType looks at the id modulo 100000. 400000 + snd comes back to snd, which exists
    // and gives 0. A third voice of 400003 would ask for asset 3, which is not there, and gives
    // -1.
    EXPECT_EQ(Audio_GetType(AUDIO_VOICE_BASE + snd), 0) << "a voice id answers for sound asset id mod 100000";
    EXPECT_EQ(Audio_GetType(third), -1) << "voice " << third << " answers for asset " << third % 100000;
    EXPECT_EQ(Audio_GetType(snd + 77), -1);
}

// A tick first posts the reports and then mixes, so the end of a sound is reported one tick after
// the block it ended in. At 10 frames the voice starts and ends between two looks at it, and must
// still be reported.
TEST_F(SoundTest, EveryStartedVoiceIsReportedOnceEvenWhenShorterThanABlock)
{
    const int32_t snd = AddSound(10);
    const int32_t v = Play(snd);
    Tick();  // mixed and ended in this tick's block
    std::vector<FiredEvent> fired = events.Dispatch();
    EXPECT_TRUE(fired.empty());
    Tick();  // the report is posted at the start of the next tick
    fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    // The end of a voice arrives as event 80, while the pieces of a play queue arrive as event 74.
    EXPECT_EQ(fired[0].event, 80);
    EXPECT_EQ(fired[0].values[0], v);
    EXPECT_EQ(fired[0].values[1], snd);
    // 0 says that the sound ran out by itself; a stopped voice is reported with 1.
    EXPECT_EQ(fired[0].values[2], 0);
    // A further tick shows that the report is not posted again while the voice lies idle.
    Tick();
    EXPECT_TRUE(events.Dispatch().empty());
}

// With 4 sources and 4 looping voices, a new sound can start only by taking a voice. The test
// walks through the choice: priorities 3, 1, 1, 7 stand in slots 0 to 3.
TEST_F(SoundTest, StealingTakesTheFirstVoiceOfTheLowestPriorityBelowTheRequest)
{
    Audio_SetChannelCount(4);
    ASSERT_EQ(g_AudioSourceCount, 4);
    const int32_t snd = AddSound(48000);
    // Braced initialisers are evaluated from left to right, so ids[i] belongs to slot i. The
    // voices loop, so none frees its source during the test.
    const int32_t ids[4] = {Play(snd, 3, true), Play(snd, 1, true), Play(snd, 1, true), Play(snd, 7, true)};
    for (int32_t id : ids) ASSERT_GT(id, 0);
    // The lowest priority in the table is 1, and a voice is taken only when it lies below the
    // request. 1 is not below 1, so the result is -1.
    EXPECT_EQ(Play(snd, 1), -1) << "equal priorities are not stolen";
    // Request 5 finds 1 as the lowest priority, in slots 1 and 2, and takes the first of them. The
    // voice in slot 2 plays on.
    const int32_t stolen = Play(snd, 5);
    EXPECT_GT(stolen, 0);
    EXPECT_EQ(g_AudioVoices[1]->voiceId, stolen);
    EXPECT_TRUE(Audio_IsPlaying(ids[2]));
    EXPECT_FALSE(Audio_IsPlaying(ids[1]));
    // A fading voice goes first.
    Audio_StopSound(ids[3]);
    // Slot 2 still holds priority 1, which lies below 2, yet slot 3 is taken although its priority
    // was 7. The stop under way there outranks the comparison of priorities.
    const int32_t next = Play(snd, 2);
    EXPECT_EQ(g_AudioVoices[3]->voiceId, next);
}

// Changing the channel count rebuilds the sources and empties the voice table. The second half
// checks what this does to a voice that an emitter still refers to.
TEST_F(SoundTest, TheChannelCountAddsItsRemainderByFourAndVoicesLeaveTheirEmitters)
{
    // Brings the count to 128 whatever was logged on the way; the captured call below is then the
    // one that changes nothing.
    Audio_SetChannelCount(128);
    {
        ConsoleCapture quiet;
        Audio_SetChannelCount(128);
        EXPECT_EQ(g_AudioSourceCount, 128);
        EXPECT_FALSE(quiet.Contains("Audio setting channel count")) << "an unchanged count logs nothing";
    }
    ConsoleCapture console;
    struct Case {
        int32_t requested, sources;
    };
    // c + (c mod 4) with c at least 2: not a rounding to a multiple of 4.
    for (const Case& c : {Case{0, 4}, Case{1, 4}, Case{3, 6}, Case{5, 6}, Case{7, 10}, Case{8, 8}, Case{-3, 4},
                          Case{6, 8}, Case{9, 10}, Case{5000, 5000},
                          // Past the int32 range, or past the memory the sources need: refused,
                          // the sources stay as they are.
                          Case{INT32_MAX, 5000}, Case{1 << 30, 5000}}) {
        // Worked through: 0 is raised to 2, and 2 + 2 = 4; 3 + 3 = 6; 5 + 1 = 6; 7 + 3 = 10; 8 + 0
        // = 8. INT32_MAX + 3 leaves the int32 range. 1 << 30 has no remainder and fits, but asks
        // for too much memory. Both refusals keep the 5000 of the case before them, so the order
        // of the cases matters.
        Audio_SetChannelCount(c.requested);
        EXPECT_EQ(g_AudioSourceCount, c.sources) << c.requested;
        // After this call the limit equals the source count, unlike at program start, where a
        // limit of 127 gives 128 sources.
        EXPECT_EQ(g_AudioVoiceLimit, c.sources) << c.requested;
    }
    EXPECT_TRUE(console.Contains("Audio setting channel count to 6\n"));
    EXPECT_TRUE(console.Contains("Audio setting channel count to 10\n"));
    const int32_t emitter = Audio_EmitterCreate();
    const int32_t snd = AddSound(48000);
    PlaySoundParams p;
    PlaySoundParams_Init(&p, emitter, snd, true, 1);
    const int32_t voice = Audio_PlaySoundParams(p);
    ASSERT_GT(voice, 0);
    // 16 has no remainder by four and differs from the 5000 before, so the voices are really
    // thrown away while the looping one still plays on the emitter.
    Audio_SetChannelCount(16);
    // The voice table was emptied: no emitter names a deleted voice, and the voice is reported.
    for (CNoise* v : Audio_GetEmitter(emitter)->voices) EXPECT_EQ(v, nullptr);
    Tick();
    const std::vector<FiredEvent> fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].values[0], voice);
    // The sound loops and could not have ended by itself, so losing its voice counts as a stop.
    EXPECT_EQ(fired[0].values[2], 1);
}

// One voice goes through its properties in turn, each step building on the gain and pitch left by
// the one before. The getters answer with the new value at once, while the mixer moves its gain
// across one block.
TEST_F(SoundTest, GainPitchPauseResumeAndStopAsHeardOnTheSink)
{
    // Four seconds are 240 blocks, so the sound cannot run out during the test, not even at double
    // pitch.
    const int32_t snd = AddSound(48000 * 4);
    const int32_t v = Play(snd);
    std::vector<float> block = Tick();
    EXPECT_NEAR(Level(block, 0), 0.5f * kHalfPower, 1e-4f);
    EXPECT_NEAR(Level(block, 1), 0.5f * kHalfPower, 1e-4f);

    Audio_SetGain(v, 0.5f, 0);
    EXPECT_FLOAT_EQ(Audio_GetGain(v), 0.5f);
    block = Tick();  // a ramp across the block, then steady
    // The first sample still has the old gain because the ramp starts there. The next block is
    // steady at 0.5 * 0.5 * 0.7071 = 0.1768.
    EXPECT_NEAR(block[0], 0.5f * kHalfPower, 1e-4f);
    EXPECT_NEAR(Level(Tick(), 0), 0.25f * kHalfPower, 1e-4f);

    Audio_SetPitch(v, 2.0f);
    EXPECT_FLOAT_EQ(Audio_GetPitch(v), 2.0f);
    const float before = Audio_GetTrackPosition(v);
    Tick();
    // At pitch 2 a block of 800 output frames uses up 1600 frames of the sound, so the position
    // moves by 1600 / 48000 = 0.0333 seconds.
    EXPECT_NEAR(Audio_GetTrackPosition(v) - before, 2 * 800 / 48000.0f, 1e-4f);

    Audio_PauseSound(v);
    EXPECT_TRUE(Audio_IsPaused(v));
    EXPECT_TRUE(Audio_IsPlaying(v)) << "a paused voice counts as playing";
    const float paused = Audio_GetTrackPosition(v);
    block = Tick();
    EXPECT_EQ(Level(block, 0), 0.0f);
    // The position must stand still during the pause, or the sound would skip ahead when it
    // resumes.
    EXPECT_FLOAT_EQ(Audio_GetTrackPosition(v), paused);

    Audio_ResumeSound(v);
    block = Tick();
    // The steady level is 0.1768. The bound lies well below it, so the check does not depend on
    // how the gain comes back within the block.
    EXPECT_GT(Level(block, 0), 0.1f);

    Audio_StopSound(v);  // a soft stop: silent at once, reported at the next tick
    // The voice stops counting as playing as soon as the stop is asked for, although its slot
    // stays active until the fade is over.
    EXPECT_FALSE(Audio_IsPlaying(v));
    Tick();
    const std::vector<FiredEvent> fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].values[0], v);
    EXPECT_EQ(fired[0].values[2], 1);
    EXPECT_EQ(Level(Tick(), 0), 0.0f);
    Tick();  // the hard stop after the fade adds no second report
    EXPECT_TRUE(events.Dispatch().empty());
    // Only the hard stop gives the slot back. The soft stop, the fade and this release are spread
    // over the ticks above.
    EXPECT_FALSE(g_AudioVoices[0]->active);
}

// Times passed to a fade are in milliseconds, while the clock counts microseconds: a ramp of 1000
// is over after 1000000 clock units. The first part drives a GainFader by hand, the second one
// through a voice.
TEST_F(SoundTest, GainFadesFollowTheInjectedClock)
{
    // Static because a lambda without captures cannot read an ordinary local variable.
    static int64_t now = 1000000;
    Audio_SetClock([] { return now; });
    GainFader f;
    GainFader_Init(&f, 1.0f);
    GainFader_Set(&f, 0.0f, 1000);
    now += 250000;
    GainFader_Update(&f);
    // A quarter of the ramp from 1 to 0 has passed: 1 - 250000 / 1000000 = 0.75.
    EXPECT_FLOAT_EQ(GainFader_Get(&f), 0.75f);
    now += 2000000;
    EXPECT_FLOAT_EQ(GainFader_Get(&f), 0.75f) << "nothing moves between updates";
    // The clock is now far past the end of the ramp. The update lands exactly on the target and
    // does not run on below 0.
    GainFader_Update(&f);
    EXPECT_EQ(GainFader_Get(&f), 0.0f);
    // A negative time counts like 0: the value is set at once, without an update.
    GainFader_Set(&f, 0.5f, -5);
    EXPECT_EQ(GainFader_Get(&f), 0.5f);
    // A second ramp set before an update starts from the value of the last update, not from
    // where the first ramp stands by now.
    GainFader_Set(&f, 1.0f, 1000);
    now += 500000;
    GainFader_Set(&f, 0.0f, 1000);
    now += 500000;
    GainFader_Update(&f);
    // The first ramp would stand at 0.75 when it is replaced, but no update ran, so the second one
    // starts from 0.5. Half of its way to 0 gives 0.25; starting from 0.75 would give 0.375.
    EXPECT_FLOAT_EQ(GainFader_Get(&f), 0.25f);

    // A voice's fade reaches its source through the ticks.
    const int32_t snd = AddSound(48000 * 4);
    const int32_t v = Play(snd);
    Tick();
    Audio_SetGain(v, 0.0f, 1000);
    // Setting a fade changes nothing yet; the value moves only when a tick updates the fader.
    EXPECT_FLOAT_EQ(Audio_GetGain(v), 1.0f);
    now += 500000;
    Tick();
    EXPECT_FLOAT_EQ(Audio_GetGain(v), 0.5f);
    // The clock has not moved since the last tick, so this block is steady at half gain: 0.5 * 0.5
    // * 0.7071 = 0.1768.
    EXPECT_NEAR(Level(Tick(), 0), 0.25f * kHalfPower, 1e-4f);
}

// The loop setters of a voice hold their values to the sound and to each other, and a voice that
// is stopping ignores them.
TEST_F(SoundTest, VoiceLoopSettersClampAndAStoppingVoiceIgnoresThem)
{
    const int32_t snd = AddSound(48000);  // one second
    CNoise* v = Audio_FindVoice(Play(snd));
    ASSERT_NE(v, nullptr);
    struct Case {
        // True calls the setter of the loop end, false that of the loop start; stored is the value
        // the voice should then hold.
        bool end;
        double seconds, stored;
    };
    // A start of 7 while the end is 0 is held to the sound's length.
    for (const Case& c : {Case{true, -1, 0}, Case{false, -5, 0}, Case{false, 7, 1}, Case{true, 5, 1},
                          Case{false, 0.25, 0.25}, Case{true, 0.1, 0.25}, Case{true, 0, 0}}) {
        // The cases share one voice, so their order counts. An end of 5 is held to the length 1. A
        // start of 0.25 then makes an end of 0.1 rise to 0.25, since the end may not lie before
        // the start. An end of 0 is kept as it is, because 0 stands for no end set.
        if (c.end) CNoise_SetLoopEnd(v, c.seconds);
        else CNoise_SetLoopStart(v, c.seconds);
        EXPECT_DOUBLE_EQ(c.end ? v->loopEnd : v->loopStart, c.stored) << c.end << " " << c.seconds;
    }
    // A counter other than 0 marks the voice as stopping. The values expected below are those left
    // by the last cases, 0 and 0.25, so a setter that still worked would show.
    v->stopCounter = 1;
    CNoise_SetLoopEnd(v, 0.5);
    CNoise_SetLoopStart(v, 0.1);
    CNoise_SetLooping(v, true);
    EXPECT_DOUBLE_EQ(v->loopEnd, 0);
    EXPECT_DOUBLE_EQ(v->loopStart, 0.25);
    EXPECT_EQ(v->looping, 0);
}

// Given an asset id, Audio_SetGain works on the fader of the sound itself, not on a voice. The
// tick updates these faders for the sound table only, so a timed fade on a stream stays where it
// was.
TEST_F(SoundTest, TheTickMovesTheFadesOfSoundsButNotOfStreams)
{
    static int64_t now = 1000000;
    Audio_SetClock([] { return now; });
    const int32_t snd = AddSound(4800);
    g_Streams.push_back(new cAudio_Sound());
    // A stream is addressed by its slot plus AUDIO_STREAM_BASE, which keeps its ids apart from
    // those of sound assets.
    const int32_t stream = AUDIO_STREAM_BASE + static_cast<int32_t>(g_Streams.size() - 1);
    Audio_SetGain(snd, 0.0f, 1000);
    Audio_SetGain(stream, 0.0f, 1000);
    now += 500000;
    Tick();
    // Half of the 1000 milliseconds have passed, which leaves half of the way from 1 to 0.
    EXPECT_FLOAT_EQ(Audio_GetGain(snd), 0.5f);
    EXPECT_FLOAT_EQ(Audio_GetGain(stream), 1.0f) << "the stream table is not visited";
    // A time of 0 applies at once.
    Audio_SetGain(stream, 0.25f, 0);
    EXPECT_FLOAT_EQ(Audio_GetGain(stream), 0.25f);
}

// The emitter has reference distance 10, maximum distance 100 and factor 1. Each case plays at one
// distance under one model and compares both speakers with an attenuation worked out by hand.
TEST_F(SoundTest, EmitterFalloffModelsAsSpeakerGains)
{
    struct Case {
        int32_t model;
        float distance;
        float attenuation;
    };
    // The inverse-distance gain 0.2, times the square root of the share of the range still left:
    // (100 - 50) / (100 - 10) = 50 / 90. That gives about 0.149 for models 7 and 8.
    const float scaled = std::sqrt(50.0f / 90.0f) * 0.2f;
    // At 50, models 1 and 2 give 10 / (10 + 40) = 0.2, the linear models 3 and 4 give 1 - 40 / 90
    // = 0.556, and models 5 and 6 give (50 / 10) to the power -1 = 0.2. At 150, models 2 and 6
    // hold the distance to 100 and give 0.1, while model 1 goes on to 10 / 150. Model 0 and the
    // unknown 9 do not attenuate.
    const Case cases[] = {
        {0, 50, 1.0f},         {1, 50, 0.2f},       {2, 50, 0.2f},   {3, 50, 1 - 40 / 90.0f}, {4, 50, 1 - 40 / 90.0f},
        {5, 50, 0.2f},         {6, 50, 0.2f},       {7, 50, scaled}, {8, 50, scaled},         {1, 150, 10 / 150.0f},
        {2, 150, 0.1f},        {4, 150, 0.0f},      {6, 150, 0.1f},  {7, 150, 0.0f},          {9, 50, 1.0f},
    };
    const int32_t snd = AddSound(48000 * 4);
    const int32_t e = Audio_EmitterCreate();
    Audio_EmitterSetFalloff(e, 10, 100, 1);
    for (const Case& c : cases) {
        Audio_FalloffSetModel(c.model);
        Audio_EmitterSetPosition(e, 0, 0, c.distance);  // straight ahead of the listener
        PlaySoundParams p;
        // The voice is started after the model and position are set, so its first block already
        // has the gain under test and no ramp from the case before.
        PlaySoundParams_Init(&p, e, snd, true, 0);
        const int32_t v = Audio_PlaySoundParams(p);
        ASSERT_GT(v, 0);
        const std::vector<float> block = Tick();
        const float expected = 0.5f * kHalfPower * c.attenuation;
        EXPECT_NEAR(Level(block, 0), expected, 2e-4f) << "model " << c.model << " at " << c.distance;
        EXPECT_NEAR(Level(block, 1), expected, 2e-4f) << "model " << c.model << " at " << c.distance;
        Audio_StopAll(true);
        // Lets the hard stop take effect. A voice left from this case would add its level to that
        // of the next one.
        Tick();
    }
}

// Falloff model 0 is in force, so the distance of 5 costs nothing and the levels show the panning
// alone.
TEST_F(SoundTest, ListenerOrientationAndMasterGain)
{
    const int32_t snd = AddSound(48000 * 4);
    const int32_t e = Audio_EmitterCreate();
    Audio_EmitterSetFalloff(e, 1, 100000, 1);
    Audio_EmitterSetPosition(e, 5, 0, 0);
    PlaySoundParams p;
    PlaySoundParams_Init(&p, e, snd, true, 0);
    ASSERT_GT(Audio_PlaySoundParams(p), 0);
    // Looking along +z (the start-up orientation), +x lies to the left.
    std::vector<float> block = Tick();
    // A source fully to one side puts its whole 0.5 on that speaker, without the 0.7071 of a
    // centred one.
    EXPECT_NEAR(Level(block, 0), 0.5f, 1e-4f);
    EXPECT_NEAR(Level(block, 1), 0.0f, 1e-4f);
    // The listener now looks along -z with +y still up, which turns left and right around: the
    // same emitter lies on the right.
    Audio_ListenerSetOrientation(0, 0, 0, -1, 0, 1, 0);
    Tick();  // the speaker gains move across this block
    block = Tick();
    EXPECT_NEAR(Level(block, 0), 0.0f, 1e-4f);
    EXPECT_NEAR(Level(block, 1), 0.5f, 1e-4f);

    Audio_SetMasterGain(0, -2);
    // A negative master gain is held at 0.
    EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
    Audio_SetMasterGain(0, 0.5f);
    // The gain belongs to one listener. Listener 0 has 0.5 here, while asking for listener 3
    // answers 0.
    EXPECT_EQ(Audio_GetMasterGain(3), 0.0f);
    // As with the turn above, the change is spread over one block, so the next one is measured.
    Tick();
    block = Tick();
    EXPECT_NEAR(Level(block, 1), 0.25f, 1e-4f);
}

// The first half puts an effect into a slot of the main bus, changes it while it runs, bypasses it
// and takes it out. The second half sends an emitter through a bus of its own.
TEST_F(SoundTest, BusEffectSlotsGainAndBypass)
{
    const int32_t snd = AddSound(48000 * 4);
    ASSERT_GT(Play(snd, 0, true), 0);
    AudioBus* main = g_pAudioBusManager->mainBus;
    AudioEffectStruct* gain = AudioEffectStruct_Create(2, nullptr);
    ASSERT_NE(gain, nullptr);
    // With null options the effect takes its defaults, here 0.5 for parameter 1.
    EXPECT_FLOAT_EQ(gain->GetParam(1), 0.5f);
    main->SetEffect(0, gain);
    // The last sample of the block is read because any ramp has come to its end there. It belongs
    // to the right channel, which equals the left for this centred sound.
    EXPECT_NEAR(Tick().back(), 0.5f * kHalfPower * 0.5f, 1e-4f);
    gain->SetParam(1, 0.25f);  // reaches the processing object in the slot
    EXPECT_NEAR(Tick().back(), 0.5f * kHalfPower * 0.25f, 1e-4f);
    // The bypass leaves the effect in its slot, so only the level goes back to 0.3536 and no
    // setting is lost.
    main->bypass = 1;
    EXPECT_NEAR(Tick().back(), 0.5f * kHalfPower, 1e-4f);
    main->bypass = 0;
    main->SetEffect(0, nullptr);
    // An effect keeps a list of the processing objects made from it. Emptying the slot must take
    // its object off that list, or later SetParam calls would still write to it.
    EXPECT_TRUE(gain->liveEffects.empty());

    // A created bus: its gain is applied once per block, on its emitters' voices only.
    AudioBus* bus = g_pAudioBusManager->CreateBus();
    bus->gainStage.SetGain(0.5f);
    const int32_t e = Audio_EmitterCreate();
    Audio_EmitterSetFalloff(e, 1, 100000, 1);
    g_pAudioBusManager->SetEmitterBus(Audio_GetEmitter(e), bus);
    // The voice started at the top loops on the main bus and would add its own level to the sample
    // measured below.
    Audio_StopAll(true);
    PlaySoundParams p;
    PlaySoundParams_Init(&p, e, snd, true, 0);
    ASSERT_GT(Audio_PlaySoundParams(p), 0);
    // Applied once, the bus gain gives 0.5 * 0.7071 * 0.5 = 0.1768; applied twice it would give
    // 0.0884.
    EXPECT_NEAR(Tick().back(), 0.5f * kHalfPower * 0.5f, 1e-4f);
    EXPECT_EQ(Audio_BusGetEmitters(bus), std::vector<int32_t>{e});
    Audio_BusClearEmitters(bus);
    // Clearing a bus does not leave its emitters without one: they go back to the main bus and
    // stay audible.
    EXPECT_EQ(Audio_GetEmitter(e)->bus, main);
}

TEST_F(SoundTest, FreedEmittersLeaveTheListsOfBusesThatOutliveThem)
{
    // A created bus (a script object) outlives the emitter table at shutdown; its list must not
    // keep the deleted emitters, or the collector later walks freed records.
    AudioBus* bus = g_pAudioBusManager->CreateBus();
    const int32_t a = Audio_EmitterCreate();
    const int32_t b = Audio_EmitterCreate();
    g_pAudioBusManager->SetEmitterBus(Audio_GetEmitter(a), bus);
    g_pAudioBusManager->SetEmitterBus(Audio_GetEmitter(b), bus);
    // Makes sure that the bus really lists both emitters, since an empty list after the release
    // would prove nothing otherwise.
    ASSERT_EQ(bus->emitters.size(), 2u);
    Audio_FreeEmitters();
    EXPECT_TRUE(bus->emitters.empty());
    EXPECT_TRUE(g_pAudioBusManager->mainBus->emitters.empty());
}

// Three pieces of 600 frames make 1800 frames, or two and a quarter blocks. Their values 8192,
// 16384 and 24576 are 0.25, 0.5 and 0.75 of full scale, so a sample tells which piece is playing.
TEST_F(SoundTest, PlayQueuesPlayTheirPiecesInOrderAndReportEachOnce)
{
    // Each write moves the buffer's position on by one sample, so 600 writes of 2 bytes fill the
    // 1200 bytes exactly.
    auto makeBuffer = [](int16_t value) {
        const int32_t b = Buffer_Create(600 * 2, 0, 1);
        IBuffer* buf = Buffer_Get(b);
        for (int i = 0; i < 600; ++i) buf->WriteInt64(eBuffer_S16, value);
        return b;
    };
    const int32_t buffers[3] = {makeBuffer(8192), makeBuffer(16384), makeBuffer(24576)};
    const int32_t queue = Audio_CreatePlayQueue(4, 48000, 0);
    ASSERT_EQ(queue, 200000);
    int32_t voice = -1;
    for (int32_t b : buffers) voice = Audio_QueueBufferSound(queue, b, 0, 0);
    ASSERT_GT(voice, 0);
    // A queued piece holds the script buffer it reads from. The count goes back to 0 once the
    // piece is played or freed.
    EXPECT_EQ(Buffer_Get(buffers[0])->m_InUse, 1);
    // Taken before the queue is started. The id from queueing may not be found as a voice yet, and
    // then the newest entry of the voice table is used.
    CNoise* queueVoice = Audio_FindVoice(voice) ? Audio_FindVoice(voice) : g_AudioVoices.back();
    PlaySoundParams p;
    PlaySoundParams_InitPlain(&p, queue, 0, false);
    const int32_t playing = Audio_PlaySoundParams(p);
    ASSERT_GT(playing, voice);
    // Starting the queue gives out a new voice id but takes no second voice; otherwise the pieces
    // would wait on one source while another one played.
    EXPECT_EQ(Audio_FindVoice(playing), queueVoice) << "the queue plays on its own voice";
    const std::vector<float> block = Tick();  // 800 frames: the first piece and part of the second
    EXPECT_NEAR(block[0], 0.25f * kHalfPower, 1e-4f);
    // Frame 700 lies 100 frames into the second piece. The index is doubled because the block is
    // stereo.
    EXPECT_NEAR(block[2 * 700], 0.5f * kHalfPower, 1e-4f);
    Tick();
    Tick();
    // The third tick mixes the end of the last piece, and this one hands it back, so all three
    // reports are there to dispatch.
    Tick();  // the pieces played in a block come back at the next tick
    std::vector<FiredEvent> fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fired[static_cast<size_t>(i)].event, 74);
        // While the queue lives, reports carry its full id 200000. The shutdown reports further
        // down carry the slot, 200000 - 200000 = 0.
        EXPECT_EQ(fired[static_cast<size_t>(i)].values[3], queue);
        EXPECT_EQ(fired[static_cast<size_t>(i)].values[4], buffers[i]);
        EXPECT_EQ(fired[static_cast<size_t>(i)].values[5], 0);
    }
    EXPECT_EQ(Buffer_Get(buffers[0])->m_InUse, 0) << "played pieces let go of their buffers";

    // Freeing a queue with pieces pending reports them with its slot and "queue_shutdown" 1.
    Audio_QueueBufferSound(queue, buffers[1], 0, 0);
    Audio_QueueBufferSound(queue, buffers[2], 0, 0);
    EXPECT_EQ(Audio_FreePlayQueue(queue), 1);
    // No tick is needed here: freeing the queue posts the reports of its pending pieces itself.
    fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].values[3], queue - AUDIO_QUEUE_BASE);
    EXPECT_EQ(fired[0].values[5], 1);
    // A second free finds no queue and answers 0, without posting further reports.
    EXPECT_EQ(Audio_FreePlayQueue(queue), 0);
    EXPECT_EQ(Buffer_Get(buffers[2])->m_InUse, 0);
    for (int32_t b : buffers) Buffer_Free(b);
}

// A voice freed by the emitter pass still holds the buffer it played; handed to a play queue as it
// is, the queue's source starts from the queue's first piece, never from that buffer.
TEST_F(SoundTest, AVoiceFreedOnItsEmitterPlaysAPlayQueueFromItsFirstPiece)
{
    const int32_t e = Audio_EmitterCreate();
    // Nearly full scale, so that a remainder of this sound in the queue's output would stand out
    // clearly against the quarter scale of the queued piece.
    const int32_t snd = AddSound(400, 32767);
    PlaySoundParams p;
    PlaySoundParams_Init(&p, e, snd, false, 0);
    const int32_t plain = Audio_PlaySoundParams(p);
    ASSERT_GT(plain, 0);
    Tick();  // the sound ends inside the block
    Tick();  // the emitter pass frees its voice
    ASSERT_EQ(g_AudioVoices.size(), 1u);
    ASSERT_FALSE(g_AudioVoices[0]->active);
    // 1600 frames cover the whole block measured below, so both its first and its last frame must
    // come from the piece.
    const int32_t b = Buffer_Create(1600 * 2, 0, 1);
    for (int i = 0; i < 1600; ++i) Buffer_Get(b)->WriteInt64(eBuffer_S16, 8192);
    const int32_t queue = Audio_CreatePlayQueue(4, 48000, 0);
    Audio_QueueBufferSound(queue, b, 0, 0);
    PlaySoundParams q;
    PlaySoundParams_InitPlain(&q, queue, 0, false);
    ASSERT_GT(Audio_PlaySoundParams(q), 0);
    EXPECT_EQ(g_AudioVoices.size(), 1u) << "the freed voice is taken again";
    const std::vector<float> block = Tick();
    EXPECT_NEAR(block[0], 0.25f * kHalfPower, 1e-4f);
    EXPECT_NEAR(block[2 * 799], 0.25f * kHalfPower, 1e-4f);
    Audio_FreePlayQueue(queue);
    events.Dispatch();
    Buffer_Free(b);
}

TEST_F(SoundTest, AQueuedPieceWhoseBufferSoundIsFreedNoLongerReadsTheScriptBuffer)
{
    // 1600 frames: the piece is still playing after the first block.
    const int32_t b = Buffer_Create(1600 * 2, 0, 1);
    for (int i = 0; i < 1600; ++i) Buffer_Get(b)->WriteInt64(eBuffer_S16, 8192);
    const int32_t queue = Audio_CreatePlayQueue(4, 48000, 0);
    // Queueing already ties the buffer sound to the queue's source, before anything is played.
    ASSERT_GT(Audio_QueueBufferSound(queue, b, 0, 0), 0);
    int32_t piece = -1;
    // Queueing returns a voice id and not the id of the buffer sound it made. The test finds that
    // by looking for the sound whose bufferIndex is b, and adds the slot to the base.
    for (size_t i = 0; i < g_BufferSounds.size(); ++i)
        if (g_BufferSounds[i] && g_BufferSounds[i]->bufferIndex == static_cast<uint32_t>(b)) piece = AUDIO_BUFFER_SOUND_BASE + static_cast<int32_t>(i);
    ASSERT_GE(piece, AUDIO_BUFFER_SOUND_BASE);
    PlaySoundParams p;
    PlaySoundParams_InitPlain(&p, queue, 0, false);
    ASSERT_GT(Audio_PlaySoundParams(p), 0);
    std::vector<float> block = Tick();
    EXPECT_NEAR(block[0], 0.25f * kHalfPower, 1e-4f);

    // Freed while its source still holds it: the script may now change or delete the bytes, and
    // the rest of the piece plays what was queued.
    EXPECT_EQ(Audio_FreeBufferSound(piece), 1);
    // Freeing the sound releases the script buffer at once, although half of the piece has still
    // to be mixed.
    EXPECT_EQ(Buffer_Get(b)->m_InUse, 0);
    // Filling the buffer left its position at the end. Going back to 0 makes the writes below
    // replace the samples that are queued.
    Buffer_Get(b)->Seek(0, 0);
    for (int i = 0; i < 1600; ++i) Buffer_Get(b)->WriteInt64(eBuffer_S16, -24576);
    block = Tick();
    ASSERT_FALSE(block.empty());
    // The new bytes would be heard as -0.75 of full scale. An unchanged, positive 0.25 shows that
    // the source no longer reads them.
    EXPECT_NEAR(block[0], 0.25f * kHalfPower, 1e-4f);
    EXPECT_NEAR(block[2 * 700], 0.25f * kHalfPower, 1e-4f);
    Buffer_Free(b);
    EXPECT_EQ(Buffer_Get(b), nullptr);
    Tick();
    EXPECT_EQ(Audio_FreePlayQueue(queue), 1);
}

// The length in seconds is bytes / (bytes per frame) / rate. A length of 0 takes what is left of
// the buffer after the offset.
TEST_F(SoundTest, BufferSoundsTakeTheirLengthFromTheBytesAndRefuseWhatIsNoWholeFrame)
{
    // 176400 bytes: one second of 16-bit stereo at 44100 Hz.
    const int32_t b = Buffer_Create(176400, 0, 1);
    for (int i = 0; i < 88200; ++i) Buffer_Get(b)->WriteInt64(eBuffer_S16, 100);
    // Worked through: 176400 / 4 / 44100 = 1 for stereo and 176400 / 2 / 44100 = 2 for mono. With
    // the rate raised to 8000, 16000 / 2 / 8000 = 1. Six bytes are one and a half stereo frames,
    // and offset 100 plus 176400 passes the end by 100.
    const struct {
        int32_t format, rate, offset, length, channels;
        float seconds;     // the made sound's length; below 0: refused
        const char* text;  // what the refusal prints
    } cases[] = {
        {4, 44100, 0, 0, 1, 1.0f, nullptr},
        {4, 44100, 0, 0, 0, 2.0f, nullptr},
        {4, 44100, 0, 0, 2, 2.0f, nullptr},  // audio_3d is mono
        {4, 100, 0, 16000, 0, 1.0f, nullptr},  // the rate is raised to 8000
        {1, 8000, 0, 8000, 0, 1.0f, nullptr},
        {4, 44100, 176400, 0, 0, -1, "can't create buffer from this data"},  // nothing left after the offset
        {4, 44100, 0, 6, 1, -1, "can't create buffer from this data"},     // not a whole stereo frame
        {4, 44100, 0, 7, 0, -1, "can't create buffer from this data"},     // an odd 16-bit count
        {4, 44100, 0, -4, 0, -1, "can't create buffer from this data"},
        {4, 44100, 100, 176400, 0, -1, "not enough data in buffer to create sound with offset 100 length 176400"},
    };
    for (const auto& c : cases) {
        ConsoleCapture console;
        const int32_t id = Audio_CreateBufferSound(b, c.format, c.rate, c.offset, c.length, c.channels);
        if (c.seconds < 0) {
            EXPECT_EQ(id, -1) << c.length;
            EXPECT_TRUE(console.Contains(c.text)) << console.Text();
            continue;
        }
        ASSERT_GE(id, 100000);
        EXPECT_FLOAT_EQ(Audio_GetSound(id)->length, c.seconds) << c.rate << " " << c.channels;
        // Freed in each round, so the count checked after the loop covers the accepted sounds as
        // well as the refused ones.
        EXPECT_EQ(Audio_FreeBufferSound(id), 1);
    }
    EXPECT_EQ(Buffer_Get(b)->m_InUse, 0) << "refused sounds take no hold on the buffer";
    Buffer_Free(b);
}

// Queueing makes the piece first and looks for a voice afterwards. When none can be had, the call
// answers -1 but the piece exists and holds its buffer, so it has to be freed by its own id.
TEST_F(SoundTest, AQueueWithoutAVoiceLeavesThePieceItMadeUntilTheScriptFreesIt)
{
    Audio_SetChannelCount(4);
    const int32_t snd = AddSound(48000 * 4);
    // Four looping voices with priority 100 take up the four sources, and none can be stolen for
    // the queue.
    for (int i = 0; i < 4; ++i) ASSERT_GT(Play(snd, 100, true), 0);
    const int32_t b = Buffer_Create(64, 0, 1);
    Buffer_Get(b)->WriteInt64(eBuffer_S16, 1);
    const int32_t queue = Audio_CreatePlayQueue(4, 48000, 0);
    EXPECT_EQ(Audio_QueueBufferSound(queue, b, 0, 0), -1);
    EXPECT_EQ(Buffer_Get(b)->m_InUse, 1) << "the piece keeps its hold on the script buffer";
    ASSERT_FALSE(g_BufferSounds.empty());
    ASSERT_NE(g_BufferSounds[0], nullptr);
    // The piece sits in slot 0 of the buffer sounds, so its id is the base itself.
    EXPECT_EQ(Audio_FreeBufferSound(AUDIO_BUFFER_SOUND_BASE), 1);
    EXPECT_EQ(Buffer_Get(b)->m_InUse, 0);
    Buffer_Free(b);
}

// Shutdown and start are called again within one process. Some globals are meant to survive this,
// and the test pins down which ones do.
TEST_F(SoundTest, TheAudioSystemStartsAgainAfterItsShutdown)
{
    const int32_t sources = g_AudioSourceCount;
    Tick();
    const int64_t lastMix = LastMixTime.load();
    ASSERT_GT(lastMix, 0);
    Audio_ReleaseSources();
    EXPECT_EQ(AL_GetCurrentContext(), nullptr);
    EXPECT_EQ(LastMixTime.load(), lastMix) << "the last-mix time is left to the next device's mixer";
    Audio_Init();
    ASSERT_NE(AL_GetCurrentContext(), nullptr);
    // The first start turned a limit of 127 into 128 sources and left the limit at 128, so the
    // second one makes 129.
    EXPECT_EQ(g_AudioSourceCount, sources + 1) << "the voice limit outlives the shutdown: limit + 1 sources";
    // The old device is gone with its context, and Tick would use a dangling pointer without this.
    sink = dynamic_cast<ALCdevice_sink*>(AL_GetCurrentContext()->device);
    ASSERT_NE(sink, nullptr);
    const int32_t snd = AddSound(48000);
    ASSERT_GT(Play(snd), 0);
    EXPECT_GT(Level(Tick(), 0), 0.1f);
}

// An AL failure left pending before the tick is reported once, by the first check the tick makes
// (the listener's position write), with its code, and cleared there: no later check of the tick
// or of the next one finds it again.
TEST_F(SoundTest, AnALFailurePendingAtTheTickIsReportedOnceByItsFirstCheck)
{
    // Asking for 4 processed buffers on a source that has none leaves AL_INVALID_VALUE pending.
    // That is hexadecimal A003, the 40963 in the message below.
    uint32_t ids[4] = {};
    alSourceUnqueueBuffers(Audio_SourceNameOfSlot(0), 4, ids);  // nothing processed: AL_INVALID_VALUE
    ConsoleCapture console;
    Tick();
    EXPECT_TRUE(console.Contains("Error setting listener position 40963\n"));
    EXPECT_FALSE(console.Contains("OpenAL error"));
    // alGetError returns the pending code and clears it, so AL_NO_ERROR here shows that the tick's
    // own check has already taken it.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    ConsoleCapture quiet;
    Tick();
    EXPECT_FALSE(quiet.Contains("Error setting listener"));
    EXPECT_FALSE(quiet.Contains("OpenAL error"));
}

// Finds a chunk body in a built data file.
const uint8_t* ChunkBody(const std::vector<uint8_t>& file, const char* tag, uint32_t* size)
{
    // The first 8 bytes are the header of the whole file. After it each chunk has a 4-byte tag, a
    // 4-byte size and its body.
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t n;
        std::memcpy(&n, file.data() + at + 4, 4);
        if (std::memcmp(file.data() + at, tag, 4) == 0) {
            *size = n;
            return file.data() + at + 8;
        }
        // Steps over the 8 header bytes and the body to the next tag. When the tag is not found,
        // the result is null and size is not written.
        at += 8 + n;
    }
    return nullptr;
}

// Builds a data file with four sounds and damages it in three ways: an audio index outside the
// table, an entry longer than the file, and a sound list with a false count and offset. Loading
// must go through each time and leave out just what cannot be read.
TEST_F(SoundTest, AudioChunksAreCheckedAgainstTheFile)
{
    datafile::DataFileWriter w;
    datafile::SoundSpec a;
    a.name = "snd_shot";
    a.fileName = "shot.wav";
    a.volume = 0.5f;
    datafile::SoundSpec b = a;
    b.name = "snd_far";
    b.audioIndex = 7;  // beyond the AUDO table
    datafile::SoundSpec c = a;
    c.name = "snd_bad";
    c.audioIndex = 1;
    datafile::SoundSpec empty;
    empty.empty = true;
    // The order gives the asset ids: 0 is snd_shot, 1 snd_far, 2 the empty entry and 3 snd_bad.
    datafile::SoundChunk(w, {a, b, empty, c});
    std::vector<uint8_t> wav = datafile::WavImage16(1, 48000, std::vector<int16_t>(100, 1000));
    datafile::AudioChunk(w, {wav, wav});
    std::vector<uint8_t> file = w.Build();
    uint32_t sondSize = 0, audoSize = 0;
    const uint8_t* sond = ChunkBody(file, "SOND", &sondSize);
    uint8_t* audo = const_cast<uint8_t*>(ChunkBody(file, "AUDO", &audoSize));
    ASSERT_TRUE(sond && audo);
    // Entry 1 of AUDO claims more bytes than the file holds.
    uint32_t second;
    // The body of AUDO starts with the count at 0, followed by the offsets at 4 and 8. The offset
    // read here counts from the start of the file and leads to the length of entry 1.
    std::memcpy(&second, audo + 8, 4);
    const uint32_t huge = 0x7FFFFFF0u;
    // Patched in place: sond and audo point into this vector, so its size must not change any
    // more.
    std::memcpy(file.data() + second, &huge, 4);

    ConsoleCapture console;
    ASSERT_TRUE(Audio_Load(sond, sondSize, file.data(), file.size()));
    // Comes after Audio_Load because it hands the bytes to sounds that must already be in the
    // table.
    ASSERT_TRUE(Audio_WAVs(audo, audoSize, file.data(), file.size(), 0));
    ASSERT_EQ(g_SoundAssets.size(), 4u);
    EXPECT_EQ(Audio_FindSoundByName("snd_shot"), 0);
    EXPECT_STREQ(Audio_GetSoundName(1), "snd_far");
    // The empty entry keeps its place as a null pointer, so the ids of the sounds after it do not
    // shift.
    EXPECT_EQ(Audio_GetSound(2), nullptr);
    EXPECT_NE(g_SoundAssets[0]->data, nullptr);
    EXPECT_FLOAT_EQ(GainFader_Get(&g_SoundAssets[0]->gain), 0.5f);
    EXPECT_EQ(g_SoundAssets[1]->data, nullptr);
    // This sound names entry 1, whose length passes the end of the file. Sound 1 names entry 7 of
    // a table of two. Both stay in the table, but without data.
    EXPECT_EQ(g_SoundAssets[3]->data, nullptr);
    EXPECT_EQ(console.Text(), "") << "bytes that cannot be had leave the sound without them, silently";
    Audio_PrepareSounds();
    EXPECT_GT(g_SoundAssets[0]->alBuffer, 0);
    EXPECT_EQ(g_SoundAssets[3]->alBuffer, 0);
    EXPECT_EQ(Play(3), -1) << "a sound without samples does not start";

    // A count larger than the chunk, and entries outside the file, are cut off without a line.
    std::vector<uint8_t> lying(sond, sond + sondSize);
    const uint32_t count = 1000;
    // Only the sound list is copied and changed. The intact file is still passed along, because
    // the list's offsets count from its start.
    std::memcpy(lying.data(), &count, 4);
    const uint32_t outside = static_cast<uint32_t>(file.size());
    // The first entry now points exactly at the end of the file, the smallest offset that has no
    // byte behind it.
    std::memcpy(lying.data() + 4, &outside, 4);
    ConsoleCapture cut;
    ASSERT_TRUE(Audio_Load(lying.data(), static_cast<uint32_t>(lying.size()), file.data(), file.size()));
    EXPECT_EQ(cut.Text(), "");
    EXPECT_EQ(Audio_GetSound(0), nullptr);
}

// Compares the registered names one by one with a fixed list, so a missing, added or moved
// built-in shows up together with its index.
TEST(SoundRegistration, TheSoundGroupRegistersItsNamesInOrder)
{
    static const char* const kNames[] = {
        "MCI_command", "audio_listener_position", "audio_listener_velocity", "audio_listener_orientation",
        "audio_emitter_create", "audio_emitter_free", "audio_emitter_exists", "audio_emitter_get_x",
        "audio_emitter_get_y", "audio_emitter_get_z", "audio_emitter_position", "audio_emitter_get_vx",
        "audio_emitter_get_vy", "audio_emitter_get_vz", "audio_emitter_velocity", "audio_emitter_falloff",
        "audio_emitter_get_gain", "audio_emitter_gain", "audio_emitter_get_pitch", "audio_emitter_pitch",
        "audio_emitter_get_listener_mask", "audio_emitter_set_listener_mask", "audio_emitter_get_bus",
        "audio_emitter_bus", "audio_system", "audio_play_sound", "audio_play_sound_on", "audio_play_sound_at",
        "audio_play_sound_ext", "audio_falloff_set_model", "audio_stop_sound", "audio_pause_sound",
        "audio_resume_sound", "audio_pause_all", "audio_resume_all", "audio_is_playing", "audio_is_paused",
        "audio_exists", "audio_system_is_available", "audio_system_is_initialised", "audio_sound_is_playable",
        "audio_master_gain", "audio_get_type", "audio_channel_num", "audio_play_music", "audio_stop_music",
        "audio_pause_music", "audio_resume_music", "audio_music_is_playing", "audio_music_gain", "audio_sound_gain",
        "audio_sound_pitch", "audio_stop_all", "audio_sound_length", "audio_listener_set_position",
        "audio_listener_set_velocity", "audio_listener_set_orientation", "audio_listener_get_data",
        "audio_set_master_gain", "audio_get_master_gain", "audio_sound_get_gain", "audio_sound_get_pitch",
        "audio_get_name", "audio_sound_set_track_position", "audio_sound_get_track_position", "audio_sound_loop",
        "audio_sound_get_loop", "audio_sound_loop_start", "audio_sound_get_loop_start", "audio_sound_loop_end",
        "audio_sound_get_loop_end", "audio_group_load", "audio_group_unload", "audio_group_is_loaded",
        "audio_group_load_progress", "audio_group_name", "audio_group_stop_all", "audio_group_set_gain",
        "audio_group_get_gain", "audio_group_get_assets", "audio_sound_get_audio_group", "audio_create_buffer_sound",
        "audio_free_buffer_sound", "audio_create_play_queue", "audio_free_play_queue", "audio_queue_sound",
        "audio_start_recording", "audio_stop_recording", "audio_get_recorder_count", "audio_get_recorder_info",
        "audio_sound_get_listener_mask", "audio_sound_set_listener_mask", "audio_get_listener_mask",
        "audio_set_listener_mask", "audio_get_listener_info", "audio_get_listener_count", "audio_create_sync_group",
        "audio_destroy_sync_group", "audio_play_in_sync_group", "audio_start_sync_group", "audio_pause_sync_group",
        "audio_resume_sync_group", "audio_stop_sync_group", "audio_sync_group_get_track_pos",
        "audio_sync_group_debug", "audio_sync_group_is_playing", "audio_sync_group_is_paused", "audio_create_stream",
        "audio_destroy_stream", "audio_bus_create", "audio_effect_create", "audio_bus_get_emitters",
        "audio_bus_clear_emitters", "audio_debug", "lin_to_db", "db_to_lin"};
    static_assert(sizeof kNames / sizeof kNames[0] == 116, "the group has 116 names");
    // The table must be empty first, since the count and the indexes below are those of this group
    // alone.
    Function_Clear();
    Function_Sound_Register();
    ASSERT_EQ(Function_Count(), 116);
    for (int i = 0; i < 116; ++i) {
        const char* name = nullptr;
        BuiltinFunctionPtr fn = nullptr;
        int argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        EXPECT_STREQ(name, kNames[i]) << i;
        EXPECT_NE(fn, nullptr) << kNames[i];
    }
    // Looks up the argument count a built-in was registered with. -1 stands for a variable number,
    // which such a built-in checks itself when called.
    auto count = [](const char* name) {
        int id = -1;
        Function_Find(name, &id);
        return Function_Entry(id)->argc;
    };
    EXPECT_EQ(count("audio_free_play_queue"), 1);
    EXPECT_EQ(count("audio_get_listener_info"), 1);
    EXPECT_EQ(count("audio_play_sound"), -1);
    EXPECT_EQ(count("audio_effect_create"), -1);
    EXPECT_EQ(count("audio_listener_set_orientation"), 7);
    Function_Clear();
}

}  // namespace

namespace {

// Holds the text of the last runtime error. The hook is a plain function pointer without a context
// argument, so the text has to be kept in a global.
std::string g_lastError;
void KeepError(const char* message) { g_lastError = message ? message : ""; }

// Calls a registered built-in with real or object arguments; returns the runtime error it
// raised ("" when none).
std::string CallBuiltin(const char* name, std::vector<RValue> args, RValue* result = nullptr)
{
    int id = -1;
    if (!Function_Find(name, &id)) return "no such built-in";
    // Cleared before each call, or a call without an error would return the message of an earlier
    // one.
    g_lastError.clear();
    void (*saved)(const char*) = g_pRuntimeErrorHook;
    g_pRuntimeErrorHook = KeepError;
    RValue r;
    r.v64 = 0;
    r.flags = 0;
    r.kind = VALUE_UNDEFINED;
    // A raised error may leave the built-in by an exception. It is swallowed because the hook has
    // already kept the message, and the hook can then be put back on either path.
    try {
        Function_Entry(id)->function(r, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    } catch (...) {
    }
    g_pRuntimeErrorHook = saved;
    // A caller that asked for the result takes it over with whatever it refers to; otherwise it is
    // released here.
    if (result) *result = r;
    else RValue_Free(&r);
    return g_lastError;
}

// Makes the number argument that scripts pass for ids and amounts. Flags and kind are set by hand,
// since the built-ins judge a value by its kind.
RValue RealValue(double v)
{
    RValue r;
    r.val = v;
    r.flags = 0;
    r.kind = VALUE_REAL;
    return r;
}

RValue ObjectValue(ZKObjectBase* o)
{
    RValue r;
    r.pObj = o;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    return r;
}

// Built-ins decide by the kind of object whether they can use it. A wrong kind is treated as if
// nothing had been passed, and only a missing argument raises an error.
TEST_F(SoundTest, BuiltinsTakeObjectsOfTheWrongKindAsNone)
{
    Function_Clear();
    Function_Sound_Register();
    // Needed for buffer_resize, which is not one of the sound built-ins.
    Buffer_Manager_Register();
    const int32_t e = Audio_EmitterCreate();
    ZKObjectBase* plain = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    AudioBus* bus = g_pAudioBusManager->CreateBus();

    // A struct that is not a bus moves nothing, silently.
    for (RValue notABus : {ObjectValue(plain), RealValue(5)}) {
        // The plain struct and the number 5 both leave the emitter on the main bus; the real bus
        // passed afterwards does move it.
        EXPECT_EQ(CallBuiltin("audio_emitter_bus", {RealValue(e), notABus}), "");
        EXPECT_EQ(Audio_GetEmitter(e)->bus, g_pAudioBusManager->mainBus);
    }
    EXPECT_EQ(CallBuiltin("audio_emitter_bus", {RealValue(e), ObjectValue(bus)}), "");
    EXPECT_EQ(Audio_GetEmitter(e)->bus, bus);

    // Options that are not a plain struct count as none: the effect takes its defaults.
    for (RValue notAStruct : {ObjectValue(bus), RealValue(5)}) {
        // A bus is an object too, but not of the struct kind, so its members are not read as
        // options.
        RValue made;
        EXPECT_EQ(CallBuiltin("audio_effect_create", {RealValue(2), notAStruct}, &made), "");
        ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
        EXPECT_EQ(made.pObj->m_objectKind, OBJECT_KIND_AUDIO_EFFECT);
    }
    RValue made;
    EXPECT_EQ(CallBuiltin("audio_effect_create", {RealValue(2), ObjectValue(plain)}, &made), "");
    ASSERT_EQ(made.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(made.pObj->m_objectKind, OBJECT_KIND_AUDIO_EFFECT);
    EXPECT_EQ(CallBuiltin("audio_effect_create", {}), "audio_effect_create requires at least 1 argument");

    // A buffer sound plays straight from the script buffer's bytes (the AL buffer keeps a pointer
    // into them): the buffer under it keeps its storage, without an error, until the sound goes.
    const int32_t b = Buffer_Create(64, 0, 1);
    Buffer_Get(b)->WriteInt64(eBuffer_S16, 5);
    const int32_t sound = Audio_CreateBufferSound(b, 4, 48000, 0, 0, 0);
    ASSERT_GE(sound, 100000);
    EXPECT_EQ(CallBuiltin("buffer_resize", {RealValue(b), RealValue(4)}), "");
    // The resize to 4 is dropped silently, because the sound still points into the 64 bytes. The
    // same call works below as soon as the sound is freed.
    EXPECT_EQ(Buffer_Get(b)->m_Size, 64);
    EXPECT_EQ(Audio_FreeBufferSound(sound), 1);
    EXPECT_EQ(CallBuiltin("buffer_resize", {RealValue(b), RealValue(4)}), "");
    EXPECT_EQ(Buffer_Get(b)->m_Size, 4);
    Buffer_Free(b);
    Function_Clear();
}

// audio_play_sound_ext reads its struct key by key: only reals, int32 values and bools count,
// gain and pitch hold at 0, an offset of exactly -1 stays (the stored track position), an
// emitter other than -1 wins over a position, and the mask is 1 unless the struct gives one.
TEST_F(SoundTest, PlaySoundExtReadsItsStructKeyByKey)
{
    Function_Clear();
    Function_Sound_Register();
    const int32_t sound = AddSound(48000);
    // Creates the emitters 0 to 3, so that the cases naming emitters 1 and 2 find them.
    for (int i = 0; i < 4; ++i) Audio_EmitterCreate();
    // Mask 6 differs from the default 1, which lets the case with emitter 1 show that this
    // built-in does not take over the emitter's mask.
    Audio_EmitterSetListenerMask(1, 6);
    // Chooses how a key's number is stored in the struct, since the built-in goes by the kind and
    // not only by the value.
    enum class V { Real, Int32, Bool, Int64, Text, Struct };
    struct Key {
        const char* name;
        V kind;
        double value;
    };
    // The members after keys are the expected state of the voice. Their defaults are what the
    // built-in uses for absent keys, so a case names only what it changes.
    struct Case {
        const char* what;
        std::vector<Key> keys;
        bool plays = true;
        float gain = 1, offset = -1, pitch = 1;
        uint32_t mask = 1;
        bool loop = false;
        int32_t emitter = -1;
    };
    const double snd = sound;
    // Some pairs mark a border: an offset of -0.5 becomes 0 while -1 stays, and an int64 gain of 0
    // is passed over, leaving 1. A loop of 0.25 is true, so the value is not rounded first. The
    // emitter 2.9 is cut to 2.
    const std::vector<Case> cases = {
        {"defaults", {{"sound", V::Real, snd}}},
        {"gain, offset and pitch", {{"sound", V::Real, snd}, {"gain", V::Real, 0.5}, {"offset", V::Real, 0.25}, {"pitch", V::Int32, 2}},
         true, 0.5f, 0.25f, 2},
        {"negative gain and pitch hold at 0", {{"sound", V::Real, snd}, {"gain", V::Real, -2}, {"pitch", V::Real, -1}}, true, 0, -1, 0},
        {"an offset below 0 other than -1 becomes 0", {{"sound", V::Real, snd}, {"offset", V::Real, -0.5}}, true, 1, 0},
        {"an offset of -1 stays", {{"sound", V::Real, snd}, {"offset", V::Real, -1}}},
        {"a sound given as text is no sound", {{"sound", V::Text, snd}}, false},
        {"an int64 key keeps its default", {{"sound", V::Real, snd}, {"gain", V::Int64, 0}}},
        {"a real mask of -1 sets every bit", {{"sound", V::Real, snd}, {"listener_mask", V::Real, -1}}, true, 1, -1, 1, 0xFFFFFFFFu},
        {"a real mask of 4294967295 sets every bit", {{"sound", V::Real, snd}, {"listener_mask", V::Real, 4294967295.0}}, true, 1, -1, 1,
         0xFFFFFFFFu},
        {"a loop of 0.25 is true", {{"sound", V::Real, snd}, {"loop", V::Real, 0.25}}, true, 1, -1, 1, 1, true},
        {"an emitter of true is emitter 1, with mask 1", {{"sound", V::Real, snd}, {"emitter", V::Bool, 1}}, true, 1, -1, 1, 1, false, 1},
        {"an emitter of 2.9 is emitter 2 and wins over a position",
         {{"sound", V::Real, snd}, {"emitter", V::Real, 2.9}, {"position", V::Struct, 0}}, true, 1, -1, 1, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZKObjectBase* st = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        st->m_getOwnProperty = JS_GetOwnDefault;  // a script struct's member read
        for (const Key& k : c.keys) {
            RValue v;
            v.v64 = 0;
            v.flags = 0;
            v.kind = VALUE_UNDEFINED;
            switch (k.kind) {
                case V::Real: v.val = k.value, v.kind = VALUE_REAL; break;
                case V::Int32: v.v32 = static_cast<int32_t>(k.value), v.kind = VALUE_INT32; break;
                // A bool keeps its value in the real member, unlike the int32 and int64 kinds,
                // which have integer members of their own.
                case V::Bool: v.val = k.value, v.kind = VALUE_BOOL; break;
                case V::Int64: v.v64 = static_cast<int64_t>(k.value), v.kind = VALUE_INT64; break;
                case V::Text: RValue_AssignString(&v, std::to_string(static_cast<int>(k.value)).c_str()); break;
                case V::Struct:
                    v.pObj = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
                    v.pObj->m_getOwnProperty = JS_GetOwnDefault;
                    v.kind = VALUE_OBJECT;
                    break;
            }
            // The name is turned into a variable slot, and the value is assigned to the struct's
            // own member there. The local copy is freed afterwards, which matters for the text and
            // struct kinds.
            RValue_Assign(st->GetOrCreateOwnVar(Variable_FindOrAddSlot(k.name)), &v);
            RValue_Free(&v);
        }
        RValue result;
        EXPECT_EQ(CallBuiltin("audio_play_sound_ext", {ObjectValue(st)}, &result), "");
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        if (!c.plays) {
            EXPECT_EQ(result.val, -1);
            continue;
        }
        CNoise* v = Audio_FindVoice(static_cast<int32_t>(result.val));
        ASSERT_NE(v, nullptr);
        // Exact comparison is fine here: values such as 0.25, 0.5 and 2 have no rounding error in
        // binary floats.
        EXPECT_EQ(GainFader_Get(&v->gainFader), c.gain);
        EXPECT_EQ(v->startOffset, c.offset);
        EXPECT_EQ(v->pitch, c.pitch);
        EXPECT_EQ(v->listenerMask, c.mask);
        EXPECT_EQ(v->looping != 0, c.loop);
        EXPECT_EQ(v->emitter, c.emitter < 0 ? nullptr : Audio_GetEmitter(c.emitter));
        // A hard stop ends the voice at once, so that the cases do not pile up playing voices.
        Audio_StopVoice(v, true);
    }
    Function_Clear();
}

// The fixed-argument play built-ins read their optional gain, offset, pitch and listener mask only
// when one to four of them follow the fixed arguments; undefined ones are skipped, and gain,
// offset and pitch are held at 0 or above.
TEST_F(SoundTest, PlayBuiltInsReadTheirOptionalArgumentsByCount)
{
    Function_Clear();
    Function_Sound_Register();
    const int32_t sound = AddSound(48000);
    const int32_t e = Audio_EmitterCreate();
    // Mask 6 tells the emitter's own mask apart from the plain default 1 and from the global
    // default 2 set below.
    Audio_EmitterSetListenerMask(e, 6);
    g_AudioDefaultListenerMask = 2;  // a play never takes it
    RValue undef;
    undef.v64 = 0;
    undef.flags = 0;
    undef.kind = VALUE_UNDEFINED;
    const RValue snd = RealValue(sound), zero = RealValue(0);
    // These three helpers put the fixed arguments in front of the optional ones: 9 for a play at a
    // position, 4 on an emitter and 3 for a plain play.
    auto at = [&](std::vector<RValue> optional) {
        std::vector<RValue> a = {snd, RealValue(10), RealValue(0), RealValue(0), RealValue(100), RealValue(300),
                                 RealValue(1), zero, zero};
        a.insert(a.end(), optional.begin(), optional.end());
        return a;
    };
    auto on = [&](std::vector<RValue> optional) {
        std::vector<RValue> a = {RealValue(e), snd, zero, zero};
        a.insert(a.end(), optional.begin(), optional.end());
        return a;
    };
    auto plain = [&](std::vector<RValue> optional) {
        std::vector<RValue> a = {snd, zero, zero};
        a.insert(a.end(), optional.begin(), optional.end());
        return a;
    };
    struct Case {
        const char* what;
        const char* builtin;
        std::vector<RValue> args;
        float gain = 1, offset = -1, pitch = 1;
        uint32_t mask = 1;
    };
    // Five optional arguments are one too many, so totals of 3 + 5 = 8, 9 + 5 = 14 and 4 + 5 = 9
    // read none of them. An offset of -1 becomes 0 here, while the struct form above keeps it; the
    // stored -1 appears only when no offset is given.
    const std::vector<Case> cases = {
        {"gain 0.5, an undefined offset and pitch 2", "audio_play_sound",
         plain({RealValue(0.5), undef, RealValue(2)}), 0.5f, -1, 2},
        {"eight arguments read no optional one", "audio_play_sound",
         plain({RealValue(0.5), RealValue(0.25), RealValue(2), RealValue(4), RealValue(1)})},
        {"fourteen at a position read none", "audio_play_sound_at",
         at({RealValue(0.5), RealValue(0.25), RealValue(2), RealValue(4), RealValue(1)})},
        {"nine on an emitter read none and take its mask", "audio_play_sound_on",
         on({RealValue(0.5), RealValue(0.25), RealValue(2), RealValue(4), RealValue(1)}), 1, -1, 1, 6},
        {"a negative offset starts at 0, a gain of -2 is 0", "audio_play_sound",
         plain({RealValue(-2), RealValue(-1)}), 0, 0},
        {"a pitch of -1 is 0", "audio_play_sound_at", at({RealValue(1), RealValue(-0.5), RealValue(-1)}), 1, 0, 0},
        {"the emitter's mask unless the eighth argument gives one", "audio_play_sound_on",
         on({undef, undef, undef, RealValue(3)}), 1, -1, 1, 3},
        {"a mask argument on a plain play", "audio_play_sound", plain({undef, undef, undef, RealValue(-1)}), 1, -1, 1,
         0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue result;
        EXPECT_EQ(CallBuiltin(c.builtin, c.args, &result), "");
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
        CNoise* v = Audio_FindVoice(static_cast<int32_t>(result.val));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(GainFader_Get(&v->gainFader), c.gain);
        EXPECT_EQ(v->startOffset, c.offset);
        EXPECT_EQ(v->pitch, c.pitch);
        EXPECT_EQ(v->listenerMask, c.mask);
        Audio_StopVoice(v, true);
    }
    RValue result;
    EXPECT_EQ(CallBuiltin("audio_play_sound", {snd, zero}, &result), "audio_play_sound requires at least 3 arguments");
    // Eight arguments are one short of the fixed nine. The check comes before any value is used,
    // so plain zeros will do.
    EXPECT_EQ(CallBuiltin("audio_play_sound_at", std::vector<RValue>(8, zero), &result),
              "audio_play_sound_at requires at least 9 arguments");
    EXPECT_EQ(CallBuiltin("audio_play_sound_on", {RealValue(e), snd, zero}, &result),
              "audio_play_sound_on requires at least 4 arguments");
    g_AudioDefaultListenerMask = 1;
    Function_Clear();
}

}  // namespace
