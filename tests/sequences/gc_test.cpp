// The collector and the sequence tables: full collections keep every object that a tabled
// sequence or curve reaches, and free the tracks, keyframes and curves that nothing reaches any
// more (a freed track leaves the id map, a freed owned curve its table slot).
#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "tests/sequences/SequenceFixture.h"

namespace {

class SequenceGC : public seqtest::SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        m_headless = g_ErrorHeadless;
        g_ErrorHeadless = false;  // a headless run skips full collections
        GC_Reset();
        g_GCMultithread = false;
    }
    void TearDown() override
    {
        GC_StopThread();
        g_GCMultithread = true;
        g_ErrorHeadless = m_headless;
        SequenceTest::TearDown();
        GC_Collect();
    }
    bool m_headless = false;
};

TEST_F(SequenceGC, TabledObjectsSurviveCollectionsAndDroppedOnesAreFreed)
{
    CSequence* s = CSequenceManager::NewSequence();
    s->name = "kept";
    s->hasName = true;
    CSequenceBaseTrack* parent = CSequenceBaseTrack::Create(TRACK_GRAPHIC);
    CSequenceBaseTrack* param = CSequenceBaseTrack::Create(TRACK_REAL);
    CAnimCurve* owned = CAnimCurveManager::AddCurve();
    param->ownedCurves.push_back(owned);
    auto* key = new CRealTrackKey();
    key->value = 42;
    key->ownCurve = new CAnimCurve();
    key->ownCurve->channels.push_back(new CAnimCurveChannel());
    key->embeddedCurve = 1;
    param->keyStore->AddKeyframe(3, 1, false, false, {{0, key}});
    parent->AddChildFront(param);
    s->AddTrackFront(parent);
    CSequenceBaseTrack* dropped = CSequenceBaseTrack::Create(TRACK_AUDIO);
    const int32_t droppedId = dropped->trackId;
    CAnimCurve* droppedCurve = CAnimCurveManager::AddCurve();  // a tabled curve the track owns
    dropped->ownedCurves.push_back(droppedCurve);
    const int32_t droppedSlot = droppedCurve->index;
    CSequenceInstance* inst = CSequenceManager::NewInstance();
    inst->sequenceIndex = s->index;

    for (int i = 0; i < 3; ++i) GC_Collect();

    ASSERT_EQ(CSequenceManager::GetSequence(s->index), s);
    EXPECT_EQ(s->name, "kept");
    ASSERT_EQ(s->firstTrack, parent);
    ASSERT_EQ(parent->firstChild, param);
    ASSERT_EQ(param->keyStore->GetKeyCount(), 1);
    auto* kept = static_cast<CRealTrackKey*>(param->keyStore->keyframes[0]->Channel(0));
    EXPECT_EQ(kept->value, 42);
    ASSERT_NE(kept->ownCurve, nullptr);
    EXPECT_EQ(kept->ownCurve->channels.size(), 1u);
    EXPECT_EQ(CAnimCurveManager::GetCurve(owned->index), owned);
    EXPECT_EQ(SequenceTrack_Find(param->trackId), param);
    EXPECT_EQ(CSequenceManager::GetInstance(inst->id), inst);

    EXPECT_EQ(SequenceTrack_Find(droppedId), nullptr) << "an unreachable track leaves the id map";
    EXPECT_EQ(CAnimCurveManager::GetCurve(droppedSlot), nullptr) << "its owned curve leaves the table";
}

// Dropped curves are deleted on the collector thread while the main thread keeps adding curves
// (and growing the table): the deletion must not read the table (a thread-sanitizer build
// reports the race where it does).
TEST_F(SequenceGC, CurvesDeletedOnTheCollectorThreadLeaveTheTableAlone)
{
    g_GCMultithread = true;
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
    std::vector<CAnimCurve*> kept;
    for (int round = 0; round < 40; ++round) {
        // Out of the table at once; the slot goes to the next curve.
        for (int i = 0; i < 16; ++i) CAnimCurveManager::Remove(CAnimCurveManager::AddCurve());
        GC_CollectGenerations(4);
        for (int i = 0; i < 8; ++i) kept.push_back(CAnimCurveManager::AddCurve());
    }
    GC_WaitForThread();
    ASSERT_EQ(CAnimCurveManager::LiveCount(), static_cast<int32_t>(kept.size()));
    for (CAnimCurve* c : kept) {
        ASSERT_EQ(CAnimCurveManager::GetCurve(c->index), c);
        EXPECT_TRUE(c->inTable);
    }
}

}  // namespace
