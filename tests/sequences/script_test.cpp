// The script interfaces of the sequence objects in-process: one table of property reads and
// writes per struct (value read back or the exact error raised), through the accessors scripts
// reach them by.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "objects/ObjectsFixture.h"
#include "tests/sequences/SequenceFixture.h"

namespace {

// A script value that releases itself.
struct Val {
    RValue v;
    // The payload is zeroed and the kind set to undefined so that a getter, or the destructor
    // after an access that raised an error, finds a defined value here rather than stray bytes.
    Val() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    // The value is first made a plain real 0, so RValue_SetString starts from a valid value that
    // holds no reference.
    Val(const char* s) { v.v64 = 0; v.flags = 0; v.kind = VALUE_REAL; RValue_SetString(&v, s); }
    // The payload moves over bit by bit and the source becomes undefined. Without that reset both
    // destructors would release the same string or array, which is also why copying is deleted.
    Val(Val&& o) noexcept : v(o.v) { o.v.kind = VALUE_UNDEFINED; o.v.v64 = 0; }
    Val(const Val&) = delete;
    ~Val() { RValue_Free(&v); }
};

class SequenceScript : public objtest::ObjectsTest {
protected:
    // The base fixture comes up first. Sequences left in the manager and console text from an
    // earlier test are dropped before the capture callback is installed, so a search of the text
    // sees what the current test caused.
    void SetUp() override
    {
        ObjectsTest::SetUp();
        Code_Object_Init();
        // TearDown does not delete this container, so a later test in the same process finds the
        // pointer set and keeps using it.
        if (!g_pGCObjectContainer) g_pGCObjectContainer = new GCObjectContainer();
        Sequence_FreeAll();
        seqtest::ConsoleText().clear();
        Console_SetOutputCallback(seqtest::CaptureConsole);
    }
    // This undoes SetUp in reverse: capture ends before the sequences are freed, so output from
    // freeing them is not recorded, and the base fixture goes down last.
    void TearDown() override
    {
        Console_SetOutputCallback(nullptr);
        Sequence_FreeAll();
        ObjectsTest::TearDown();
    }

    // A property is an object stored in the prototype under its name. The answer is null when the
    // object has no prototype, the name is missing or the cell holds something other than an
    // object, and Get and Set turn that into "no property".
    static ZKObjectBase* Accessor(ZKObjectBase* o, const char* name)
    {
        RValue* cell = o->m_prototype ? ZKObjectBase_FindVarByName(o->m_prototype, name) : nullptr;
        return cell && RValue_Kind(cell) == VALUE_OBJECT ? cell->pObj : nullptr;
    }
    // Reads a property (index: ARRAY_INDEX_NONE for the whole); the error text, or "".
    std::string Get(ZKObjectBase* o, const char* name, RValue& out, int32_t index = ARRAY_INDEX_NONE)
    {
        ZKObjectBase* a = Accessor(o, name);
        if (!a) return "no property";
        // The error list is shared between accesses, so it is emptied first; otherwise an old
        // message would be taken for the result of this read.
        objtest::Errors().clear();
        // A script error is recorded in the list and may also be thrown. The catch stays empty
        // because the text returned below comes from the list, not from the exception.
        try {
            Property_Get(a, o, &out, index);
        } catch (const ZKKSLException&) {
        }
        return objtest::Errors().empty() ? "" : objtest::Errors().back();
    }
    // This follows the same steps as Get. A property that merely logs to the console about a bad
    // value still returns "" here, so such cases have to be checked through ConsoleText.
    std::string Set(ZKObjectBase* o, const char* name, const RValue& value, int32_t index = ARRAY_INDEX_NONE)
    {
        ZKObjectBase* a = Accessor(o, name);
        if (!a) return "no property";
        objtest::Errors().clear();
        try {
            Property_Set(a, o, &value, index);
        } catch (const ZKKSLException&) {
        }
        return objtest::Errors().empty() ? "" : objtest::Errors().back();
    }
    // A read that raises an error fails the test through EXPECT_EQ but does not stop it; the
    // property name is printed to tell which read it was.
    double GetReal(ZKObjectBase* o, const char* name)
    {
        Val v;
        EXPECT_EQ(Get(o, name, v.v), "") << name;
        return RValue_GetReal(&v.v);
    }
    // The text is copied into the std::string before v goes out of scope and releases the script
    // string. A value without text gives "".
    std::string GetText(ZKObjectBase* o, const char* name)
    {
        Val v;
        EXPECT_EQ(Get(o, name, v.v), "") << name;
        const char* t = RValue_GetStringText(&v.v);
        return t ? t : "";
    }
    // The length comes from reading the whole property. An empty array gives 0, while a property
    // that does not read as an array gives -1, so the two can be told apart.
    int32_t Length(ZKObjectBase* o, const char* name)
    {
        Val v;
        EXPECT_EQ(Get(o, name, v.v), "") << name;
        return RValue_Kind(&v.v) == VALUE_ARRAY && v.v.pArray ? v.v.pArray->m_length : -1;
    }
    // The result is a bare RValue holding the pointer without taking a reference, and nothing
    // releases it. It suits arguments and array items, not a Val, whose destructor would free it.
    static RValue Obj(ZKObjectBase* o)
    {
        RValue v;
        v.pObj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    }
    static RValue Num(double d)
    {
        RValue v;
        v.val = d;
        v.flags = 0;
        v.kind = VALUE_REAL;
        return v;
    }
    // An array value of values (owned by the returned holder).
    static Val Array(const std::vector<RValue>& items)
    {
        Val v;
        RefDynamicArrayOfRValue* a = Array_NewLength(static_cast<int>(items.size()));
        // Each item is copy-constructed into its slot, so the caller can still release its own
        // value afterwards, as the string test for message events does with its Val.
        for (size_t i = 0; i < items.size(); ++i) RValue_CopyConstruct(&a->m_items[i], &items[i]);
        RValue_Free(&v.v);
        v.v.pArray = a;
        v.v.flags = 0;
        v.v.kind = VALUE_ARRAY;
        // The single reference belongs to the returned Val, whose destructor drops it.
        a->m_refCount = 1;
        return v;
    }
};

TEST_F(SequenceScript, SequenceProperties)
{
    CSequence* s = CSequenceManager::NewSequence();
    s->length = 60;
    // The rows run in order on one sequence, so a refused write must leave what the row before it
    // stored: loopmode 2.7 is cut to 2, then 3 is out of range and 2 stays. Likewise speed type 4
    // leaves the 1 set just before. Negative length and volume are raised to 0, while speed and
    // origin may be negative.
    struct Case {
        const char* property;
        double value;
        double readBack;
    } cases[] = {{"loopmode", 2.7, 2},       {"loopmode", 3, 2},           {"length", -5, 0},   {"volume", -1, 0},
                 {"volume", 0.5, 0.5},       {"playbackSpeed", -30, -30},  {"playbackSpeedType", 1, 1},
                 {"playbackSpeedType", 4, 1}, {"xorigin", 7, 7},           {"yorigin", -2, -2}};
    for (const Case& c : cases) {
        EXPECT_EQ(Set(s, c.property, Num(c.value)), "") << c.property;
        EXPECT_EQ(GetReal(s, c.property), c.readBack) << c.property << " = " << c.value;
    }
    EXPECT_NE(seqtest::ConsoleText().find("Trying to set loopmode property of sequence to out-of-bounds value 3.000000"),
              std::string::npos);
    EXPECT_EQ(GetText(s, "name"), "");
    Val nameValue("intro");
    Set(s, "name", nameValue.v);
    EXPECT_EQ(GetText(s, "name"), "intro");
    Val v;
    // Index 0 asks for an element, which a plain number does not have; the whole value is read
    // with ARRAY_INDEX_NONE.
    EXPECT_EQ(Get(s, "length", v.v, 0), "trying to index a property which is not an array");

    CSequenceBaseTrack* t1 = CSequenceBaseTrack::Create(TRACK_GRAPHIC);
    CSequenceBaseTrack* t2 = CSequenceBaseTrack::Create(TRACK_AUDIO);
    // The first track appears twice on purpose. Three entries give a list of two, read back as t2,
    // t1.
    Val tracks = Array({Obj(t1), Obj(t2), Obj(t1)});
    EXPECT_EQ(Set(s, "tracks", tracks.v), "");
    Val first;
    EXPECT_EQ(Get(s, "tracks", first.v, 0), "");
    EXPECT_EQ(first.v.pObj, t2) << "tracks read back in the reverse of the array's order";
    EXPECT_EQ(Length(s, "tracks"), 2) << "a track given twice is linked once";
    EXPECT_EQ(Get(s, "tracks", v.v, 2), "trying to access index 2 from an array with 2 elements");
    // The first entry is a valid track and the second a number. The error names entry 1, and the
    // length checked afterwards shows that the refused array did not shorten the list.
    Val bad = Array({Obj(t1), Num(4)});
    EXPECT_EQ(Set(s, "tracks", bad.v), "Entry 1 in array passed to tracks property is not a track");
    EXPECT_EQ(Length(s, "tracks"), 2);

    auto* k = new Keyframe(KEY_MOMENT);
    Val moments = Array({Obj(k)});
    EXPECT_EQ(Set(s, "momentKeyframes", moments.v), "");
    EXPECT_EQ(Length(s, "momentKeyframes"), 1);
    Val notKeyframe = Array({Obj(t1)});
    EXPECT_EQ(Set(s, "momentKeyframes", notKeyframe.v), "Invalid value found in keyframe array passed to keyframes property");
    EXPECT_EQ(Length(s, "momentKeyframes"), 1);
    // No message events were set on this sequence, and an indexed read then reports a property
    // that is not an array, where tracks would report an index out of bounds.
    EXPECT_EQ(Get(s, "messageEventKeyframes", v.v, 0), "trying to index a property which is not an array");
}

TEST_F(SequenceScript, TrackProperties)
{
    CSequenceBaseTrack* t = CSequenceBaseTrack::Create(TRACK_REAL);
    // Writing the name also sets the subtype: this one gives 8, while the type stays that of the
    // track created above.
    Val name("IMAGE_ANGLE");
    Set(t, "name", name.v);
    EXPECT_EQ(GetReal(t, "subType"), 8);
    EXPECT_EQ(GetReal(t, "type"), 3);
    // Disabling twice and enabling once must end enabled, which would fail if the writes were
    // counted or toggled a state.
    Set(t, "enabled", Num(0));
    Set(t, "enabled", Num(0));
    EXPECT_EQ(GetReal(t, "enabled"), 0);
    EXPECT_FALSE(t->IsEnabled());
    Set(t, "enabled", Num(1));
    EXPECT_EQ(GetReal(t, "enabled"), 1);
    // The number is cut to an integer, so 0.5 reads as 0. The next write stores 1, so the refused
    // 2 after it can be seen to keep the old value instead of falling back to 0.
    Set(t, "interpolation", Num(0.5));
    EXPECT_EQ(GetReal(t, "interpolation"), 0);
    Set(t, "interpolation", Num(1));
    Set(t, "interpolation", Num(2));
    EXPECT_EQ(GetReal(t, "interpolation"), 1);
    EXPECT_NE(seqtest::ConsoleText().find("Trying to set interpolation property of track to out-of-bounds value 2.000000"),
              std::string::npos);
    EXPECT_EQ(Length(t, "tracks"), 0);
    Val v;
    EXPECT_EQ(Get(t, "tracks", v.v, 0), "trying to access index 0 from an array with 0 elements");
    CSequenceBaseTrack* group = CSequenceBaseTrack::Create(TRACK_GROUP);
    EXPECT_EQ(GetReal(group, "keyframes"), -1);
    EXPECT_EQ(GetReal(group, "linked"), 0);
    EXPECT_EQ(GetReal(group, "linkedTrack"), -1);

    CSequenceBaseTrack* a = CSequenceBaseTrack::Create(TRACK_GRAPHIC);
    CSequenceBaseTrack* b = CSequenceBaseTrack::Create(TRACK_GRAPHIC);
    Val subs = Array({Obj(a), Obj(b)});
    // The same kind of array goes to a track here rather than to a sequence, and the order
    // differs: a track keeps it, a sequence reverses it.
    Set(group, "tracks", subs.v);
    Val first;
    Get(group, "tracks", first.v, 0);
    EXPECT_EQ(first.v.pObj, a) << "sub-tracks keep the array's order";
    Val withKeyframe = Array({Obj(a), Obj(new Keyframe(KEY_GRAPHIC))});
    EXPECT_EQ(Set(group, "tracks", withKeyframe.v), "Entry 1 in array passed to tracks property is not a track");

    CSequenceBaseTrack* clip = CSequenceBaseTrack::Create(TRACK_CLIPMASK);
    CSequenceBaseTrack* subject = CSequenceBaseTrack::Create(TRACK_CLIPMASK_SUBJECT);
    EXPECT_EQ(Set(clip, "subject", Obj(subject)), "");
    EXPECT_EQ(Get(clip, "subject", v.v), "");
    EXPECT_EQ(v.v.pObj, subject);
    EXPECT_EQ(GetReal(clip, "mask"), -1);
    // A subject track is not accepted as a mask. Although an unset mask reads as -1, writing -1
    // back does not clear it and raises the same error.
    EXPECT_EQ(Set(clip, "mask", Obj(subject)), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(Set(clip, "mask", Num(-1)), "Attempting to set mask track to an invalid value");
}

// A track put into a second list leaves the first: the list it came from keeps its other tracks.
// Linked into both, the sequence's list would end at the moved track and lose the one after it.
TEST_F(SequenceScript, ATrackMovedToAnotherListLeavesItsFirstList)
{
    CSequence* s = CSequenceManager::NewSequence();
    CSequenceBaseTrack* a = CSequenceBaseTrack::Create(TRACK_GRAPHIC);
    CSequenceBaseTrack* b = CSequenceBaseTrack::Create(TRACK_GRAPHIC);
    // A sequence links its tracks in reverse, so b is passed first to get a list in which b
    // follows a.
    Val both = Array({Obj(b), Obj(a)});
    ASSERT_EQ(Set(s, "tracks", both.v), "");  // the list runs a, b
    CSequenceBaseTrack* group = CSequenceBaseTrack::Create(TRACK_GROUP);
    Val moved = Array({Obj(a)});
    ASSERT_EQ(Set(group, "tracks", moved.v), "");
    Val first;
    ASSERT_EQ(Length(s, "tracks"), 1);
    ASSERT_EQ(Get(s, "tracks", first.v, 0), "");
    EXPECT_EQ(first.v.pObj, b) << "the sequence keeps the track it did not give away";
    // The end pointer is checked apart from the length, because unlinking the head must leave it
    // on the remaining track.
    EXPECT_EQ(s->lastTrack, b);
    ASSERT_EQ(Length(group, "tracks"), 1);
    EXPECT_EQ(a->parent, group);
}

TEST_F(SequenceScript, KeyframeAndKeyProperties)
{
    auto* kf = new Keyframe(KEY_GRAPHIC);
    auto* k3 = new CGraphicTrackKey();
    k3->channel = 3;
    auto* k0 = new CGraphicTrackKey();
    k0->channel = 0;
    auto* k2a = new CGraphicTrackKey();
    k2a->channel = 2;
    Val keys = Array({Obj(k3), Obj(k0)});
    EXPECT_EQ(Set(kf, "channels", keys.v), "");
    Val first, whole;
    Get(kf, "channels", first.v, 0);
    EXPECT_EQ(first.v.pObj, k3) << "one element goes by the map's slot order: 3 then 0 in two slots";
    Get(kf, "channels", whole.v);
    ASSERT_EQ(RValue_Kind(&whole.v), VALUE_ARRAY);
    ASSERT_EQ(whole.v.pArray->m_length, 2);
    EXPECT_EQ(whole.v.pArray->m_items[0].pObj, k0) << "the whole array goes by channel";
    Val bad = Array({Num(1)});
    EXPECT_EQ(Set(kf, "channels", bad.v), "Entry 0 in array passed to channels property is not an keyframe channel");
    EXPECT_EQ(Length(kf, "channels"), 2);
    Val v;
    // The value is a valid channel array, so it is the index alone that makes this write fail.
    EXPECT_EQ(Set(kf, "channels", keys.v, 0), "Can't currently set an individual element of the channels property");
    Set(kf, "stretch", Num(1));
    EXPECT_EQ(GetReal(kf, "stretch"), 1);
    Set(kf, "frame", Num(12.5));
    EXPECT_EQ(GetReal(kf, "frame"), 12.5);
    (void)k2a;

    auto* colour = new CColorTrackKey();
    // Elements run alpha, red, green, blue, while the packed colour has alpha in the top byte and
    // red in the lowest. Alpha 0.5 * 255 is 127.5, cut to 0x7F, and red 1 gives 0xFF, hence
    // 0x7F0000FF.
    Val quarter = Array({Num(0.5), Num(1), Num(0), Num(0)});
    Set(colour, "colour", quarter.v);
    EXPECT_EQ(colour->colour, 0x7F0000FFu);
    Set(colour, "colour", Num(255));
    EXPECT_EQ(colour->colour, 0x000000FFu);
    // Elements are not clamped to 1: red 2 * 255 is 510, or 0x1FE, whose low byte is 254.
    Val overflow = Array({Num(1), Num(2), Num(0), Num(0)});
    Set(colour, "color", overflow.v);
    EXPECT_EQ(colour->colour & 0xFF, 254u);
    EXPECT_EQ(Get(colour, "colour", v.v, 4), "trying to access index 4 from an array with 4 elements");
    // Index -1 is out of bounds like any other bad index; it does not ask for the whole array.
    EXPECT_EQ(Get(colour, "colour", v.v, -1), "trying to access index -1 from an array with 4 elements");
    Val three = Array({Num(1), Num(1), Num(1)});
    EXPECT_EQ(Set(colour, "colour", three.v), "Invalid array passed to color property");
    // Each element reads as its byte divided by 255 in double precision, not rounded to a float.
    Set(colour, "colour", Num(0x7040207F));
    const double bytes[4] = {0x70, 0x7F, 0x20, 0x40};  // alpha, red, green, blue
    for (int i = 0; i < 4; ++i) {
        Val part;
        EXPECT_EQ(Get(colour, "colour", part.v, i), "");
        EXPECT_EQ(part.v.val, bytes[i] / 255.0) << "element " << i;
    }

    // Curves: a table curve by index or struct, a free curve as the key's own.
    CAnimCurve* tabled = CAnimCurveManager::AddCurve();
    auto* real = new CRealTrackKey();
    EXPECT_EQ(GetReal(real, "curve"), -1);
    EXPECT_EQ(Set(real, "curve", Num(tabled->index)), "");
    EXPECT_EQ(real->curveIndex, tabled->index);
    auto* own = new CAnimCurve();
    Set(real, "curve", Obj(own));
    EXPECT_EQ(real->ownCurve, own);
    EXPECT_EQ(real->embeddedCurve, 1);
    EXPECT_EQ(Set(real, "curve", Num(99)), "Invalid curve passed to curve property of keyframe channel");
    EXPECT_EQ(real->ownCurve, own) << "the key keeps its curve";
    Set(real, "value", Num(3));
    EXPECT_EQ(GetReal(real, "curve"), -1) << "setting the value clears the curve";

    auto* text = new CTextTrackKey();
    // Both alignments share one integer, horizontal in the low byte and vertical in the next. 258
    // is 0x102, so its low byte 2 is kept and the 1 does not spill into the vertical part; setting
    // vertical to 1 afterwards gives 0x102.
    Set(text, "alignmentH", Num(258));
    EXPECT_EQ(text->alignment, 2);
    Set(text, "alignmentV", Num(1));
    EXPECT_EQ(text->alignment, 0x102);
    EXPECT_EQ(GetReal(text, "alignmentV"), 1);

    auto* seqKey = new CSequenceTrackKey();
    EXPECT_EQ(GetReal(seqKey, "sequence"), -1);
    // An unset sequence reads as -1, yet -1 cannot be written back to clear it.
    EXPECT_EQ(Set(seqKey, "sequence", Num(-1)), "Invalid sequence passed to sequence property of keyframe channel");

    auto* msg = new CMessageEventKey();
    Val words = Array({});
    Set(msg, "events", words.v);
    EXPECT_EQ(Length(msg, "events"), 0);
    Val mixed("x");
    // Entry 0 is a string and entry 1 a number. After the refusal the next read still counts 0
    // elements, so the valid first entry was not kept either.
    Val list = Array({mixed.v, Num(5)});
    EXPECT_EQ(Set(msg, "events", list.v), "Entry 1 in array passed to events property is not a string");
    EXPECT_EQ(Get(msg, "events", v.v, 2), "Trying to access entry 2 in an array with 0 elements");
    EXPECT_EQ(Accessor(new CParticleTrackKey(), "objectIndex"), nullptr);
    EXPECT_NE(Accessor(new CParticleTrackKey(), "particleSystemIndex"), nullptr);
}

TEST_F(SequenceScript, EvaluationNodeAndInstanceProperties)
{
    auto* n = new TrackEvalNode();
    EXPECT_EQ(GetReal(n, "scalex"), 1);
    EXPECT_EQ(GetReal(n, "gain"), 1);
    EXPECT_EQ(GetReal(n, "parent"), -1);
    EXPECT_EQ(Length(n, "colormultiply"), 4);
    // 16711935 is 0xFF00FF: the lowest and third bytes are full, giving 1 in elements 0 and 2, and
    // the top byte is empty, giving 0 in element 3, the alpha.
    Set(n, "coloradd", Num(16711935));
    EXPECT_EQ(n->coloradd[3], 0);
    EXPECT_EQ(n->coloradd[0], 1);
    EXPECT_EQ(n->coloradd[2], 1);
    // Scripts count alpha first but the node stores it last, so script index 0 lands in stored
    // element 3.
    Set(n, "colormultiply", Num(0.25), 0);
    EXPECT_EQ(n->colormultiply[3], 0.25f);
    EXPECT_EQ(n->paramFlags & 0x400, 0u) << "an indexed write sets no flag";
    Val three = Array({Num(1), Num(1), Num(1)});
    EXPECT_EQ(Set(n, "colormultiply", three.v), "Invalid array passed to colorMultiply property");
    Val v;
    EXPECT_EQ(Get(n, "matrix", v.v, 16), "trying to access index 16 from an array with 16 elements");
    EXPECT_EQ(Set(n, "matrix", Num(1), -1), "Trying to access index -1 from an array with 16 elements");
    // The matrix is read straight from the node, so these writes must have reached it: the x
    // position sits in element 12, and a 90 degree rotation puts -sin 90, which is -1, in element
    // 1.
    Set(n, "posx", Num(5));
    Set(n, "rotation", Num(90));
    EXPECT_NEAR(n->matrix[12], 5, 1e-6);
    EXPECT_NEAR(n->matrix[1], -1, 1e-6);
    EXPECT_EQ(GetReal(n, "instanceID"), -4);
    EXPECT_EQ(GetReal(n, "spriteIndex"), -1);
    EXPECT_EQ(Set(n, "frameSizeX", Num(3)), "") << "ignored on a node of another kind";
    EXPECT_EQ(Get(n, "activeTracks", v.v, 0), "trying to access index 0 from an array with 0 elements");
    EXPECT_EQ(Get(n, "posx", v.v, 0), "trying to index a property which is not an array");

    CSequence* s = CSequenceManager::NewSequence();
    s->length = 60;
    CSequenceInstance* inst = CSequenceManager::NewInstance();
    // The instance needs a sequence with a length before the head is moved, since the head is
    // limited to 0 through that length, here 60. The previous position moves along with it.
    inst->sequenceIndex = s->index;
    Set(inst, "headPosition", Num(1e9));
    EXPECT_EQ(inst->headPosition, 60);
    EXPECT_EQ(inst->previousHeadPosition, 60);
    Set(inst, "headPosition", Num(-5));
    EXPECT_EQ(inst->headPosition, 0);
    // The direction keeps just the sign of what is written, with 0 counting as forward: 0 gives 1
    // and -0.5 gives -1.
    Set(inst, "headDirection", Num(0));
    EXPECT_EQ(inst->headDirection, 1);
    Set(inst, "headDirection", Num(-0.5));
    EXPECT_EQ(inst->headDirection, -1);
    Set(inst, "volume", Num(-3));
    EXPECT_EQ(inst->volume, 0);
    EXPECT_EQ(GetReal(inst, "paused"), 0);
    EXPECT_EQ(Length(inst, "activeTracks"), 0);
    Set(inst, "sequence", Num(40));
    EXPECT_NE(seqtest::ConsoleText().find("sequence property - specified sequence does not exist"), std::string::npos);
    EXPECT_EQ(inst->sequenceIndex, s->index);
    CSequenceManager::RemoveSequence(s);
    EXPECT_EQ(GetReal(inst, "sequence"), s->index) << "a removed sequence reads as its old index";
}

TEST_F(SequenceScript, CurveChannelAndPointProperties)
{
    auto* c = new CAnimCurve();
    auto* ch = new CAnimCurveChannel();
    auto* p0 = new CCurvePoint();
    auto* p1 = new CCurvePoint();
    // The first point is left at its defaults, so the curve runs from 0 at position 0 to 10 at
    // position 1 and the middle is 5.
    Set(p1, "posx", Num(1));
    Set(p1, "value", Num(10));
    Val pts = Array({Obj(p0), Obj(p1)});
    EXPECT_EQ(Set(ch, "points", pts.v), "");
    EXPECT_NEAR(ch->Evaluate(0.5f), 5, 1e-5);
    Set(p1, "value", Num(20));
    Val name("x");
    Set(ch, "name", name.v);
    EXPECT_NEAR(ch->Evaluate(0.5f), 10, 1e-5) << "a point changed before a rename still reaches the samples";
    Set(ch, "iterations", Num(7.9));
    EXPECT_EQ(ch->iterations, 7);
    Val v;
    EXPECT_EQ(Get(ch, "points", v.v, 3), "Trying to access entry 3 in an array with 2 elements");
    EXPECT_EQ(Set(ch, "points", pts.v, 0), "Can't currently set an individual element of the points property");
    // Two good points precede the bad entry, and the channel must still hold its former two points
    // after the refusal.
    Val badPts = Array({Obj(p0), Obj(p1), Num(2)});
    EXPECT_EQ(Set(ch, "points", badPts.v), "Entry 2 in array passed to points property is not a point");
    EXPECT_EQ(ch->points.size(), 2u);
    Set(p0, "posx", Num(0.1));
    // The position is stored as a float, so 0.1 comes back as the nearest float widened to double,
    // which differs from the double 0.1.
    EXPECT_EQ(GetReal(p0, "posx"), static_cast<double>(0.1f));
    Val chans = Array({Obj(ch)});
    Set(c, "channels", chans.v);
    EXPECT_EQ(Length(c, "channels"), 1);
    // An empty array is a valid value that removes the channels, unlike an array with a wrong
    // entry.
    Val none = Array({});
    Set(c, "channels", none.v);
    EXPECT_EQ(Length(c, "channels"), 0);
    EXPECT_EQ(GetText(c, "name"), "");
}

}  // namespace
