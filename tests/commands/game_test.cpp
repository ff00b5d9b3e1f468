// Run commands and game built-ins in a room built in-process: creation with a struct
// initialiser, change, destroy, nearest with ties, place_free skipping self, bounce and contact,
// list variants in order, room changes, and the collision stage with its solid response.
#include <cmath>
#include <functional>
#include <tuple>

#include "commands_fixture.h"
#include "Files/Code/Array.h"
#include "Files/Function/Function_Game.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// One fired event as plain ids, so a test can compare it after the instances have changed or gone.
// A null self or other is stored as id 0, and hpAtEvent is -1 when self had no variable named hp
// at that moment.
struct EventRecord {
    int type, number, self, other;
    double hpAtEvent;
    // Leaves hpAtEvent out of the comparison. Expected records in the tests below end in a filler
    // 0, which would otherwise differ from the recorded -1.
    bool operator==(const EventRecord& o) const {
        return std::tie(type, number, self, other) == std::tie(o.type, o.number, o.self, o.other);
    }
};
// Filled by RecordEvent in firing order. SetUp empties it, but creating instances adds their
// Create events, so tests clear it again just before the step they measure.
std::vector<EventRecord> g_events;
std::function<void(CInstance*, CInstance*, int, int)> g_onEvent;

// Stands in for event execution: no event code runs, the call is only logged. hp is read here,
// while the event fires, because that is what lets a test prove that variables were set before
// Create and not after it.
void RecordEvent(int32_t, CInstance* self, CInstance* other, int type, int number) {
    double hp = -1;
    if (RValue* v = ZKObjectBase_FindVarByName(self, "hp")) hp = RValue_GetReal(v);
    g_events.push_back({type, number, self ? self->id : 0, other ? other->id : 0, hp});
    if (g_onEvent) g_onEvent(self, other, type, number);
}

// Object indexes used throughout the tests. WALL is solid, CHILD descends from BALL, and PLAIN is
// unrelated to the others; indexes from 4 up are free to serve as missing objects.
enum : int { WALL = 0, BALL = 1, CHILD = 2, PLAIN = 3 };

class GameTest : public CommandsTest {
protected:
    // GoogleTest runs this again when the suite is repeated in one process, so the static flag
    // keeps the variable tables and the built-in functions from being registered twice. CallAs
    // finds functions by name and depends on this registration.
    static void SetUpTestSuite() {
        static bool once = false;
        if (!once) {
            once = true;
            Variable_InitTables(16, 1024, 0);
            GameFunctions_Register();
        }
    }
    // Builds the same small world for each test. Objects have to be added before sprites, parents
    // or events are attached to them, because those steps dereference what Object_Find returns.
    void SetUp() override {
        CommandsTest::SetUp();
        Object_Init();
        Collision_ClearSprites();
        // Edges are inclusive, so right = 15 means 16 pixels. Outside legacy mode an instance at x
        // = 0 gets bbox_right 16, and the positions in the tests count on this: boxes at 4 and 20
        // touch without overlapping.
        CollisionSpriteInfo box;
        box.right = 15;
        box.bottom = 15;
        Collision_SetSprite(0, box);
        CObject* wall = Object_Add(WALL, "wall");
        wall->flags |= OBJECT_SOLID;
        Object_Add(BALL, "ball");
        CObject* child = Object_Add(CHILD, "child");
        // The parent is given both as an index and as a pointer. BALL was added above, so the
        // lookup finds it.
        child->parentIndex = BALL;
        child->parent = Object_Find(BALL);
        Object_Add(PLAIN, "plain");
        for (int k = 0; k < 4; ++k) Object_Find(k)->spriteIndex = 0;
        // With a Create event on all four objects, creating an instance leaves a record in
        // g_events.
        for (int k = 0; k < 4; ++k) AddEvent(k, EVENT_CREATE, 0);
        g_RunRoom = new CRoom();
        g_RoomIndex = 0;
        // -1 means that no room change is pending. The room built-ins write their target or a
        // ROOM_CODE value here, and nothing in these tests carries the change out.
        g_NewRoom = -1;
        Collision_ResetTree();
        g_CollisionAllInTree = false;
        g_events.clear();
        g_onEvent = nullptr;
        g_pfnEventExecute = RecordEvent;
    }
    // Undoes SetUp in reverse dependency order: instances leave the collision data while the room
    // can still list them, then the room goes, then the objects they were made from.
    void TearDown() override {
        for (CInstance* i : g_RunRoom->active) Collision_RemoveInstance(i);
        delete g_RunRoom;
        g_RunRoom = nullptr;
        Collision_ResetTree();
        Object_Free();
        g_pfnEventExecute = nullptr;
        g_onEvent = nullptr;
        g_NewRoom = -1;
        // Some tests switch these two on. Resetting them here covers a test that a failed ASSERT
        // ends before it reaches its own reset.
        g_CollisionSettersQueue = false;
        g_CollisionRollbackActive = false;
        CommandsTest::TearDown();
    }
    // Adds or replaces the object's event under its type and number key. For a collision event the
    // number is the index of the other object. The object must already exist.
    static void AddEvent(int object, int type, int number) {
        CEvent e;
        e.codeIndex = 1;
        e.owner = object;
        Object_Find(object)->events[MakeEventKey(type, number)] = e;
    }
    // Creates an instance at depth 0 through the run command, not the built-in. The check is
    // non-fatal, so a failed creation still returns null to the caller.
    CInstance* Make(int object, float x, float y) {
        CInstance* i = Command_InstanceCreateDepth(object, x, y, 0, nullptr, nullptr);
        EXPECT_NE(i, nullptr);
        return i;
    }
    // Calls a built-in with a chosen self, for functions that act on the calling instance; other
    // is always null. Passing a null self exercises their error path. An unknown name is recorded
    // as a test failure and gives back undefined.
    Val CallAs(CInstance* self, const char* name, std::vector<Val> args) {
        int id = -1;
        Val result;
        if (!Function_Find(name, &id)) {
            ADD_FAILURE() << name;
            return result;
        }
        // The built-in wants a contiguous RValue array, so the values are lifted out of their
        // wrappers. args stays alive until the function has returned, which keeps whatever they
        // refer to held during the call.
        std::vector<RValue> raw(args.size());
        for (size_t k = 0; k < args.size(); ++k) raw[k] = args[k].v;
        Function_Entry(id)->function(result.v, self, nullptr, (int)raw.size(), raw.data());
        return result;
    }
    // Gives a returned instance as a plain id. A reference carries the id in the low 32 bits of
    // v64, so the upper half is cut off; other results are read as a real, which is how -4 (noone)
    // and -1 come through.
    static int RefId(const Val& v) {
        return RValue_Kind(&v.v) == VALUE_REF ? (int)(uint32_t)v.v.v64 : (int)RValue_GetReal(&v.v);
    }
};

// The struct goes in as the optional fifth argument. The hp value captured during Create shows
// that its members were copied first.
TEST_F(GameTest, CreateWithStructInitialiserAndMissingObject) {
    ZKObjectBase* init = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    init->AddReal("hp", 5);
    Val s;
    s.v.pObj = init;
    s.v.kind = VALUE_OBJECT;
    Val ref = Call("instance_create_depth", {Val(10), Val(20), Val(0), Val(BALL), s});
    ASSERT_EQ(RValue_Kind(&ref.v), VALUE_REF);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].type, EVENT_CREATE);
    EXPECT_EQ(g_events[0].hpAtEvent, 5) << "struct variables are in place before Create";
    EXPECT_EQ(g_events[0].self, RefId(ref));

    // Index 9 was never added. The call reports one error, returns -1 and leaves the room with
    // just the instance made above.
    Val bad = Call("instance_create_depth", {Val(0), Val(0), Val(0), Val(9)});
    EXPECT_EQ(RefId(bad), -1);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Creating instance for non-existing object: 9");
    EXPECT_EQ(g_RunRoom->active.size(), 1u);
}

// Checks the event order of a change and that counts follow the new object. Destroy on BALL and
// PreCreate on PLAIN are added to the Create events from SetUp so that each step of the change
// leaves a trace.
TEST_F(GameTest, ChangeDestroyAndCounts) {
    AddEvent(BALL, EVENT_DESTROY, 0);
    AddEvent(PLAIN, EVENT_PRECREATE, 0);
    CInstance* b = Make(BALL, 0, 0);
    Make(CHILD, 50, 0);
    g_events.clear();
    Command_InstanceChange(b, BALL, true);
    EXPECT_TRUE(g_events.empty()) << "changing into its own object does nothing";
    EXPECT_EQ(Command_InstanceNumber(BALL), 2) << "descendants count";
    // Events run for the old object first, then for the new one: Destroy of BALL, then PreCreate
    // and Create of PLAIN. The instance keeps its identity and only its object_index moves, so
    // BALL's count falls from 2 to 1, the CHILD.
    Command_InstanceChange(b, PLAIN, true);
    std::vector<std::pair<int, int>> seen;
    for (auto& e : g_events) seen.emplace_back(e.type, e.number);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{EVENT_DESTROY, 0}, {EVENT_PRECREATE, 0}, {EVENT_CREATE, 0}}));
    EXPECT_EQ(b->object_index, PLAIN);
    EXPECT_EQ(Command_InstanceNumber(BALL), 1);
    // A missing target is reported even when the change is asked to run no events.
    Command_InstanceChange(b, 77, false);
    EXPECT_EQ(Errors().back(), "Asking to change into non-existing object: 77");

    CInstance* d = Make(BALL, 0, 0);
    g_events.clear();
    // The same pointer is destroyed twice and read afterwards, so this relies on the instance
    // outliving its first destroy. The second call has to notice that it is already destroyed, or
    // Destroy would fire again.
    Command_DestroyInstance(d);
    Command_DestroyInstance(d);
    EXPECT_EQ(g_events.size(), 1u) << "a second destroy fires nothing";
    EXPECT_FALSE(Instance_Exists(nullptr, nullptr, d->id));
    EXPECT_EQ(Call("instance_exists", {Val()}).Num(), 0);
    // The two left are b, which is PLAIN by now, and the CHILD; the destroyed d no longer counts.
    EXPECT_EQ(Call("instance_number", {Val(TARGET_ALL)}).Num(), 2);
}

// Distance is taken to the instance's x and y, not to its box: a at 10 and b at -10 tie from the
// origin, although b's box, -10 to 6, covers it. The earlier instance wins the tie. The CHILD at
// distance 30 counts as a BALL.
TEST_F(GameTest, NearestAndFurthestKeepTheFirstOfTies) {
    CInstance* a = Make(BALL, 10, 0);
    CInstance* b = Make(BALL, -10, 0);
    CInstance* c = Make(CHILD, 0, 30);
    EXPECT_EQ(Command_InstanceNearest(0, 0, BALL), a);
    EXPECT_EQ(Command_InstanceFurthest(0, 0, BALL), c);
    EXPECT_EQ(Command_InstanceNearest(0, 0, CHILD), c);
    // An instance id in place of an object index finds nothing here, even though that instance
    // exists.
    EXPECT_EQ(Command_InstanceNearest(0, 0, a->id), nullptr);
    // From x = -9, b is 1 away and a is 19 away, so this result does not hang on the tie rule.
    EXPECT_EQ(RefId(Call("instance_nearest", {Val(-9), Val(0), Val(BALL)})), b->id);
    EXPECT_EQ(RefId(Call("instance_nearest", {Val(0), Val(0), Val(PLAIN)})), -4);
}

// Boxes are 16 wide. From x = 10 the trial box spans 10 to 26 and cuts into the wall at 20; from x
// = 4 it ends exactly at 20, and a shared edge is no overlap.
TEST_F(GameTest, PlaceQueriesSkipSelf) {
    CInstance* me = Make(WALL, 0, 0);  // solid itself
    CInstance* wall = Make(WALL, 20, 0);
    Make(BALL, 0, 40);
    EXPECT_EQ(CallAs(me, "place_free", {Val(0), Val(0)}).Num(), 1) << "self is never counted";
    EXPECT_EQ(CallAs(me, "place_free", {Val(10), Val(0)}).Num(), 0);
    EXPECT_EQ(CallAs(me, "place_free", {Val(4), Val(0)}).Num(), 1) << "box edges touching only";
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(0), Val(30), Val(BALL)}).Num(), 1);
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(0), Val(0), Val(BALL)}).Num(), 0);
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(0), Val(0), Val(TARGET_NOONE)}).Num(), 0);
    EXPECT_EQ(RefId(CallAs(me, "instance_place", {Val(10), Val(0), Val(WALL)})), wall->id);
    EXPECT_EQ(CallAs(me, "place_empty", {Val(0), Val(0)}).Num(), 1);
    // At (15, 30) the trial box overlaps the ball by one column, 15 to 16. The ball is not solid,
    // so place_empty counts instances that place_free would ignore.
    EXPECT_EQ(CallAs(me, "place_empty", {Val(15), Val(30)}).Num(), 0);
    EXPECT_EQ(me->x, 0);
    EXPECT_EQ(me->bbox_right, 16) << "the trial position leaves the box as it was";
    // A struct as self is refused.
    CallAs(nullptr, "place_meeting", {Val(0), Val(0), Val(BALL)});
    EXPECT_EQ(Errors().back(), "current self is not an instance");
}

// With ordering asked for, the list is sorted by distance from the shape's reference point. The
// count is returned and the ids go into the caller's list.
TEST_F(GameTest, ListVariantsInOrderAndBadList) {
    CInstance* far = Make(BALL, 100, 0);
    CInstance* mid = Make(BALL, 50, 0);
    CInstance* near = Make(CHILD, 0, 0);
    int list = DsList_Create();
    Val n = Call("collision_rectangle_list", {Val(-10), Val(-10), Val(200), Val(20), Val(BALL), BoolVal(false),
                                              BoolVal(false), Val(list), BoolVal(true)});
    EXPECT_EQ(n.Num(), 3);
    CDS_List* l = DsList_Find(list);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->Size(), 3);
    // Reference point: the rectangle's centre (95, 5): far is nearest.
    std::vector<int> got;
    // List items are references too, so the id is again the low half of v64.
    for (int k = 0; k < 3; ++k) got.push_back((int)(uint32_t)l->m_pItems[k].v64);
    EXPECT_EQ(got, (std::vector<int>{far->id, mid->id, near->id}));
    // A list that does not exist makes the whole call undefined, not 0, so a script can tell it
    // from an empty result.
    Val none = Call("collision_rectangle_list", {Val(0), Val(0), Val(1), Val(1), Val(BALL), BoolVal(false),
                                                 BoolVal(false), Val(9999), BoolVal(true)});
    EXPECT_TRUE(none.IsUndefined());
    EXPECT_EQ(Errors().back(), "Data structure with index does not exist.");
    // The point (55, 5) lies in mid's box, which spans 50 to 66 across and 0 to 16 down.
    EXPECT_EQ(RefId(Call("collision_point", {Val(55), Val(5), Val(BALL), BoolVal(true), BoolVal(false)})), mid->id);
    EXPECT_EQ(RefId(Call("collision_circle", {Val(8), Val(8), Val(2), Val(TARGET_ALL), BoolVal(false), BoolVal(false)})),
              near->id);
    // Radius 0: the degenerate square has no width left after snapping.
    EXPECT_EQ(RefId(Call("collision_circle", {Val(8), Val(8), Val(0), Val(TARGET_ALL), BoolVal(false), BoolVal(false)})),
              -4);
    EXPECT_EQ(RefId(Call("collision_line", {Val(58), Val(-50), Val(58), Val(50), Val(BALL), BoolVal(false), BoolVal(false)})),
              mid->id)
        << "a vertical segment still meets the boxes it crosses";
}

// Covers the movement built-ins against solid walls. Non-solid balls in the same row do not block
// one another.
TEST_F(GameTest, BounceAndContact) {
    Make(WALL, 32, 0);  // a wall only to the right
    CInstance* b = Make(BALL, 14, 0);
    b->hspeed = 4;
    b->vspeed = 3;
    // The axes are tried apart. Moving 4 right puts the box at 18 to 34, into the wall at 32, so
    // hspeed flips; moving 3 down keeps it at 14 to 30, clear of the wall, so vspeed stays.
    CallAs(b, "move_bounce_solid", {BoolVal(false)});
    EXPECT_EQ(b->hspeed, -4);
    EXPECT_EQ(b->vspeed, 3);

    CInstance* c = Make(BALL, 0, 100);
    Make(WALL, 40, 100);
    // Direction 0 is right. A maximum distance of 0 selects the default of 1000 steps. The box is
    // 16 wide and the wall starts at 40, so the ball comes to rest at 40 - 16 = 24.
    CallAs(c, "move_contact_solid", {Val(0), Val(0)});
    EXPECT_FLOAT_EQ(c->x, 24) << "stops touching the wall";
    CInstance* d = Make(BALL, 0, 200);
    CallAs(d, "move_contact_solid", {Val(0), Val(0)});
    EXPECT_FLOAT_EQ(d->x, 1000) << "1000 one-pixel steps without a wall";
    CInstance* e = Make(BALL, 36, 100);  // inside the wall at 40
    // Direction 180 is left, with at most 50 steps. From 36 the box spans 36 to 52 and is clear of
    // the wall once x has dropped by 12 to 24.
    CallAs(e, "move_outside_solid", {Val(180), Val(50)});
    EXPECT_FLOAT_EQ(e->x, 24);
    CallAs(e, "move_snap", {Val(10), Val(0)});
    EXPECT_FLOAT_EQ(e->x, 20);
}

// Room changes are only recorded in g_NewRoom, so the test moves g_RoomIndex by hand to stand in
// another room.
TEST_F(GameTest, RoomChanges) {
    for (int r = 0; r < 2; ++r) Room_Put(r);
    Room_ReadOrder({0, 1});
    g_RoomIndex = 0;
    Call("room_goto_next", {});
    EXPECT_EQ(g_NewRoom, 1);
    g_RoomIndex = 1;
    g_NewRoom = -1;
    // Going past the last room reports an error and also sets a code that ends the loop, whereas
    // room_next merely answers -1.
    Call("room_goto_next", {});
    EXPECT_EQ(g_NewRoom, ROOM_CODE_LOOP_END);
    EXPECT_EQ(Errors().back(), "Moving to next room after the last room.");
    EXPECT_EQ(Call("room_next", {Val(1)}).Num(), -1);
    EXPECT_EQ(Call("room_previous", {Val(1)}).Num(), 0);
    EXPECT_EQ(Call("room_next", {Val(7)}).Num(), -1);
    // An order that names a room the table does not hold: that room has no next or previous.
    Room_ReadOrder({0, 3, 1});
    EXPECT_EQ(Call("room_next", {Val(3)}).Num(), -1);
    EXPECT_EQ(Call("room_previous", {Val(3)}).Num(), -1);
    // Just the room passed in has to be in the table. The neighbour comes straight from the order,
    // so 3 is returned although no such room was put.
    EXPECT_EQ(Call("room_next", {Val(0)}).Num(), 3);
    Room_ReadOrder({0, 1});
    g_NewRoom = -1;
    Call("room_goto", {Val(5)});
    EXPECT_EQ(Errors().back(), "Unexisting room number: 5");
    EXPECT_EQ(g_NewRoom, ROOM_CODE_LOOP_END);
    g_NewRoom = -1;
    Call("game_end", {});
    EXPECT_EQ(g_NewRoom, ROOM_CODE_END);
    // Once the end of the game is pending, a later room_goto must not replace it. The request is
    // dropped with a console line.
    Call("room_goto", {Val(0)});
    EXPECT_EQ(g_NewRoom, ROOM_CODE_END);
    EXPECT_TRUE(ConsoleHas("Unable to change room when exiting the game\n"));
    // TearDown does not free the room table, so the rooms put above are released here.
    Room_FreeAll();
}

// The exit code game_end records belongs to one game: a new pass (an -exit relaunch) starts at
// 0, so a plain game_end there reports 0, not the code of the game before.
TEST_F(GameTest, GameEndExitCodeStartsAfreshEachPass) {
    g_NewRoom = -1;
    Command_ResetGameEnd();
    Call("game_end", {Val(7)});
    EXPECT_EQ(Game_GetExitCode(), 7);
    EXPECT_TRUE(ConsoleHas("###game_end###7\n"));
    // Both resets together stand for the start of a new pass: one puts the recorded exit code back
    // to 0, the other lets game_end take effect again.
    Game_ResetExitCode();
    Command_ResetGameEnd();
    g_NewRoom = -1;
    EXPECT_EQ(Game_GetExitCode(), 0);
    // Without this the earlier output would still be there, and the line searched for below could
    // not be tied to the second call.
    Console().clear();
    Call("game_end", {});
    EXPECT_TRUE(ConsoleHas("###game_end###0\n")) << Console();
    EXPECT_EQ(Game_GetExitCode(), 0);
    g_NewRoom = -1;
    Command_ResetGameEnd();
}

// The boxes of a and p overlap from 10 to 16 on both axes, while the third instance is far away,
// so exactly one pair is expected. Both objects handle the collision, and that one pair gives two
// events with self and other swapped.
TEST_F(GameTest, CollisionStageFindsEachPairOnceAndFiresBothEvents) {
    AddEvent(BALL, EVENT_COLLISION, PLAIN);
    AddEvent(PLAIN, EVENT_COLLISION, BALL);
    Object_Find(BALL)->flags |= OBJECT_FLAG_COLLIDER;
    Object_Find(PLAIN)->flags |= OBJECT_FLAG_COLLIDER;
    CInstance* a = Make(BALL, 0, 0);
    CInstance* p = Make(PLAIN, 10, 10);
    Make(PLAIN, 200, 200);
    g_events.clear();
    HandleCollision();
    EXPECT_EQ(Collision_LastPairCount(), 1);
    ASSERT_EQ(g_events.size(), 2u);
    // The later-marked instance heads the collider list, so it is S.
    EXPECT_EQ(g_events[0], (EventRecord{EVENT_COLLISION, BALL, p->id, a->id, 0}));
    EXPECT_EQ(g_events[1], (EventRecord{EVENT_COLLISION, PLAIN, a->id, p->id, 0}));
    g_events.clear();
    HandleCollision();  // the hit partner is looked at again
    EXPECT_EQ(g_events.size(), 2u);
}

// At x = 10 the ball's box reaches 26 and overlaps the wall at 20. The response returns it to
// xprevious = 0 and tries its speed of 10 again, which lands in the wall once more, so it stays at
// 0.
TEST_F(GameTest, SolidCollisionBacksOffToPreviousPositions) {
    AddEvent(BALL, EVENT_COLLISION, WALL);
    Object_Find(BALL)->flags |= OBJECT_FLAG_COLLIDER;
    Object_Find(WALL)->flags |= OBJECT_FLAG_COLLIDER;
    CInstance* w = Make(WALL, 20, 0);
    CInstance* b = Make(BALL, 0, 0);
    b->xprevious = 0;
    b->hspeed = 10;
    Instance_SetPosition(b, 10, 0);  // moved into the wall
    HandleCollision();
    EXPECT_EQ(Collision_LastHitCount(), 1);
    EXPECT_FLOAT_EQ(b->x, 0) << "still overlapping after the step: back to the previous position";
    EXPECT_FLOAT_EQ(w->x, 20);
}

}  // namespace

namespace {

// The wall leaves 24 free pixels (40 - 16) out of the 40 asked for. The test accepts a range
// because the move is made in steps and may stop short of contact.
TEST_F(GameTest, MoveAndCollide) {
    Make(WALL, 40, 0);
    CInstance* b = Make(BALL, 0, 0);
    Val hits = CallAs(b, "move_and_collide", {Val(40), Val(0), Val(WALL)});
    ASSERT_EQ(RValue_Kind(&hits.v), VALUE_ARRAY);
    EXPECT_EQ(hits.v.pArray->m_length, 1) << "the wall, once";
    EXPECT_LE(b->x, 24.0f);
    EXPECT_GE(b->x, 10.0f);
    float x = b->x, y = b->y;
    Val none = CallAs(b, "move_and_collide", {Val(0), Val(0), Val(WALL)});
    EXPECT_EQ(none.v.pArray->m_length, 0);
    // With noone as the target the instance does not move at all, even though the path of 5 is
    // requested.
    CallAs(b, "move_and_collide", {Val(5), Val(0), Val(TARGET_NOONE)});
    EXPECT_EQ(b->x, x);
    EXPECT_EQ(b->y, y);
    // Free path: the whole distance.
    CInstance* c = Make(BALL, 0, 100);
    CallAs(c, "move_and_collide", {Val(30), Val(0), Val(WALL)});
    EXPECT_FLOAT_EQ(c->x, 30);
    CallAs(nullptr, "move_and_collide", {Val(1), Val(0), Val(WALL)});
    EXPECT_EQ(Errors().back(), "Error:: move_and_collide::current self is not an instance");
}

// The table keeps the counts these built-ins are registered with, although each reads more
// arguments when the call passes them: the count is informational (a method made of one reports
// it as its length), so the call still hands the extra arguments over.
TEST_F(GameTest, BuiltinsThatReadMoreArgumentsKeepTheirRegisteredCounts) {
    const std::pair<const char*, int> cases[] = {
        {"instance_create_depth", 4}, {"instance_create_layer", 4}, {"instance_position_list", 4},
        {"place_empty", 2},           {"move_and_collide", 5},      {"mp_grid_to_ds_grid", 1},
        {"instance_destroy", -1},     {"game_end", -1},
    };
    for (const auto& [name, count] : cases) {
        int id = -1;
        ASSERT_TRUE(Function_Find(name, &id)) << name;
        const char* entryName = nullptr;
        // -99 matches no expected count, not even the -1 that some entries carry, so an output
        // that was left unwritten would show up as a failure.
        int argc = -99;
        Function_GetEntry(id, &entryName, nullptr, &argc);
        EXPECT_EQ(argc, count) << name;
    }
}

TEST_F(GameTest, GeometryTests) {
    // The rectangle tests answer 0 for apart, 1 for wholly inside and 2 for partial overlap, and 2
    // also when the rectangle encloses the shape. Limits matter: (3, 4) is exactly 5 from the
    // origin and counts as inside, (3, 4.1) is not. Rectangle corners given in reverse order are
    // not sorted, so that point test yields 0.
    struct Case {
        const char* name;
        std::vector<Val> args;
        double expect;
    } cases[] = {
        {"point_in_rectangle", {Val(5), Val(5), Val(0), Val(0), Val(10), Val(10)}, 1},
        {"point_in_rectangle", {Val(5), Val(5), Val(10), Val(10), Val(0), Val(0)}, 0},
        {"point_in_circle", {Val(3), Val(4), Val(0), Val(0), Val(5)}, 1},
        {"point_in_circle", {Val(3), Val(4.1), Val(0), Val(0), Val(5)}, 0},
        {"point_in_triangle", {Val(0), Val(0), Val(0), Val(0), Val(10), Val(0), Val(0), Val(10)}, 1},
        {"point_in_triangle", {Val(5), Val(5), Val(0), Val(0), Val(10), Val(0), Val(0), Val(10)}, 0},
        {"point_in_triangle", {Val(2), Val(2), Val(0), Val(0), Val(10), Val(0), Val(0), Val(10)}, 1},
        {"rectangle_in_rectangle", {Val(2), Val(2), Val(4), Val(4), Val(0), Val(0), Val(10), Val(10)}, 1},
        {"rectangle_in_rectangle", {Val(8), Val(8), Val(14), Val(14), Val(0), Val(0), Val(10), Val(10)}, 2},
        {"rectangle_in_rectangle", {Val(-5), Val(4), Val(15), Val(6), Val(0), Val(0), Val(10), Val(10)}, 2},
        {"rectangle_in_rectangle", {Val(20), Val(20), Val(30), Val(30), Val(0), Val(0), Val(10), Val(10)}, 0},
        {"rectangle_in_circle", {Val(-1), Val(-1), Val(1), Val(1), Val(0), Val(0), Val(5)}, 1},
        {"rectangle_in_circle", {Val(4), Val(0), Val(8), Val(1), Val(0), Val(0), Val(5)}, 2},
        {"rectangle_in_circle", {Val(6), Val(6), Val(8), Val(8), Val(0), Val(0), Val(5)}, 0},
        {"rectangle_in_triangle", {Val(1), Val(1), Val(2), Val(2), Val(0), Val(0), Val(10), Val(0), Val(0), Val(10)}, 1},
        {"rectangle_in_triangle", {Val(4), Val(4), Val(8), Val(8), Val(0), Val(0), Val(10), Val(0), Val(0), Val(10)}, 2},
        {"rectangle_in_triangle", {Val(-2), Val(-2), Val(12), Val(12), Val(0), Val(0), Val(10), Val(0), Val(0), Val(10)}, 2},
        {"rectangle_in_triangle", {Val(8), Val(8), Val(12), Val(12), Val(0), Val(0), Val(10), Val(0), Val(0), Val(10)}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.name, c.args).Num(), c.expect) << c.name;
    }
}

// Legacy boxes are inclusive: the last column and row of a 16-pixel sprite end at 15 and cover
// up to 16. A line query meets a tree entry one pixel past its edges, so it finds them the same
// whether it walks the collision tree or the object's instances directly; a rectangle query asks
// the tree with its own rectangle.
TEST_F(GameTest, LegacyShapeQueriesAndTheLastPixelRow) {
    Collision_SetLegacy(true);
    // Legacy mode is global. Resetting it from a destructor also works when a failed ASSERT
    // returns from the middle of the test.
    struct Restore {
        ~Restore() { Collision_SetLegacy(false); }
    } restore;
    CInstance* wall = Make(WALL, 0, 0);
    // Recomputes the box under the legacy rule, giving edges at 15 where the normal rule gives 16.
    Collision_RefreshBox(wall, true);
    ASSERT_FLOAT_EQ(wall->bbox_right, 15);
    ASSERT_FLOAT_EQ(wall->bbox_bottom, 15);
    struct Case {
        float x1, y1, x2, y2;
        bool hit;
    } const cases[] = {
        {15.5f, -10, 15.5f, 30, true},   // vertical through the last column
        {-10, 15.5f, 30, 15.5f, true},   // horizontal through the last row
        {30, 30, 15.5f, 15.5f, true},    // ending in the last pixel
        {16.5f, -10, 16.5f, 30, false},  // right of the box
        {-10, 16.5f, 30, 16.5f, false},  // below the box
    };
    for (const Case& c : cases) {
        // The same line is asked for twice: by object index, which goes through the collision
        // tree, and by instance id, which tests that instance directly. Both must agree.
        const std::vector<Val> byObject = {Val(c.x1), Val(c.y1), Val(c.x2), Val(c.y2), Val(WALL), Val(0), Val(0)};
        const std::vector<Val> byId = {Val(c.x1), Val(c.y1), Val(c.x2), Val(c.y2), Val(wall->id), Val(0), Val(0)};
        EXPECT_EQ(RefId(Call("collision_line", byObject)), c.hit ? wall->id : -4) << "tree " << c.x1 << "," << c.y1;
        EXPECT_EQ(RefId(Call("collision_line", byId)), c.hit ? wall->id : -4) << "direct " << c.x1 << "," << c.y1;
    }
    EXPECT_TRUE(Object_Find(WALL)->flags & OBJECT_FLAG_QUERIED) << "the object query went through the tree";
    // A rectangle query asks the tree with the rectangle itself, and a tree entry ends at the box's
    // last edge: a rectangle that starts inside the last column or row is found by the direct walk
    // only.
    const struct {
        float x1, y1, x2, y2;
        // The two routes may differ here. An x of 15.5 is beyond the tree entry's edge at 15 but
        // within the direct test's limit of 16; 15 satisfies both, and 16.5 neither.
        bool treeHit, directHit;
    } rects[] = {
        {15.5f, -10, 30, 30, false, true},
        {-10, 15.5f, 30, 30, false, true},
        {30, 30, 15.5f, 15.5f, false, true},
        {15, -10, 30, 30, true, true},
        {16.5f, -10, 30, 30, false, false},
    };
    for (const auto& c : rects) {
        const std::vector<Val> byObject = {Val(c.x1), Val(c.y1), Val(c.x2), Val(c.y2), Val(WALL), Val(0), Val(0)};
        const std::vector<Val> byId = {Val(c.x1), Val(c.y1), Val(c.x2), Val(c.y2), Val(wall->id), Val(0), Val(0)};
        EXPECT_EQ(RefId(Call("collision_rectangle", byObject)), c.treeHit ? wall->id : -4) << "tree " << c.x1 << "," << c.y1;
        EXPECT_EQ(RefId(Call("collision_rectangle", byId)), c.directHit ? wall->id : -4) << "direct " << c.x1 << "," << c.y1;
    }
}

// The line is given as a start and a signed extent, not as two end points: (-10, -10) with (5, 5)
// ends at (-5, -5), short of the box. No game state is involved, so it runs without the fixture.
TEST(LineMeetsRect, Cases) {
    struct Case {
        float sx, sy, w, h;
        bool expect;
    } cases[] = {
        {0, 5, 20, 0, true},      // horizontal through
        {5, -10, 0, 30, true},    // vertical through
        {12, -10, 0, 30, false},  // vertical right of the box (r + 1 = 11)
        {-10, -10, 5, 5, false},  // ends before the box
        {-10, 20, 30, 5, false},  // below
        {-5, -5, 30, 30, true},   // diagonal
        {-20, 0, 10, -10, false}, // left and above
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Collision_LineMeetsRect(c.sx, c.sy, c.w, c.h, 0, 0, 10, 10), c.expect)
            << c.sx << "," << c.sy << " " << c.w << "x" << c.h;
    }
}

}  // namespace

namespace {

TEST_F(GameTest, DeactivateAndActivate) {
    CInstance* me = Make(BALL, 0, 0);
    CInstance* near = Make(BALL, 20, 0);
    CInstance* far = Make(PLAIN, 500, 500);
    // The first flag, false, selects instances outside the region instead of inside; the second
    // spares self. me and near lie within it, so just far is switched off.
    CallAs(me, "instance_deactivate_region", {Val(-10), Val(-10), Val(100), Val(100), BoolVal(false), BoolVal(true)});
    EXPECT_TRUE(far->m_flags & INSTANCE_DEACTIVATED) << "outside the region";
    EXPECT_FALSE(near->m_flags & INSTANCE_DEACTIVATED);
    CallAs(me, "instance_deactivate_all", {BoolVal(true)});
    EXPECT_FALSE(me->m_flags & INSTANCE_DEACTIVATED) << "notme keeps self";
    EXPECT_TRUE(near->m_flags & INSTANCE_DEACTIVATED);
    // Deactivated instances are left out of counts as well as collision queries, so of the two
    // balls only me remains.
    EXPECT_EQ(Command_InstanceNumber(BALL), 1);
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(20), Val(0), Val(BALL)}).Num(), 0) << "deactivated instances are not met";
    CallAs(me, "instance_activate_object", {Val(BALL)});
    EXPECT_FALSE(near->m_flags & INSTANCE_DEACTIVATED);
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(20), Val(0), Val(BALL)}).Num(), 1);
    Call("instance_activate_all", {});
    EXPECT_FALSE(far->m_flags & INSTANCE_DEACTIVATED);
    // The flags checked above changed before this call. It runs ahead of TearDown, which walks the
    // room's active list.
    Run_ApplyPendingActivations();
}

}  // namespace

namespace {

// A layer may be named by id or by string, and the new instance takes the layer's depth, 50 here.
// A missing layer gives noone in both forms; the string form raises a runtime error, and the id
// form is checked through its console line.
TEST_F(GameTest, CreateOnLayer) {
    CLayer* layer = Room_CreateLayer(g_RunRoom, 50, "Things");
    ASSERT_NE(layer, nullptr);
    Val a = Call("instance_create_layer", {Val(1), Val(2), Val(layer->m_id), Val(BALL)});
    EXPECT_GE(RefId(a), 100000);
    EXPECT_EQ(g_RunRoom->active.back()->depth, 50);
    Val s;
    RValue_AssignString(&s.v, "Things");
    Val b = Call("instance_create_layer", {Val(1), Val(2), s, Val(BALL)});
    EXPECT_GE(RefId(b), 100000);
    Val missing;
    RValue_AssignString(&missing.v, "Nowhere");
    EXPECT_EQ(RefId(Call("instance_create_layer", {Val(1), Val(2), missing, Val(BALL)})), -4);
    EXPECT_EQ(Errors().back(), "instance_create_layer :: specified layer \"Nowhere\" does not exist");
    EXPECT_EQ(RefId(Call("instance_create_layer", {Val(1), Val(2), Val(9999), Val(BALL)})), -4);
    EXPECT_TRUE(ConsoleHas("Specified layer does not exist\n"));
    // The layers belong to g_RunRoom, so they go while it still exists; TearDown deletes it next.
    Room_LayersFree(g_RunRoom);
}

}  // namespace

namespace {

TEST_F(GameTest, MoveRandomSnapsAndPositionChange) {
    g_RunRoom->width = 320;
    g_RunRoom->height = 240;
    CInstance* b = Make(BALL, 0, 0);
    // Positions are random, so one draw would prove little. Each result must lie on the 32 by 16
    // grid and keep the 16-pixel sprite inside the room: x at most 304, y at most 224.
    for (int k = 0; k < 20; ++k) {
        CallAs(b, "move_random", {Val(32), Val(16)});
        EXPECT_EQ(std::fmod(b->x, 32.0f), 0.0f);
        EXPECT_EQ(std::fmod(b->y, 16.0f), 0.0f);
        EXPECT_LE(b->x, 320 - 16);
        EXPECT_LE(b->y, 240 - 16);
    }
    Instance_SetPosition(b, 50, 50);
    // The point (52, 52) falls inside b's box, which starts at (50, 50). The call changes what it
    // finds at the point, so no instance is passed in.
    Call("position_change", {Val(52), Val(52), Val(PLAIN), BoolVal(false)});
    EXPECT_EQ(b->object_index, PLAIN);
    Call("position_change", {Val(52), Val(52), Val(99), BoolVal(false)});
    EXPECT_EQ(Errors().back(), "Asking to change into non-existing object: 99");
    // The value of instance_id[n]: the id as a real (not a reference), noone past the list.
    Val first = Call("instance_id_get", {Val(0)});
    EXPECT_EQ(RValue_Kind(&first.v), VALUE_REAL);
    EXPECT_EQ(first.Num(), b->id);
    EXPECT_EQ(Call("instance_id_get", {Val(5)}).Num(), -4);
}

}  // namespace

namespace {

// Refuses every pixel test, so a pair can be found by its boxes and still never become a hit. This
// keeps the pair count and the hit count apart.
bool NoPixelsMeet(const CollisionShape&, const CollisionShape&, bool) { return false; }

TEST_F(GameTest, AnimatedPreciseMaskIsTestedEveryStage) {
    // Static storage keeps the table valid for as long as the collision code may hold the pointer.
    static const CollisionMaskTests refuse{nullptr, nullptr, nullptr, nullptr, NoPixelsMeet};
    Collision_SetMaskTests(&refuse);
    AddEvent(BALL, EVENT_COLLISION, PLAIN);
    Object_Find(BALL)->flags |= OBJECT_FLAG_COLLIDER;
    Object_Find(PLAIN)->flags |= OBJECT_FLAG_COLLIDER;
    // Nothing moves between the two stages. A mask with 2 frames can change shape while standing
    // still, so its pair is looked at again; with 1 frame the earlier refusal still holds and the
    // pair is skipped.
    struct Case {
        int frames;
        int pairsInSecondStage;
    } cases[] = {{2, 1}, {1, 0}};
    for (const Case& c : cases) {
        CollisionSpriteInfo precise;
        precise.right = 15;
        precise.bottom = 15;
        precise.kind = COLLISION_KIND_PRECISE;
        precise.frames = c.frames;
        Collision_SetSprite(1, precise);
        Object_Find(BALL)->spriteIndex = 1;
        CInstance* a = Make(BALL, 0, 0);
        CInstance* p = Make(PLAIN, 5, 5);
        HandleCollision();
        EXPECT_EQ(Collision_LastPairCount(), 1) << c.frames;
        EXPECT_EQ(Collision_LastHitCount(), 0) << "the pixel test refused";
        HandleCollision();
        EXPECT_EQ(Collision_LastPairCount(), c.pairsInSecondStage) << "frames " << c.frames;
        Command_DestroyInstance(a);
        Command_DestroyInstance(p);
        // Runs a stage with both instances destroyed, so the next case starts without the pair of
        // this one.
        HandleCollision();
    }
    // TearDown does not restore the mask tests, so the refusing table must be taken out here.
    Collision_SetMaskTests(nullptr);
}

// After the reset the instances still exist but the tree knows none of them. The rebuild has to
// restore both uses of it: the place query finds the wall at 10 under b's box of 0 to 16, and the
// collision stage registers a hit.
TEST_F(GameTest, RebuildTreeRestoresQueriesAndColliders) {
    AddEvent(BALL, EVENT_COLLISION, WALL);
    Object_Find(BALL)->flags |= OBJECT_FLAG_COLLIDER;
    Object_Find(WALL)->flags |= OBJECT_FLAG_COLLIDER;
    CInstance* w = Make(WALL, 10, 0);
    CInstance* b = Make(BALL, 0, 0);
    b->xprevious = b->x;
    Collision_ResetTree();  // as at room end: the tree forgets everything
    EXPECT_EQ(Collision_GetTree()->Count(), 0);
    Collision_RebuildTree(true);
    EXPECT_EQ(Collision_GetTree()->Count(), 2);
    EXPECT_EQ(Command_InstancePlace(b, 0, 0, WALL, nullptr), w);
    g_events.clear();
    HandleCollision();
    EXPECT_EQ(Collision_LastHitCount(), 1);
}

}  // namespace

namespace {

TEST_F(GameTest, RollbackPassTestsManagedPairs) {
    AddEvent(BALL, EVENT_COLLISION, PLAIN);
    Object_Find(BALL)->flags |= OBJECT_MANAGED;
    // The pairs are derived from the objects' collision events and flags, so this has to follow
    // both lines above. One event on a managed object gives one pair.
    CreateColPairs();
    ASSERT_EQ(ObjectLists_ColPairs().size(), 1u);
    g_CollisionRollbackActive = true;
    CInstance* a = Make(BALL, 0, 0);
    a->m_flags |= INSTANCE_FLAG_MANAGED;  // kept out of the tree while the rollback game runs
    CInstance* p = Make(PLAIN, 4, 4);
    Make(PLAIN, 300, 300);
    Collision_RebuildTree(false);  // as when the rollback game starts
    g_events.clear();
    HandleCollision();
    ASSERT_EQ(g_events.size(), 1u) << "PLAIN has no event of its own; BALL's fires once";
    EXPECT_EQ(g_events[0], (EventRecord{EVENT_COLLISION, PLAIN, a->id, p->id, 0}));
    g_CollisionRollbackActive = false;
    // TearDown does not clear the object lists, so the pair made here would otherwise remain for
    // later tests.
    ObjectLists_Free();
}

}  // namespace

namespace {

TEST_F(GameTest, InstanceCopyTakesStateButNotId) {
    CInstance* a = Make(BALL, 30, 40);
    // Added after a's own Create has run, so the 9 seen in the copy's Create event can only have
    // come from copying.
    a->AddReal("hp", 9);
    Instance_SetHSpeed(a, 3);
    g_events.clear();
    Val ref = CallAs(a, "instance_copy", {BoolVal(true)});
    int id = RefId(ref);
    ASSERT_NE(id, a->id);
    CInstance* c = Instance_FindById(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x, 30);
    EXPECT_EQ(c->hspeed, 3);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].hpAtEvent, 9) << "variables are copied before the Create event";
    EXPECT_EQ(Command_InstanceNumber(BALL), 2);
    // Both instances cover (31, 41), so asking by the new id shows that the copy itself can be
    // found by position queries.
    EXPECT_EQ(Command_InstancePosition(31, 41, id, nullptr), c);
}

}  // namespace

namespace {

// With setters queueing every change, queries only flush the refresh list: the first query of an
// object must still put its instances into the tree, and later moves must reach it.
TEST_F(GameTest, QueriesWhenSettersQueue) {
    // Must be on before the instances are made, so that their creation and moves go through the
    // queue too. TearDown switches it off as well.
    g_CollisionSettersQueue = true;
    CInstance* me = Make(PLAIN, 0, 0);
    CInstance* b = Make(BALL, 100, 0);
    // At x = 95 the trial box spans 95 to 111 and meets the ball at 100. Once the ball is at 200
    // the same query must fail, and one from 195 must succeed; a stale tree entry would get both
    // wrong.
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(95), Val(0), Val(BALL)}).Num(), 1);
    Instance_SetPosition(b, 200, 0);
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(95), Val(0), Val(BALL)}).Num(), 0);
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(195), Val(0), Val(BALL)}).Num(), 1);
    EXPECT_EQ(CallAs(me, "place_meeting", {Val(195), Val(0), Val(TARGET_ALL)}).Num(), 1);
    g_CollisionSettersQueue = false;
}

}  // namespace
