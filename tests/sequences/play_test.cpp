// Playing sequences in-process: the head's wrapping, parameter tracks and their caches, the
// evaluation-node tree with its transforms, inheritance, held parameters and nested sequences,
// and the per-frame update's events and moments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "tests/sequences/SequenceFixture.h"

namespace {

// The per-key state map: its growth, removal inside a probe run, the hash, and paths of one
// stored hash (the audio state is looked up by hash alone).
ZKObjectBase* FakePointer(uint64_t v) { return reinterpret_cast<ZKObjectBase*>(static_cast<uintptr_t>(v)); }

// Each path shares its first element and differs in the second (8, 16, ... 48). The map starts
// with 8 slots and keeps them for five entries. The sixth insert doubles it to 16, so every path
// has to be found again after its entry has moved to the larger table.
TEST(TrackPathMapTest, SixPathsGrowTheMapToSixteenAndStayFindable)
{
    TrackPathMap<int32_t> map;
    for (int32_t i = 1; i <= 6; ++i) {
        map.Insert({FakePointer(0x1000), FakePointer(static_cast<uint64_t>(i) * 8)}, i);
        EXPECT_EQ(map.Capacity(), i < 6 ? 8 : 16) << "after " << i;
    }
    EXPECT_EQ(map.Size(), 6);
    for (int32_t i = 1; i <= 6; ++i) {
        // Find returns a slot index, or -1 for a path that is not in the map. An index taken
        // before an insert must not be kept across it, because growth can move the entries.
        const int32_t at = map.Find({FakePointer(0x1000), FakePointer(static_cast<uint64_t>(i) * 8)});
        ASSERT_GE(at, 0) << i;
        EXPECT_EQ(map.At(at).value, i);
    }
    // The same path again replaces its value.
    map.Insert({FakePointer(0x1000), FakePointer(8)}, 60);
    // The size stays at 6 because Insert compares the whole path and overwrites the value in place
    // when it matches. A second entry here would also leave the old value 1 findable.
    EXPECT_EQ(map.Size(), 6);
    EXPECT_EQ(map.At(map.Find({FakePointer(0x1000), FakePointer(8)})).value, 60);
}

// Removing an entry in the middle of a probe run must not leave a gap that ends the search for
// entries stored behind it. Each of the nine paths is removed once from a fresh map, so every
// position in the run is tried.
TEST(TrackPathMapTest, RemovingAnyEntryKeepsTheOthersFindable)
{
    // One-element paths whose homes crowd a 16-slot map, so removals fall inside probe runs.
    std::vector<TrackPath> paths;
    // The pointers are 0x80 apart, so shifting right by 7 gives consecutive numbers: 0x10000 gives
    // 0x200, 0x10080 gives 0x201, and so on up to 0x208.
    for (uint64_t i = 0; i < 9; ++i) paths.push_back({FakePointer(0x10000 + i * 0x80)});
    for (size_t gone = 0; gone < paths.size(); ++gone) {
        SCOPED_TRACE(gone);
        // The map is built with 16 slots from the start, so nine inserts fill more than half of it
        // and the paths have to sit close together.
        TrackPathMap<int32_t> map(16);
        for (size_t i = 0; i < paths.size(); ++i) map.Insert(paths[i], static_cast<int32_t>(i));
        map.Remove(paths[gone]);
        EXPECT_EQ(map.Size(), static_cast<int32_t>(paths.size()) - 1);
        for (size_t i = 0; i < paths.size(); ++i) {
            const int32_t at = map.Find(paths[i]);
            if (i == gone) {
                EXPECT_EQ(at, -1);
            } else {
                ASSERT_GE(at, 0) << i;
                EXPECT_EQ(map.At(at).value, static_cast<int32_t>(i));
            }
        }
    }
}

// The expected values pin the hash bit by bit. The first element is shifted left by 24 and the
// second by 23, and the terms are combined by exclusive or. Bits pushed past the top come back at
// the bottom: 0x80 gives 0x80000000 from the left shift and 1 from the right shift by 7.
TEST(TrackPathMapTest, TheHashShiftsEachPointerByItsPlace)
{
    struct Case {
        TrackPath path;
        uint32_t hash;
    };
    const Case cases[] = {
        {{}, 0},
        {{FakePointer(1)}, 1u << 24},                                  // d = 7: left by 24
        {{FakePointer(0), FakePointer(1)}, 1u << 23},                  // d = 8: left by 23
        {{FakePointer(0x80)}, 0x80000001u},                            // not a rotation: bit 7 lands at both ends
        {{FakePointer(0x5'0000'0001)}, 1u << 24},                      // only the low 32 bits count
        {{FakePointer(1), FakePointer(2)}, (1u << 24) ^ (2u << 23)},  // the two terms cancel
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(TrackPath_Hash(c.path)), c.hash) << c.hash;
    // Pointers 1 and 2 give (1 << 24) ^ (2 << 23) = 0, and a stored 0 would read as an unused
    // slot. StoredHash therefore turns it into 1.
    EXPECT_EQ(TrackPathMap<int32_t>::StoredHash({FakePointer(1), FakePointer(2)}), 1) << "a zero hash is kept apart from empty";
}

// Find compares the path as well as the hash, while FindByHash and Remove go by the stored hash
// alone. With two colliding paths the difference is visible: b reads and removes the entry that
// belongs to a.
TEST(TrackPathMapTest, PathsOfOneStoredHashShareByHashButNotByPath)
{
    // The two pointers differ above bit 31 and both have 0x40 in their low 32 bits, which is the
    // part that the hash uses. This needs pointers of 64 bits, otherwise a and b would be the same
    // path.
    const TrackPath a = {FakePointer(0x1'0000'0040)}, b = {FakePointer(0x2'0000'0040)};
    ASSERT_EQ(TrackPath_Hash(a), TrackPath_Hash(b));
    TrackPathMap<AudioTrackState> map;
    map.Insert(a, AudioTrackState{7, 1, 3});
    EXPECT_EQ(map.Find(b), -1);
    const int32_t shared = map.FindByHash(b);
    ASSERT_GE(shared, 0);
    EXPECT_EQ(map.At(shared).value.emitter, 3) << "the other path's state";
    // The hash is already present but the path is not, so this adds a second entry instead of
    // overwriting the state of a.
    map.Insert(b, AudioTrackState{-1, 1, 4});
    EXPECT_EQ(map.Size(), 2);
    EXPECT_EQ(map.At(map.FindByHash(b)).value.emitter, 3) << "the first slot of the hash still answers";
    EXPECT_EQ(map.At(map.Find(b)).value.emitter, 4);
    map.Remove(b);  // by hash: the first slot of the hash goes
    EXPECT_EQ(map.Find(a), -1);
    // The entry of b outlives the call that named b, and its path lookup must still work after the
    // slot in front of it was emptied.
    EXPECT_GE(map.Find(b), 0);
}

using namespace seqtest;

// Fixture for playing sequences without a room around them. The static helpers build sequences,
// tracks and keys. Element ties a sequence to a layer element and a playing instance, and the
// tests then drive that element through CSequenceManager::UpdateElement.
class SequencePlay : public SequenceTest {
protected:
    void TearDown() override
    {
        // The elements are released before the base fixture's teardown runs, while the sequence
        // state they refer to by index still exists.
        for (CLayerSequenceElement* e : elements) Layer_ReleaseElement(e);
        SequenceTest::TearDown();
    }

    // A sequence of a length played frame by frame.
    static CSequence* NewSequence(float length, int32_t mode = 0)
    {
        // Speed 1 with speed type 1 moves the head by one unit per update, so the tests can count
        // updates as positions: after three updates a new instance stands at 3. The mode defaults
        // to 0, which plays once and stops at the end.
        CSequence* s = CSequenceManager::NewSequence();
        s->length = length;
        s->playbackMode = mode;
        s->playbackSpeed = 1;
        s->playbackSpeedType = 1;
        return s;
    }
    static CSequenceBaseTrack* Track(int32_t type, int32_t parameter = 0)
    {
        CSequenceBaseTrack* t = CSequenceBaseTrack::Create(type);
        t->builtinParameter = parameter;
        return t;
    }
    // A real key per channel value, in one keyframe.
    static void RealKeys(CSequenceBaseTrack* t, float key, float length, std::vector<float> values, bool stretch = false)
    {
        KeyChannelMap channels;
        // The position in the vector becomes the channel, so {5, 0} for a position gives channel 0
        // the value 5 and channel 1 the value 0. All channels share one keyframe, since
        // AddKeyframe is called once with the whole map.
        for (size_t c = 0; c < values.size(); ++c) {
            auto* k = new CRealTrackKey();
            k->channel = static_cast<int32_t>(c);
            k->value = values[c];
            channels.Insert(k->channel, k);
        }
        t->keyStore->AddKeyframe(key, length, stretch, false, channels);
    }
    static CSequenceBaseTrack* Param(CSequenceBaseTrack* parent, int32_t parameter, std::vector<float> values)
    {
        CSequenceBaseTrack* t = Track(TRACK_REAL, parameter);
        // A single key from 0 with length 1000 outlasts the sequences used here, so the parameter
        // has a value at every head position a test reaches.
        RealKeys(t, 0, 1000, values);
        // Children are added at the front, so the last one added is visited first. Tests that
        // check sibling order add their tracks in reverse.
        parent->AddChildFront(t);
        return t;
    }
    // An element playing a sequence, with its instance.
    CLayerSequenceElement* Element(CSequence* s)
    {
        // The element refers to its sequence and its instance by number and not by pointer. It is
        // recorded in elements so that TearDown can release it, also when an assertion ends the
        // test early.
        CLayerSequenceElement* e = Layer_NewSequenceElement();
        e->m_sequenceIndex = s->index;
        CSequenceInstance* inst = CSequenceManager::NewInstance();
        inst->sequenceIndex = s->index;
        e->m_instanceIndex = inst->id;
        elements.push_back(e);
        return e;
    }
    static CSequenceInstance* Inst(CLayerSequenceElement* e) { return CSequenceManager::GetInstance(e->m_instanceIndex); }

    std::vector<CLayerSequenceElement*> elements;
};

// Mode 0 stops at the end, mode 1 loops, mode 2 bounces and mode 3 leaves the head alone. With
// length 10, looping takes 10.5 to 0.5 and exactly 10 to 0. Bouncing reflects 12 to 20 - 12 = 8
// and turns backwards, while 25 reflects at both ends and arrives at 5 moving forwards again. A
// head at -1 in mode 0 is set to 0, but counts as finished only when it was moving backwards.
TEST_F(SequencePlay, TheHeadWrapsBouncesOrStopsByPlaybackMode)
{
    struct Case {
        int32_t mode;
        float head, direction;
        float wantHead, wantDirection;
        bool finished, wrapped;
    } cases[] = {
        {0, 61, 1, 60, 1, true, true},     {0, -1, 1, 0, 1, false, false}, {0, -1, -1, 0, -1, true, true},
        {0, 30, 1, 30, 1, false, false},   {1, 10.5f, 1, 0.5f, 1, false, true}, {1, 10, 1, 0, 1, false, true},
        {1, -0.5f, -1, 9.5f, -1, false, true}, {2, 12, 1, 8, -1, false, true},  {2, -3, -1, 3, 1, false, true},
        {2, 25, 1, 5, 1, false, true},     {3, 99, 1, 99, 1, false, false},
    };
    for (const Case& c : cases) {
        CSequence* s = NewSequence(c.mode == 0 ? 60.0f : 10.0f, c.mode);
        float head = c.head, dir = c.direction;
        // finished starts as true, so the cases that expect false also show that the call writes
        // it and does not merely set it when the end is met.
        bool finished = true, wrapped = false;
        CSequenceInstance::WrapHeadPosition(s, head, dir, finished, wrapped);
        EXPECT_NEAR(head, c.wantHead, 1e-5) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(dir, c.wantDirection) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(finished, c.finished) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << "mode " << c.mode << " head " << c.head;
    }
}

// Before its first key a track gives the first value, and after its last key the last value,
// whatever the key lengths are. Between keys the interpolation decides: with 0 the value at time 5
// is still the 0 of the first key and not a point on the way to 10.
TEST_F(SequencePlay, ParameterTracksHoldOrInterpolateTheirKeys)
{
    CSequenceBaseTrack* one = Track(TRACK_REAL);
    one->interpolation = 1;
    RealKeys(one, 0, 10, {5});
    CSequenceBaseTrack* two = Track(TRACK_REAL);
    RealKeys(two, 0, 10, {0});
    RealKeys(two, 10, 10, {10});
    struct Case {
        CSequenceBaseTrack* track;
        int32_t interpolation;
        float t, value;
    } cases[] = {{one, 1, -3, 5}, {one, 1, 4, 5}, {one, 1, 20, 5}, {two, 1, 15, 10}, {two, 0, 5, 0}, {two, 1, 10, 10}};
    for (const Case& c : cases) {
        c.track->interpolation = c.interpolation;
        float v = -99;
        ASSERT_TRUE(SequenceParameterTrack_Evaluate(c.track, 0, c.t, 100, &v));
        EXPECT_NEAR(v, c.value, 1e-5) << "t " << c.t;
    }
    // The result tells whether there was a value. On failure the output is left as it was, so a
    // caller can keep a default in it, here -99.
    float untouched = -99;
    EXPECT_FALSE(SequenceParameterTrack_Evaluate(Track(TRACK_REAL), 0, 1, 100, &untouched)) << "no keys";
    EXPECT_EQ(untouched, -99);
    two->tags.disable = true;
    EXPECT_FALSE(SequenceParameterTrack_Evaluate(two, 0, 1, 100, &untouched)) << "a disabled track";

    // A key added later is seen: the store's stamp moved.
    CSequenceBaseTrack* grows = Track(TRACK_REAL);
    RealKeys(grows, 0, 1, {1});
    float v = 0;
    // This first call fills the track's cache from a single key, whose value 1 still holds at 50
    // although the key ends at 1. The same call after the second key must give 7, which a cache
    // that ignored the store's stamp would miss.
    ASSERT_TRUE(SequenceParameterTrack_Evaluate(grows, 0, 50, 100, &v));
    EXPECT_EQ(v, 1);
    RealKeys(grows, 40, 1, {7});
    ASSERT_TRUE(SequenceParameterTrack_Evaluate(grows, 0, 50, 100, &v));
    EXPECT_EQ(v, 7);
}

// A colour is one packed value per key, with alpha in the top byte and red in the lowest. Even
// with interpolation 1 the first colour holds for most of its key: at 5 it is unchanged, at 9.5 it
// is on its way, and from 10 on the second colour applies.
TEST_F(SequencePlay, ColourTracksPackTheirChannelsAndHoldOneFrameShort)
{
    CSequenceBaseTrack* t = Track(TRACK_COLOUR);
    t->interpolation = 1;
    auto add = [&](float key, uint32_t colour) {
        auto* k = new CColorTrackKey();
        k->channel = 0;
        k->colour = colour;
        t->keyStore->AddKeyframe(key, 10, false, false, {{0, k}});
    };
    add(0, 0x800000FFu);   // red, alpha 128
    add(10, 0xFF00FF00u);  // green, opaque
    uint32_t c = 0;
    ASSERT_TRUE(SequenceColourTrack_Evaluate(t, 5, 100, &c));
    EXPECT_EQ(c, 0x800000FFu);
    ASSERT_TRUE(SequenceColourTrack_Evaluate(t, 9.5f, 100, &c));
    EXPECT_NE(c, 0x800000FFu) << "the colour ramps over the key's last frame";
    ASSERT_TRUE(SequenceColourTrack_Evaluate(t, 12, 100, &c));
    EXPECT_EQ(c, 0xFF00FF00u);
}

TEST_F(SequencePlay, CurveKeysStretchTheirCurveAndChannelsIntegrate)
{
    auto* curve = new CAnimCurve();
    auto* ch = new CAnimCurveChannel();
    // The curve's points run over x from 0 to 1, and the key stretches that range over its own
    // length. With a length of 10, time 2.5 is x = 0.25 on a line from 0 to 10, which gives 2.5.
    for (auto [x, y] : {std::pair<float, float>{0, 0}, {1, 10}}) {
        auto* p = new CCurvePoint();
        p->posx = x;
        p->value = y;
        ch->points.push_back(p);
    }
    curve->channels.push_back(ch);
    CSequenceBaseTrack* t = Track(TRACK_REAL);
    t->interpolation = 1;
    auto* k = new CRealTrackKey();
    k->channel = 0;
    k->embeddedCurve = 1;
    k->ownCurve = curve;
    t->keyStore->AddKeyframe(0, 10, false, false, {{0, k}});
    float v = 0;
    ASSERT_TRUE(SequenceParameterTrack_Evaluate(t, 0, 2.5f, 100, &v));
    EXPECT_NEAR(v, 2.5f, 1e-5);
    // The curve has a single channel, so channel 3 falls back to it and gives 5 at time 5 instead
    // of failing.
    ASSERT_TRUE(SequenceParameterTrack_Evaluate(t, 3, 5, 100, &v)) << "a channel past the curve's uses its last";
    EXPECT_NEAR(v, 5, 1e-5);
    float area = 0;
    // The area under the line from 0 to 10 over 10 units is 10 * 10 / 2 = 50. A span of no length,
    // as from 4 to 4, succeeds with 0.
    ASSERT_TRUE(SequenceParameterTrack_Integrate(t, 0, 0, 10, 100, &area));
    EXPECT_NEAR(area, 50, 1e-3);
    ASSERT_TRUE(SequenceParameterTrack_Integrate(t, 0, 4, 4, 100, &area));
    EXPECT_EQ(area, 0);

    // A single held value counts as it is, below zero too; several points never give less than 0.
    CSequenceBaseTrack* held = Track(TRACK_REAL);
    auto* one = new CRealTrackKey();
    one->channel = 0;
    one->value = -2;
    held->keyStore->AddKeyframe(0, 1, false, false, {{0, one}});
    // The track is evaluated before it is integrated because the integral works on the points that
    // evaluation caches. The one held value gives -2 * (5 - 2) = -6.
    ASSERT_TRUE(SequenceParameterTrack_Evaluate(held, 0, 0, 100, &v));
    ASSERT_TRUE(SequenceParameterTrack_Integrate(held, 0, 2, 5, 100, &area));
    EXPECT_FLOAT_EQ(area, -6);
    CSequenceBaseTrack* below = Track(TRACK_REAL);
    auto* first = new CRealTrackKey();
    first->channel = 0;
    first->value = -2;
    auto* second = new CRealTrackKey();
    second->channel = 0;
    second->value = -4;
    below->keyStore->AddKeyframe(0, 5, false, false, {{0, first}});
    below->keyStore->AddKeyframe(5, 5, false, false, {{0, second}});
    // With two points of -2 and -4 the true sum is negative and the result is cut off at 0. The
    // single point above keeps its sign, so the two cases must stay separate.
    ASSERT_TRUE(SequenceParameterTrack_Evaluate(below, 0, 0, 100, &v));
    ASSERT_TRUE(SequenceParameterTrack_Integrate(below, 0, 0, 10, 100, &area));
    EXPECT_EQ(area, 0);

    // A curve index that names no curve contributes nothing and says so.
    CSequenceBaseTrack* lost = Track(TRACK_REAL);
    auto* missing = new CRealTrackKey();
    // The key uses a curve by index and index 40 does not exist. The evaluation reports failure to
    // the caller and writes a message to the console, without stopping the test.
    missing->curveIndex = 40;
    lost->keyStore->AddKeyframe(0, 10, false, false, {{0, missing}});
    EXPECT_FALSE(SequenceParameterTrack_Evaluate(lost, 0, 1, 100, &v));
    EXPECT_NE(ConsoleText().find("Could not find anim curve."), std::string::npos);
}

// The integral walks the cached points: the first value before them, the value of the point
// the walk stopped at after them (counted from that point, also when the span starts later),
// and held segments for every interpolation but 1.
TEST_F(SequencePlay, ChannelIntegralFollowsTheCachedPoints)
{
    struct Case {
        const char* what;
        int32_t interpolation;
        std::vector<CurveSample> points;
        float from, to, area;
    };
    // Worked areas: the span 2 to 4 under a line of slope 1 is (16 - 4) / 2 = 6. Across the first
    // point it is 3 * 5 before it and 3 * 5 held after it, so 30. From 15 to 20 behind a last
    // point at 10 the count starts at 10, so 3 * 10 = 30 and not 15. The tail case is 1 * 5 + 3 *
    // 2 = 11.
    const Case cases[] = {
        {"linear ramp", 1, {{0, 0}, {10, 10}}, 0, 10, 50},
        {"held ramp", 0, {{0, 0}, {10, 10}}, 0, 10, 0},
        {"interpolation 2 holds", 2, {{0, 0}, {10, 10}}, 0, 10, 0},
        {"linear, span inside a segment", 1, {{0, 0}, {10, 10}}, 2, 4, 6},
        {"before the first point", 0, {{10, 3}, {20, 5}}, 0, 5, 15},
        {"across the first point", 0, {{10, 3}, {20, 5}}, 5, 15, 30},
        {"after the last point, from that point", 0, {{0, 1}, {10, 3}}, 15, 20, 30},
        {"linear, after the last point", 1, {{0, 1}, {10, 3}}, 15, 20, 30},
        {"tail past the last point", 0, {{0, 1}, {10, 3}}, 5, 12, 11},
        {"all negative", 1, {{0, -1}, {10, -3}}, 0, 10, 0},
    };
    for (const Case& c : cases) {
        CSequenceBaseTrack* t = Track(TRACK_REAL);
        RealKeys(t, 0, 10, {0});
        t->interpolation = c.interpolation;
        // The cache is filled by hand and marked as valid, so the integral reads these points and
        // not the key of value 0 that the track was given. This allows point lists to be tested
        // without building keys for them.
        t->channelPoints = {c.points};
        t->channelCached = {true};
        float area = -99;
        ASSERT_TRUE(SequenceParameterTrack_Integrate(t, 0, c.from, c.to, 100, &area)) << c.what;
        EXPECT_NEAR(area, c.area, 1e-4) << c.what;
    }
}

// The tree of nodes mirrors the tree of tracks: next links siblings, activeTracks leads to the
// children, and parent leads back. The test builds three top-level tracks, one of them with three
// children and one holding a nested sequence, updates once and checks every link, then changes two
// held keys and updates again.
TEST_F(SequencePlay, EvaluationNodesComposeTransformsAndInheritFromTheirParents)
{
    CSequence* inner = NewSequence(20);
    CSequenceBaseTrack* innerTrack = Track(TRACK_GRAPHIC);
    Param(innerTrack, PARAM_POSITION, {2, 3});
    inner->AddTrackFront(innerTrack);

    CSequence* s = NewSequence(100);
    CSequenceBaseTrack* parent = Track(TRACK_GRAPHIC);
    Param(parent, PARAM_POSITION, {5, 0});
    Param(parent, PARAM_ROTATION, {90});
    Param(parent, PARAM_GAIN, {0.8f});
    Param(parent, PARAM_IMAGE_INDEX, {2});
    CSequenceBaseTrack* child = Track(TRACK_GRAPHIC);
    Param(child, PARAM_GAIN, {0.5f});
    Param(child, PARAM_IMAGE_INDEX, {3});
    CSequenceBaseTrack* bare = Track(TRACK_GRAPHIC);
    CSequenceBaseTrack* heldChild = Track(TRACK_GRAPHIC);
    CSequenceBaseTrack* heldUnder = Param(heldChild, PARAM_ROTATION, {30});
    heldUnder->holdsParameter = true;
    // Because of the front insertion the children are visited as child, bare, heldChild, and the
    // top-level tracks below as parent, top, nest. The walk along next relies on this order.
    parent->AddChildFront(heldChild);
    parent->AddChildFront(bare);
    parent->AddChildFront(child);
    CSequenceBaseTrack* top = Track(TRACK_GRAPHIC);
    CSequenceBaseTrack* held = Param(top, PARAM_ROTATION, {30});
    held->holdsParameter = true;
    CSequenceBaseTrack* nest = Track(TRACK_SEQUENCE);
    auto* nk = new CSequenceTrackKey();
    nk->channel = 0;
    nk->sequence = inner->index;
    nest->keyStore->AddKeyframe(0, 50, false, false, {{0, nk}});
    s->AddTrackFront(nest);
    s->AddTrackFront(top);
    s->AddTrackFront(parent);

    CLayerSequenceElement* e = Element(s);
    CSequenceManager::UpdateElement(e, false);
    CSequenceInstance* inst = Inst(e);
    TrackEvalNode* p = inst->activeTracks;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->track, parent);
    EXPECT_EQ(p->parent, nullptr);
    // (1, 0) under the parent's node: rotated by 90 degrees, then moved by (5, 0).
    const float x = 1 * p->matrix[0] + 0 * p->matrix[4] + p->matrix[12];
    const float y = 1 * p->matrix[1] + 0 * p->matrix[5] + p->matrix[13];
    EXPECT_NEAR(x, 5, 1e-5);
    EXPECT_NEAR(y, -1, 1e-5);
    EXPECT_EQ(p->paramFlags & 0x4120u, 0x4120u);

    TrackEvalNode* c = p->activeTracks;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->track, child);
    EXPECT_EQ(c->parent, p);
    // The combination depends on the parameter: gain is a product, 0.8 * 0.5 = 0.4, while the
    // image index is a sum, 2 + 3 = 5.
    EXPECT_NEAR(c->gain, 0.4f, 1e-6) << "gains multiply";
    EXPECT_EQ(c->paramFlags & 0x20u, 0x20u);
    EXPECT_NEAR(c->imageindex, 5, 1e-6) << "image indices add";
    TrackEvalNode* b = c->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->track, bare);
    EXPECT_NEAR(b->gain, 0.8f, 1e-6) << "a child without gain takes its parent's";
    TrackEvalNode* hc = b->next;
    ASSERT_NE(hc, nullptr);
    // The node keeps its own rotation of 30. The parent's 90 is not added to this field.
    EXPECT_NEAR(hc->rotation, 30, 1e-6);

    TrackEvalNode* h = p->next;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->track, top);
    EXPECT_NEAR(h->rotation, 30, 1e-6);
    EXPECT_TRUE(h->heldParams & 0x100);

    TrackEvalNode* n = h->next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->track, nest);
    EXPECT_EQ(n->sequence, inner);
    EXPECT_EQ(n->sequenceID, inner->index);
    // The nested sequence has no instance of its own here. Its tracks are evaluated as children of
    // the sequence track's node, and their values can be read from there.
    ASSERT_NE(n->activeTracks, nullptr) << "the nested sequence's tracks hang under the sequence track";
    EXPECT_EQ(n->activeTracks->track, innerTrack);
    EXPECT_EQ(n->activeTracks->parent, n);
    EXPECT_NEAR(n->activeTracks->posx, 2, 1e-6);

    // A held parameter keeps its first value while the head moves, unless the parent evaluates
    // the same parameter without holding it.
    for (CSequenceBaseTrack* t : {held, heldUnder}) {
        // The value is changed directly inside the key, which the store cannot notice. MarkChanged
        // moves its stamp, without which the cached 30 would be returned and the hold would seem
        // to work for the wrong reason.
        static_cast<CRealTrackKey*>(t->keyStore->keyframes[0]->Channel(0))->value = 45;
        t->keyStore->MarkChanged();
    }
    // h and hc are read again after this update, so the nodes must be reused from one update to
    // the next while their tracks stay active. The held value lives in the node and would be lost
    // if it were rebuilt.
    CSequenceManager::UpdateElement(e, false);
    EXPECT_NEAR(h->rotation, 30, 1e-6) << "a held rotation is not evaluated again";
    EXPECT_FALSE(h->paramFlags & 0x100);
    EXPECT_NEAR(hc->rotation, 45, 1e-6) << "under a parent with a plain rotation the hold is dropped";
}

// Neither track yields a node: the graphic track is disabled, and a parameter track only supplies
// values to the track it belongs to, even when it sits at the top level.
TEST_F(SequencePlay, DisabledAndParameterTracksGetNoNode)
{
    CSequence* s = NewSequence(10);
    CSequenceBaseTrack* g = Track(TRACK_GRAPHIC);
    g->tags.disable = true;
    s->AddTrackFront(g);
    s->AddTrackFront(Track(TRACK_REAL));
    CLayerSequenceElement* e = Element(s);
    CSequenceManager::UpdateElement(e, false);
    EXPECT_EQ(Inst(e)->activeTracks, nullptr);
}

TEST_F(SequencePlay, APlayOnceSequenceFinishesAtItsEndAndGathersItsLastKeys)
{
    CSequence* s = NewSequence(5);
    auto* m = new CMessageEventKey();
    m->events = {{true, "end"}};
    s->messageEventKeyframes->AddKeyframe(5, 0, false, false, {{0, m}});
    auto* early = new CMessageEventKey();
    early->events = {{true, "early"}};
    s->messageEventKeyframes->AddKeyframe(2, 0, false, false, {{0, early}});
    CLayerSequenceElement* e = Element(s);
    CSequenceInstance* inst = Inst(e);
    std::vector<int32_t> counts;
    // The sequence is 5 long, so the fifth update reaches the end. The two further updates must
    // neither move the head nor gather the end key again, which is why the count stays at 2.
    for (int f = 0; f < 7; ++f) {
        CSequenceManager::UpdateElement(e, false);
        counts.push_back(Sequence_MessageListCount());
    }
    EXPECT_TRUE(inst->finished);
    EXPECT_EQ(inst->headPosition, 5);
    // The list is only emptied by the frame's tick. The key at 2 is met by the move from 2 to
    // 3; the key at the end by the move that reaches it.
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 1, 1, 2, 2, 2}));
    EXPECT_TRUE(inst->started);

    // A forced update after the head was moved back clears the finish.
    inst->headPosition = inst->previousHeadPosition = 1;
    // The change flag is set by hand to show that the forced update consumes it.
    e->m_changeFlags = 0x4000000;
    CSequenceManager::UpdateElement(e, true);
    EXPECT_FALSE(inst->finished);
    EXPECT_EQ(e->m_changeFlags, 0u);
}

TEST_F(SequencePlay, APausedInstanceIsEvaluatedOnceAndThenLeftAlone)
{
    CSequence* s = NewSequence(10, 1);
    s->AddTrackFront(Track(TRACK_GRAPHIC));
    CLayerSequenceElement* e = Element(s);
    CSequenceInstance* inst = Inst(e);
    // Pause is called twice and Play once, and the head moves again afterwards, so pauses do not
    // add up. The first update still starts the instance and builds its nodes, so a sequence
    // paused from the outset has something to show.
    inst->Pause();
    inst->Pause();
    CSequenceManager::UpdateElement(e, false);
    EXPECT_TRUE(inst->started);
    EXPECT_NE(inst->activeTracks, nullptr);
    EXPECT_EQ(inst->headPosition, 0) << "a paused head does not advance";
    inst->Play();
    CSequenceManager::UpdateElement(e, false);
    EXPECT_EQ(inst->headPosition, 1);
}

// Instance keys whose object does not exist are skipped without an error, inside a script's try
// block or not: each leaves no state, the pass goes on with the next key, and the track stack is
// empty again.
TEST_F(SequencePlay, KeysNamingMissingObjectsAreSkippedAndLeaveTheTrackStackEmpty)
{
    CSequence* s = NewSequence(10);
    CSequenceBaseTrack* t = Track(TRACK_INSTANCE);
    // Two keys are needed to show that the pass goes on: if the first one ended it early, the
    // second would never be looked up.
    for (float at : {0.0f, 5.0f}) {
        KeyChannelMap channels;
        auto* key = new CInstanceTrackKey();
        key->objectIndex = 12345;  // no such object
        channels.Insert(0, key);
        t->keyStore->AddKeyframe(at, 5, false, false, channels);
    }
    s->firstTrack = t;
    CSequenceInstance* inst = Inst(Element(s));
    CRoom room;
    CRoom* before = g_RunRoom;
    // The setup needs a current room, so a local one stands in for it. The old pointer has to be
    // put back before the local room goes out of scope.
    g_RunRoom = &room;
    const bool throwMode = g_ErrorThrowMode;
    // In throw mode a script error arrives as an exception, so an error raised for the missing
    // object would be caught below and recorded in raised.
    g_ErrorThrowMode = true;
    bool raised = false;
    try {
        inst->SetupInstanceTracks(s->firstTrack, -1, -1, -1);
    } catch (const ZKKSLException&) {
        raised = true;
    }
    // Both globals are restored before the expectations, so a failing check does not leave them
    // changed for later tests.
    g_ErrorThrowMode = throwMode;
    g_RunRoom = before;
    EXPECT_FALSE(raised);
    EXPECT_TRUE(inst->instanceTrackStates.Empty());
    // Setting up a track pushes onto a shared stack. An entry left behind by a skipped key would
    // put wrong parents into the paths built afterwards.
    EXPECT_EQ(Sequence_TrackStackCount(), 0);
}

}  // namespace
