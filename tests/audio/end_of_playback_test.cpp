// End-of-playback reports: Other event 80 with "sound_id", "asset_id" and "was_stopped", in
// the order voices end, once per registered voice, through the mixer's reports and the stop path.
#include "AudioTestSupport.h"
#include "Files/Code/RValue.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Support/Support_Data_Structures.h"

using namespace audiotest;

namespace {

struct Report {
    int32_t event;
    int32_t soundId, assetId, wasStopped;
    bool operator==(const Report& o) const
    {
        return event == o.event && soundId == o.soundId && assetId == o.assetId && wasStopped == o.wasStopped;
    }
};

std::vector<Report> g_reports;

double MapReal(int32_t map, const char* key)
{
    CDS_Map* m = map >= 0 ? DsMap_Get(map) : nullptr;
    if (!m) return -999;
    RValue k;
    k.kind = VALUE_UNDEFINED;
    k.v64 = 0;
    RValue_AssignString(&k, key);
    CHashEntry* e = m->Find(&k);
    RValue_Free(&k);
    return e ? e->value.val : -999;
}

void Record(int32_t eventNumber)
{
    const int32_t map = g_DsAsyncLoadIndex;
    g_reports.push_back(Report{eventNumber, static_cast<int32_t>(MapReal(map, "sound_id")),
                               static_cast<int32_t>(MapReal(map, "asset_id")),
                               static_cast<int32_t>(MapReal(map, "was_stopped"))});
}

class EndOfPlaybackTest : public AudioTest {
protected:
    void SetUp() override
    {
        Open(AL_FORMAT_MONO_FLOAT32, 1000);
        alGenSources(4, names);
        g_AudioSourceNames = names;
        g_AudioSourceCount = 4;
        AsyncEvent_SetFireHandler(Record);
        g_reports.clear();
    }
    void TearDown() override
    {
        EndOfPlaybackManager::Get().StopAll();
        Tick();
        g_reports.clear();
        AsyncEvent_SetFireHandler(nullptr);
        g_AudioSourceNames = nullptr;
        g_AudioSourceCount = 0;
        Close();
    }
    // The audio tick's report step and the frame's async dispatch.
    std::vector<Report> Tick()
    {
        g_reports.clear();
        EndOfPlaybackManager::Get().Update();
        ProcessHttpRequests();
        return g_reports;
    }
    // Registers a voice on a slot and plays a short buffer there, as a play built-in does.
    void Start(int32_t slot, int32_t voiceId, int32_t asset, int32_t frames)
    {
        alSourceStop(names[slot]);
        alSourcei(names[slot], AL_BUFFER, static_cast<int32_t>(MonoFloatBuffer(std::vector<float>(static_cast<size_t>(frames), 0.1f), 1000)));
        EndOfPlaybackManager::Get().AddVoice(slot, voiceId, asset);
        alSourcePlay(names[slot]);
    }

    uint32_t names[4] = {};
};

TEST_F(EndOfPlaybackTest, AVoiceThatPlaysToItsEndIsReportedOnce)
{
    Start(0, 400001, 7, 5);  // shorter than one block
    Pump(100);
    EXPECT_EQ(Tick(), (std::vector<Report>{{80, 400001, 7, 0}}));
    Pump(100);
    EXPECT_TRUE(Tick().empty());
}

TEST_F(EndOfPlaybackTest, StoppedVoicesReportWasStoppedAndTheMixersLaterReportAddsNothing)
{
    Start(1, 400002, 3, 500);
    Pump(10);
    EndOfPlaybackManager::Get().VoiceStopped(1);
    alSourceStop(names[1]);
    Pump(10);
    EXPECT_EQ(Tick(), (std::vector<Report>{{80, 400002, 3, 1}}));
    // The mixer's report of the source changes nothing more.
    const uint32_t name = names[1];
    EndOfPlaybackManager::Get().SourcesStopped(&name, 1);
    EXPECT_TRUE(Tick().empty());
}

TEST_F(EndOfPlaybackTest, AStopAfterTheEndWasQueuedKeepsWasStoppedZero)
{
    Start(0, 400003, 1, 5);
    Pump(100);
    EndOfPlaybackManager::Get().VoiceStopped(0);
    EXPECT_EQ(Tick(), (std::vector<Report>{{80, 400003, 1, 0}}));
}

TEST_F(EndOfPlaybackTest, TwoVoicesOnOneSourceEndingBeforeATickComeOldestFirst)
{
    Start(2, 400004, 4, 5);
    Pump(100);
    Start(2, 400005, 5, 5);
    Pump(100);
    Start(3, 400006, 6, 5);
    Pump(100);
    EXPECT_EQ(Tick(), (std::vector<Report>{{80, 400004, 4, 0}, {80, 400005, 5, 0}, {80, 400006, 6, 0}}));
}

TEST_F(EndOfPlaybackTest, StopAllFlushesEveryRegisteredVoiceAsStoppedBeforeQueuedEnds)
{
    Start(3, 400010, 10, 500);
    Start(1, 400011, 11, 500);
    Pump(10);
    EndOfPlaybackManager::Get().StopAll();
    // Flushed records come by ascending source name; nothing is reported for them later.
    EXPECT_EQ(Tick(), (std::vector<Report>{{80, 400011, 11, 1}, {80, 400010, 10, 1}}));
    Pump(1000);
    EXPECT_TRUE(Tick().empty());
}

TEST_F(EndOfPlaybackTest, UnregisteredVoicesAndQuietTicksPostNothing)
{
    EXPECT_TRUE(Tick().empty());
    // A play-queue voice is never registered: its source's end only leaves an empty entry.
    alSourcei(names[0], AL_BUFFER, static_cast<int32_t>(MonoFloatBuffer({0.1f, 0.1f}, 1000)));
    alSourcePlay(names[0]);
    Pump(100);
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(EndOfPlaybackManager::Get().PendingCount(names[0]), 0);
}

}  // namespace
