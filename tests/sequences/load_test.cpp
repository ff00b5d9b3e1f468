// The ACRV and SEQN chunks read in-process from writer-made files: curves, sequence records,
// track trees, keyframe lists and key data of every kind, and the refusal of damaged records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sequences/SequenceFixture.h"
#include "tests/support/DataFileWriter_Sequences.h"

namespace {

using namespace seqtest;
using namespace datafile;

// The tests build a data file in memory with DataFileWriter, pass it to the fixture's Load and
// then look at the curve and sequence tables that the load filled. Load answers with an empty
// string when the file is taken and with a reason when it is refused, so each test checks that
// string before it touches a table. Rich builds the one large record that a single test walks from
// top to bottom. Tests that load several files call Sequence_FreeAll between them, because the
// tables are shared by the whole process.
class SequenceLoad : public SequenceTest {};

CurveSpec TwoChannelCurve(const std::string& name)
{
    CurveSpec c;
    c.name = name;
    // A channel is given as name, type, iterations and points. The second one has no name and no
    // points, so a reader must cope with a null name and a point count of zero.
    c.channels = {{"x", 0, 16, {{0, 0}, {0.5f, 5}, {1, 10}}}, {"", 2, 8, {}}};
    return c;
}

TEST_F(SequenceLoad, CurvesLoadWithChannelsPointsAndTheirTableSlot)
{
    DataFileWriter w;
    // The unnamed second curve still takes a slot, which is why two live curves are expected and
    // why slot 1 has a null name.
    CurveChunk(w, {TwoChannelCurve("fade"), CurveSpec{"", {}}});
    ASSERT_EQ(Load(w), "");
    ASSERT_EQ(CAnimCurveManager::LiveCount(), 2);
    CAnimCurve* fade = CAnimCurveManager::GetCurve(0);
    ASSERT_NE(fade, nullptr);
    EXPECT_STREQ(fade->Name(), "fade");
    EXPECT_TRUE(fade->fromDataFile);
    ASSERT_EQ(fade->channels.size(), 2u);
    EXPECT_STREQ(fade->channels[0]->Name(), "x");
    EXPECT_EQ(fade->channels[1]->Name(), nullptr);
    EXPECT_EQ(fade->channels[1]->type, CURVE_BEZIER);
    EXPECT_EQ(fade->channels[1]->iterations, 8);
    EXPECT_TRUE(fade->channels[1]->points.empty());
    // 0.75 lies halfway between the points (0.5, 5) and (1, 10), so the linear channel gives 5 +
    // 0.5 * 5 = 7.5.
    EXPECT_NEAR(fade->channels[0]->Evaluate(0.75f), 7.5f, 1e-5);
    EXPECT_EQ(AnimCurve_Find("fade"), 0);
    EXPECT_EQ(AnimCurve_Name(1), nullptr) << "an unnamed curve";
}

TEST_F(SequenceLoad, ACurveTakesItsChunkPositionAsIndexInAnotherSlot)
{
    // A curve registered before the chunk (as a track's owned curve does) takes slot 0; the
    // chunk's first curve sits in slot 1 but its index is its position in the chunk, 0.
    CAnimCurve* early = CAnimCurveManager::AddCurve();
    DataFileWriter w;
    CurveChunk(w, {TwoChannelCurve("fade")});
    ASSERT_EQ(Load(w), "");
    // GetCurve looks up by slot, so the loaded curve is asked for at 1 although its index field
    // says 0. The name search below answers with that index, not with the slot.
    CAnimCurve* fade = CAnimCurveManager::GetCurve(1);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->index, 0);
    EXPECT_TRUE(fade->fromDataFile);
    EXPECT_EQ(CAnimCurveManager::GetCurve(0), early);
    EXPECT_EQ(AnimCurve_Find("fade"), 0);
    EXPECT_EQ(CAnimCurveManager::LiveCount(), 2);
}

SequenceSpec Rich()
{
    // The values differ from one another wherever the test reads them back, so that two swapped
    // fields would show.
    SequenceSpec s;
    s.name = "intro";
    s.playbackMode = 1;
    s.playbackSpeed = 30;
    s.playbackSpeedType = 0;
    s.length = 60;
    s.xorigin = 3;
    s.yorigin = -4;
    s.volume = 0.5f;
    // A keyframe is given as key, length, stretch, disabled and keys. With a sequence length of
    // 60, the key 59.9999 is 0.0001 from the end and snaps to 60, while 59.99 is 0.01 away and
    // stays. The lengths of 5 are there to be read as 0, and the first two stand out of order so
    // that sorting shows.
    s.messages = {{59.9999f, 5, false, false, {MessageKey({"a", "", "b"})}},
                  {59.99f, 5, false, false, {MessageKey({"c"})}},
                  {61, 5, false, false, {MessageKey({"d"})}}};
    // The length 2 must come back as 0. The function named here does not exist, yet the key must
    // still record that it had an event name.
    s.moments = {{10, 2, false, false, {MomentKey("no_such_function")}}};
    TrackSpec graphic;
    graphic.model = "KSGraphicTrack";
    graphic.name = "hero";
    // None of these tags has the kind 0 that the link test uses, so the track must load unlinked
    // as well as disabled and hidden.
    graphic.tags = {{2, 0}, {2, 0}, {5, 0}, {1, 0}};
    // The list holds keys 20, 0, 20 and 30: out of order, with one key twice and one keyframe
    // without keys. At key 0, channel 0 is given twice, first with sprite 1 and then with sprite
    // 2, and channel 1 has sprite 3.
    graphic.keyframes = {{20, 10, false, true, {GraphicKey(4)}},
                         {0, 10, true, false, {GraphicKey(1), GraphicKey(2, 0), GraphicKey(3, 1)}},
                         {20, 1, false, false, {GraphicKey(9)}},
                         {30, 1, false, false, {}}};
    TrackSpec pos;
    pos.model = "KSRealTrack";
    pos.name = "position";
    pos.builtinParameter = 14;
    pos.interpolation = 1;
    // This curve belongs to the track and goes into the curve table. The one inside the first key
    // below belongs to that key and must stay out of it.
    pos.ownedCurves = {TwoChannelCurve("")};
    // The second key sits on channel 1 with value 7 and curve index 0. It follows a key of
    // variable size, so it reads correctly only if the embedded curve was consumed exactly.
    pos.keyframes = {{0, 10, false, false, {RealKeyWithCurve(2, TwoChannelCurve("")), RealKey(7, 0, 1)}}};
    TrackSpec colour;
    colour.model = "KSColourTrack";
    colour.interpolation = 1;
    TrackSpec flags;
    flags.model = "KSBoolTrack";
    // 256 is 0x100, whose lowest byte is 0 in the file's little-endian order, so this key reads as
    // false although the whole word is not zero.
    flags.keyframes = {{0, 1, false, false, {WordKey(256), WordKey(1, 1)}}};
    graphic.children = {pos, colour, flags};
    TrackSpec text;
    text.model = "KSTextTrack";
    // The first key has a wrap of 2, which does not count as true. The second has an empty text,
    // which must load as no text, and a wrap of 1.
    text.keyframes = {{0, 1, false, false, {TextKey("Hello", 2, 0x0201, 3), TextKey("", 1, 0, -1, 1)}}};
    TrackSpec group;
    group.model = "KSGroupTrack";
    // A group track owns no key store, so its record carries no keyframe list for the reader to
    // step over.
    group.hasKeyframeList = false;
    s.tracks = {graphic, text, group};
    s.eventFunctions = {{3, "nothing_here"}, {-1, "x"}};
    return s;
}

TEST_F(SequenceLoad, ASequenceRecordBecomesItsTracksKeyframesAndKeys)
{
    DataFileWriter w;
    // The default record in front puts the rich one at index 1, so a reader that mixes up record
    // positions cannot pass by finding everything at 0.
    SequenceChunk(w, {SequenceSpec{}, Rich()});
    ASSERT_EQ(Load(w), "");
    CSequence* s = CSequenceManager::GetSequence(1);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->fromDataFile);
    EXPECT_EQ(Sequence_Find("intro"), 1);
    EXPECT_EQ(s->playbackMode, 1);
    EXPECT_EQ(s->playbackSpeed, 30);
    EXPECT_EQ(s->length, 60);
    EXPECT_EQ(s->xOrigin, 3);
    EXPECT_EQ(s->yOrigin, -4);
    EXPECT_EQ(s->volume, 0.5f);

    // Broadcast messages: snapped to the end within 0.0002, lengths 0, null entries kept.
    CKeyFrameStore* msgs = s->messageEventKeyframes;
    ASSERT_EQ(msgs->GetKeyCount(), 3);
    EXPECT_EQ(msgs->keyframes[0]->key, 59.99f);
    EXPECT_EQ(msgs->keyframes[1]->key, 60.0f);
    EXPECT_EQ(msgs->keyframes[2]->key, 61.0f);
    for (Keyframe* k : msgs->keyframes) EXPECT_EQ(k->length, 0);
    // This is the message that came first in the data. It moved behind 59.99 when its key snapped
    // to 60.
    auto* m = static_cast<CMessageEventKey*>(msgs->keyframes[1]->FirstKey());
    ASSERT_EQ(m->events.size(), 3u);
    // Each event is a pair of a presence flag and a text. The empty name keeps its place with a
    // false flag, so "b" stays the third event.
    EXPECT_EQ(m->events[0], std::make_pair(true, std::string("a")));
    EXPECT_FALSE(m->events[1].first);
    EXPECT_EQ(s->momentKeyframes->keyframes[0]->length, 0);
    EXPECT_TRUE(static_cast<CMomentEventKey*>(s->momentKeyframes->keyframes[0]->FirstKey())->hasEventName);

    // Tracks stand in the reverse of the data order, and so do sub-tracks.
    std::vector<CSequenceBaseTrack*> top = List(s->firstTrack);
    // The data order is graphic, text, group. Each track is put at the front of the list, so the
    // group comes first and the graphic track, read first, ends up as lastTrack.
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0]->trackType, TRACK_GROUP);
    EXPECT_EQ(top[1]->trackType, TRACK_TEXT);
    EXPECT_EQ(top[2]->trackType, TRACK_GRAPHIC);
    EXPECT_EQ(s->lastTrack, top[2]);
    CSequenceBaseTrack* graphic = top[2];
    EXPECT_STREQ(graphic->Name(), "hero");
    EXPECT_FALSE(graphic->IsEnabled());
    EXPECT_FALSE(graphic->IsVisible());
    EXPECT_FALSE(graphic->tags.link);
    std::vector<CSequenceBaseTrack*> sub = List(graphic->firstChild);
    ASSERT_EQ(sub.size(), 3u);
    EXPECT_EQ(sub[0]->trackType, TRACK_BOOL);
    EXPECT_EQ(sub[2]->trackType, TRACK_REAL);
    EXPECT_EQ(graphic->lastChild, sub[2]);
    EXPECT_EQ(sub[2]->parent, graphic);

    // Graphic keyframes: sorted, the second at key 20 dropped, channels replaced, flags kept.
    CKeyFrameStore* gs = graphic->keyStore;
    // Four keyframes went in and three remain: 0, 20 and 30.
    ASSERT_EQ(gs->GetKeyCount(), 3);
    EXPECT_EQ(gs->keyframes[0]->key, 0);
    EXPECT_TRUE(gs->keyframes[0]->stretch);
    // Three keys on two distinct channels leave two entries.
    ASSERT_EQ(gs->keyframes[0]->channels.size(), 2u);
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(gs->keyframes[0]->Channel(0))->spriteIndex, 2) << "the later channel 0 wins";
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(gs->keyframes[1]->Channel(0))->spriteIndex, 4) << "the first key 20 stays";
    EXPECT_TRUE(gs->keyframes[1]->disabled);
    EXPECT_TRUE(gs->keyframes[2]->channels.empty());

    // Real track: interpolation, owned curve in the table, an embedded key curve outside it.
    CSequenceBaseTrack* pos = sub[2];
    EXPECT_EQ(pos->builtinParameter, 14);
    EXPECT_EQ(pos->interpolation, 1);
    ASSERT_EQ(pos->ownedCurves.size(), 1u);
    // An owned curve can be reached both through the table and through its track, and both ways
    // must lead to the same object.
    EXPECT_EQ(CAnimCurveManager::GetCurve(pos->ownedCurves[0]->index), pos->ownedCurves[0]);
    EXPECT_EQ(pos->FindOwnedCurve(pos->ownedCurves[0]->index), pos->ownedCurves[0]);
    EXPECT_EQ(pos->FindOwnedCurve(99), nullptr);
    auto* own = static_cast<CRealTrackKey*>(pos->keyStore->keyframes[0]->Channel(0));
    ASSERT_NE(own->ownCurve, nullptr);
    // An index of -1 marks a curve that has no place in the table, so only its key reaches it.
    EXPECT_EQ(own->ownCurve->index, -1);
    EXPECT_FALSE(own->ownCurve->fromDataFile);
    EXPECT_EQ(own->ownCurve->channels.size(), 2u);
    auto* named = static_cast<CRealTrackKey*>(pos->keyStore->keyframes[0]->Channel(1));
    EXPECT_EQ(named->value, 7) << "the key after an embedded curve is read from the right place";
    EXPECT_EQ(named->curveIndex, 0);

    EXPECT_EQ(sub[1]->interpolation, 1) << "an empty colour list still takes its interpolation";
    auto* b0 = static_cast<CBoolTrackKey*>(sub[0]->keyStore->keyframes[0]->Channel(0));
    auto* b1 = static_cast<CBoolTrackKey*>(sub[0]->keyStore->keyframes[0]->Channel(1));
    EXPECT_FALSE(b0->value) << "256: only the first byte counts";
    EXPECT_TRUE(b1->value);

    auto* t0 = static_cast<CTextTrackKey*>(top[1]->keyStore->keyframes[0]->Channel(0));
    auto* t1 = static_cast<CTextTrackKey*>(top[1]->keyStore->keyframes[0]->Channel(1));
    EXPECT_EQ(t0->text, "Hello");
    EXPECT_FALSE(t0->wrap) << "wrap is true only for 1";
    EXPECT_EQ(t0->alignment, 0x0201);
    EXPECT_EQ(t0->fontIndex, 3);
    EXPECT_FALSE(t1->hasText);
    EXPECT_TRUE(t1->wrap);

    EXPECT_TRUE(s->eventFunctions.empty()) << "names no function binds nothing";
    // The std::string operand makes this compare characters; two plain char pointers would compare
    // addresses.
    EXPECT_EQ(CSequenceManager::GetSequence(0)->Name(), std::string("seq0"));
}

TEST_F(SequenceLoad, AMomentKeyWithSeveralEventsReadsOneName)
{
    // eventCount 3 is followed by one reference; the next record starts 12 bytes on.
    SequenceSpec s;
    // A reader that trusted the count of 3 and took three references would step two words, 8
    // bytes, too far and miss the start of "second".
    KeySpec odd{0, {KeyField::I(3), KeyField::S("first")}, {}};
    s.moments = {{5, 0, false, false, {odd, MomentKey("second", 1)}}};
    DataFileWriter w;
    SequenceChunk(w, {s});
    ASSERT_EQ(Load(w), "");
    Keyframe* k = CSequenceManager::GetSequence(0)->momentKeyframes->keyframes[0];
    EXPECT_EQ(static_cast<CMomentEventKey*>(k->Channel(0))->eventName, "first");
    EXPECT_EQ(static_cast<CMomentEventKey*>(k->Channel(1))->eventName, "second");
}

TEST_F(SequenceLoad, ALinkedTrackFillsTheStoreAtTheEndOfItsChain)
{
    // Track ids count up from the next free id in the order the records are read.
    const int32_t first = SequenceTrack_NextId();
    SequenceSpec s;
    TrackSpec target;
    target.model = "KSRealTrack";
    TrackSpec linked;
    linked.model = "KSRealTrack";
    // Tag kind 0 carries the id of the track to link to. The target is read first and takes the id
    // stored in first, so it already exists when the linked track's keyframes are read.
    linked.tags = {{0, first}};
    linked.keyframes = {{4, 1, false, false, {RealKey(1)}}};
    s.tracks = {target, linked};
    DataFileWriter w;
    SequenceChunk(w, {s});
    ASSERT_EQ(Load(w), "");
    // The list is in reverse data order, so top[1] is the target and top[0] the linked track.
    std::vector<CSequenceBaseTrack*> top = List(CSequenceManager::GetSequence(0)->firstTrack);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[1]->trackId, first);
    EXPECT_EQ(top[0]->keyStore->GetKeyCount(), 0) << "the linked track's own store receives nothing";
    EXPECT_EQ(top[1]->keyStore->GetKeyCount(), 1);
    EXPECT_EQ(top[0]->GetKeyStore(), top[1]->keyStore);
}

TEST_F(SequenceLoad, DamagedRecordsRefuseTheFileWithAReason)
{
    // A null reason means that the file must load in spite of the damage; otherwise the refusal
    // text must contain the reason.
    struct Case {
        const char* name;
        std::function<void(SequenceSpec&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"negative track count reads no track", [](SequenceSpec& s) { s.trackCountOverride = -1; }, nullptr},
        {"huge track count", [](SequenceSpec& s) { s.trackCountOverride = 0x7FFFFFFF; }, "track count"},
        {"negative keyframe count in a track list is empty",
         [](SequenceSpec& s) {
             TrackSpec t;
             t.keyframeCountOverride = -5;
             s.tracks = {t};
         },
         nullptr},
        {"huge keyframe count",
         [](SequenceSpec& s) {
             TrackSpec t;
             // 1 << 28 is 268435456 keyframes, far more than this small file has bytes for, so the
             // count has to be refused before anything is reserved or read for it.
             t.keyframeCountOverride = 1 << 28;
             s.tracks = {t};
         },
         "keyframe count"},
        {"huge channel count",
         [](SequenceSpec& s) {
             TrackSpec t;
             // The last member overrides the channel count that is written, while the one real key
             // stays in place.
             t.keyframes = {{0, 1, false, false, {GraphicKey(1)}, 1 << 28}};
             s.tracks = {t};
         },
         "channel count"},
        {"negative broadcast count",
         [](SequenceSpec& s) { s.messages = {{0, 0, false, false, {KeySpec{0, {KeyField::I(-3)}, {}}}}}; },
         "broadcast message count"},
        {"unknown track kind",
         [](SequenceSpec& s) {
             TrackSpec t;
             // Model names compare with case: KSRealTrack is known, this spelling is not.
             t.model = "KSrealtrack";
             s.tracks = {t};
         },
         "no known track kind"},
        {"negative curve point count",
         [](SequenceSpec& s) {
             TrackSpec t;
             t.model = "KSRealTrack";
             CurveSpec c;
             // The trailing -2 replaces the point count. Unlike a negative track or keyframe
             // count, which reads as an empty list, it refuses the file.
             c.channels = {{"", 0, 16, {}, -2}};
             t.ownedCurves = {c};
             s.tracks = {t};
         },
         "point count"},
    };
    for (const Case& c : cases) {
        // All cases run in one test, so objects from the case before must go first.
        Sequence_FreeAll();
        SequenceSpec s;
        c.damage(s);
        DataFileWriter w;
        SequenceChunk(w, {s});
        const std::string why = Load(w);
        if (!c.reason) {
            EXPECT_EQ(why, "") << c.name;
            continue;
        }
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

TEST_F(SequenceLoad, ReferencesOutsideTheFileAreRefused)
{
    // A sequence table entry and a name reference pointing past the end of the file.
    DataFileWriter w;
    ChunkWriter& c = w.Chunk("SEQN");
    // The table holds one entry, and its offset lies close to 2 GiB, far behind the end of the
    // file.
    c.U32(1).U32(1).U32(0x7FFFFFF0);
    EXPECT_NE(Load(w).find("outside the file"), std::string::npos);

    Sequence_FreeAll();
    DataFileWriter w2;
    ChunkWriter& c2 = w2.Chunk("SEQN");
    c2.U32(1).U32(1);
    // Two words and this reference take 12 bytes, so offset 12 is the word right behind it. The
    // record therefore starts inside the file, and only its name points outside.
    c2.Ref(c2.At(12));
    c2.U32(0x7FFFFFF0);  // the name
    EXPECT_NE(Load(w2).find("outside the file"), std::string::npos);

    Sequence_FreeAll();
    DataFileWriter w3;
    ChunkWriter& c3 = w3.Chunk("ACRV");
    // The chunk claims three curves but has a single word left for them.
    c3.U32(1).U32(3).U32(0);
    EXPECT_NE(Load(w3).find("curve count"), std::string::npos);

    Sequence_FreeAll();
    DataFileWriter w4;
    CurveSpec bad;
    bad.channelCountOverride = -1;
    CurveChunk(w4, {bad});
    EXPECT_NE(Load(w4).find("channel count"), std::string::npos);
}

TEST_F(SequenceLoad, EmbeddedCurveRecordsAdvanceTheCursorPastTheirChannels)
{
    DataFileWriter w;
    ChunkWriter& c = w.Chunk("TEST");
    CurveSpec curve;
    curve.channels = {{"a", 0, 16, {{0, 0}, {0.5f, 1}, {1, 2}}}, {"", 0, 16, {}}};
    WriteEmbeddedCurve(c, curve);
    // This marker directly behind the curve shows whether the reader stopped at the right byte.
    c.U32(0xABCD);
    // The bytes go into the fixture's image because the reader walks that buffer and does not get
    // a copy of its own.
    image = w.Build();
    std::vector<DataChunk> chunks;
    std::string error;
    ASSERT_TRUE(GameData_WalkChunks(image.data(), image.size(), chunks, error));
    uint32_t at = 0;
    for (const DataChunk& ch : chunks)
        if (std::string(ch.tag) == "TEST") at = ch.offset;
    SeqReader r(image.data(), image.size(), at);
    // With false the record is read as an embedded curve, so the result keeps index -1 and no slot
    // is taken.
    CAnimCurve* read = AnimCurve_ReadRecord(r, false);
    ASSERT_NE(read, nullptr) << (r.error ? r.error : "");
    // r.pos counts from the start of the image, so the chunk's offset is taken off to get the size
    // of the record alone.
    EXPECT_EQ(r.pos - at, 112u);
    EXPECT_EQ(r.U32(), 0xABCDu);
    EXPECT_EQ(read->index, -1);
    EXPECT_FALSE(AnimCurve_Exists(-1));
}

}  // namespace
