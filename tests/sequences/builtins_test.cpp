// The animation-curve and sequence built-ins in-process: their argument rules, lookups and exact
// error texts, one table of calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "objects/ObjectsFixture.h"
#include "tests/sequences/SequenceFixture.h"

namespace {

// Calls the curve and sequence built-ins by name, as a script would, and checks their result and
// exact error text. Num, Obj and Str make the arguments; Call finds the function, runs it, frees
// the arguments and returns the result with the last error. Real builds on Call for calls that
// must succeed with a number. The fixture empties the sequence tables around each test, so the
// first curve and the first sequence made in a test both get id 0. Results that hold something are
// freed by the test.
RValue Num(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
// Wraps an existing object without making a new one. Call frees the wrapper afterwards, yet the
// tests go on using the object, so passing it this way must not end its life.
RValue Obj(ZKObjectBase* o)
{
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}
RValue Str(const char* t)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    // Starts as a plain zero, so the setter meets a value with nothing in it to release.
    v.kind = VALUE_REAL;
    RValue_SetString(&v, t);
    return v;
}

class SequenceBuiltins : public objtest::ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        Code_Object_Init();
        // Made only when there is none yet and then kept, so later tests share the same container.
        if (!g_pGCObjectContainer) g_pGCObjectContainer = new GCObjectContainer();
        Sequence_FreeAll();
        // SetUp runs for every test but the function table outlives them, so the static flag
        // limits registration to once per process.
        static bool registered = false;
        if (!registered) {
            registered = true;
            Function_Sequence_Register();
        }
    }
    void TearDown() override
    {
        // The sequences go before the base class takes down the object set they were made in.
        Sequence_FreeAll();
        ObjectsTest::TearDown();
    }
    // Calls a built-in; the result and the last error ("" when none).
    std::pair<RValue, std::string> Call(const char* name, std::vector<RValue> args)
    {
        int id = -1;
        // This has to be an EXPECT: the ASSERT macros return without a value, which a method with
        // a result does not allow.
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        const char* n = nullptr;
        BuiltinFunctionPtr f = nullptr;
        int argc = 0;
        Function_GetEntry(id, &n, &f, &argc);
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        // Set to undefined beforehand, so a built-in that throws before writing its result does
        // not leave random bits to be read.
        result.kind = VALUE_UNDEFINED;
        // Emptied right before the call, so the text returned below belongs to this call and not
        // to an earlier one.
        objtest::Errors().clear();
        try {
            // A runtime error may leave the built-in by an exception. It is swallowed here because
            // the report is already in the error list, and the arguments still have to be freed.
            f(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        } catch (const ZKKSLException&) {
        }
        // The arguments are used up by the call, so callers must pass fresh values each time and
        // not free them again.
        for (RValue& a : args) RValue_Free(&a);
        return {result, objtest::Errors().empty() ? "" : objtest::Errors().back()};
    }
    double Real(const char* name, std::vector<RValue> args)
    {
        auto [r, e] = Call(name, std::move(args));
        // An error fails the test but does not stop it; the number is still read and returned.
        EXPECT_EQ(e, "") << name;
        const double d = RValue_GetReal(&r);
        RValue_Free(&r);
        return d;
    }
};

TEST_F(SequenceBuiltins, ArgumentRulesAndErrorTexts)
{
    // Gets id 0, as does the sequence below, each in its own table. Num(0) in the cases therefore
    // means these two, and their fromDataFile flag is what makes the destroy calls refuse them.
    CAnimCurve* data = CAnimCurveManager::AddCurve();
    data->fromDataFile = true;
    CSequence* fromData = CSequenceManager::NewSequence();
    fromData->fromDataFile = true;
    // A real object of the wrong kind, used to show that a curve parameter is checked for its kind
    // and not just for being an object.
    auto* channel = new CAnimCurveChannel();
    struct Case {
        const char* name;
        // A function instead of a ready list, because Call frees what it is given; the values are
        // made when their row is reached.
        std::function<std::vector<RValue>()> args;
        double result;
        // Compared letter by letter with the last report, prefix included, and the prefix can
        // differ from the name called: animcurve_channel_evaluate reports as
        // animcurvechannel_evaluate(). An empty text means no report at all, so looking up the
        // channel "nope" gives -1 silently while channel index 0 of an empty curve gives -1 with
        // an error.
        const char* error;
    } cases[] = {
        {"animcurve_exists", [] { return std::vector<RValue>{Num(0), Num(1)}; }, -1,
         "animcurve_exists() - requires an animcurve ID or struct"},
        {"animcurve_exists", [] { return std::vector<RValue>{Num(7)}; }, 0, ""},
        {"animcurve_get", [&] { return std::vector<RValue>{Obj(channel)}; }, -1, "animcurve_get() - specified curve not valid"},
        {"animcurve_destroy", [] { return std::vector<RValue>{Num(0)}; }, -1,
         "animcurve_destroy() - can't delete a curve created in the IDE"},
        {"animcurve_destroy", [] { return std::vector<RValue>{Num(5)}; }, -1, "animcurve_destroy() - specified curve not valid"},
        {"animcurve_get_channel", [] { return std::vector<RValue>{Num(0), Num(0)}; }, -1,
         "animcurve_get_channel() - specified channel index out of range"},
        {"animcurve_get_channel", [] { return std::vector<RValue>{Num(0), Str("nope")}; }, -1, ""},
        {"animcurve_get_channel", [&] { return std::vector<RValue>{Obj(channel), Num(0)}; }, -1,
         "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
        {"animcurve_get_channel_index", [] { return std::vector<RValue>{Num(0), Num(1)}; }, -1,
         "animcurve_get_channel_index() - second parameter must be channel name"},
        {"animcurve_channel_evaluate", [] { return std::vector<RValue>{Num(0), Num(1)}; }, 0,
         "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
        {"animcurve_channel_evaluate", [] { return std::vector<RValue>{Num(0)}; }, 0,
         "animcurvechannel_evaluate() - wrong number of arguments"},
        {"sequence_destroy", [] { return std::vector<RValue>{Num(0)}; }, -1,
         "sequence_destroy() - can't delete a sequence created in the IDE"},
        {"sequence_destroy", [] { return std::vector<RValue>{Num(9)}; }, -1, "sequence_destroy() - specified sequence not valid"},
        {"sequence_get", [] { return std::vector<RValue>{Num(9)}; }, -1, "sequence_get() - specified sequence not valid"},
        {"sequence_exists", [] { return std::vector<RValue>{}; }, -1, "sequence_exists() - requires a sequence ID or struct"},
        {"sequence_get_fps", [] { return std::vector<RValue>{Num(40)}; }, -1, ""},
        {"sequence_get_length", [] { return std::vector<RValue>{}; }, -1, "sequence_get_length() - wrong number of arguments"},
        {"sequence_keyframe_new", [] { return std::vector<RValue>{Num(8)}; }, -1, "Unsupported keyframe type"},
        {"sequence_keyframedata_new", [] { return std::vector<RValue>{Num(11)}; }, -1, "Unsupported keyframe type"},
        {"sequence_keyframe_new", [] { return std::vector<RValue>{}; }, -1, "sequencekeyframe_new() - requires a type parameter"},
        {"sequence_track_new", [] { return std::vector<RValue>{Num(12)}; }, -1, "Unsupported track type"},
        {"sequence_track_new", [] { return std::vector<RValue>{Num(15)}; }, -1, "Unsupported track type"},
        {"sequence_track_get_numkeyframes", [] { return std::vector<RValue>{Num(1e6)}; }, 0, ""},
        {"sequence_track_get_type", [] { return std::vector<RValue>{Num(1e6)}; }, -1, ""},
        {"sequence_instance_override_object", [] { return std::vector<RValue>{Num(0), Num(0), Num(0)}; }, -1,
         "sequence_instance_override_object() - specified sequence instance is not valid"},
    };
    for (const Case& c : cases) {
        auto [r, e] = Call(c.name, c.args());
        EXPECT_EQ(e, c.error) << c.name;
        // An object has no number to compare, so for such a result only the error text counts.
        if (RValue_Kind(&r) != VALUE_OBJECT) {
            EXPECT_EQ(RValue_GetReal(&r), c.result) << c.name;
        }
        RValue_Free(&r);
    }
    // Both destroy calls on id 0 have run by now; the same pointers must still be found there, so
    // a refusal changes nothing.
    EXPECT_EQ(CAnimCurveManager::GetCurve(0), data) << "a data-file curve stays";
    EXPECT_EQ(CSequenceManager::GetSequence(0), fromData);
}

TEST_F(SequenceBuiltins, MadeObjectsCarryTheirKindsAndSettersClamp)
{
    auto [track, e1] = Call("sequence_track_new", {Num(11)});
    ASSERT_EQ(RValue_Kind(&track), VALUE_OBJECT);
    auto* t = static_cast<CSequenceBaseTrack*>(track.pObj);
    // Passes the track's number instead of the object, which shows that both ways of naming a
    // track lead to the same one.
    EXPECT_EQ(Real("sequence_track_get_type", {Num(t->trackId)}), 11);
    auto [data, e2] = Call("sequence_keyframedata_new", {Num(18)});
    ASSERT_EQ(RValue_Kind(&data), VALUE_OBJECT);
    EXPECT_EQ(data.pObj->m_objectKind, SEQ_KIND_KEY);
    // The cast is right only because type 18 was asked for above; another type number would need
    // another class here. A new key starts at -1, which cannot be an index.
    EXPECT_EQ(static_cast<CParticleTrackKey*>(data.pObj)->particleSystemIndex, -1);
    auto [kf, e3] = Call("sequence_keyframe_new", {Num(18)});
    EXPECT_EQ(kf.pObj->m_objectKind, SEQ_KIND_KEYFRAME);

    auto [seq, e4] = Call("sequence_create", {});
    CSequence* s = static_cast<CSequence*>(seq.pObj);
    Call("sequence_fps", {Obj(s), Num(-5)});
    // A negative speed is raised to 0 rather than refused or stored as -5.
    EXPECT_EQ(s->playbackSpeed, 0);
    Call("sequence_length", {Obj(s), Num(2.7)});
    // The fraction is dropped, not rounded: 2.7 becomes 2, where rounding would give 3.
    EXPECT_EQ(s->length, 2);
    auto [name, e5] = Call("sequence_get_name", {Obj(s)});
    // A sequence that was never named gives an empty string, not undefined.
    EXPECT_STREQ(RValue_GetStringText(&name), "");
    RValue_Free(&name);

    // A track with three owned curves lists three ids.
    for (int i = 0; i < 3; ++i) t->ownedCurves.push_back(CAnimCurveManager::AddCurve());
    auto [ids, e6] = Call("sequence_track_get_animcurves", {Obj(t)});
    ASSERT_EQ(RValue_Kind(&ids), VALUE_ARRAY);
    EXPECT_EQ(ids.pArray->m_length, 3);
    RValue_Free(&ids);
    // Released last, because t and s point to the objects held by track and seq and are used up to
    // here.
    for (RValue* v : {&track, &data, &kf, &seq}) RValue_Free(v);
}

}  // namespace
