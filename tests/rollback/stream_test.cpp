// The game-state stream in process: the value encoding, the round trip of a room's managed
// instances through serialise, restore and serialise again, the refusal of damaged streams, and
// the comparison report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Method.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "multiplayer/Rollback_Session.h"
#include "multiplayer/Rollback_Stream.h"
#include "tests/rollback/rollback_fixture.h"

namespace {

using namespace rollbacktest;

class RollbackStream : public RollbackEngineTest {
protected:
    RollbackStream() : RollbackEngineTest(true) {}
    void SetUp() override
    {
        RollbackEngineTest::SetUp();
        Object_Add(0, "obj_player")->flags |= OBJECT_MANAGED;
        Object_Add(1, "obj_scenery");
        Rollback_EnsureInputDefinition();
        Rollback_SetPlayerCount(2);
    }

    CInstance* Make(int object, float x, float y)
    {
        auto* i = new CInstance(x, y, Room_NextInstanceId(), object);
        i->m_flags |= INSTANCE_BBOX_DIRTY;  // as a created instance: its box is computed when needed
        g_RunRoom->AddInstance(i);
        return i;
    }
    static void Set(ZKObjectBase* o, const char* name, RValue v)
    {
        o->AddRValue(name, &v);
        RValue_Free(&v);
    }

    // A whole state as the session saves it, with its instance-id list.
    struct State {
        std::vector<uint8_t> bytes, ids;
    };
    static State Save()
    {
        uint8_t *bytes = nullptr, *ids = nullptr;
        int32_t size = 0, idsSize = 0;
        EXPECT_TRUE(Rollback_Listener()->SaveGameState(&bytes, &size, &ids, &idsSize));
        State s{std::vector<uint8_t>(bytes, bytes + size), std::vector<uint8_t>(ids, ids + idsSize)};
        Rollback_Listener()->FreeBuffer(bytes);
        Rollback_Listener()->FreeBuffer(ids);
        return s;
    }
    // Loads a state; false when it was refused (an error raised).
    static bool Load(const State& s, size_t length, bool withIds = true)
    {
        try {
            return Rollback_Listener()->LoadGameState(s.bytes.data(), static_cast<int32_t>(length),
                                                      withIds ? s.ids.data() : nullptr,
                                                      static_cast<int32_t>(s.ids.size()));
        } catch (const ZKKSLException&) {
            return false;
        }
    }
    static std::vector<uint8_t> Encode(const RValue& v)
    {
        Buffer_Standard b(16, eBufferKind_Grow, 1);
        RollbackWriteContext ctx({});
        Rollback_WriteValue(ctx, &b, nullptr, &v);
        return std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_Position);
    }

    // A room with shared, cyclic and cross-instance values, a path and the random state.
    void BuildRichRoom()
    {
        a = Make(0, 10.5f, 20.25f);
        b = Make(0, 30, 40);
        Make(1, 1, 1);  // not managed: never saved
        RValue list;
        RValue_SetUndefined(&list);
        RefDynamicArrayOfRValue* arr = RValue_AssignNewArray(&list, 3);
        arr->m_items[1] = Real(0.1);
        RValue_AssignString(&arr->m_items[2], "sword");
        a->AddRValue("inventory", &list);
        a->AddRValue("same_inventory", &list);
        b->AddRValue("borrowed", &list);
        RValue_Free(&list);
        ZKObjectBase* s = NewStruct();
        Set(s, "hp", Real(12));
        Set(s, "self_ref", Obj(s));
        Set(a, "stats", Obj(s));
        Set(a, "me", Obj(a));
        Set(a, "target", Ref(b->id));
        RValue flag;
        RValue_FromBool(&flag, true);
        flag.flags = 0;
        Set(b, "alive", flag);
        RValue big;
        big.v64 = 1234567890123LL;
        big.flags = 0;
        big.kind = VALUE_INT64;
        Set(b, "score", big);
        Set(b, "ds_list_index", Real(3));  // a data structure held by its index
        RValue none;
        RValue_SetUndefined(&none);
        none.flags = 0;
        Set(b, "nothing", none);
        Instance_PathData(b, true)->path_index = 2;
        b->alarm[3] = 17;
        Random_SetSeed(99);
        Random_Next();
        Rollback_AllCurrentBlock()[1] = 0x5A;
    }

    CInstance* a = nullptr;
    CInstance* b = nullptr;
};

TEST_F(RollbackStream, ValuesEncodeAsTheStreamSays)
{
    struct Case {
        const char* name;
        RValue value;
        std::vector<uint8_t> bytes;
    };
    RValue boolTrue;
    RValue_FromBool(&boolTrue, true);
    boolTrue.flags = 0;
    RValue undef;
    RValue_SetUndefined(&undef);
    undef.flags = 0;
    RValue noArray;
    noArray.pArray = nullptr;
    noArray.flags = 0;
    noArray.kind = VALUE_ARRAY;
    const Case cases[] = {
        {"undefined", undef, {5, 0, 0, 0}},
        {"bool", boolTrue, {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"array without array", noArray, {2, 0, 0, 0, 3, 0, 0, 0, 0}},
        {"reference outside a state", Ref(100007), {15, 0, 0, 0, 0xA7, 0x86, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.value), c.bytes);
    }
    // A struct that holds itself: new at the top, a back-reference inside.
    ZKObjectBase* s = NewStruct();
    Set(s, "me", Obj(s));
    std::vector<uint8_t> expected = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'm', 'e', 0,
                                     6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(Encode(Obj(s)), expected);
}

TEST_F(RollbackStream, AnEmptyRoomSavesNoInstances)
{
    Make(1, 0, 0);
    const State s = Save();
    EXPECT_EQ(s.ids, (std::vector<uint8_t>{0, 0, 0, 0}));
    ASSERT_GE(s.bytes.size(), 16u);
    int32_t count = -1;
    std::memcpy(&count, s.bytes.data() + 12, 4);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s.bytes.size(), 16u + 2 * Rollback_InputSize() + 72);
}

TEST_F(RollbackStream, SerialiseRestoreSerialiseGivesTheSameBytes)
{
    BuildRichRoom();
    const State saved = Save();
    // The game moves on: fields and variables change, a new managed instance appears, the
    // random stream and the inputs advance.
    a->x = 500;
    Set(a, "inventory", Real(0));
    Set(b, "added_later", Real(1));
    b->alarm[3] = -1;
    CInstance* later = Make(0, 9, 9);
    Random_Next();
    Rollback_AllCurrentBlock()[1] = 0;
    ASSERT_TRUE(Load(saved, saved.bytes.size())) << (Errors().empty() ? "" : Errors().back());
    EXPECT_TRUE(later->m_flags & INSTANCE_DESTROYED);
    EXPECT_FLOAT_EQ(a->x, 10.5f);
    // A variable gained after the saved frame keeps its value.
    RValue* kept = ZKObjectBase_FindVarByName(b, "added_later");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(RValue_ToReal(kept), 1.0);
    // Shared arrays are one array again.
    RValue* inv = ZKObjectBase_FindVarByName(a, "inventory");
    RValue* same = ZKObjectBase_FindVarByName(a, "same_inventory");
    RValue* borrowed = ZKObjectBase_FindVarByName(b, "borrowed");
    ASSERT_EQ(RValue_Kind(inv), VALUE_ARRAY);
    EXPECT_EQ(inv->pArray, same->pArray);
    EXPECT_EQ(inv->pArray, borrowed->pArray);
    Set(b, "added_later", Real(0));
    RValue_SetUnset(ZKObjectBase_FindVarByName(b, "added_later"));
    const State again = Save();
    ASSERT_EQ(again.bytes.size(), saved.bytes.size());
    size_t at = 0;
    while (at < again.bytes.size() && again.bytes[at] == saved.bytes[at]) ++at;
    EXPECT_EQ(at, saved.bytes.size()) << "first difference at byte " << at;
    EXPECT_EQ(again.bytes, saved.bytes);
    EXPECT_EQ(again.ids, saved.ids);
}

// A value the reader cannot make again (an object of a kind it does not make, a kind word the
// writer could only report) is reported; a game that catches the error still gets the rest of
// its state back, and one that does not loses nothing.
TEST_F(RollbackStream, AValueThatCannotBeMadeAgainIsReportedAndTheRestRestored)
{
    struct Case {
        const char* name;
        RValue (*value)();
        const char* error;
    };
    const Case cases[] = {
        {"weak reference", [] { return Obj(CWeakRef_Create(NewStruct())); }, "No idea how to create OBJECT_KIND=6."},
        {"iterator",
         [] {
             RValue v;
             v.v64 = 0;
             v.flags = 0;
             v.kind = VALUE_ITERATOR;
             return v;
         },
         "Invalid RValue in deserialisation."},
    };
    for (const Case& c : cases) {
        for (const bool caught : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (caught ? ", errors caught" : ", errors thrown"));
            a = Make(0, 1, 2);
            Set(a, "odd", c.value());
            Set(a, "hp", Real(5));
            g_ErrorThrowMode = false;  // the writer reports what it cannot write and goes on
            const State saved = Save();
            a->x = 50;
            Set(a, "hp", Real(1));
            Errors().clear();
            g_ErrorThrowMode = !caught;
            const bool loaded = Load(saved, saved.bytes.size());
            g_ErrorThrowMode = true;
            g_ErrorAborted = false;
            EXPECT_TRUE(Raised(c.error)) << LastError();
            EXPECT_EQ(loaded, caught);
            EXPECT_FLOAT_EQ(a->x, caught ? 1.0f : 50.0f);
            EXPECT_EQ(RValue_ToReal(ZKObjectBase_FindVarByName(a, "hp")), caught ? 5.0 : 1.0);
            if (caught) {
                const RValue* odd = ZKObjectBase_FindVarByName(a, "odd");
                ASSERT_NE(odd, nullptr);
                EXPECT_EQ(RValue_GetObject(odd), nullptr);
            }
            // The report names the value and still compares the instances.
            g_ErrorThrowMode = false;
            const State moved = Save();
            g_ErrorThrowMode = true;
            g_ErrorAborted = false;
            ConsoleText().clear();
            Rollback_DiffStates(saved.bytes.data(), static_cast<int32_t>(saved.bytes.size()), moved.bytes.data(),
                                static_cast<int32_t>(moved.bytes.size()));
            EXPECT_NE(ConsoleText().find(std::string(c.error) + "\n"), std::string::npos) << ConsoleText();
            if (!caught)
                EXPECT_NE(ConsoleText().find("Instance 0 (obj_player) diff in i_x: 1.000000 50.000000\n"),
                          std::string::npos)
                    << ConsoleText();
            a->m_flags |= INSTANCE_DESTROYED;
            g_RunRoom->RemoveDestroyedInstances();
        }
    }
}

// Each value that cannot be made again is reported, not only the first: a game that catches
// the errors hears of both weak references, and the comparison report names both.
TEST_F(RollbackStream, EveryValueThatCannotBeMadeAgainIsReported)
{
    a = Make(0, 1, 2);
    Set(a, "first", Obj(CWeakRef_Create(NewStruct())));
    Set(a, "second", Obj(CWeakRef_Create(NewStruct())));
    g_ErrorThrowMode = false;
    const State saved = Save();
    Errors().clear();
    const bool loaded = Load(saved, saved.bytes.size());
    g_ErrorThrowMode = true;
    g_ErrorAborted = false;
    EXPECT_TRUE(loaded);
    EXPECT_EQ(std::count(Errors().begin(), Errors().end(), std::string("No idea how to create OBJECT_KIND=6.")), 2)
        << LastError();
    ConsoleText().clear();
    Rollback_DiffStates(saved.bytes.data(), static_cast<int32_t>(saved.bytes.size()), saved.bytes.data(),
                        static_cast<int32_t>(saved.bytes.size()));
    size_t lines = 0;
    for (size_t at = ConsoleText().find("No idea how to create OBJECT_KIND=6.\n"); at != std::string::npos;
         at = ConsoleText().find("No idea how to create OBJECT_KIND=6.\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u) << ConsoleText();  // two values in each of the two states
}

// Without an instance-id list the room's managed instances are removed and every record is made
// anew in order, with its saved object, fields and variables; unmanaged instances stay.
TEST_F(RollbackStream, WithoutAnIdListEveryRecordIsMadeAnew)
{
    a = Make(0, 1, 2);
    b = Make(0, 3, 4);
    CInstance* scenery = Make(1, 7, 7);
    Set(b, "hp", Real(5));
    const State saved = Save();
    const int32_t oldA = a->id, oldB = b->id;
    a->x = 40;
    Set(b, "hp", Real(1));
    ASSERT_TRUE(Load(saved, saved.bytes.size(), false)) << LastError();
    std::vector<CInstance*> managed;
    bool sceneryStays = false;
    for (CInstance* i : g_RunRoom->active) {
        if (i == scenery) sceneryStays = true;
        if ((i->m_flags & INSTANCE_MANAGED) && !(i->m_flags & INSTANCE_DESTROYED)) managed.push_back(i);
    }
    EXPECT_TRUE(sceneryStays);
    ASSERT_EQ(managed.size(), 2u);
    std::sort(managed.begin(), managed.end(), [](CInstance* l, CInstance* r) { return l->x < r->x; });
    EXPECT_FLOAT_EQ(managed[0]->x, 1.0f);
    EXPECT_FLOAT_EQ(managed[1]->y, 4.0f);
    for (CInstance* i : managed) {
        EXPECT_EQ(i->object_index, 0);
        EXPECT_NE(i->id, oldA);
        EXPECT_NE(i->id, oldB);
    }
    EXPECT_EQ(RValue_ToReal(ZKObjectBase_FindVarByName(managed[1], "hp")), 5.0);
    a = b = nullptr;
}

TEST_F(RollbackStream, ASavedInstanceThatIsGoneComesBackWithItsObject)
{
    a = Make(0, 1, 2);
    b = Make(0, 3, 4);
    Set(b, "hp", Real(5));
    const State saved = Save();
    const int32_t oldId = b->id;
    b->m_flags |= INSTANCE_DESTROYED;
    g_RunRoom->RemoveDestroyedInstances();
    ASSERT_TRUE(Load(saved, saved.bytes.size()));
    ASSERT_EQ(g_RunRoom->active.size(), 2u);
    CInstance* back = g_RunRoom->active[1];
    EXPECT_NE(back->id, oldId);
    EXPECT_EQ(back->object_index, 0);
    EXPECT_FLOAT_EQ(back->y, 4);
    EXPECT_EQ(RValue_ToReal(ZKObjectBase_FindVarByName(back, "hp")), 5.0);
}

// In a session that loads frames back, a destroyed managed instance is only marked with the
// frame; it stays in the room until that frame is confirmed, so loading an earlier frame brings
// it back in place, with its id, and references to it still hold.
TEST_F(RollbackStream, ADestroyedManagedInstanceIsKeptMarkedAndComesBackWithItsId)
{
    struct SessionSwitches {
        SessionSwitches() { Run_SetRollbackActive(1); }
        ~SessionSwitches()
        {
            Run_SetRollbackActive(0);
            Run_SetRollbackFrame(0);
            Run_SetRollbackFrameLimit(0);
            g_Rollback.currentFrame = 0;
        }
    } session;
    a = Make(0, 1, 2);
    b = Make(0, 3, 4);
    Set(a, "target", Ref(b->id));
    g_Rollback.currentFrame = 5;
    Run_SetRollbackFrame(5);
    const State saved = Save();

    Run_SetRollbackFrame(6);
    Run_SetRollbackFrameLimit(6);  // frame 6 is not confirmed yet
    Instance_Destroy(b, b, TARGET_SELF, true);
    EXPECT_EQ(b->m_flags & (INSTANCE_ROLLBACK_DESTROYED | INSTANCE_DESTROYED), INSTANCE_ROLLBACK_DESTROYED);
    EXPECT_EQ(b->m_rollbackDestroyFrame, 6);
    g_RunRoom->RemoveDestroyedInstances();  // as after each stage and before drawing
    ASSERT_EQ(g_RunRoom->active.size(), 2u);

    const int32_t id = b->id;
    ASSERT_TRUE(Load(saved, saved.bytes.size())) << (Errors().empty() ? "" : Errors().back());
    ASSERT_EQ(g_RunRoom->active.size(), 2u);
    EXPECT_EQ(g_RunRoom->active[1], b);
    EXPECT_EQ(b->id, id);
    EXPECT_EQ(b->m_flags & (INSTANCE_ROLLBACK_DESTROYED | INSTANCE_DESTROYED), 0u);
    RValue* target = ZKObjectBase_FindVarByName(a, "target");
    ASSERT_EQ(RValue_Kind(target), VALUE_REF);
    EXPECT_EQ(static_cast<int32_t>(target->v64), id);

    // Destroyed again, it leaves the room once its frame is below the confirmed frame.
    Run_SetRollbackFrame(6);
    Instance_Destroy(b, b, TARGET_SELF, true);
    g_RunRoom->RemoveDestroyedInstances();
    EXPECT_EQ(g_RunRoom->active.size(), 2u);
    Run_SetRollbackFrameLimit(7);
    g_RunRoom->RemoveDestroyedInstances();
    ASSERT_EQ(g_RunRoom->active.size(), 1u);
    EXPECT_EQ(g_RunRoom->active[0], a);
}

// Loading a frame destroys the managed instances it does not know, except those marked destroyed
// at or before that frame: they are already gone there and wait for their removal.
TEST_F(RollbackStream, LoadingAFrameKeepsOnlyMarksMadeAtOrBeforeIt)
{
    struct Case {
        int64_t markedAt;
        bool destroyedByTheLoad;
    };
    const Case cases[] = {{4, false}, {5, false}, {6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markedAt);
        for (CInstance* i : g_RunRoom->active) i->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
        a = Make(0, 1, 2);
        g_Rollback.currentFrame = 5;
        const State saved = Save();
        CInstance* later = Make(0, 3, 4);  // not in the saved frame
        later->m_flags |= INSTANCE_ROLLBACK_DESTROYED;
        later->m_rollbackDestroyFrame = c.markedAt;
        ASSERT_TRUE(Load(saved, saved.bytes.size()));
        EXPECT_EQ((later->m_flags & INSTANCE_DESTROYED) != 0, c.destroyedByTheLoad);
        EXPECT_TRUE(later->m_flags & INSTANCE_ROLLBACK_DESTROYED);
        g_Rollback.currentFrame = 0;
        Run_SetRollbackFrame(0);
    }
}

TEST_F(RollbackStream, DamagedStreamsAreRefusedWholeAtEveryLength)
{
    BuildRichRoom();
    const State saved = Save();
    a->x = 77;
    const State before = Save();
    for (size_t length = 0; length < saved.bytes.size(); ++length) {
        SCOPED_TRACE(length);
        Errors().clear();
        ASSERT_FALSE(Load(saved, length));
        EXPECT_FALSE(Errors().empty());
    }
    // Nothing of a refused stream was applied.
    EXPECT_EQ(Save().bytes, before.bytes);
    // An id list naming more instances than the stream holds is refused too.
    State longer = saved;
    int32_t n = 0;
    std::memcpy(&n, longer.ids.data(), 4);
    ++n;
    std::memcpy(longer.ids.data(), &n, 4);
    longer.ids.insert(longer.ids.end(), {1, 2, 3, 4});
    Errors().clear();
    EXPECT_FALSE(Load(longer, longer.bytes.size()));
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find("instance-id list holds 3 ids but the rollback state has 2"), std::string::npos)
        << Errors().back();
    EXPECT_EQ(Save().bytes, before.bytes);
}

TEST_F(RollbackStream, CorruptedBytesNeverCrashTheRestore)
{
    BuildRichRoom();
    const State saved = Save();
    // Every byte of the instance section damaged in turn: the restore either refuses the stream
    // or reads it within its bytes.
    const size_t end = saved.bytes.size() - 72 - Rollback_AllCurrentBlock().size();
    for (size_t at = 12; at < end; ++at) {
        for (uint8_t value : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x07)}) {
            State damaged = saved;
            damaged.bytes[at] ^= value;
            Load(damaged, damaged.bytes.size());
        }
    }
    // The room still takes its own state back afterwards (variables that damaged names added
    // stay, as variables unknown to a state do).
    ASSERT_TRUE(Load(saved, saved.bytes.size()));
    EXPECT_FLOAT_EQ(a->x, 10.5f);
    EXPECT_EQ(b->alarm[3], 17);
}

TEST_F(RollbackStream, TheComparisonReportNamesWhatDiffers)
{
    a = Make(0, 1, 2);
    Set(a, "hp", Real(1.0));
    Set(a, "list", Obj(nullptr));
    RValue list;
    RValue_SetUndefined(&list);
    RValue_AssignNewArray(&list, 5);
    a->AddRValue("list", &list);
    RValue_Free(&list);
    const State base = Save();
    Set(a, "hp", Real(1.0000000001));
    EXPECT_EQ(ZKObjectBase_FindVarByName(a, "list")->pArray->m_length, 5);
    const State tiny = Save();
    Set(a, "hp", Real(1.5));
    ZKObjectBase_FindVarByName(a, "list")->pArray->m_items[3] = Real(9);
    a->y = 3;
    const State moved = Save();

    ConsoleText().clear();
    Rollback_DiffStates(base.bytes.data(), static_cast<int32_t>(base.bytes.size()), tiny.bytes.data(),
                        static_cast<int32_t>(tiny.bytes.size()));
    EXPECT_EQ(ConsoleText().find("Instance 0"), std::string::npos) << ConsoleText();
    EXPECT_NE(ConsoleText().find("============= Diff =============\n"), std::string::npos);
    EXPECT_NE(ConsoleText().find("=========== End Diff ===========\n"), std::string::npos);

    ConsoleText().clear();
    Rollback_DiffStates(base.bytes.data(), static_cast<int32_t>(base.bytes.size()), moved.bytes.data(),
                        static_cast<int32_t>(moved.bytes.size()));
    const std::string& report = ConsoleText();
    EXPECT_NE(report.find("Instance 0 (obj_player) diff in varMap.hp: 1.000000 1.500000\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Instance 0 (obj_player) diff in varMap.list[3]: 0.000000 9.000000\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Instance 0 (obj_player) diff in i_y: 2.000000 3.000000\n"), std::string::npos) << report;

    Make(0, 5, 5);
    const State more = Save();
    ConsoleText().clear();
    Rollback_DiffStates(base.bytes.data(), static_cast<int32_t>(base.bytes.size()), more.bytes.data(),
                        static_cast<int32_t>(more.bytes.size()));
    EXPECT_NE(ConsoleText().find("Diff in number of instances: 1 != 2\n"), std::string::npos) << ConsoleText();
    EXPECT_EQ(ConsoleText().find("Instance 0 ("), std::string::npos);
}

// Methods and instances held as values: an unbound method's missing self is no fault, and an
// instance held by a variable is compared through its variables, except against itself.
TEST_F(RollbackStream, TheComparisonFollowsMethodsAndInstancesHeldAsValues)
{
    Function_Add("stream_test_fn", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0, false);
    a = Make(0, 1, 1);
    b = Make(0, 2, 2);
    CInstance* c = Make(0, 3, 3);
    Set(b, "hp", Real(1));
    Set(c, "hp", Real(2));
    // A slot of a live instance whose value was unset holds nothing to compare.
    for (CInstance* i : {b, c}) {
        Set(i, "gone", Real(0));
        RValue_SetUnset(ZKObjectBase_FindVarByName(i, "gone"));
    }
    RValue args[2];
    RValue_SetUndefined(&args[0]);
    args[0].flags = 0;
    args[1] = Real(Function_Count() - 1);
    RValue method;
    RValue_SetUndefined(&method);
    method.flags = 0;
    F_Method(method, nullptr, nullptr, 2, args);
    ASSERT_EQ(RValue_Kind(&method), VALUE_OBJECT);
    ASSERT_EQ(RValue_Kind(&static_cast<CScriptRef*>(method.pObj)->m_boundSelf), VALUE_UNSET);
    a->AddRValue("callback", &method);
    RValue_Free(&method);
    Set(a, "pal", Obj(b));
    const State base = Save();
    Set(a, "pal", Obj(c));
    const State other = Save();

    struct Case {
        const char* name;
        const State& rollback;
        const char* line;  // expected in the report, or null for no instance line at all
    };
    const Case cases[] = {
        {"equal states", base, nullptr},
        {"another instance held", other, "Instance 0 (obj_player) diff in varMap.pal.varMap.hp: 1.000000 2.000000\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleText().clear();
        Errors().clear();
        EXPECT_NO_THROW(Rollback_DiffStates(base.bytes.data(), static_cast<int32_t>(base.bytes.size()),
                                            k.rollback.bytes.data(), static_cast<int32_t>(k.rollback.bytes.size())));
        EXPECT_TRUE(Errors().empty()) << LastError();
        const std::string& report = ConsoleText();
        if (k.line) {
            EXPECT_NE(report.find(k.line), std::string::npos) << report;
        } else {
            EXPECT_EQ(report.find("Instance "), std::string::npos) << report;
            EXPECT_EQ(report.find("Diff in"), std::string::npos) << report;
        }
    }
}

// The report's lines for maps and sharing: a copy without variables against one with, and a
// struct shared on one side but made twice on the other.
TEST_F(RollbackStream, TheComparisonReportsMapsAndSharing)
{
    struct Case {
        const char* name;
        void (*base)(CInstance*);
        void (*rollback)(CInstance*);
        const char* line;
    };
    static auto shared = [](CInstance* i, bool twice) {
        ZKObjectBase* s = NewStruct();
        Set(s, "hp", Real(1));
        Set(i, "first", Obj(s));
        if (twice) {
            s = NewStruct();
            Set(s, "hp", Real(1));
        }
        Set(i, "second", Obj(s));
    };
    const Case cases[] = {
        {"no variables against some", [](CInstance*) {}, [](CInstance* i) { Set(i, "hp", Real(1)); },
         "Diff in varMaps [0]: orig varMap exists: 0 rollback varMap exists: 1\n"},
        {"shared on one side only", [](CInstance* i) { shared(i, false); }, [](CInstance* i) { shared(i, true); },
         "Instance 0 (obj_player) diff in graph structure: orig instance seen: 1 rollback instance seens: 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a = Make(0, 1, 1);
        c.base(a);
        const State base = Save();
        a->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
        a = Make(0, 1, 1);
        c.rollback(a);
        const State rollback = Save();
        a->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
        ConsoleText().clear();
        Rollback_DiffStates(base.bytes.data(), static_cast<int32_t>(base.bytes.size()), rollback.bytes.data(),
                            static_cast<int32_t>(rollback.bytes.size()));
        EXPECT_NE(ConsoleText().find(c.line), std::string::npos) << ConsoleText();
    }
}

TEST_F(RollbackStream, PreferencesTravelAsOneEncodedValue)
{
    ZKObjectBase* s = NewStruct();
    Set(s, "colour", Real(3));
    RValue name;
    RValue_SetUndefined(&name);
    RValue_AssignString(&name, "red");
    s->AddRValue("name", &name);
    RValue_Free(&name);
    PlayerPrefsRecord record;
    const RValue value = Obj(s);
    ASSERT_TRUE(Rollback_EncodePrefs(&value, &record));
    EXPECT_EQ(record.present, 1);
    RValue back;
    Rollback_DecodePrefs(record, &back);
    ASSERT_EQ(RValue_Kind(&back), VALUE_OBJECT);
    EXPECT_EQ(RValue_ToReal(ZKObjectBase_FindVarByName(back.pObj, "colour")), 3.0);
    // A damaged record decodes to undefined with an error, never past its bytes.
    record.data[0] = 0x44;
    RValue bad;
    try {
        Rollback_DecodePrefs(record, &bad);
    } catch (const ZKKSLException&) {
    }
    EXPECT_FALSE(Errors().empty());
}

// Values nested past what the stack holds are cut where the stack's room ends, not at a fixed
// depth: arrays 60,000 deep (more than any stack here holds for the readers) are written down to
// the cut with one error, and the state loads with the levels above it.
TEST_F(RollbackStream, ValuesNestedTooDeeplyAreCutWithAnErrorAndTheStateStillLoads)
{
    constexpr int kLevels = 60000;
    a = Make(0, 1, 1);
    RValue outer;
    RValue_SetUndefined(&outer);
    RefDynamicArrayOfRValue* arr = RValue_AssignNewArray(&outer, 1);
    for (int k = 0; k < kLevels; ++k) arr = RValue_AssignNewArray(&arr->m_items[0], 1);
    a->AddRValue("deep", &outer);
    RValue_Free(&outer);
    // The error returns (as when errors are caught) and the save goes on.
    g_ErrorThrowMode = false;
    const bool headless = g_ErrorHeadless;
    g_ErrorHeadless = true;
    const State s = Save();
    g_ErrorThrowMode = true;
    g_ErrorHeadless = headless;
    g_ErrorAborted = false;
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors().front().find("deep cannot be saved in a rollback state"), std::string::npos) << Errors().front();
    Errors().clear();
    ASSERT_TRUE(Load(s, s.bytes.size())) << (Errors().empty() ? "" : Errors().back());
    int levels = 0;
    for (const RValue* v = ZKObjectBase_FindVarByName(a, "deep"); v && RValue_Kind(v) == VALUE_ARRAY && v->pArray &&
                                                                   v->pArray->m_length > 0;
         v = &v->pArray->m_items[0])
        ++levels;
    // What the stack's room allows: about 7,900 levels in an optimised build, fewer under the
    // address sanitizer, whose readers take more stack a level.
#if ZK_ADDRESS_SANITIZER
    EXPECT_GT(levels, 250);
#else
    EXPECT_GT(levels, 4000);
#endif
    EXPECT_LT(levels, kLevels);
}

// A stream nested deeper than the stack holds (200,000 arrays, each holding the next) is refused
// by the check with its error instead of overflowing the stack.
TEST_F(RollbackStream, AStreamNestedPastTheStacksRoomIsRefused)
{
    constexpr int kLevels = 200000;
    std::vector<uint8_t> bytes;
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    for (int k = 0; k < kLevels; ++k) {
        put32(VALUE_ARRAY);
        bytes.push_back(3);  // no RefID
        put32(1);
    }
    put32(VALUE_UNDEFINED);
    StreamReader reader(bytes.data(), bytes.size());
    std::string error;
    EXPECT_FALSE(Rollback_CheckValue(reader, &error, nullptr));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

// What a restore makes again keeps its shape: a curve held by a variable with its channels and
// points inline, a channel held by two variables as one channel, a struct as a plain struct
// whatever class made it, a method bound to a struct that holds it as one method, and a path
// position through its clamp.
TEST_F(RollbackStream, RestoredCurvesStructsAndMethodsKeepTheirShape)
{
    a = Make(0, 1, 1);
    CAnimCurve* curve = CAnimCurveManager::AddCurve();
    curve->name = "swing";
    curve->hasName = true;
    auto* channel = new CAnimCurveChannel();
    channel->name = "x";
    channel->hasName = true;
    channel->type = CURVE_BEZIER;
    channel->iterations = 8;
    for (float at : {0.0f, 1.0f}) {
        auto* point = new CCurvePoint();
        point->posx = at;
        point->value = 2 * at + 1;
        point->bezierOutY = 0.25f;
        channel->points.push_back(point);
    }
    curve->channels.push_back(channel);
    Set(a, "zq_curve", Obj(curve));
    Set(a, "zq_channel", Obj(channel));
    Set(a, "zq_same_channel", Obj(channel));

    Function_Add("stream_shape_fn", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0, false);
    ZKObjectBase* holder = NewStruct();
    holder->m_className = "Enemy";
    RValue args[2];
    args[0] = Obj(holder);
    args[1] = Real(Function_Count() - 1);
    RValue method;
    RValue_SetUndefined(&method);
    method.flags = 0;
    F_Method(method, nullptr, nullptr, 2, args);
    ASSERT_EQ(RValue_Kind(&method), VALUE_OBJECT);
    a->AddRValue("zq_attack", &method);  // met first here, before the struct that holds it
    holder->AddRValue("zq_move", &method);
    RValue_Free(&method);
    Set(a, "zq_holder", Obj(holder));
    Instance_PathData(a, true)->path_position = 1.5f;

    const State saved = Save();
    for (const char* name : {"zq_curve", "zq_channel", "zq_same_channel", "zq_attack", "zq_holder"}) Set(a, name, Real(0));
    ASSERT_TRUE(Load(saved, saved.bytes.size())) << (Errors().empty() ? "" : Errors().back());

    auto object = [&](const char* name) -> ZKObjectBase* {
        RValue* cell = ZKObjectBase_FindVarByName(a, name);
        return cell && RValue_Kind(cell) == VALUE_OBJECT ? cell->pObj : nullptr;
    };
    auto* c = static_cast<CAnimCurve*>(object("zq_curve"));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->m_objectKind, SEQ_KIND_CURVE);
    EXPECT_NE(c, curve);
    EXPECT_STREQ(c->Name(), "swing");
    ASSERT_EQ(c->channels.size(), 1u);
    const CAnimCurveChannel* inside = c->channels[0];
    EXPECT_STREQ(inside->Name(), "x");
    EXPECT_EQ(inside->type, CURVE_BEZIER);
    EXPECT_EQ(inside->iterations, 8);
    ASSERT_EQ(inside->points.size(), 2u);
    EXPECT_FLOAT_EQ(inside->points[1]->value, 3.0f);
    EXPECT_FLOAT_EQ(inside->points[1]->bezierOutY, 0.25f);

    ZKObjectBase* ch = object("zq_channel");
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->m_objectKind, SEQ_KIND_CHANNEL);
    EXPECT_EQ(ch, object("zq_same_channel"));
    EXPECT_NE(ch, inside) << "a curve's channels are written inline, apart from the channel a variable holds";
    EXPECT_EQ(static_cast<CAnimCurveChannel*>(ch)->points.size(), 2u);

    ZKObjectBase* h = object("zq_holder");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, holder);
    EXPECT_STREQ(h->m_className, "___struct___");
    ZKObjectBase* m = object("zq_attack");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->m_objectKind, OBJECT_KIND_SCRIPTREF);
    RValue* moved = ZKObjectBase_FindVarByName(h, "zq_move");
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(RValue_Kind(moved), VALUE_OBJECT);
    EXPECT_EQ(moved->pObj, m) << "the struct's variable reads the method back by its RefID";
    const RValue& self = static_cast<CScriptRef*>(m)->m_boundSelf;
    ASSERT_EQ(RValue_Kind(&self), VALUE_OBJECT);
    EXPECT_EQ(self.pObj, h);

    ASSERT_NE(a->m_state.path, nullptr);
    EXPECT_FLOAT_EQ(a->m_state.path->path_position, 1.0f);
}

// An instance held as an object value is found again by its id (at the latest once every record
// is read); an instance that the restore had to make anew has a new id, so a value holding it is
// reported and holds no object, while the instance itself and the rest of the state come back.
TEST_F(RollbackStream, InstancesHeldAsValuesAreFoundAgainByTheirIds)
{
    a = Make(0, 1, 2);
    b = Make(0, 3, 4);
    CInstance* c = Make(0, 5, 6);
    Set(a, "zq_gone_pal", Obj(b));
    Set(a, "zq_live_pal", Obj(c));
    Set(a, "zq_me", Obj(a));
    Set(a, "hp", Real(7));
    const State saved = Save();
    const int32_t oldId = b->id;
    b->m_flags |= INSTANCE_DESTROYED;
    g_RunRoom->RemoveDestroyedInstances();
    Set(a, "hp", Real(1));
    Errors().clear();
    g_ErrorThrowMode = false;
    const bool loaded = Load(saved, saved.bytes.size());
    g_ErrorThrowMode = true;
    g_ErrorAborted = false;
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(Raised("Couldn't find instance " + std::to_string(oldId) +
                       " of object 0 (obj_player) referenced in rollback data."))
        << LastError();
    ASSERT_EQ(g_RunRoom->active.size(), 3u);
    EXPECT_NE(g_RunRoom->active[2]->id, oldId) << "made anew";
    EXPECT_FLOAT_EQ(g_RunRoom->active[2]->x, 3);
    EXPECT_EQ(RValue_GetObject(ZKObjectBase_FindVarByName(a, "zq_gone_pal")), nullptr);
    EXPECT_EQ(RValue_GetObject(ZKObjectBase_FindVarByName(a, "zq_live_pal")), c);
    EXPECT_EQ(RValue_GetObject(ZKObjectBase_FindVarByName(a, "zq_me")), a);
    EXPECT_EQ(RValue_ToReal(ZKObjectBase_FindVarByName(a, "hp")), 7.0);
}

// The report's lines for paths, array lengths, object kinds, missing objects, curves and a
// variable that only the rollback copy has; each line names where the difference lies.
TEST_F(RollbackStream, TheComparisonReportsPathsArraysObjectsAndCurves)
{
    static auto array = [](CInstance* i, int length) {
        RValue list;
        RValue_SetUndefined(&list);
        RValue_AssignNewArray(&list, length);
        i->AddRValue("list", &list);
        RValue_Free(&list);
    };
    static auto newCurve = [](float value) {
        CAnimCurve* c = CAnimCurveManager::AddCurve();
        auto* channel = new CAnimCurveChannel();
        auto* point = new CCurvePoint();
        point->value = value;
        channel->points.push_back(point);
        c->channels.push_back(channel);
        return c;
    };
    struct Case {
        const char* name;
        void (*base)(CInstance*);
        void (*rollback)(CInstance*);
        const char* line;   // the start of the expected line
        const char* ends;   // and its end
    };
    const Case cases[] = {
        {"a path on one side", [](CInstance* i) { Instance_PathData(i, true); }, [](CInstance*) {},
         "Diff in paths 0: orig path exists: 1 rollback path exists: 0\n", ""},
        {"array lengths", [](CInstance* i) { array(i, 2); }, [](CInstance* i) { array(i, 3); },
         "Instance 0 (obj_player) diff in varMap.list array lengths: 2 3\n", ""},
        {"object kinds", [](CInstance* i) { Set(i, "pal", Obj(NewStruct())); }, [](CInstance* i) { Set(i, "pal", Obj(newCurve(1))); },
         "Instance 0 (obj_player) diff in varMap.pal kind: 0 11\n", ""},
        {"an object on one side", [](CInstance* i) { Set(i, "pal", Obj(NewStruct())); },
         [](CInstance* i) { Set(i, "pal", Obj(nullptr)); }, "Instance 0 (obj_player) diff in varMap.pal ojbs: ", " 0\n"},
        {"a curve point's value", [](CInstance* i) { Set(i, "c", Obj(newCurve(1))); },
         [](CInstance* i) { Set(i, "c", Obj(newCurve(2))); },
         "Instance 0 (obj_player) diff in varMap.c.channels[0].points[0]: 1.000000 2.000000\n", ""},
        {"a variable only the rollback copy has", [](CInstance* i) { Set(i, "hp", Real(1)); },
         [](CInstance* i) {
             Set(i, "hp", Real(1));
             Set(i, "zq_extra", Real(2));
         },
         "Diff in number of hashmap elements [0]: orig iter state: 0 rollback iter state: ", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a = Make(0, 1, 1);
        c.base(a);
        const State base = Save();
        a->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
        a = Make(0, 1, 1);
        c.rollback(a);
        const State rollback = Save();
        a->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
        ConsoleText().clear();
        Rollback_DiffStates(base.bytes.data(), static_cast<int32_t>(base.bytes.size()), rollback.bytes.data(),
                            static_cast<int32_t>(rollback.bytes.size()));
        const std::string& report = ConsoleText();
        const size_t at = report.find(c.line);
        ASSERT_NE(at, std::string::npos) << report;
        const size_t lineEnd = report.find('\n', at);
        const std::string line = report.substr(at, lineEnd + 1 - at);
        const std::string ends = c.ends;
        EXPECT_EQ(line.compare(line.size() - std::min(line.size(), ends.size()), ends.size(), ends), 0) << line;
    }
}

}  // namespace
