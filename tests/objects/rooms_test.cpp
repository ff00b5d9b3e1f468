// Rooms in process: creation order and events, inherited events, collision-event spreading,
// persistent instances and rooms, game restart, Room Start / Room End / Game End order and
// alarms, with events observed through the event-execution hook.
#include <algorithm>
#include <sstream>

#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "objects/ObjectsFixture.h"

using namespace objtest;

namespace {
// Code indices of the test events; the hook logs "code:selfId" and may act.
enum Code { kParentCreate = 1, kChildPreCreate, kChildCreate, kPersistCreate, kRoomStart, kRoomEnd, kGameEnd,
            kGameStart, kCollision, kAlarm0, kTargetCreate, kRoomCode };

std::vector<std::string> g_log;

void Record(int32_t code, CInstance* self, CInstance*, int, int)
{
    g_log.push_back(std::to_string(code) + ":" + std::to_string(self ? self->id : -1));
    if (code == kChildCreate) Event_Inherited(self, self);
}

void AddEvent(CObject* o, int type, int number, int code)
{
    CEvent& e = o->events[MakeEventKey(type, number)];
    e.codeIndex = code;
    e.owner = o->index;
}

RoomInstanceRecord Rec(int32_t id, int32_t object, int32_t x = 0)
{
    RoomInstanceRecord r{};
    r.x = x;
    r.objectIndex = object;
    r.id = id;
    r.creationCode = -1;
    r.preCreateCode = -1;
    r.xscale = r.yscale = r.imageSpeed = 1;
    r.colour = 0xFFFFFFFF;
    return r;
}

class Rooms : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        Layer_SetEnabledOverride(1);  // rooms of current data: instances stand on layers
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_RoomIndex = -1;
        g_NewRoom = -1;
        g_log.clear();
        g_pfnEventExecute = Record;
        Instance_InstallHooks();
        Room_Init();
        CObject* parent = Object_Add(0, "obj_parent");
        AddEvent(parent, EVENT_CREATE, 0, kParentCreate);
        AddEvent(parent, EVENT_COLLISION, 3, kCollision);
        CObject* child = Object_Add(1, "obj_child");
        child->parentIndex = 0;
        AddEvent(child, EVENT_PRECREATE, 0, kChildPreCreate);
        AddEvent(child, EVENT_CREATE, 0, kChildCreate);
        CObject* persist = Object_Add(2, "obj_persist");
        persist->flags |= OBJECT_PERSISTENT;
        AddEvent(persist, EVENT_CREATE, 0, kPersistCreate);
        AddEvent(persist, EVENT_OTHER, 4, kRoomStart);
        AddEvent(persist, EVENT_OTHER, 5, kRoomEnd);
        AddEvent(persist, EVENT_OTHER, 3, kGameEnd);
        AddEvent(persist, EVENT_OTHER, 2, kGameStart);
        AddEvent(persist, EVENT_ALARM, 0, kAlarm0);
        CObject* target = Object_Add(3, "obj_target");
        AddEvent(target, EVENT_CREATE, 0, kTargetCreate);
        Object_Add(4, "obj_target_child")->parentIndex = 3;
        Object_Prepare();
        CRoom* r0 = Room_Put(0);
        r0->instanceRecords = {Rec(100001, 0), Rec(100002, 1), Rec(100003, 2)};
        CRoom* r1 = Room_Put(1);
        r1->persistent = true;
        r1->instanceRecords = {Rec(100004, 3)};
        Room_ReadOrder({0, 1});
        Room_SetIdCounters(100010, 0);
    }
    void TearDown() override
    {
        Run_GameEnd();
        Run_FreeCarriedInstances();
        g_pfnEventExecute = nullptr;
        Room_FreeAll();
        g_RunRoom = nullptr;
        Layer_SetEnabledOverride(-1);
        ObjectsTest::TearDown();
    }
    std::string Log()
    {
        std::string s;
        for (const auto& e : g_log) s += (s.empty() ? "" : " ") + e;
        g_log.clear();
        return s;
    }
    void Goto(int room)
    {
        Command_RoomGoto(room);
        Run_HandleRoomChange();
    }
};

TEST_F(Rooms, CreationOrderInheritanceAndPersistence)
{
    Run_Start();
    // Pre-Create then Create per instance in record order; the child's Create calls the parent's.
    EXPECT_EQ(Log(), "1:100001 2:100002 3:100002 1:100002 4:100003 8:100003 5:100003");
    ASSERT_NE(Instance_Find(100003), nullptr);
    CInstance* carried = Instance_Find(100003);
    carried->x = 77;

    Goto(1);
    // Room End in the old room; the persistent instance is carried without creation events.
    EXPECT_EQ(Log(), "6:100003 11:100004 5:100003");
    EXPECT_EQ(Instance_Find(100003), carried);
    EXPECT_EQ(carried->x, 77);
    EXPECT_EQ(Instance_Find(100001), nullptr);  // the non-persistent room's instances are gone
    CLayer* layer = Room_GetLayerById(g_RunRoom, Instance_State(carried).layer);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->m_dynamic);  // the room has no layers of its own: one is made for its depth
    EXPECT_EQ(layer->m_depth, 0);
    Instance_Find(100004)->x = 55;

    Goto(0);
    // Room 0 again: fresh instances except the carried one (its record is skipped).
    EXPECT_EQ(Log(), "6:100003 1:100001 2:100002 3:100002 1:100002 5:100003");
    EXPECT_EQ(std::count_if(g_RunRoom->active.begin(), g_RunRoom->active.end(),
                            [](CInstance* i) { return i->id == 100003; }),
              1);

    Goto(1);
    // The persistent room keeps its instance and state; no Create again.
    EXPECT_EQ(Log(), "6:100003 5:100003");
    ASSERT_NE(Instance_Find(100004), nullptr);
    EXPECT_EQ(Instance_Find(100004)->x, 55);
}

TEST_F(Rooms, RestartResetsGlobalsAndRerunsFirstRoom)
{
    Run_Start();
    Log();
    g_GameGlobals.score = 40;
    g_GameGlobals.lives = 3;
    Goto(1);
    Log();
    Command_GameRestart();
    Run_HandleRoomChange();
    // Game End in the current room, then the first room from scratch with Game Start.
    EXPECT_EQ(Log(), "6:100003 7:100003 1:100001 2:100002 3:100002 1:100002 4:100003 8:100003 5:100003");
    EXPECT_EQ(g_GameGlobals.score, 0);
    EXPECT_EQ(g_GameGlobals.lives, -1);
    EXPECT_EQ(g_RoomIndex, 0);
    // The persistent room was deleted: its instance is made again with Create on the next visit.
    Goto(1);
    EXPECT_EQ(Log(), "6:100003 11:100004 5:100003");
}

TEST_F(Rooms, GameEndOrder)
{
    Run_Start();
    Log();
    Run_GameEnd();
    EXPECT_EQ(Log(), "6:100003 7:100003");
    EXPECT_EQ(g_RunRoom, nullptr);
}

TEST_F(Rooms, CollisionEventsSpreadToDescendants)
{
    CObject* parent = Object_Find(0);
    ASSERT_NE(parent->FindEvent(EVENT_COLLISION, 4), nullptr);
    EXPECT_EQ(parent->FindEvent(EVENT_COLLISION, 4)->codeIndex, kCollision);
    // The child inherits the collision event with the target and its descendant.
    EXPECT_NE(Object_Find(1)->FindEvent(EVENT_COLLISION, 4), nullptr);
}

TEST_F(Rooms, AlarmsCountDownPerStep)
{
    Run_Start();
    Log();
    CInstance* p = Instance_Find(100003);
    p->alarm[0] = 3;
    HandleAlarm();
    HandleAlarm();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(p->alarm[0], 1);
    HandleAlarm();
    EXPECT_EQ(Log(), "10:100003");
    HandleAlarm();
    EXPECT_EQ(p->alarm[0], -1);
    EXPECT_EQ(Log(), "");
}
}  // namespace

namespace {
// A struct held only by a variable of an instance in a persistent room that is not current
// survives a full collection.
TEST_F(Rooms, HeldInstancesKeepTheirValuesThroughACollection)
{
    Run_Start();
    Goto(1);
    CInstance* held = Instance_Find(100004);
    ASSERT_NE(held, nullptr);
    ZKObjectBase* s = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CWeakRef* weak = CWeakRef_Create(s);
    GCRoots_Push(weak);
    RValue* cell = held->GetOrCreateOwnVar(100050);
    cell->pObj = s;
    cell->flags = 0;
    cell->kind = VALUE_OBJECT;
    Goto(0);  // room 1 is kept with its instance, out of the current room
    Log();
    GC_CollectGenerations(4);
    EXPECT_EQ(weak->m_target, s);
    GCRoots_Pop(1);
}
}  // namespace

namespace {
TEST_F(Rooms, DepthChangeTakesEffectWhenTheFrameAppliesItsLists)
{
    Run_Start();
    CInstance* i = Command_InstanceCreateDepth(4, 0, 0, 10, nullptr, nullptr);
    ASSERT_NE(i, nullptr);
    CLayer* before = Room_GetLayerById(g_RunRoom, Room_GetElementLayerId(g_RunRoom, i->id));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->m_depth, 10);
    RValue depth;
    RValue_FromReal(&depth, 50);
    ASSERT_TRUE(BuiltinVar_Set(i, BuiltinVar_Find("depth"), BUILTIN_VAR_NO_INDEX, &depth));
    EXPECT_EQ(Room_GetElementLayerId(g_RunRoom, i->id), before->m_id);  // queued, not yet applied
    UpdateActiveLists();
    CLayer* after = Room_GetLayerById(g_RunRoom, Room_GetElementLayerId(g_RunRoom, i->id));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->m_depth, 50);
}

TEST_F(Rooms, RoomTableLookupsAndOrder)
{
    Room_Data(0)->name = "rm_zero";
    Room_Data(1)->name = "rm_one";
    EXPECT_EQ(Room_Find("rm_one"), 1);
    EXPECT_EQ(Room_Find("RM_ONE"), -1);  // exact, case-sensitive
    EXPECT_STREQ(Room_Name(0), "rm_zero");
    EXPECT_STREQ(Room_Name(7), "<undefined>");
    EXPECT_TRUE(Room_Exists(1));
    EXPECT_FALSE(Room_Exists(2));
    struct Case {
        std::vector<int32_t> order;
        int32_t room, next, previous;
    } cases[] = {
        {{0, 1}, 0, 1, -1},     // the first has no previous
        {{0, 1}, 1, -1, 0},     // the last has no next
        {{0}, 0, -1, -1},       // one room: neither
        {{0, 1}, 5, -1, -1},    // a room outside the order: neither
        {{1, 0, 1}, 1, 0, 0},   // a room twice: next from the later place down, previous from the earlier up
    };
    for (const Case& c : cases) {
        Room_ReadOrder(c.order);
        EXPECT_EQ(Room_Next(c.room), c.next) << c.room;
        EXPECT_EQ(Room_Previous(c.room), c.previous) << c.room;
    }
}

TEST_F(Rooms, RoomsMadeAtRunTime)
{
    const int added = Room_Add();
    EXPECT_EQ(added, 2);
    EXPECT_STREQ(Room_Name(added), "__newroom2");
    EXPECT_EQ(Room_Data(added)->speed, 30);
    EXPECT_TRUE(Room_Data(added)->instanceRecords.empty());

    // A duplicate owns copies of the records: entering it makes the same instances (same ids).
    const int copy = Room_Duplicate(0);
    EXPECT_EQ(copy, 3);
    EXPECT_STREQ(Room_Name(copy), "__newroom3");
    EXPECT_TRUE(Room_Data(copy)->ownsRecords);
    Room_Data(0)->instanceRecords.clear();  // the source's own list no longer matters
    EXPECT_EQ(Room_Data(copy)->instanceRecords.size(), 3u);
    EXPECT_EQ(Room_Duplicate(9), -1);

    // An assigned room takes the records and makes the source's placed instances at once.
    ASSERT_TRUE(Room_Assign(added, copy));
    EXPECT_EQ(Room_Data(added)->instanceRecords.size(), 3u);
    EXPECT_EQ(Room_Data(added)->active.size(), 3u);
    EXPECT_STREQ(Room_Name(added), "__newroom2");
    EXPECT_FALSE(Room_Assign(added, 9));
    EXPECT_FALSE(Room_Assign(9, 0));

    // room_instance_add: the next instance id, made when the room is next entered.
    const int32_t id = Room_Data(added)->AddInstanceRecord(12.7f, 3.2f, 3);
    EXPECT_EQ(id, 100011);
    EXPECT_EQ(Room_NextInstanceId(), 100012);  // the counter moved on
    Run_Start();
    Goto(added);
    ASSERT_NE(Instance_Find(id), nullptr);
    EXPECT_EQ(Instance_Find(id)->x, 12.0f);
    EXPECT_EQ(std::count_if(g_RunRoom->active.begin(), g_RunRoom->active.end(),
                            [](CInstance* i) { return i->id == 100001; }),
              1) << "each placed instance once, not once more as a copy";
    Room_Data(added)->ClearInstanceRecords();
    EXPECT_TRUE(Room_Data(added)->instanceRecords.empty());
}

TEST_F(Rooms, ManyDestroysInOneStageRebuildTheCollisionTree)
{
    Run_Start();
    for (int count : {250, 251}) {
        std::vector<CInstance*> made;
        for (int k = 0; k < count; ++k) made.push_back(Command_InstanceCreateDepth(4, 0, 0, 0, nullptr, nullptr));
        const int64_t rebuilds = g_RoomTreeRebuilds;
        for (CInstance* i : made) Command_DestroyInstance(i);
        g_RunRoom->RemoveDestroyedInstances();
        EXPECT_EQ(g_RoomTreeRebuilds - rebuilds, count > 250 ? 1 : 0) << count;
    }
}

TEST_F(Rooms, ManagedInstanceMadeUnderTheLockIsReported)
{
    Run_Start();
    Object_Find(4)->flags |= OBJECT_MANAGED;
    Room_RaiseManagedLock("in a draw event");
    const size_t before = g_RunRoom->active.size();
    // Raised as an exception here: nothing is left half made.
    EXPECT_TRUE(Raises([&] { Command_InstanceCreateDepth(4, 0, 0, 0, nullptr, nullptr); }));
    EXPECT_EQ(g_RunRoom->active.size(), before);
    EXPECT_TRUE(Object_Find(4)->instances.empty());
    Room_LowerManagedLock();
    ASSERT_NE(Command_InstanceCreateDepth(4, 0, 0, 0, nullptr, nullptr), nullptr);  // lock lowered: made
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(),
              "Unable to create managed object during draw or destroy event and before the rollback start event. in a "
              "draw event");
    Object_Find(4)->flags &= ~OBJECT_MANAGED;
}

// Destroying or changing a managed instance under the lock is reported, and done all the same.
TEST_F(Rooms, ManagedInstanceDestroyedOrChangedUnderTheLockIsReportedAndGoesOn)
{
    Run_Start();
    CInstance* a = Command_InstanceCreateDepth(4, 0, 0, 0, nullptr, nullptr);
    CInstance* b = Command_InstanceCreateDepth(4, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(a && b);
    Object_Find(4)->flags |= OBJECT_MANAGED;
    Function_Clear();
    GameFunctions_Register();
    int change = -1;
    ASSERT_TRUE(Function_Find("instance_change", &change));
    BuiltinFunctionPtr changeFn = Function_Entry(change)->function;
    Room_RaiseManagedLock("in a draw event");
    RValue result, args[2];
    RValue_FromReal(&args[0], 3);
    RValue_FromReal(&args[1], 0);
    EXPECT_TRUE(Raises([&] { changeFn(result, a, a, 2, args); }));
    EXPECT_EQ(Errors().back(), "Unable to change managed object: in a draw event");
    EXPECT_TRUE(Raises([&] { Instance_Destroy(b, b, b->id, true); }));
    EXPECT_EQ(Errors().back(),
              "Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    // When the report returns (errors suppressed), the change and the destroy happen.
    g_ErrorSuppressed = true;
    g_ErrorRaised = false;
    changeFn(result, a, a, 2, args);
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorRaised = false;
    Instance_Destroy(b, b, b->id, true);
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorSuppressed = false;
    g_ErrorRaised = false;
    Room_LowerManagedLock();
    EXPECT_EQ(a->object_index, 3);
    EXPECT_TRUE(b->m_flags & INSTANCE_DESTROYED);
    // With the lock lowered neither reports anything.
    Errors().clear();
    CInstance* c = Command_InstanceCreateDepth(4, 0, 0, 0, nullptr, nullptr);
    changeFn(result, c, c, 2, args);
    Instance_Destroy(c, c, c->id, true);
    EXPECT_TRUE(Errors().empty());
    Object_Find(4)->flags &= ~OBJECT_MANAGED;
    Function_Clear();
}
}  // namespace
