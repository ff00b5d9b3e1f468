// Rooms in process: creation order and events, inherited events, collision-event spreading,
// persistent instances and rooms, game restart, Room Start / Room End / Game End order and
// alarms, with events observed through the event-execution hook.
#include <algorithm>
#include <sstream>

#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Files/Function/Function_Event.h"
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
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_RoomIndex = -1;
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
    EXPECT_EQ(layer->m_name, "Instances");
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
