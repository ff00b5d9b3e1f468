// Audio groups loaded from their files on the load thread (progress, the load event, refused
// files, unloading that waits for voices, shutdown during a load) and recording from the
// capture device of the dummy driver (event 73 buffers at 16 kHz).
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>

#include "AudioTestSupport.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/Audio_Group/AudioGroup.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Queue.h"
#include "Files/Sound/Audio_Recording.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "tests/support/DataFileWriter_Audio.h"

using namespace audiotest;

namespace {

// Written by the load thread inside the hook and polled by the test thread, hence atomic. A value
// of 2 means the hook has been called for the second sound.
std::atomic<int32_t> g_reached{0};   // sounds the load thread has prepared
// The other half of the handshake, written by the test and read by HoldEachSound. With 1 here the
// thread passes its first sound and stops again at the second.
std::atomic<int32_t> g_allowed{0};   // sounds the test lets it go past

// Publishes the count first and only then blocks, because the test waits for g_reached before it
// raises g_allowed; the other order would leave both threads waiting for each other.
void HoldEachSound(int32_t, int32_t prepared)
{
    g_reached.store(prepared);
    WaitFor([&] { return g_allowed.load() >= prepared; });
}

// Reports without blocking, so the load thread keeps running while the test goes on.
void MarkOnly(int32_t, int32_t prepared) { g_reached.store(prepared); }

// The mean of the absolute samples, so a signal that swings around zero does not cancel out: {0.5,
// -0.5} gives 0.5. An empty block gives 0 rather than a division by zero.
float Level(const std::vector<float>& block)
{
    double sum = 0;
    for (float v : block) sum += std::fabs(v);
    return block.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(block.size()));
}

class GroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zk_groups_XXXXXX";
        dir = mkdtemp(pattern);
        g_Options.noAudio = false;
        g_GameOptions.audioEnabled = true;
        LoadSave_SetProgramFolder(dir.c_str());
        // Chosen before Audio_Init, which opens the device; the cast to the sink further down
        // depends on it.
        AL_SetOutputKind(ALOutputKind::Sink, 800, AL_FORMAT_STEREO_FLOAT32, 48000);
        g_AudioVoiceLimit = 127;  // as at program start: 128 sources
        Audio_Init();
        ASSERT_NE(AL_GetCurrentContext(), nullptr);
        sink = dynamic_cast<ALCdevice_sink*>(AL_GetCurrentContext()->device);
        // Groups: 0 the data file, 1 three sounds, 2 one sound, 3 none.
        AudioGroup_CreateTable(4);
        // These names are only labels. The files are found by group number, as in audiogroup1.dat,
        // not by the name.
        for (int i = 0; i < 4; ++i) AudioGroup_SetName(i, ("group" + std::to_string(i)).c_str());
        // The tests address sounds by position: g_SoundAssets[0] to [2] are entries 0 to 2 of
        // group 1, and [3] is the only entry of group 2. Changing the order here changes what
        // those indices mean.
        for (int i = 0; i < 3; ++i) AddSound(1, i);
        AddSound(2, 0);
        AudioGroup_BuildSoundLists();
        // The counters are globals and TearDown leaves g_allowed at 1000, which would let
        // HoldEachSound pass straight through in the next test.
        g_reached = 0;
        g_allowed = 0;
    }
    // The order matters: the load thread is let go, the audio system shut down, and only then are
    // the hook, the settings and the files taken away that the thread could still be using.
    void TearDown() override
    {
        // A test that stopped early may have left the thread parked in HoldEachSound. The shutdown
        // on the next line waits for that thread, so it must be free to finish; 1000 is far above
        // the three sounds of the largest group.
        g_allowed = 1000;
        Audio_ReleaseSources();
        AudioGroup_SetPrepareHook(nullptr);
        // Pending ends of playback are pushed through and dispatched here, so that they do not
        // turn up among the events of the next test.
        EndOfPlaybackManager::Get().StopAll();
        EndOfPlaybackManager::Get().Update();
        events.Dispatch();
        AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
        g_GameOptions.audioEnabled = false;
        LoadSave_SetProgramFolder(nullptr);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Appends a sound that is entry `entry` in the file of `group`. It starts with no AL buffer,
    // so a later alBuffer above 0 shows that the load made one.
    void AddSound(int32_t group, int32_t entry)
    {
        cAudio_Sound* s = new cAudio_Sound();
        s->alBuffer = 0;
        s->length = -1;
        s->groupIndex = group;
        s->audioIndex = entry;
        // Numbered by the table size before the push, so the first sound is s0, the name the
        // console messages are checked for.
        s->fileName = MemoryManager_StrDup(("s" + std::to_string(g_SoundAssets.size())).c_str());
        g_SoundAssets.push_back(s);
        // The name table gets its own copy, so the two tables do not share one string.
        g_SoundNames.push_back(MemoryManager_StrDup(s->fileName));
    }
    // A constant 8000 gives a level of about 8000 / 32768 = 0.24 at full gain, easy to tell from
    // silence. 48000 frames last one second, 400 about 8 ms. The parentheses matter: braces would
    // build a vector of the two values.
    static std::vector<uint8_t> Wav(int frames) { return datafile::WavImage16(1, 48000, std::vector<int16_t>(frames, 8000)); }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed when this statement ends
        // and a load may start right after it. An existing file of that name is replaced.
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Drops the blocks of earlier ticks first, so the returned samples are those of this one tick.
    std::vector<float> Tick()
    {
        sink->TakeBlocks();
        Audio_Tick();
        return sink->Samples();
    }
    // Ticks before each check, for conditions that change only as the main thread ticks, such as
    // the end of a load or unload. The samples of these ticks are discarded. Plain WaitFor is
    // enough for what the load thread sets by itself.
    bool TickUntil(const std::function<bool()>& done)
    {
        return WaitFor([&] {
            Tick();
            return done();
        });
    }

    std::string dir;
    ALCdevice_sink* sink = nullptr;
    // The order of the keys fixes the indices into FiredEvent::values: 0 is group_id, 1
    // channel_index, 2 data_len and 3 buffer_id.
    EventRecorder events{{"group_id", "channel_index", "data_len", "buffer_id"}};
};

// Steps the load thread through three sounds with HoldEachSound, so that progress can be read
// while the thread stands still, then follows the group through playing, unloading and a second
// load.
TEST_F(GroupTest, ALoadReportsProgressThenTheEventAndAnUnloadWaitsForVoices)
{
    // The first sound lasts a full second so that its voice is still playing when the unload is
    // requested.
    WriteFile("audiogroup1.dat", datafile::AudioGroupFile({Wav(48000), Wav(400), Wav(400)}));
    AudioGroup_SetPrepareHook(HoldEachSound);
    ConsoleCapture console;
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    EXPECT_TRUE(console.Contains("Audio group 1 -> Loading...\n"));
    EXPECT_FALSE(AudioGroup_StartLoad(1)) << "a loading group is not loaded twice";
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    PlaySoundParams p;
    // The same parameters are used twice: refused here while the group loads, accepted below once
    // it is loaded.
    PlaySoundParams_InitPlain(&p, 0, 0, false);
    EXPECT_EQ(Audio_PlaySoundParams(p), -1) << "its sounds do not play before the load ends";
    EXPECT_TRUE(console.Contains("Error: Audio group for s0 (1) is not loaded\n"));
    // Whole percentages, cut and not rounded: 1 of 3 is 33, 2 of 3 is 66 and not 67.
    const double progress[] = {33, 66, 100};
    for (int32_t k = 1; k <= 3; ++k) {
        // From here until g_allowed is raised the thread is parked after sound k, so the progress
        // cannot move between the wait and the check.
        ASSERT_TRUE(WaitFor([&] { return g_reached.load() == k; }));
        EXPECT_EQ(AudioGroup_GetLoadProgress(1), progress[k - 1]) << k;
        Tick();
        EXPECT_TRUE(events.Dispatch().empty()) << "no event while the thread works";
        g_allowed = k;
    }
    // Progress alone does not mark the end: it was already 100 while the thread was held at the
    // third sound.
    ASSERT_TRUE(TickUntil([] { return AudioGroup_IsLoaded(1); }));
    EXPECT_TRUE(console.Contains("Audio group 1 -> Loaded\n"));
    Tick();
    std::vector<FiredEvent> fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].event, 72);
    EXPECT_EQ(fired[0].values[0], 1);
    EXPECT_EQ(AudioGroup_GetLoadProgress(1), 100);

    // A voice of the group holds the unload until it has stopped.
    const int32_t voice = Audio_PlaySoundParams(p);
    ASSERT_GT(voice, 0);
    EXPECT_GT(Level(Tick()), 0.01f);
    ASSERT_TRUE(AudioGroup_Unload(1));
    EXPECT_TRUE(console.Contains("Audio group 1 -> Unloading...\n"));
    EXPECT_EQ(AudioGroup_GetLoadProgress(1), 0);
    Tick();
    // 3 is the state from the unload request until it completes; 0 is the state of a group that is
    // not loaded.
    EXPECT_EQ(AudioGroup_GetState(1), 3) << "the voice is still fading out";
    ASSERT_TRUE(TickUntil([] { return AudioGroup_GetState(1) == 0; }));
    EXPECT_FALSE(Audio_IsPlaying(voice));
    EXPECT_TRUE(console.Contains("Audio group 1 -> Unloaded\n"));
    EXPECT_EQ(g_SoundAssets[0]->data, nullptr) << "the sounds forget the freed file";

    // Loaded again with the same thread record.
    g_allowed = 1000;
    events.Dispatch();  // the stopped voice's report
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    ASSERT_TRUE(TickUntil([] { return AudioGroup_IsLoaded(1); }));
    Tick();
    fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].event, 72);
    EXPECT_EQ(fired[0].values[0], 1);
}

TEST_F(GroupTest, GroupZeroAndGroupsWithoutSoundsOrFilesAreRefused)
{
    ConsoleCapture console;
    EXPECT_FALSE(AudioGroup_StartLoad(0));
    EXPECT_FALSE(AudioGroup_Unload(0));
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetLoadProgress(0), 100);
    EXPECT_FALSE(AudioGroup_StartLoad(3)) << "no sounds";
    // The table has four groups, 0 to 3, so 4 is the first index past its end.
    EXPECT_FALSE(AudioGroup_StartLoad(4));
    EXPECT_FALSE(AudioGroup_StartLoad(-1));
    EXPECT_FALSE(AudioGroup_Unload(1)) << "not loaded";
    EXPECT_STREQ(AudioGroup_GetName(2), "group2");
    EXPECT_STREQ(AudioGroup_GetName(9), "<undefined>");
    // Has to come before the next load, which does print a line.
    EXPECT_EQ(console.Text(), "") << "refusals in the wrong state say nothing";

    // Group 2 has a sound but no file in the new folder yet, which gives a different message from
    // a file that exists and is malformed.
    EXPECT_FALSE(AudioGroup_StartLoad(2));
    EXPECT_TRUE(console.Contains("Failed to load audiogroup2.dat\n"));

    std::vector<uint8_t> good = datafile::AudioGroupFile({Wav(100)});
    // Returns a copy of the valid file with the four bytes at `at` overwritten, so each case
    // differs from a loadable file in one field: 8 is the tag, 12 the body size, 20 the offset of
    // the first entry.
    auto with = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> f = good;
        std::memcpy(f.data() + at, &v, 4);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // The last case keeps bytes 0 to 11, so the file ends just where the body size would begin.
    const Case refused[] = {
        {"wrong tag", with(8, 0x44555541u)},
        {"body size 0", with(12, 0)},
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
    };
    for (const Case& c : refused) {
        // A new capture for each case, so a line printed for an earlier file cannot satisfy this
        // one.
        ConsoleCapture lines;
        WriteFile("audiogroup2.dat", c.file);
        EXPECT_FALSE(AudioGroup_StartLoad(2)) << c.name;
        EXPECT_TRUE(lines.Contains("Format error loading audiogroup2.dat\n")) << c.name;
        // Back in state 0, the group can be tried again with the next file.
        EXPECT_EQ(AudioGroup_GetState(2), 0) << c.name;
    }

    // A body size that runs past the end of the file is read as far as the file goes: the group
    // loads and its sound, whose entry lies inside the file, has its bytes.
    for (uint32_t size : {static_cast<uint32_t>(good.size()), 0xFFFFFFFFu}) {
        // The file's own size is already too large for the body, because the header comes before
        // it; 0xFFFFFFFF is the largest value the field can hold.
        WriteFile("audiogroup2.dat", with(12, size));
        ASSERT_TRUE(AudioGroup_StartLoad(2)) << "body size " << size;
        ASSERT_TRUE(TickUntil([] { return AudioGroup_IsLoaded(2); })) << "body size " << size;
        EXPECT_NE(g_SoundAssets[3]->data, nullptr) << "body size " << size;
        ASSERT_TRUE(AudioGroup_Unload(2));
        // The unload has to complete before the next round, since a group is only loaded from the
        // unloaded state.
        ASSERT_TRUE(TickUntil([] { return AudioGroup_GetState(2) == 0; }));
    }

    // An entry offset outside the file leaves that sound without bytes; the group still loads.
    std::vector<uint8_t> outside = with(20, 0x7FFFFFF0u);
    // 0x7FFFFFF0 stays positive as a signed 32-bit number, so only a comparison with the file size
    // can reject it.
    WriteFile("audiogroup2.dat", outside);
    ConsoleCapture lines;
    ASSERT_TRUE(AudioGroup_StartLoad(2));
    ASSERT_TRUE(TickUntil([] { return AudioGroup_IsLoaded(2); }));
    EXPECT_FALSE(lines.Contains("Sound s3")) << lines.Text();
    EXPECT_EQ(g_SoundAssets[3]->data, nullptr);
}

// The check is that TearDown returns: the body ends on purpose with the load still under way and
// nothing unloaded.
TEST_F(GroupTest, ShutdownDuringALoadWaitsForTheLoadThread)
{
    std::vector<std::vector<uint8_t>> images;
    // Four seconds each, 192000 frames, to give the thread more work than the other tests do.
    for (int i = 0; i < 3; ++i) images.push_back(Wav(48000 * 4));
    WriteFile("audiogroup1.dat", datafile::AudioGroupFile(images));
    // MarkOnly and not HoldEachSound: the thread should be working, not parked, when the shutdown
    // begins.
    AudioGroup_SetPrepareHook(MarkOnly);
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    // At least 1, not exactly 1, because nothing holds the thread and it may be further on by the
    // time this looks.
    ASSERT_TRUE(WaitFor([] { return g_reached.load() >= 1; }));
    // TearDown releases the audio system while the thread may still prepare sounds.
}

TEST_F(GroupTest, AVoiceFreedByTheEmitterPassIsReusedWithoutItsOldBuffer)
{
    // A loud group sound plays out on an emitter; the emitter pass frees its voice, and the
    // group is unloaded, its file freed.
    WriteFile("audiogroup1.dat", datafile::AudioGroupFile({Wav(400), Wav(400), Wav(400)}));
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    ASSERT_TRUE(TickUntil([] { return AudioGroup_IsLoaded(1); }));
    const int32_t emitter = Audio_EmitterCreate();
    PlaySoundParams p;
    PlaySoundParams_Init(&p, emitter, 0, false, 0);
    ASSERT_GT(Audio_PlaySoundParams(p), 0);
    // The sound just started is the first one this test plays, so it is expected in the first
    // voice. The pointer is kept to recognise the same voice later.
    CNoise* voice = g_AudioVoices.at(0);
    ASSERT_TRUE(TickUntil([&] { return !voice->active; })) << "the emitter pass lets the ended voice go";
    ASSERT_TRUE(AudioGroup_Unload(1));
    ASSERT_TRUE(TickUntil([] { return AudioGroup_GetState(1) == 0; }));

    // A play queue of silence takes that voice: it must play its own piece, never the old
    // samples (whose file is gone).
    const int32_t queue = Audio_CreatePlayQueue(4, 48000, 0);
    const int32_t buffer = Buffer_Create(1600, eBufferKind_Fixed, 1);
    // Nothing is written into the buffer, so its used size is set by hand; its untouched bytes are
    // the silence the test listens for.
    Buffer_Get(buffer)->m_UsedSize = 1600;
    ASSERT_GT(Audio_QueueBufferSound(queue, buffer, 0, 1600), 0);
    // Without this the test would prove nothing: the queue must really have been given the voice
    // that played the group sound.
    ASSERT_EQ(g_AudioVoices.at(0), voice);
    const uint32_t source = Audio_VoiceSource(voice);
    {
        ALCcontext* c = AL_GetCurrentContext();
        // The source's fields are read directly, so the context lock is held meanwhile. The scope
        // ends before the next audio call, and the guard also unlocks if the assertion inside
        // returns early.
        MutexGuard guard(c->lock);
        ALSource* s = ALContext_FindSource(c, source);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->currentBuffer, s->queueHead) << "the queue starts from its own first piece";
        // A count of 1 shows that nothing of the voice's earlier use is left in the queue.
        EXPECT_EQ(s->buffersQueued, 1);
    }
    PlaySoundParams q;
    PlaySoundParams_InitPlain(&q, queue, 0, false);
    ASSERT_GT(Audio_PlaySoundParams(q), 0);
    // Leftover group samples would give a level near 0.24, far above this limit.
    EXPECT_LT(Level(Tick()), 1e-6f) << "only the silent piece is heard";
    // The queue goes before the buffer its piece was taken from.
    Audio_FreePlayQueue(queue);
    Buffer_Free(buffer);
}

TEST_F(GroupTest, AnUnloadWaitsForTheSyncGroupThatPlaysTheGroupsSound)
{
    std::string error;
    const std::vector<uint8_t> ogg = datafile::EncodeOggSine(dir, 1, 48000, 96000, 440, &error);
    // An empty result means the encoder could not produce a file; the test is then skipped with
    // its reason rather than failed.
    if (ogg.empty()) GTEST_SKIP() << error;
    // Set before the load, which has to treat the entry as a compressed sound; that is why the
    // checks below look at oggData and not at data.
    g_SoundAssets[3]->compressed = true;  // group 2's sound, decoded while it plays
    WriteFile("audiogroup2.dat", datafile::AudioGroupFile({ogg}));
    ASSERT_TRUE(AudioGroup_StartLoad(2));
    ASSERT_TRUE(TickUntil([] { return AudioGroup_IsLoaded(2); }));
    const int32_t group = COggAudio::CreateSyncGroup(true);
    ASSERT_GE(group, 0);
    ASSERT_EQ(COggAudio::PlaySound(g_SoundAssets[3], nullptr, group), 0);
    COggAudio::StartSyncGroup(group);
    ASSERT_TRUE(TickUntil([&] { return COggAudio::IsSyncGroupPlaying(group); }));

    // Its thread keeps decoding the group file: the unload waits for it.
    ASSERT_TRUE(AudioGroup_Unload(2));
    // Read after the unload request, so ten more passes prove that the decoder went on running
    // while the unload was pending. The ticks in between give the unload its chances to complete
    // too early.
    const uint64_t passes = COggAudio::PassCount();
    ASSERT_TRUE(TickUntil([&] { return COggAudio::PassCount() >= passes + 10; }));
    EXPECT_EQ(AudioGroup_GetState(2), 3) << "still unloading while the sync group plays";
    EXPECT_NE(g_SoundAssets[3]->oggData, nullptr);

    // Stopping is enough to release the file. The sync group itself is destroyed last, since it is
    // still queried after the unload.
    COggAudio::StopSyncGroup(group);
    ASSERT_TRUE(TickUntil([] { return AudioGroup_GetState(2) == 0; }));
    EXPECT_FALSE(COggAudio::IsSyncGroupPlaying(group));
    EXPECT_EQ(g_SoundAssets[3]->oggData, nullptr);
    COggAudio::DestroySyncGroup(group);
}

TEST_F(GroupTest, ALoadThreadNeitherTakesNorClearsTheMainThreadsALErrors)
{
    WriteFile("audiogroup1.dat", datafile::AudioGroupFile({Wav(400), Wav(400), Wav(400)}));
    // An error of the main thread's own, not yet checked while the group loads.
    uint32_t source = 0;
    alGenSources(1, &source);
    // A negative gain is invalid in OpenAL, which leaves AL_INVALID_VALUE pending; it is
    // deliberately not read here.
    alSourcef(source, AL_GAIN, -1.0f);
    // Holding the thread at its first sound puts the error check below in the middle of the load.
    AudioGroup_SetPrepareHook(HoldEachSound);
    ASSERT_TRUE(AudioGroup_StartLoad(1));
    // The thread has prepared (and checked) its first sound; no tick has run on this thread.
    ASSERT_TRUE(WaitFor([] { return g_reached.load() == 1; }));
    // alGetError returns the pending error and clears it, so this first call must find the gain
    // error and the second none; an error left behind by the load thread would show up in one of
    // them.
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "the main thread's check still sees its own error";
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    g_allowed = 1000;
    ASSERT_TRUE(TickUntil([] { return AudioGroup_IsLoaded(1); }));
    // Each alBuffer was 0 when the sound was added, so the pending error has not made the load
    // give up a sound.
    for (int i = 0; i < 3; ++i) EXPECT_GT(g_SoundAssets[static_cast<size_t>(i)]->alBuffer, 0) << "sound " << i << " is playable";
    alDeleteSources(1, &source);
}

TEST_F(GroupTest, RecordingDeliversSixteenKilohertzBuffers)
{
    ConsoleCapture console;
    // Audio_GetRecorderCount is what fills the device list, so before it even device 0 is refused.
    EXPECT_EQ(Audio_GetRecorderInfo(0), -1) << "no list before the first count";
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_TRUE(console.Contains("audio_get_recorder_info: device 0 not available\n"));
    EXPECT_TRUE(console.Contains("audio_start_recording: device 0 out of range\n"));
    const int32_t count = Audio_GetRecorderCount();
    if (count == 0) GTEST_SKIP() << "the audio driver offers no capture device";
    // The result is the id of a map whose entries MapReal reads by key.
    const int32_t info = Audio_GetRecorderInfo(0);
    ASSERT_GE(info, 0);
    EXPECT_EQ(MapReal(info, "data_format"), 4);
    EXPECT_EQ(MapReal(info, "sample_rate"), 16000);
    EXPECT_EQ(MapReal(info, "channels"), 0);
    EXPECT_EQ(MapReal(info, "index"), 0);
    // Valid devices run from 0 to count - 1, so `count` is the first one past the end.
    EXPECT_EQ(Audio_StartRecording(count), -1);
    EXPECT_EQ(Audio_StartRecording(-1), -1);

    ASSERT_EQ(Audio_StartRecording(0), 0);
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_TRUE(console.Contains("audio_start_recording: device 0 already recording\n"));
    std::vector<FiredEvent> fired;
    ASSERT_TRUE(TickUntil([&] {
        // Dispatch hands over what has come in since the last call, so the events are collected
        // across the ticks.
        for (const FiredEvent& e : events.Dispatch()) fired.push_back(e);
        return !fired.empty();
    }));
    EXPECT_EQ(fired[0].event, 73);
    EXPECT_EQ(fired[0].values[1], 0) << "channel_index";
    const double bytes = fired[0].values[2];
    // 16000 samples of 2 bytes are 32000 bytes a second: 3200 is a tenth of a second, and the
    // upper limit of 64000 is two seconds.
    EXPECT_GT(bytes, 3200) << "more than a tenth of a second of 16-bit samples at 16000 Hz";
    // An even byte count means that no 16-bit sample is split between two buffers.
    EXPECT_EQ(static_cast<int64_t>(bytes) % 2, 0);
    EXPECT_LT(bytes, 64000);

    EXPECT_EQ(Audio_StopRecording(0), 0);
    EXPECT_EQ(Audio_StopRecording(0), -1);
    EXPECT_EQ(Audio_StopRecording(5), -1);
    EXPECT_TRUE(console.Contains("audio_stop_recording : recorder 5 is not currently recording\n"));
    // This recording is left running on purpose, so that the shutdown below has one to stop.
    EXPECT_EQ(Audio_StartRecording(0), 0) << "the slot is free again";

    // The shutdown stops the recording and empties the recording table; the device list stays.
    ConsoleCapture shutdown;
    Audio_ReleaseSources();
    // Started again so that the refusal below comes from the emptied recording table and not from
    // an audio system that is down.
    Audio_Init();
    EXPECT_EQ(Audio_StopRecording(0), -1) << "no recording outlives the shutdown";
    EXPECT_GE(Audio_GetRecorderInfo(0), 0) << "the device list outlives the shutdown";
}

}  // namespace
