// The sequence object model in-process: change stamps, keyframe stores and the searches the
// playback rests on, animation-curve evaluation, the curve and sequence tables, and tracks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Sequence/Sequence_Sprite.h"
#include "tests/sequences/SequenceFixture.h"

namespace {

using namespace seqtest;

// The tests make sequence objects directly, without a data file, and check the rules that playback
// relies on. Objects take their stamps from one global counter, and stores and curve channels
// compare stamps to learn whether cached contents are out of date. Curves, sequences and tracks
// also register in process-wide tables or an id map, so the expected slots hold only because the
// fixture starts each test with empty tables. Track ids are compared with one another and not with
// fixed numbers, since they keep rising.
class SequenceModel : public SequenceTest {};

// A graphic store with keyframes {key, length, stretch}.
CKeyFrameStore* Store(std::initializer_list<std::tuple<float, float, bool>> frames)
{
    auto* s = new CKeyFrameStore(KEY_GRAPHIC);
    // The result is ignored, so a repeated key in the list would be left out without a word;
    // callers pass distinct keys.
    for (auto [k, l, st] : frames) s->AddKeyframe(k, l, st, false, {});
    return s;
}

TEST_F(SequenceModel, ChangeStampsFollowTheCounterAndWhatAnObjectDependsOn)
{
    // A new object takes the counter's current value and moves it on by one. If the counter stands
    // at 10, a gets 10, b gets 11 and the counter ends at 12.
    const SequenceStamp before = g_SequenceChangeCounter;
    auto* a = new CGraphicTrackKey();
    auto* b = new CGraphicTrackKey();
    EXPECT_EQ(a->m_changeStamp, before);
    EXPECT_EQ(a->m_refreshStamp, before);
    EXPECT_EQ(b->m_changeStamp, before + 1);
    EXPECT_EQ(g_SequenceChangeCounter, before + 2);
    // The comparison is strict: an object is not changed since its own stamp, only since an
    // earlier one.
    EXPECT_FALSE(a->IsChangedSince(a->m_changeStamp));
    EXPECT_TRUE(a->IsChangedSince(a->m_changeStamp - 1));

    // A store learns of a change of a key inside one of its keyframes.
    auto* store = new CKeyFrameStore(KEY_GRAPHIC);
    // The key is older than the store, so merely holding it does not make the store look changed
    // since it was built.
    ASSERT_TRUE(store->AddKeyframe(0, 1, false, false, {{0, a}}));
    const SequenceStamp built = store->m_changeStamp;
    EXPECT_FALSE(store->IsChangedSince(built));
    // The key takes a fresh stamp that is higher than the store's. Once the store has answered the
    // next question it carries that same stamp, and its refresh stamp equals the counter.
    a->MarkChanged();
    EXPECT_TRUE(store->IsChangedSince(built));
    EXPECT_EQ(store->m_changeStamp, a->m_changeStamp);
    EXPECT_EQ(store->m_refreshStamp, g_SequenceChangeCounter);
    // Keys older than the stamp asked about leave the store's stamp alone.
    const SequenceStamp now = store->m_changeStamp;
    // With the counter moved, the store can no longer rely on its last refresh and has to look at
    // its keys again. It finds none newer and must keep its stamp.
    new CGraphicTrackKey();  // moves the counter
    EXPECT_FALSE(store->IsChangedSince(now));
    EXPECT_EQ(store->m_changeStamp, now);
}

// The counter passes 2^31 in a long run: a store must still learn of a change made after it.
// With a 32-bit counter the new stamp would come out below the old one and caches would keep
// their stale contents.
TEST_F(SequenceModel, ChangeStampsKeepOrderPastTwoToTheThirtyOne)
{
    // The counter is only ever raised here, since lowering it would give new objects stamps below
    // those of existing ones. From 2147483643 the key, the store and the eight keys further down
    // are enough to carry it past 2147483648.
    if (g_SequenceChangeCounter < INT32_MAX - 4) g_SequenceChangeCounter = INT32_MAX - 4;
    auto* key = new CGraphicTrackKey();
    auto* store = new CKeyFrameStore(KEY_GRAPHIC);
    ASSERT_TRUE(store->AddKeyframe(0, 1, false, false, {{0, key}}));
    // The stamp is taken before the counter passes 2^31 and compared after it, so the two sides of
    // the comparison lie on either side of the limit.
    const SequenceStamp built = store->m_changeStamp;
    for (int i = 0; i < 8; ++i) new CGraphicTrackKey();  // the counter passes 2^31
    EXPECT_FALSE(store->IsChangedSince(built));
    key->MarkChanged();
    EXPECT_TRUE(store->IsChangedSince(built)) << "a change made past 2^31 still reaches the store";
    EXPECT_GT(store->m_changeStamp, built);
}

TEST_F(SequenceModel, KeyframesAreKeptInKeyOrderAndEqualKeysAreRefused)
{
    // Keys go in as 5, 1, 3 and must be held as 1, 3, 5, because the searches depend on rising
    // order.
    CKeyFrameStore* s = Store({{5, 1, false}, {1, 1, false}, {3, 1, false}});
    auto* k = new CGraphicTrackKey();
    // The refused keyframe has length 9, so the length check at the end would show if it had
    // replaced the old one, whose length is 1.
    EXPECT_FALSE(s->AddKeyframe(3, 9, false, false, {{0, k}})) << "an equal key is refused";
    EXPECT_TRUE(s->AddKeyframe(0, 1, false, false, {}));
    // Floating-point comparison treats -0 and 0 as equal although their bits differ, so the
    // duplicate check must compare values.
    EXPECT_FALSE(s->AddKeyframe(-0.0f, 1, false, false, {})) << "-0 equals 0 once 0 is in";
    ASSERT_EQ(s->GetKeyCount(), 4);
    std::vector<float> keys;
    for (Keyframe* f : s->keyframes) keys.push_back(f->key);
    EXPECT_EQ(keys, (std::vector<float>{0, 1, 3, 5}));
    EXPECT_EQ(s->keyframes[2]->length, 1) << "the refused keyframe changed nothing";
}

// The expected result is up to two spans of keyframe indices, the second for the part of a move
// after a wrap or bounce. A value of -1 means no keyframe in that span. In a backward move the
// first index is the higher one, as the head meets that keyframe first.
struct FindCase {
    const char* name;
    std::vector<std::tuple<float, float, bool>> frames;
    int32_t mode;
    float inverseStep, length, from, to, direction;
    bool includeBoundary, wrapped;
    bool found;
    int32_t first0, last0, first1, last1;
};

TEST_F(SequenceModel, FindKeysTellsWhichKeyframesTheHeadMet)
{
    // The two keyframes cover 0 to 1 and 1 to 2 and touch at 1. A move from 0 to 1 does not yet
    // meet the second, and one from 1 to 2 reports only the second.
    const std::vector<std::tuple<float, float, bool>> twoAt01{{0, 1, false}, {1, 1, false}};
    // Without a neighbour starting at 1, this keyframe is still met by a forward move that begins
    // at its end, 1. A backward move that arrives at 1 does not meet it.
    const std::vector<std::tuple<float, float, bool>> oneAt0{{0, 1, false}};
    // In the loop cases of length 10, a move from 9 to 1 splits into 9 to 10, which meets keyframe
    // 1, and 0 to 1, which meets keyframe 0. Starting at 10 leaves the first part without a
    // keyframe. In ping-pong mode the same move from 0.3 to 0.7 gives two spans with an inverse
    // step of 1 and one span with 0.
    const FindCase cases[] = {
        {"empty once", {}, 0, 1, 10, 0, 5, 1, false, false, false, -1, -1, -1, -1},
        {"empty loop", {}, 1, 1, 10, 9, 1, 1, false, false, false, -1, -1, -1, -1},
        {"empty ping-pong", {}, 2, 1, 10, 0, 5, 1, false, false, false, -1, -1, -1, -1},
        {"0 to 1 meets only the first", twoAt01, 0, 1, 10, 0, 1, 1, false, false, true, 0, 0, -1, -1},
        {"1 to 2 meets only the second", twoAt01, 0, 1, 10, 1, 2, 1, false, false, true, 1, 1, -1, -1},
        {"end equals inclusive lower bound", oneAt0, 0, 1, 10, 1, 2, 1, false, false, true, 0, 0, -1, -1},
        {"backward lower bound exclusive", oneAt0, 0, 1, 10, 2, 1, -1, false, false, false, -1, -1, -1, -1},
        {"end key with boundary", {{10, 1, false}}, 0, 1, 10, 9, 10, 1, true, false, true, 0, 0, -1, -1},
        {"end key without boundary", {{10, 1, false}}, 0, 1, 10, 9, 10, 1, false, false, false, -1, -1, -1, -1},
        {"back to 0 with boundary", {{-1, 1, false}}, 0, 1, 10, 1, 0, -1, true, false, true, 0, 0, -1, -1},
        {"back to 0 without boundary", {{-1, 1, false}}, 0, 1, 10, 1, 0, -1, false, false, false, -1, -1, -1, -1},
        {"backward run over three", {{2, 1, false}, {3, 1, false}, {4, 1, false}}, 0, 1, 10, 5, 2, -1, false, false, true,
         2, 0, -1, -1},
        {"loop wraps at the end", {{0, 1, false}, {9, 1, false}}, 1, 1, 10, 9, 1, 1, false, false, true, 1, 1, 0, 0},
        {"loop from the end itself", {{0, 1, false}, {9, 1, false}}, 1, 1, 10, 10, 1, 1, true, false, true, -1, -1, 0, 0},
        {"loop backward wraps at 0", {{0, 1, false}, {9, 1, false}}, 1, 1, 10, 1, 9, -1, false, false, true, 0, 0, 1, 1},
        {"ping-pong short move bounces", oneAt0, 2, 1, 10, 0.3f, 0.7f, 1, false, false, true, 0, 0, 0, 0},
        {"ping-pong without step is plain", oneAt0, 2, 0, 10, 0.3f, 0.7f, 1, false, false, true, 0, 0, -1, -1},
        {"mode 3 finds nothing", oneAt0, 3, 1, 10, 0, 1, 1, false, false, false, -1, -1, -1, -1},
    };
    for (const FindCase& c : cases) {
        auto* s = new CKeyFrameStore(KEY_GRAPHIC);
        for (auto [k, l, st] : c.frames) s->AddKeyframe(k, l, st, false, {});
        // No case expects a 7, so an output that FindKeys leaves unwritten shows up. Both spans
        // must be set to -1 even when nothing is found.
        int32_t first[2] = {7, 7}, last[2] = {7, 7};
        // The wrapped argument is false in every case, so the two-span results come from the mode,
        // positions and direction alone.
        const bool found = s->FindKeys(c.mode, c.inverseStep, c.length, c.from, c.to, c.direction, first, last,
                                       c.includeBoundary, c.wrapped);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(first[0], c.first0) << c.name;
        EXPECT_EQ(last[0], c.last0) << c.name;
        EXPECT_EQ(first[1], c.first1) << c.name;
        EXPECT_EQ(last[1], c.last1) << c.name;
    }
}

TEST_F(SequenceModel, KeyIndexAndSpanFollowLengthsAndStretching)
{
    // The plain keyframes cover 0 to 5 and 10 to 15, with gaps behind them. Stretched ones reach
    // to the next key whatever their length says, and the last one has no end.
    CKeyFrameStore* plain = Store({{0, 5, false}, {10, 5, false}});
    CKeyFrameStore* stretched = Store({{0, 5, true}, {10, 5, true}});
    // The end of a keyframe does not belong to it unless it is also the end of the sequence:
    // position 15 gives keyframe 1 when the end is 15 and nothing when it is 20.
    struct Case {
        CKeyFrameStore* store;
        float t, end;
        int32_t index;
    } cases[] = {{plain, 7, 20, -1},  {plain, 10, 20, 1},  {plain, 15, 15, 1},    {plain, 15, 20, -1},
                 {plain, -1, 20, -1}, {stretched, 7, 20, 0}, {stretched, 1e6f, 20, 1}};
    for (const Case& c : cases) EXPECT_EQ(c.store->FindKeyIndex(c.t, c.end), c.index) << "t " << c.t << " end " << c.end;
    EXPECT_EQ((new CKeyFrameStore(KEY_GRAPHIC))->FindKeyIndex(0, 10), -1);

    // A plain keyframe's span is simply its length; only stretched ones are measured against what
    // follows.
    EXPECT_EQ(plain->GetKeySpan(0, 20), 5);
    EXPECT_EQ(stretched->GetKeySpan(0, 20), 9) << "next key minus this key minus 1";
    EXPECT_EQ(stretched->GetKeySpan(1, 20), 9) << "end minus this key minus 1";
    // Indices outside the list, here -1 and 2 for two keyframes, give a span of 0, so callers need
    // not check them first.
    EXPECT_EQ(plain->GetKeySpan(-1, 20), 0);
    EXPECT_EQ(plain->GetKeySpan(2, 20), 0);
}

TEST_F(SequenceModel, NewKeysCarryTheirDefaults)
{
    EXPECT_EQ(static_cast<CSpriteFramesTrackKey*>(SequenceKey_New(KEY_SPRITEFRAMES))->imageIndex, 0);
    // Index 0 names a real sprite, so a key that has not been given one starts at -1.
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(SequenceKey_New(KEY_GRAPHIC))->spriteIndex, -1);
    auto* audio = static_cast<CAudioTrackKey*>(SequenceKey_New(KEY_AUDIO));
    EXPECT_EQ(audio->soundIndex, -1);
    EXPECT_EQ(audio->emitterIndex, -1);
    EXPECT_EQ(audio->playbackMode, 0);
    EXPECT_EQ(static_cast<CColorTrackKey*>(SequenceKey_New(KEY_COLOUR))->colour, 0xFFFFFFFFu);
    auto* real = static_cast<CRealTrackKey*>(SequenceKey_New(KEY_REAL));
    // The curve table is empty here, so no slot 5 exists. The key looks the index up when asked
    // and answers null.
    real->curveIndex = 5;
    EXPECT_EQ(real->Curve(), nullptr) << "an index naming no curve of the table means no curve";
    EXPECT_EQ(SequenceKey_New(12), nullptr);
    // The object kind is the same for all keys, whatever kind of key was asked for. Kinds with no
    // class, such as 12, give null above, so callers have to check before using the result.
    for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17, 18})
        EXPECT_EQ(SequenceKey_New(kind)->m_objectKind, SEQ_KIND_KEY) << kind;
}

// A channel of linear points.
CAnimCurveChannel* Channel(int32_t type, std::initializer_list<std::pair<float, float>> pts, int32_t iterations = 16)
{
    auto* ch = new CAnimCurveChannel();
    ch->type = type;
    ch->iterations = iterations;
    // Points are stored in the order given and not sorted, so the lists must already rise in x.
    for (auto [x, y] : pts) {
        auto* p = new CCurvePoint();
        p->posx = x;
        p->value = y;
        ch->points.push_back(p);
    }
    return ch;
}

TEST_F(SequenceModel, ChannelsEvaluateThroughTheirSamples)
{
    struct Case {
        CAnimCurveChannel* channel;
        float position, value;
    };
    // Positions are held to 0 to 1 before evaluation, so -3 gives the value at 0 and 7 the value
    // at 1, which is 10.
    CAnimCurveChannel* line = Channel(CURVE_LINEAR, {{0, 0}, {1, 10}});
    // The points stop short of both ends, and the segment's slope of (3 - 1) / (0.6 - 0.2) = 5
    // carries on beyond them: 1 - 0.2 * 5 = 0 at position 0 and 3 + 0.4 * 5 = 5 at position 1.
    CAnimCurveChannel* inner = Channel(CURVE_LINEAR, {{0.2f, 1}, {0.6f, 3}});
    // Two points share x 0.5, which makes a segment of no width. Position 0.7 must give 4, without
    // a division by that width.
    CAnimCurveChannel* step = Channel(CURVE_LINEAR, {{0, 4}, {0.5f, 4}, {0.5f, 8}});
    CAnimCurveChannel* flatBezier = Channel(CURVE_BEZIER, {{0, 0}, {1, 10}});
    const Case cases[] = {
        {line, 0.25f, 2.5f}, {line, -3, 0},      {line, 7, 10},   {inner, 0, 0},
        {inner, 1, 5},       {inner, 0.4f, 2},   {step, 0.7f, 4}, {flatBezier, 0.5f, 5},
        {flatBezier, 1, 10},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.channel->Evaluate(c.position), c.value, 1e-4) << c.position;

    EXPECT_EQ(Channel(CURVE_BEZIER, {{0, 0}, {1, 10}})->Evaluate(0), 0);
    // Bezier channels take 2 * iterations samples per segment and one more: 2 * 16 + 1 = 33, or 2
    // * 4 * 2 + 1 = 17 for two segments. Catmull-Rom takes iterations per segment and one more, 16
    // * 2 + 1 = 33, and linear one per point. At the limit of 16777216, a Bezier channel with two
    // segments gets 4194303 iterations, since one more would need 16777217 samples.
    struct Count {
        CAnimCurveChannel* channel;
        size_t samples;
    } counts[] = {{Channel(CURVE_BEZIER, {{0, 0}, {1, 1}}), 33},
                  {Channel(CURVE_CATMULLROM, {{0, 0}, {0.5f, 1}, {1, 0}}), 33},
                  {Channel(CURVE_LINEAR, {{0, 0}, {0.5f, 1}, {1, 0}}), 3},
                  {Channel(CURVE_BEZIER, {{0, 0}, {0.5f, 1}, {1, 0}}, 4), 17},
                  // Thousands of samples a segment are taken as asked.
                  {Channel(CURVE_BEZIER, {{0, 0}, {1, 1}}, 5000), 10001},
                  {Channel(CURVE_CATMULLROM, {{0, 0}, {0.5f, 1}, {1, 0}}, 5000), 10001},
                  // The largest count is held to 2^24 samples for the whole channel.
                  {Channel(CURVE_BEZIER, {{0, 0}, {0.5f, 1}, {1, 0}}, INT32_MAX), 2 * 2 * 4194303 + 1},
                  {Channel(CURVE_CATMULLROM, {{0, 0}, {1, 1}}, INT32_MAX), 16777216}};
    for (const Count& c : counts) {
        // Samples are built on the first evaluation and not when points are added, so the count
        // can only be read after this call.
        c.channel->Evaluate(0.5f);
        EXPECT_EQ(c.channel->samples.size(), c.samples) << "type " << c.channel->type;
    }
}

TEST_F(SequenceModel, CatmullRomSamplesStayWithinTheirSegmentsAndKeepTheirValueScale)
{
    CAnimCurveChannel* hill = Channel(CURVE_CATMULLROM, {{0, 0}, {0.5f, 100}, {1, 0}});
    // The curve passes through its control points, so the middle point's own value comes back.
    EXPECT_NEAR(hill->Evaluate(0.5f), 100, 1e-3);
    // -1 lies below any sample position, so the first sample passes and each later one is compared
    // with its predecessor.
    float x = -1;
    for (const CurveSample& s : hill->samples) {
        EXPECT_GE(s.x, x) << "x never falls back";
        x = s.x;
    }
    // Two segments of 16 samples put index 8 in the middle of the first one, near x 0.25. The wide
    // tolerance allows for the spline's uneven steps in x.
    EXPECT_NEAR(hill->samples[8].x, 0.25f, 0.1f);
    EXPECT_GT(hill->samples[8].y, 30) << "the normalised curve is scaled back to its values";

    // With values from -300 to -100, scaling back has to restore the offset as well as the size;
    // getting only the size right would miss both ends.
    CAnimCurveChannel* low = Channel(CURVE_CATMULLROM, {{0, -300}, {1, -100}});
    EXPECT_NEAR(low->Evaluate(0), -300, 1e-3);
    EXPECT_NEAR(low->Evaluate(1), -100, 1e-3);

    // The first two points are the same, so the distance between them is 0 and any step that
    // divides by it has to be guarded.
    CAnimCurveChannel* twin = Channel(CURVE_CATMULLROM, {{0, 1}, {0, 1}, {1, 2}});
    const float v = twin->Evaluate(0.5f);
    EXPECT_TRUE(std::isfinite(v)) << "coincident points divide by nothing";
    for (const CurveSample& s : twin->samples) EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));
}

TEST_F(SequenceModel, SmoothChannelsWithOnePointReportEveryTimeAndStayEmpty)
{
    CAnimCurveChannel* bezier = Channel(CURVE_BEZIER, {{0.5f, 3}});
    CAnimCurveChannel* catmull = Channel(CURVE_CATMULLROM, {{0.5f, 3}});
    // A Bezier needs two points for a segment, so the answer is 0 and not the single point's value
    // of 3.
    EXPECT_EQ(bezier->Evaluate(0.5f), 0);
    // The second evaluation is needed for the repeat check below. No samples were stored, so the
    // channel tries to build them again and reports again.
    bezier->Evaluate(0.5f);
    catmull->Evaluate(0.5f);
    // The console text is searched only after all evaluations, so the messages of both channel
    // types are in it.
    const std::string& text = ConsoleText();
    const std::string bz = "Cannot evaluate bezier animation curve, a minimum of 2 points is required";
    const size_t first = text.find(bz);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(bz, first + 1), std::string::npos) << "the message comes again on each evaluation";
    EXPECT_NE(text.find("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"), std::string::npos);
    EXPECT_TRUE(bezier->samples.empty());
}

TEST_F(SequenceModel, AChangedPointRebuildsItsChannelAndATypeChangeEmptiesIt)
{
    CAnimCurveChannel* ch = Channel(CURVE_LINEAR, {{0, 0}, {1, 10}});
    // This first evaluation fills the samples, so the next one would go on giving 5 if the changed
    // point went unnoticed.
    EXPECT_NEAR(ch->Evaluate(0.5f), 5, 1e-5);
    ch->points[1]->value = 20;
    // Writing the value alone moves no stamp. MarkChanged gives the point a newer one, by which
    // the channel knows to rebuild: halfway from 0 to 20 is 10.
    ch->points[1]->MarkChanged();
    EXPECT_NEAR(ch->Evaluate(0.5f), 10, 1e-5);
    ch->type = CURVE_BEZIER;
    // Invalidate drops the samples at once instead of waiting for the next evaluation, which then
    // builds 2 * 16 + 1 = 33 for the new type.
    ch->Invalidate();
    EXPECT_TRUE(ch->samples.empty());
    ch->Evaluate(0.5f);
    EXPECT_EQ(ch->samples.size(), 33u);
}

TEST_F(SequenceModel, CurveTableGrowsByDoublingAndReusesTheLowestFreeSlot)
{
    std::vector<int32_t> capacities;
    CAnimCurve* curves[5];
    for (CAnimCurve*& c : curves) {
        c = CAnimCurveManager::AddCurve();
        capacities.push_back(CAnimCurveManager::Capacity());
    }
    // The table doubles only when it is full: the fourth curve still fits in 4 slots and the fifth
    // makes it 8.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
    curves[1]->name = "Bounce";
    // The flag goes with the text: a curve without it counts as unnamed and reports a null name.
    curves[1]->hasName = true;
    curves[3]->name = "Bounce";
    curves[3]->hasName = true;
    EXPECT_EQ(AnimCurve_Find("Bounce"), 1) << "the lower slot wins";
    EXPECT_EQ(AnimCurve_Find("bounce"), -1) << "names compare with case";
    EXPECT_EQ(AnimCurve_Name(0), nullptr) << "an unnamed curve";
    // Removing the lower of the two equal names lets the search reach slot 3, and the next curve
    // added takes the freed slot 1 without growing the table.
    CAnimCurveManager::Remove(curves[1]);
    EXPECT_FALSE(AnimCurve_Exists(1));
    EXPECT_EQ(AnimCurve_Find("Bounce"), 3);
    EXPECT_EQ(CAnimCurveManager::AddCurve()->index, 1);
    EXPECT_EQ(CAnimCurveManager::Capacity(), 8);
    // Valid slots run from 0 to 7, so 8 is the first one past the end.
    EXPECT_EQ(CAnimCurveManager::GetCurve(8), nullptr);
    EXPECT_EQ(CAnimCurveManager::GetCurve(-1), nullptr);
    EXPECT_FALSE(AnimCurve_Exists(-1));
}

TEST_F(SequenceModel, SequenceTableReusesSlotsAndFindsByExactName)
{
    CSequence* a = CSequenceManager::NewSequence();
    CSequence* b = CSequenceManager::NewSequence();
    CSequence* c = CSequenceManager::NewSequence();
    // Three sequences need a third doubling step, 1, 2, 4, which leaves one slot free.
    EXPECT_EQ(CSequenceManager::SequenceCapacity(), 4);
    a->name = b->name = "walk";
    a->hasName = b->hasName = true;
    c->name = "run";
    c->hasName = true;
    EXPECT_EQ(Sequence_Find("walk"), 0);
    EXPECT_EQ(Sequence_Find("Walk"), -1);
    EXPECT_EQ(Sequence_Find("run"), 2);
    // The slot is empty straight away, so both the existence check and the name lookup must cope
    // with a null entry.
    CSequenceManager::RemoveSequence(a);
    EXPECT_FALSE(Sequence_Exists(0));
    EXPECT_EQ(Sequence_Name(0), nullptr);
    EXPECT_EQ(Sequence_Find("walk"), 1);
    EXPECT_EQ(CSequenceManager::NewSequence()->index, 0);
    EXPECT_FALSE(Sequence_Exists(-1));
    EXPECT_FALSE(Sequence_Exists(CSequenceManager::SequenceCapacity()));
    EXPECT_EQ(c->m_objectKind, SEQ_KIND_SEQUENCE);
    // A new sequence comes with its event stores already made, so code may use them without a null
    // check.
    EXPECT_EQ(c->messageEventKeyframes->m_objectKind, SEQ_KIND_STORE);
}

TEST_F(SequenceModel, TracksTakeRisingIdsAndNamesSelectTheirParameter)
{
    CSequenceBaseTrack* t1 = CSequenceBaseTrack::Create(TRACK_GRAPHIC);
    CSequenceBaseTrack* t2 = CSequenceBaseTrack::Create(TRACK_GROUP);
    EXPECT_EQ(t2->trackId, t1->trackId + 1);
    EXPECT_EQ(SequenceTrack_Find(t1->trackId), t1);
    EXPECT_NE(t1->keyStore, nullptr);
    // A group only holds other tracks and has no store, so code that goes through all tracks must
    // expect null here.
    EXPECT_EQ(t2->keyStore, nullptr);
    // Numbers that stand for no track type give null and not a track of some default type.
    EXPECT_EQ(CSequenceBaseTrack::Create(12), nullptr);
    EXPECT_EQ(CSequenceBaseTrack::Create(16), nullptr);
    // Parameter names match whatever their case and may be aliases, as image_angle and rotation
    // both give 8. Unknown and empty names give 0.
    const std::pair<const char*, int32_t> names[] = {
        {"IMAGE_ANGLE", 8}, {"rotation", 8}, {"image_blend", 10}, {"Position", 14}, {"frame_size", 20},
        {"frameSize", 20},  {"gain", 5},     {"mask", 12},        {"wobble", 0},    {"", 0},
    };
    for (auto [name, param] : names) EXPECT_EQ(SequenceTrack_ParameterFromName(name), param) << name;
    EXPECT_EQ(SequenceTrack_ParameterFromName(nullptr), 0);
    // Model names, unlike parameter names, must match exactly: a missing prefix or a lower-case
    // letter gives 0.
    const std::pair<const char*, int32_t> models[] = {{"KSRealTrack", 3},     {"KSColourTrack", 4}, {"KSClipMask_Mask", 9},
                                                     {"KSBoolTrack", 5},     {"RealTrack", 0},     {"KSrealtrack", 0},
                                                     {"KSGroupTrack", 11}};
    for (auto [model, type] : models) EXPECT_EQ(SequenceTrack_TypeFromModelName(model), type) << model;
}

TEST_F(SequenceModel, LinkChainsEndAtTheirRootAndACircleStops)
{
    CSequenceBaseTrack* a = CSequenceBaseTrack::Create(TRACK_REAL);
    CSequenceBaseTrack* b = CSequenceBaseTrack::Create(TRACK_REAL);
    CSequenceBaseTrack* c = CSequenceBaseTrack::Create(TRACK_REAL);
    a->tags.link = true;
    a->tags.linkedTrackId = b->trackId;
    b->tags.link = true;
    b->tags.linkedTrackId = c->trackId;
    // The walk goes from a through b to c, which has no link and is therefore the root whose store
    // all three use.
    EXPECT_EQ(a->GetLinkRoot(), c);
    EXPECT_EQ(a->GetKeyStore(), c->keyStore);
    c->tags.link = true;
    c->tags.linkedTrackId = a->trackId;  // a -> b -> c -> a
    CSequenceBaseTrack* root = a->GetLinkRoot();
    // Which track of the circle comes back is left open; the point is that the walk returns one of
    // them instead of running forever.
    EXPECT_TRUE(root == a || root == b || root == c) << "the walk ends";
    CSequenceBaseTrack* self = CSequenceBaseTrack::Create(TRACK_BOOL);
    self->tags.link = true;
    self->tags.linkedTrackId = self->trackId;
    EXPECT_EQ(self->GetLinkRoot(), self);
    // A link to an id that names no track leaves the track its own root.
    CSequenceBaseTrack* dangling = CSequenceBaseTrack::Create(TRACK_BOOL);
    dangling->tags.link = true;
    // 1 << 30 is 1073741824, far above the ids handed out in a test run.
    dangling->tags.linkedTrackId = 1 << 30;
    EXPECT_EQ(dangling->GetKeyStore(), dangling->keyStore);
    // A link to the id the next track will take: unresolved until that track exists, then found
    // and kept; the key count is then the target's.
    CSequenceBaseTrack* early = CSequenceBaseTrack::Create(TRACK_REAL);
    early->tags.link = true;
    // This must be read after early is created, because creating early uses up an id itself.
    early->tags.linkedTrackId = SequenceTrack_NextId();
    early->keyStore->AddKeyframe(0, 1, false, false, {{0, new CRealTrackKey()}});
    EXPECT_EQ(early->GetLinkedTrack(), nullptr);
    EXPECT_EQ(early->GetKeyCount(), 1) << "an unresolved link counts the track's own keys";
    CSequenceBaseTrack* late = CSequenceBaseTrack::Create(TRACK_REAL);
    EXPECT_EQ(early->GetLinkedTrack(), late);
    EXPECT_EQ(early->tags.linkedTrack, late);
    // The count drops from 1 to 0 because late's empty store now answers for early, whose own key
    // is still there but no longer counted.
    EXPECT_EQ(early->GetKeyCount(), 0);
    // a is still part of the circle, so the count and the store must settle on the same root.
    EXPECT_EQ(a->GetKeyCount(), a->GetKeyStore()->GetKeyCount());
}

// The frame a sprite-frames track shows at a head position: the key covering it, ramped to the
// next key's image, or advancing by one over its own length when no next key has an image.
TEST_F(SequenceModel, SpriteFramesTrackFrameLookup)
{
    struct Key {
        float frame, length;
        bool stretch;
        int32_t image;  // -1: no channel key
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
        float x, frame;
    };
    // In the ramp case position 7 is 2 of the 5 units between keys 5 and 10, so the frame is 2 + 2
    // / 5 * (6 - 2) = 3.6. After the last key there is nothing to ramp to: at 12 the frame is 6 +
    // (12 - 10) / 1 = 8, with length 0 taken as 1. A result of -1 means no frame.
    const Case cases[] = {
        {"empty store", {}, 3, -1},
        {"ramp to the next key", {{5, 0, true, 2}, {10, 0, true, 6}}, 7, 3.6f},
        {"last key, length 0 counts as 1", {{5, 0, true, 2}, {10, 0, true, 6}}, 12, 8},
        {"last stretched key never ends", {{5, 0, true, 1}, {10, 0, true, 2}, {20, 0, true, 4}}, 22, 6},
        {"gap after a key's length", {{0, 4, false, 1}, {10, 4, false, 3}}, 6, -1},
        {"found key without image takes the next's", {{0, 4, false, -1}, {4, 4, false, 7}}, 2, 7},
        {"no images at all", {{0, 4, false, -1}, {4, 4, false, -1}}, 2, -1},
    };
    for (const Case& c : cases) {
        CSequenceBaseTrack* t = CSequenceBaseTrack::Create(TRACK_SPRITEFRAMES);
        for (const Key& k : c.keys) {
            KeyChannelMap channels;
            // A negative image leaves the channel map empty, so the keyframe exists but holds no
            // key. That is a different case from having no keyframe there.
            if (k.image >= 0) {
                auto* key = new CSpriteFramesTrackKey();
                key->imageIndex = k.image;
                channels.Insert(0, key);
            }
            ASSERT_TRUE(t->keyStore->AddKeyframe(k.frame, k.length, k.stretch, false, channels)) << c.what;
        }
        EXPECT_NEAR(Sequence_SpriteFrameAt(t, c.x), c.frame, 1e-5) << c.what;
    }
    // Two keys at one frame (a script may move a key there): the ramp divides by their distance,
    // 0, as written, and gives no finite frame; drawing treats that as frame 0.
    CSequenceBaseTrack* t = CSequenceBaseTrack::Create(TRACK_SPRITEFRAMES);
    for (float f : {-10.0f, -5.0f, 0.0f, 1.0f}) {
        KeyChannelMap channels;
        auto* key = new CSpriteFramesTrackKey();
        // The images become -7, -2, 3 and 4, so the two keys that end up at the same place have
        // different images and the ramp between them is not flat.
        key->imageIndex = static_cast<int32_t>(f) + 3;
        channels.Insert(0, key);
        ASSERT_TRUE(t->keyStore->AddKeyframe(f, 4, false, false, channels));
    }
    // Writing the key directly goes around AddKeyframe, which would refuse an equal key. At
    // position 2 the ramp from image 3 to 4 then divides 2 by 0.
    t->keyStore->keyframes[3]->key = 0;  // the search meets the key at 0 first, its next at 0 too
    EXPECT_FALSE(std::isfinite(Sequence_SpriteFrameAt(t, 2)));
}

TEST_F(SequenceModel, TrackStackPopsOnlyWhatWasPushed)
{
    // Popping an empty stack must do nothing; a count below 0 would put the next push in the wrong
    // place.
    Sequence_TrackStackPop();
    EXPECT_EQ(Sequence_TrackStackCount(), 0);
    CSequence* s = CSequenceManager::NewSequence();
    Sequence_TrackStackPush(s);
    Sequence_TrackStackPush(s->momentKeyframes);
    EXPECT_EQ(Sequence_TrackStackCount(), 2);
    // Items stand in push order, with the oldest at 0. The stack takes sequences as well as
    // stores.
    EXPECT_EQ(Sequence_TrackStackItems()[1], s->momentKeyframes);
    Sequence_TrackStackPop();
    Sequence_TrackStackPop();
    // This is one pop more than there were pushes, and the count must stay at 0.
    Sequence_TrackStackPop();
    EXPECT_EQ(Sequence_TrackStackCount(), 0);
}

}  // namespace
