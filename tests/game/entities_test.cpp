// The world's entities in the game running against the stand-in: the glide between tiles at 60
// steps per second (frame-stepped with a fixed frame time), the catch-up skip, the local player's
// predicted steps and the "Input" requests they send, the collision test of a predicted step, the
// automatic attack and its reach, the monster sprite table, decor animation and colliders, drops,
// the self-removing marker, and the ban notice's one list.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/objects/Entity.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(get_ms_now);

namespace {

namespace obj = game::obj;
using gametest::kFrame60;
using gametest::kMonsterId;
using gametest::Tile;

class EntitiesTest : public gametest::WorldEntityTest {
protected:
    std::vector<gametest::StandinRecord> Inputs() { return GameRequests("Input"); }
    // Runs moveStep until the path is walked; the number of steps it took.
    static int WalkOut(CInstance* inst, int limit = 1000)
    {
        int steps = 0;
        while (Num(inst, "movePathSize") > 0 && steps < limit) {
            g_DeltaTime = kFrame60;
            Method(inst, "moveStep");
            ++steps;
        }
        return steps;
    }
};

// ---- the glide ---------------------------------------------------------------------------------

TEST_F(EntitiesTest, TheGlideTakesItsStepsAtSixtyFramesPerSecond)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    ASSERT_NE(monster, nullptr);
    // The player has equipment (speed = moveSpeed 1); the monster has none (moveSpeed + 1 = 2).
    struct Case {
        const char* name;
        CInstance* who;
        int dx, dy;
        int steps;
    } cases[] = {
        {"player, a straight tile at speed 1", player, 1, 0, 60},
        {"player, a straight tile north", player, 0, -1, 60},
        {"monster without equipment, speed 2", monster, -1, 0, 30},
        // A diagonal step moves 1 / 2.5 as far per step on each axis (about 150 steps); the last
        // short stretch, shorter than a step's clamp, takes a few smaller steps.
        {"player, a diagonal tile", player, 1, 1, 152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandAt(c.who, 20, 20);
        ASSERT_TRUE(Method(c.who, "applyMoveAnimate", {c.dx, c.dy, false}).Bool());
        // The first step moves the logical position onto the new tile; the drawn one follows.
        g_DeltaTime = kFrame60;
        Method(c.who, "moveStep");
        EXPECT_EQ(Num(c.who, "x"), Tile(20 + c.dx));
        EXPECT_EQ(Num(c.who, "y"), Tile(20 + c.dy));
        EXPECT_EQ(ksl::Get(c.who, "action").Text(), "Walk");
        EXPECT_NEAR(std::fabs(Num(c.who, "draw_x") - Tile(20)) + std::fabs(Num(c.who, "draw_y") - Tile(20)),
                    (c.dx && c.dy ? 2 : 1) * 16.0 / 60 * ksl::CallMethod(ksl::Get(c.who, "getSpeed")).Real() / (c.dx && c.dy ? 2.5 : 1),
                    1e-3);
        EXPECT_EQ(1 + WalkOut(c.who), c.steps);
        EXPECT_EQ(Num(c.who, "draw_x"), Tile(20 + c.dx));
        EXPECT_EQ(Num(c.who, "draw_y"), Tile(20 + c.dy));
        EXPECT_EQ(ksl::Get(c.who, "action").Text(), "Stand");
        EXPECT_EQ(Num(c.who, "depth"), -Tile(20 + c.dx) - Tile(20 + c.dy));
    }
}

// The remaining way is compared with the step's move as script code compares: within the
// runtime's epsilon beyond it, the entity arrives in this step; clearly beyond it, it walks on.
TEST_F(EntitiesTest, AnEntityWithinTheEpsilonOfItsStepArrives)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    ASSERT_NE(monster, nullptr);
    struct Case {
        double beyond;  // pixels past one step's move
        bool arrives;
    } cases[] = {{0, true}, {0.000005, true}, {0.001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beyond);
        // Near the room's origin, where the runtime's single-precision distance is fine enough.
        StandAt(monster, 0, 0);
        ASSERT_TRUE(Method(monster, "applyMoveAnimate", {1, 0, false}).Bool());
        const double roomSpeed = ksl::Global("room_speed").Real();
        const double s = Method(monster, "getSpeed").Real() * 16 / roomSpeed * (roomSpeed * (kFrame60 / 1000000.0));
        ksl::Set(monster, "draw_x", Tile(1) - s - c.beyond);
        g_DeltaTime = kFrame60;
        Method(monster, "moveStep");
        EXPECT_EQ(Num(monster, "movePathSize"), c.arrives ? 0 : 1);
        EXPECT_EQ(ksl::Get(monster, "action").Text(), c.arrives ? "Stand" : "Walk");
    }
}

// An NPC keeps the base's sprite choice, which reports a runtime error (not fatal) each time its
// walk reaches it; the NPC walks on.
TEST_F(EntitiesTest, AWalkingNpcReportsTheBasesSpriteChoiceAsAnErrorAndWalksOn)
{
    EnterWorld();
    CInstance* npc = Entity(100);
    ASSERT_NE(npc, nullptr);
    StandAt(npc, 5, 5);
    ASSERT_TRUE(Method(npc, "applyMoveAnimate", {1, 0, false}).Bool());
    g_DeltaTime = kFrame60;
    Method(npc, "moveStep");
    EXPECT_TRUE(DebugContains("ERROR!!! :: applySprites not implemented!"));
    EXPECT_EQ(Num(npc, "x"), Tile(6));
    EXPECT_TRUE(g_bRunning);
}

TEST_F(EntitiesTest, ALongPathSkipsOnePointEverySixStepsWhileMoreThanTwoWait)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    StandAt(monster, 20, 20);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Method(monster, "applyMoveAnimate", {1, 0, false}).Bool());
    ksl::Set(monster, "hopTimer", 0);
    std::vector<int> skips;
    double before = Num(monster, "movePathSize");
    for (int step = 1; step <= 20; ++step) {
        g_DeltaTime = kFrame60;
        Method(monster, "moveStep");
        const double after = Num(monster, "movePathSize");
        if (after < before) skips.push_back(step);
        before = after;
    }
    // A point is skipped in the first step (the timer ran out) and six steps later; with two points
    // left no more are skipped (a tile takes 30 steps, so no arrival falls in these 20).
    EXPECT_EQ(skips, (std::vector<int>{1, 7}));
    EXPECT_EQ(Num(monster, "movePathSize"), 2);
    // The skipped points are jumped to: the walk goes on towards the third tile.
    EXPECT_EQ(Num(monster, "x"), Tile(23));
}

// An entity the culling hides jumps one whole point per step, its drawn position with it; the
// local player glides even when hidden.
TEST_F(EntitiesTest, AHiddenEntityJumpsAPointPerStepExceptTheLocalPlayer)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    ASSERT_NE(monster, nullptr);
    for (CInstance* who : {monster, player}) {
        SCOPED_TRACE(who == player ? "player" : "monster");
        StandAt(who, 20, 20);
        ASSERT_TRUE(Method(who, "applyMoveAnimate", {1, 0, false}).Bool());
        ASSERT_TRUE(Method(who, "applyMoveAnimate", {1, 0, false}).Bool());
        ksl::Set(who, "visible", false);
        for (int step = 1; step <= 2; ++step) {
            g_DeltaTime = kFrame60;
            Method(who, "moveStep");
            if (who == monster) {
                EXPECT_EQ(Num(who, "x"), Tile(20 + step));
                EXPECT_EQ(Num(who, "draw_x"), Tile(20 + step)) << "the drawn position jumps with it";
                EXPECT_EQ(Num(who, "hopTimer"), 5);
            }
        }
        if (who == monster) {
            EXPECT_EQ(Num(who, "movePathSize"), 0);
        } else {
            EXPECT_EQ(Num(who, "x"), Tile(21));
            EXPECT_LT(Num(who, "draw_x"), Tile(21)) << "the local player glides";
            EXPECT_EQ(ksl::Get(who, "action").Text(), "Walk");
        }
        ksl::Set(who, "visible", true);
    }
}

// ---- speed ------------------------------------------------------------------------------------

TEST_F(EntitiesTest, SpeedFollowsStatusEffectsEquipmentTagsAndItsBounds)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    // Item 7 gets a tag whose action speeds up by 0.5.
    Value items = ksl::Global("items");
    Value tags = items.At(7).Get("tags");
    tags.Push(ksl::Struct({{"id", "boots"}, {"val", 1}, {"action", ksl::Struct({{"statusEffect", ksl::Struct({{"moveSpeed", 0.5}})}})}}));
    items.At(7).Set("tags", tags);
    struct Case {
        const char* name;
        CInstance* who;
        double moveSpeed;
        Value effects;
        Value equip;  // undefined: leave the player's
        double speed;
    } cases[] = {
        {"player with an empty equipment, slowed", player, 2, ksl::Array({ksl::Struct({{"moveSpeed", -0.5}})}), ksl::Array({-4, -4}), 1},
        {"monster slowed: the factor is added", monster, 2, ksl::Array({ksl::Struct({{"moveSpeed", -0.5}})}), Value(), 2.5},
        {"player with boots", player, 1, ksl::Array(), ksl::Array({-4, ksl::Struct({{"id", 7}})}), 1.5},
        {"too slow", player, 0.1, ksl::Array(), ksl::Array({-4}), 0.25},
        {"too fast", player, 12, ksl::Array(), ksl::Array({-4}), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ksl::Set(c.who, "moveSpeed", c.moveSpeed);
        ksl::Set(c.who, "statusEffects", c.effects);
        if (!c.equip.IsUndefined()) ksl::Set(c.who, "equip", c.equip);
        EXPECT_NEAR(Method(c.who, "getSpeed").Real(), c.speed, 1e-9);
    }
}

// ---- predicted steps --------------------------------------------------------------------------

TEST_F(EntitiesTest, HoldingAnArrowKeyWalksTileAfterTileWithOneInputEach)
{
    EnterWorld(true);
    // The server's refresh (with the player's own record) comes first.
    ASSERT_TRUE(RunUntil([] { return Entity(201) != nullptr; }));
    const double x0 = Num(player, "x"), y0 = Num(player, "y");
    ksl::Call("keyboard_key_press", 39);  // right arrow
    ASSERT_TRUE(RunUntil([&] { return Num(player, "x") >= x0 + 48; }, 30000)) << "the player did not walk three tiles";
    ksl::Call("keyboard_key_release", 39);
    ASSERT_TRUE(RunUntil([&] { return Num(player, "movePathSize") == 0 && Num(player, "draw_x") == Num(player, "x"); }, 20000));
    const int tiles = static_cast<int>((Num(player, "x") - x0) / 16);
    EXPECT_EQ(Num(player, "y"), y0);
    ASSERT_TRUE(RunUntil([&] { return static_cast<int>(Inputs().size()) >= tiles; }));
    game.Frames(5);
    const auto inputs = Inputs();
    EXPECT_EQ(static_cast<int>(inputs.size()), tiles) << "one request per tile walked";
    for (const auto& r : inputs) EXPECT_PRED2(gametest::SameJson, r.body, R"({"Type":"Input","face":0})");
}

TEST_F(EntitiesTest, APredictedStepWaitsForTheGlideAndSendsItsDirection)
{
    EnterWorld();
    struct Case {
        int dx, dy, face;
    } cases[] = {{1, 0, 0}, {1, -1, 1}, {0, -1, 2}, {-1, -1, 3}, {-1, 0, 4}, {-1, 1, 5}, {0, 1, 6}, {1, 1, 7}};
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        StandAt(player, 30, 30);
        Method(player, "applyMoveClient", {c.dx, c.dy});
        EXPECT_EQ(Num(player, "movePathSize"), 1);
        // Refused while the drawn position is short of the newest point: nothing more is queued.
        Method(player, "applyMoveClient", {c.dx, c.dy});
        EXPECT_EQ(Num(player, "movePathSize"), 1);
        ++sent;
        ASSERT_TRUE(RunUntil([&] { return static_cast<int>(Inputs().size()) >= sent; }));
        EXPECT_PRED2(gametest::SameJson, Inputs().back().body, "{\"Type\":\"Input\",\"face\":" + std::to_string(c.face) + "}");
    }
    // A glide three pixels short of its point refuses the next step.
    StandAt(player, 30, 30);
    ksl::Set(player, "draw_x", Tile(30) - 3);
    Method(player, "applyMoveClient", {1, 0});
    EXPECT_EQ(Num(player, "movePathSize"), 0);
    game.Frames(3);
    EXPECT_EQ(static_cast<int>(Inputs().size()), sent);
}

TEST_F(EntitiesTest, WhatBlocksAPredictedStep)
{
    EnterWorld();
    StandAt(player, 30, 30);
    const double bx = Tile(31) - 8, by = Tile(30) - 8;  // the top-left corner of the tile east
    auto blocked = [&] { return Method(player, "insCollide", {Tile(31), Tile(30)}).Bool(); };
    struct Case {
        const char* name;
        int object;
        bool solid, visible;
        Value pvpTimer;
        bool blocks;
    } cases[] = {
        {"a solid block", obj::objSolidBlock, false, false, 0, true},
        {"a plain map collider", obj::objCollisionParent, false, false, 0, false},
        {"another child of the map collider", obj::objCollision16, false, false, 0, false},
        {"a PvP barrier without a PvP timer", obj::objPvpBarrier, false, false, 0, false},
        {"a PvP barrier with a PvP timer", obj::objPvpBarrier, false, false, 12, true},
        {"a solid visible entity", obj::objMonster, true, true, 0, true},
        {"an invisible solid entity", obj::objMonster, true, false, 0, false},
        {"a visible entity that is not solid", obj::objMonster, false, true, 0, false},
    };
    const Value pvp = ksl::Get(player, "pvp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool entity = c.object == obj::objMonster;
        Value inst = ksl::Call("instance_create_layer", entity ? Tile(31) : bx, entity ? Tile(30) : by, "Instances", c.object);
        if (entity) {
            inst.Set("solid", c.solid);
            inst.Set("visible", c.visible);
        }
        pvp.Get("timer").Set("pvp", c.pvpTimer);
        EXPECT_EQ(blocked(), c.blocks);
        // The step itself: refused (nothing queued, nothing sent) exactly when blocked.
        Method(player, "applyMoveClient", {1, 0});
        EXPECT_EQ(Num(player, "movePathSize"), c.blocks ? 0 : 1);
        ksl::Call("instance_destroy", inst);
        StandAt(player, 30, 30);
    }
    // An entity without a pvp variable (a monster) never passes a barrier.
    CInstance* monster = Entity(kMonsterId);
    StandAt(monster, 30, 31);
    Value barrier = ksl::Call("instance_create_layer", Tile(31) - 8, Tile(31) - 8, "Instances", obj::objPvpBarrier);
    EXPECT_TRUE(Method(monster, "insCollide", {Tile(31), Tile(31)}).Bool());
    ksl::Call("instance_destroy", barrier);
    EXPECT_FALSE(Method(monster, "insCollide", {Tile(31), Tile(31)}).Bool());
}

// The character record may bring a PvP timer without its "pvp" count: a step onto a barrier is
// then refused like one under a running timer, and the player's step goes on (no error, nothing
// sent) while the key is held against the barrier.
TEST_F(EntitiesTest, APvpTimerWithoutItsCountKeepsTheBarrierClosed)
{
    ASSERT_TRUE(standin.Control("character", R"({"character": {"pvp": {"enabled": false, "timer": {"skullExpire": {}}}}})"));
    EnterWorld();
    ASSERT_FALSE(ksl::Get(player, "pvp").Get("timer").Has("pvp"));
    StandAt(player, 30, 30);
    const Value barrier = ksl::Call("instance_create_layer", Tile(31) - 8, Tile(30) - 8, "Instances", obj::objPvpBarrier);
    ASSERT_NE(barrier.Instance(), nullptr);
    const size_t sent = Inputs().size();
    ksl::Call("keyboard_key_press", 39);  // right arrow
    game.Frames(20);
    ksl::Call("keyboard_key_release", 39);
    ASSERT_TRUE(g_bRunning);
    EXPECT_EQ(Num(player, "x"), Tile(30));
    EXPECT_EQ(Num(player, "movePathSize"), 0);
    EXPECT_EQ(Inputs().size(), sent);
    EXPECT_FALSE(DebugContains("Skipped objPlayer")) << "the player's step ran whole";
    ksl::Call("instance_destroy", barrier);
}

TEST_F(EntitiesTest, TheServerRejectsAStepAndThePlayerStandsOnItsTile)
{
    EnterWorld();
    StandAt(player, 30, 30);
    Method(player, "applyMoveClient", {1, 0});
    g_DeltaTime = kFrame60;
    Method(player, "moveStep");
    ASSERT_EQ(Num(player, "x"), Tile(31));
    PushAndSettle({R"({"event":"rejectMove","entityId":1,"x":30,"y":30})"});
    EXPECT_EQ(Num(player, "x"), Tile(30));
    EXPECT_EQ(Num(player, "draw_x"), Tile(30));
    EXPECT_LE(Num(player, "movePathSize"), 1);
}

// ---- reach and the automatic attack -----------------------------------------------------------

TEST_F(EntitiesTest, MeleeReachIsTheNeighbouringTilesStraightAndDiagonal)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    StandAt(player, 30, 30);
    struct Case {
        int dx, dy;
        bool reach;
    } cases[] = {{1, 0, true}, {0, -1, true}, {1, 1, true}, {-1, 1, true}, {2, 0, false}, {2, 1, false}, {2, 2, false}, {0, -2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        StandAt(monster, 30 + c.dx, 30 + c.dy);
        EXPECT_EQ(As(player, "distance_to_object", {Value(monster)}).Real() < 1.42, c.reach);
    }
}

TEST_F(EntitiesTest, ThePlayerAttacksItsTargetWhileItIsInReach)
{
    EnterWorld(true);
    CInstance* monster = Entity(kMonsterId);
    StandAt(player, 30, 30);
    StandAt(monster, 32, 30);  // two tiles away: out of a sword's reach
    ksl::Set(Gui(), "attackTarget", Value(monster));
    game.Frames(10);
    EXPECT_TRUE(GameRequests("Attack").empty()) << "a target out of reach is not attacked";
    StandAt(monster, 31, 31);  // the diagonal neighbour
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("Attack").empty(); }));
    EXPECT_PRED2(gametest::SameJson, GameRequests("Attack")[0].body, R"({"Type":"Attack","id":200})");
    // The cooldown: alarm 2 runs for a second after the request.
    EXPECT_GT(AlarmOf(player, 2), 0);
    // The stand-in's answer hurts the monster.
    ASSERT_TRUE(RunUntil([&] { return Num(monster, "hp") < 30; }));
}

// The direction poll waits a time set by the measured ping and the server's movement factor,
// at least one step, half to the even neighbour; it is set also when no direction is held.
TEST_F(EntitiesTest, TheDirectionPollFollowsThePing)
{
    EnterWorld();
    StandAt(player, 30, 30);
    const struct {
        double ping, factor, alarm;
    } cases[] = {{100, 1, 6}, {0, 1, 1}, {25, 1, 2}, {40, 1, 2}, {100, 0.01, 1}, {250, 2, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ping) + " ms, factor " + std::to_string(c.factor));
        ksl::SetGlobal("Ping", c.ping);
        ksl::SetGlobal("movementFactor", c.factor);
        ksl::With(Value(player), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 1); });
        Step();
        EXPECT_EQ(AlarmOf(player, 1), c.alarm);
    }
}

// The pad's buttons held with the mouse and the arrow and W, A, S, D keys give each axis -1, 0 or
// 1: the up-left button alone walks up-left, with the right arrow only up; up and down together
// cancel, and a press beside the pad gives no direction. The poll's alarm is set either way.
TEST_F(EntitiesTest, ThePadAndTheKeysGiveEachAxisItsDirection)
{
    EnterWorld();
    ksl::SetGlobal("Ping", 100);
    ksl::SetGlobal("movementFactor", 1);
    const Value upLeft = ksl::Get(Gui(), "pad").At(1);
    const double px = upLeft.Get("x").Real() + ksl::Call("sprite_get_width", upLeft.Get("spr")).Real() / 2;
    const double py = upLeft.Get("y").Real() + ksl::Call("sprite_get_height", upLeft.Get("spr")).Real() / 2;
    struct Case {
        const char* name;
        bool press;
        double gx, gy;
        std::vector<int> keys;
        int dx, dy;
    } cases[] = {
        {"the up-left button", true, px, py, {}, -1, -1},
        {"the up-left button and the right arrow", true, px, py, {39}, 0, -1},
        {"the up-left button and D", true, px, py, {68}, 0, -1},
        {"up and down arrows", false, 0, 0, {38, 40}, 0, 0},
        {"W and S", false, 0, 0, {87, 83}, 0, 0},
        {"A alone", false, 0, 0, {65}, -1, 0},
        {"a press beside the pad", true, 250, 100, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandAt(player, 30, 30);
        ksl::With(Value(player), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 1); });
        if (c.press) {
            MoveMouse(c.gx, c.gy);
            IO_OnMouseDown(1, WindowX(c.gx), WindowY(c.gy));
        }
        for (int k : c.keys) IO_OnKeyDown(k, 0, false);
        IO_StartStep();  // the window's input into the frame's copy, as a frame begins
        Step();
        for (int k : c.keys) IO_OnKeyUp(k, 0);
        if (c.press) IO_OnMouseUp(1, WindowX(c.gx), WindowY(c.gy));
        IO_StartStep();
        if (c.dx == 0 && c.dy == 0) {
            EXPECT_EQ(Num(player, "movePathSize"), 0) << "no move";
        } else {
            ASSERT_EQ(Num(player, "movePathSize"), 1);
            const Value point = ksl::Call("ds_queue_tail", ksl::Get(player, "movePath"));
            EXPECT_EQ(point.Get("x").Real(), Tile(30 + c.dx));
            EXPECT_EQ(point.Get("y").Real(), Tile(30 + c.dy));
        }
        EXPECT_EQ(AlarmOf(player, 1), 6);
    }
}

// The weapon's kind is the last of its tags that names a damage kind: a touching kind attacks a
// neighbour only, a ranged kind a target within range, and ammunition (or a kind outside the
// table) never; no weapon is bare hands, which touch.
TEST_F(EntitiesTest, TheWeaponsLastDamageTagChoosesTheReachOfTheAttack)
{
    EnterWorld();
    Value items = ksl::Global("items");
    auto tags = [](std::initializer_list<const char*> ids) {
        Value list = ksl::Array();
        for (const char* id : ids) list.Push(ksl::Struct({{"id", id}, {"val", 1}}));
        return list;
    };
    const struct {
        const char* name;
        Value tags;  // of the weapon in slot 2; undefined: no weapon
        bool neighbour, inRange;
    } cases[] = {
        {"ranged then melee: melee", tags({"ranged", "melee"}), true, false},
        {"melee then ranged: ranged", tags({"melee", "ranged"}), true, true},
        {"a training sword touches", tags({"trainWeaponSword"}), true, false},
        {"a training wand reaches", tags({"trainWeaponWand"}), true, true},
        {"ammunition never attacks", tags({"ammo"}), false, false},
        {"no damage tag: bare hands", tags({"boots"}), true, false},
        {"no weapon: bare hands", Value(), true, false},
    };
    int target = 7000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A target of its own: the server's answers to the attacks wear a target down.
        ++target;
        PushAndSettle({Create(target, 5, 40, 40, R"("name":"Rat","hp":30,"maxHp":30)")});
        CInstance* monster = Entity(target);
        ASSERT_NE(monster, nullptr);
        ksl::Set(Gui(), "attackTarget", Value(monster));
        Value equip = ksl::Get(player, "equip");
        if (c.tags.IsUndefined()) {
            equip.SetAt(2, Value(ksl::kNoone));
        } else {
            items.At(7).Set("tags", c.tags);
            equip.SetAt(2, ksl::Struct({{"id", 7}}));
        }
        for (const bool near : {true, false}) {
            StandAt(player, 30, 30);
            StandAt(monster, near ? 31 : 33, 30);  // a neighbour, or three tiles (32 pixels apart)
            ksl::With(Value(player), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 2); });
            const size_t before = GameRequests("Attack").size();
            Step();
            const bool expected = near ? c.neighbour : c.inRange;
            EXPECT_EQ(AlarmOf(player, 2) > 0, expected) << (near ? "neighbour" : "three tiles");
            if (expected) {
                ASSERT_TRUE(RunUntil([&] { return GameRequests("Attack").size() > before; }));
                EXPECT_PRED2(gametest::SameJson, GameRequests("Attack").back().body,
                             "{\"Type\":\"Attack\",\"id\":" + std::to_string(target) + "}");
            }
        }
    }
    ksl::Set(Gui(), "attackTarget", Value(ksl::kNoone));
    game.Frames(5);
    EXPECT_TRUE(g_bRunning);
}

// While the hunting analyzer runs, its session time gains a second every room_speed + 1 steps;
// stopped, it is held at 0 from the next step on.
TEST_F(EntitiesTest, TheAnalyzerCountsItsSessionSeconds)
{
    EnterWorld();
    StandAt(player, 30, 30);
    ksl::Set(player, "analyzer_state", Value::Int64(1));
    ksl::Set(player, "sessionTimer", 0);
    ksl::With(Value(player), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 10); });
    std::vector<int> gains;
    double last = 0;
    for (int step = 1; step <= 130; ++step) {
        Step();
        const double now = Num(player, "sessionTimer");
        if (now != last) gains.push_back(step);
        last = now;
    }
    EXPECT_EQ(gains, (std::vector<int>{1, 62, 123}));
    EXPECT_EQ(last, 3000);
    ksl::Set(player, "analyzer_state", Value::Int64(0));
    Step();
    EXPECT_EQ(Num(player, "sessionTimer"), 0);

    // The state and the seconds are playerIns's: an older local player that still steps (a second
    // character message made the newer one) counts them too, each by its own alarm; once the
    // newer one is gone the older counts nothing and the game goes on.
    Value older = ksl::Call("instance_create_layer", Tile(32), Tile(30), "Instances", obj::objPlayer);
    ksl::Set(older.Instance(), "worldInd", 0);
    Method(older.Instance(), "setup");
    ksl::Set(player, "analyzer_state", Value::Int64(1));
    ksl::Set(player, "sessionTimer", 0);
    for (CInstance* p : {player, older.Instance()}) ksl::With(Value(p), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 10); });
    Step();
    EXPECT_EQ(Num(player, "sessionTimer"), 2000);
    EXPECT_EQ(Num(older.Instance(), "sessionTimer"), 0) << "its own stays untouched";
    ksl::Call("instance_destroy", player);
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("ERROR in"));
    ksl::Call("instance_destroy", older);
}

// The roof layer hides while the player stands under a roof tile, and shows once it steps out;
// a position outside the tile map counts as under a roof.
TEST_F(EntitiesTest, TheRoofsHideOverThePlayer)
{
    EnterWorld();
    const Value layer = ksl::Call("layer_get_id", "Roofs");
    const Value map = ksl::Call("layer_tilemap_get_id", layer);
    ASSERT_GE(map.Real(), 0);
    StandAt(player, 30, 30);
    ksl::Call("tilemap_set_at_pixel", map, 1, Tile(30), Tile(30));
    Step();
    EXPECT_TRUE(ksl::Get(player, "underRoof").Bool());
    EXPECT_FALSE(ksl::Call("layer_get_visible", layer).Bool());
    StandAt(player, 31, 30);
    Step();
    EXPECT_FALSE(ksl::Get(player, "underRoof").Bool());
    EXPECT_TRUE(ksl::Call("layer_get_visible", layer).Bool());
    ksl::Set(player, "x", -40);
    Step();
    EXPECT_TRUE(ksl::Get(player, "underRoof").Bool()) << "outside the tile map";
    EXPECT_FALSE(ksl::Call("layer_get_visible", layer).Bool());
    ksl::Call("tilemap_set_at_pixel", map, 0, Tile(30), Tile(30));
    StandAt(player, 30, 30);
}

// ---- monsters ---------------------------------------------------------------------------------

TEST_F(EntitiesTest, TheMonsterSpriteTable)
{
    int names = 0;
    for (const auto& n : game::kMonsterNames) names += n.name[0] != '\0';
    EXPECT_EQ(names, 105);
    struct Case {
        const char* name;
        const char* action;
        const char* face;
        int sprite;
    } cases[] = {
        {"Frozen Troll", "Walk", "E", 0},
        {"Infernality", "Stand", "S", 1381},
        {"Infernality", "Walk", "N", 1593},
        {"Yeti", "Walk", "W", 1599},          // tested "Stand": any other action walks
        {"Yeti", "Attack", "S", 614},
        {"Dragon", "Stand", "E", 869},       // tested "Walk": any other action stands
        {"Dragon", "Walk", "S", 1342},
        {"Pandora's Box", "Stand", "N", 849},
        {"Pandora's Box", "Walk", "W", 849},
        {"Flame", "Walk", "S", 74},
        {"Target Dummy", "Stand", "E", 1553},
        {"Worm", "Walk", "N", 148},
        {"Wyvern", "Walk", "N", 295},
        {"Wyvern", "Stand", "N", 295},
        {"Vampire Bat", "Stand", "S", 1197},
        {"Ramses II", "Walk", "E", 1021},
        {"Micerinos", "Walk", "E", 1021},
        {"Keops", "Stand", "W", 1009},
        {"Gofnaf The Possesive", "Walk", "S", 401},
        {"Ron The Bone", "Stand", "E", 751},
        {"Spider", "Walk", "S", 8},
        {"dragon", "Walk", "E", -1},          // names are matched exactly
        {"Nobody", "Walk", "E", -1},
        {"Dragon", "Walk", "X", -1},          // not a compass letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.action + " " + c.face);
        EXPECT_EQ(game::MonsterSprite(c.name, c.action, c.face), c.sprite);
    }
}

TEST_F(EntitiesTest, AMonsterTakesItsSpriteFromTheTableAndAnimatesWithItsSpeed)
{
    EnterWorld();
    CInstance* m = Entity(kMonsterId);
    struct Case {
        Value name, face;
        const char* action;
        double moveSpeed;
        const char* letter;
        int sprite;  // -1: unchanged
    } cases[] = {
        {"Dragon", 5, "Stand", 2, "W", 1167},
        {"Dragon", 7, "Walk", 2, "E", 1274},
        {"Dragon", 1, "Walk", 0, "E", 1274},
        {"Dragon", 3, "Walk", 1, "W", 423},
        {"dragon", "S", "Walk", 1, "S", -1},
        {Value(17), "N", "Walk", 1, "N", -1},
        // A facing of another kind goes through the facing script as it is: true indexes as 1, a
        // fraction is cut to its whole part; only one the script cannot index stays.
        {"Dragon", Value(true), "Walk", 1, "E", 1274},
        {"Dragon", Value(-0.5), "Walk", 1, "E", 1274},
        {"Dragon", Value(6.5), "Stand", 1, "S", 26},
        {"Dragon", Value(9), "Stand", 1, "9", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.Text() + " " + c.face.Text());
        const double before = Num(m, "sprite_index");
        ksl::Set(m, "name", c.name);
        ksl::Set(m, "face", c.face);
        ksl::Set(m, "action", c.action);
        ksl::Set(m, "moveSpeed", c.moveSpeed);
        g_DeltaTime = kFrame60;
        Method(m, "setup");
        EXPECT_EQ(ksl::Get(m, "face").Text(), c.letter);
        EXPECT_EQ(Num(m, "sprite_index"), c.sprite < 0 ? before : c.sprite);
        EXPECT_NEAR(Num(m, "image_speed"), c.moveSpeed * 2.5 * 60 * 0.016667, 1e-5);
        EXPECT_TRUE(ksl::Get(m, "didSetup").Bool());
    }
    // Depth: equal x + y share a depth.
    StandAt(m, 2, 1);
    EXPECT_EQ(Num(m, "depth"), -64);
}

// ---- decor, drops, markers --------------------------------------------------------------------

TEST_F(EntitiesTest, StretchedDecorSpreadsItsFramesOverItsLifetime)
{
    struct Case {
        double now, spawned, expires, frames, frame;
    } cases[] = {
        {1005000, 1000000, 1010000, 8, 4}, {900000, 1000000, 1010000, 8, 0},   {1020000, 1000000, 1010000, 8, 7},
        {1000000, 1000000, 1010000, 8, 0}, {1010000, 1000000, 1010000, 8, 7},
        // An empty lifetime divides as reals do: before it the first frame, after it the last.
        {5, 10, 10, 4, 0}, {11, 10, 10, 4, 3},
        // A lifetime that ends before it begins turns the quotient round: half-way, frame 2 of 4.
        {5, 10, 0, 4, 2}, {15, 10, 0, 4, 0}, {-5, 10, 0, 4, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(game::StretchedFrame(c.now, c.spawned, c.expires, c.frames), c.frame) << c.now;
    // At the very moment of an empty lifetime the quotient is no number, and the clamp keeps it.
    EXPECT_TRUE(std::isnan(game::StretchedFrame(10, 10, 10, 4)));
}

// The stand-in's first "World" has a blocking decor (401, a fire field at tile 17, 14): it arrives
// while the character list's room is current, and still blocks in the world's room.
TEST_F(EntitiesTest, DecorOfTheFirstWorldMessageBlocksInTheWorldsRoom)
{
    EnterWorld();
    CInstance* field = Entity(401);
    ASSERT_NE(field, nullptr);
    const Value collider = ksl::Get(field, "collider");
    ASSERT_TRUE(ksl::Call("instance_exists", collider).Bool());
    EXPECT_EQ(collider.Get("x").Real(), Tile(17) - 8);
    EXPECT_EQ(collider.Get("y").Real(), Tile(14) - 8);
    EXPECT_TRUE(Method(player, "insCollide", {Tile(17), Tile(14)}).Bool());
    EXPECT_FALSE(Method(player, "insCollide", {Tile(16), Tile(14)}).Bool()) << "the rune wall has no collision";
}

// A blocking decor places its block whatever its world, at its arrival and again at every room
// start (its block, unlike the decor, ends with the room).
TEST_F(EntitiesTest, ADecorOfAnotherWorldPlacesItsBlockToo)
{
    EnterWorld();
    PushAndSettle({R"({"event":"create","entity":{"type":3,"entityId":402,"x":18,"y":14,"worldInd":1,)"
                   R"("properties":{"sprite":"sprFireField","animation":0,"collision":true},"spawned":0,"expires":0}})"});
    CInstance* own = Entity(401);
    CInstance* other = Entity(402);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(Method(player, "insCollide", {Tile(18), Tile(14)}).Bool()) << "world 1's block at its arrival";
    ksl::Call("room_restart");
    game.Frames(3);
    ASSERT_EQ(g_RoomIndex, game::rm::rmWorld00);
    EXPECT_TRUE(Method(player, "insCollide", {Tile(17), Tile(14)}).Bool()) << "this world's decor blocks";
    EXPECT_TRUE(Method(player, "insCollide", {Tile(18), Tile(14)}).Bool()) << "world 1's decor blocks after the room start";
    EXPECT_TRUE(ksl::Call("instance_exists", ksl::Get(other, "collider")).Bool());
}

TEST_F(EntitiesTest, DecorAnimatesAndItsColliderBlocksUntilItIsDeleted)
{
    EnterWorld();
    const double now = ksl::CallScript(&ksl_Script_get_ms_now).Real();
    const std::string stretched = R"("properties":{"sprite":"sprHit","animation":"stretched"},"spawned":)" +
                                  Value(now - 5000).Text() + R"(,"expires":)" + Value(now + 5000).Text();
    // Near the player (10, 10), where the camera shows them.
    PushAndSettle({Create(700, 3, 9, 12, stretched),
                   Create(701, 3, 10, 13, R"("properties":{"sprite":"sprHit","animation":"none"},"spawned":0,"expires":0)"),
                   Create(702, 3, 11, 11, R"("properties":{"sprite":"sprFireField","animation":"looped","collision":true},"spawned":0,"expires":0)")});
    CInstance* timed = Entity(700);
    CInstance* frozen = Entity(701);
    CInstance* blocking = Entity(702);
    // Every decor of these rows lies at the connection object's y + 50, not at its own row's.
    ksl::Set(Client(), "y", 30);
    PushAndSettle({Create(703, 3, 9, 14, R"("properties":{"sprite":"sprHit","animation":"none"},"spawned":0,"expires":0)"),
                   Create(704, 3, 9, 20, R"("properties":{"sprite":"sprHit","animation":"none"},"spawned":0,"expires":0)")});
    EXPECT_EQ(Num(Entity(703), "depth"), 80);
    EXPECT_EQ(Num(Entity(704), "depth"), 80);
    ksl::Set(Client(), "y", 0);
    ASSERT_TRUE(timed && frozen && blocking);
    game.Frames(2);
    const double later = ksl::CallScript(&ksl_Script_get_ms_now).Real();
    // Half-way through its life: frame 2 of the 4, moved on by 0.4 a second (4 frames in 10 s)
    // for the time the frames took. The game's clock moves in whole seconds, so a second that
    // turns over while `now` is read moves it by up to 0.4 more.
    EXPECT_GE(Num(timed, "image_index"), 2 - 0.41);
    EXPECT_LE(Num(timed, "image_index"), 2 + 0.4 * ((later - now) / 1000) + 0.41);
    EXPECT_EQ(Num(frozen, "image_speed"), 0);
    // A frame that is no number (a stretched decor at the instant of an empty lifetime) is drawn
    // without stopping the game.
    ksl::Set(frozen, "image_index", std::nan(""));
    game.Frames(2);
    EXPECT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("ERROR in"));
    EXPECT_EQ(Num(Entity(700), "collider"), ksl::kNoone);
    // The collider stands at the tile's top-left corner and blocks a predicted step onto it.
    const Value collider = ksl::Get(blocking, "collider");
    ASSERT_TRUE(ksl::Call("instance_exists", collider).Bool());
    EXPECT_EQ(collider.Get("object_index").Real(), obj::objSolidBlock);
    EXPECT_EQ(collider.Get("x").Real(), Tile(11) - 8);
    EXPECT_TRUE(Method(player, "insCollide", {Tile(11), Tile(11)}).Bool());
    PushAndSettle({R"({"event":"delete","entityId":702})"});
    EXPECT_FALSE(ksl::Call("instance_exists", collider).Bool()) << "the collider goes with its decor";
    EXPECT_FALSE(Method(player, "insCollide", {Tile(11), Tile(11)}).Bool());
}

// A rune wall draws sprite 343 at a quarter of its width, 2 pixels right of its tile centre,
// whatever its own sprite: it reaches 2 pixels past the tile's right edge and leaves the tile's
// left 2 pixels as they were.
TEST_F(EntitiesTest, ARuneWallDrawsItsScaledSpriteRightOfItsTileCentre)
{
    EnterWorld();
    PushAndSettle({Create(710, 3, 6, 7, R"("properties":{"sprite":"sprMwallRune","animation":"none"},"spawned":0,"expires":0)")});
    CInstance* rune = Entity(710);
    ASSERT_NE(rune, nullptr);
    ksl::Set(rune, "sprite_index", game::spr::sprEntityMask);
    game.Frames(2);
    const gametest::Shot with = gametest::Capture("rune-wall.png");
    PushAndSettle({R"({"event":"delete","entityId":710})"});
    game.Frames(2);
    const gametest::Shot without = gametest::Capture("rune-wall-none.png");
    const double x = Tile(6), y = Tile(7);
    EXPECT_GT(with.Differ(without, true, x - 5, y - 5, x + 9.5, y + 5), 0) << "drawn";
    EXPECT_EQ(with.Differ(without, true, x - 8, y - 5, x - 6.5, y + 5), 0) << "nothing at the tile's left edge";
    EXPECT_GT(with.Differ(without, true, x + 8.5, y - 5, x + 9.5, y + 5), 0) << "past the tile's right edge";
    EXPECT_EQ(with.Differ(without, true, x + 10.5, y - 5, x + 13, y + 5), 0);
}

TEST_F(EntitiesTest, DropsLieBelowTheirRowAndTheRespawnMarkerLivesFiveSeconds)
{
    EnterWorld();
    PushAndSettle({Create(800, 4, 40, 40, R"("itemId":0,"amount":1)"), Create(801, 4, 41, 40, R"("itemId":3,"amount":2)"),
                   Create(802, 4, 40, 41, R"("itemId":0,"amount":5)")});
    EXPECT_EQ(Num(Entity(800), "depth"), Num(Entity(801), "depth")) << "one row, one depth";
    EXPECT_EQ(Num(Entity(802), "depth"), Num(Entity(800), "depth") - 16);
    EXPECT_EQ(Num(Entity(800), "depth"), 50 - Tile(40));
    EXPECT_EQ(Num(Entity(800), "draw_x"), Tile(40));

    Value marker = ksl::Call("instance_create_layer", 0, 0, "Instances", obj::objRespawn);
    game.Frames(299);
    EXPECT_TRUE(ksl::Call("instance_exists", marker).Bool());
    game.Frames(1);
    EXPECT_FALSE(ksl::Call("instance_exists", marker).Bool()) << "gone in its 300th step";
}

// ---- records the server sent short or wrong ---------------------------------------------------

TEST_F(EntitiesTest, ShortOrWrongRecordsAreDrawnAndWalkedWithoutStoppingTheGame)
{
    EnterWorld();
    PushAndSettle({
        Create(900, 5, 11, 11, R"("face":9,"hp":"lots","moveSpeed":"fast")"),
        Create(901, 1, 12, 11, R"("outfit":5,"face":12,"pvp":3,"guild":{"warmode":true},"partyId":7,"hp":1,"maxHp":0,"equip":4)"),
        Create(902, 2, 9, 9, R"("sprite":"noSuchSprite")"),
        Create(903, 3, 9, 11, R"("properties":5)"),
        Create(905, 3, 10, 12, R"("properties":{"sprite":"noSuchSprite","animation":"stretched"},"spawned":"soon")"),
        Create(904, 4, 8, 9, R"("itemId":0,"amount":"many")"),
    });
    for (int id : {900, 901, 902, 904, 905}) ASSERT_NE(Entity(id), nullptr) << id;
    EXPECT_EQ(ksl::Get(Entity(900), "face").Real(), 9) << "a facing out of range is left as it is";
    EXPECT_EQ(Num(Entity(901), "body_sprite"), -1) << "an outfit that is no text names no layer";
    PushAndSettle({R"({"event":"move","entityId":900,"x":1})", R"({"event":"move","entityId":901,"y":1})"});
    // The local player's own record short of its ban, equipment and guild.
    ksl::Set(player, "ban", 5);
    ksl::Set(player, "equip", "none");
    ksl::Set(player, "guild", -1);
    ksl::With(Value(player), [](CInstance*) { ksl::SetBuiltin("alarm", 1, 0); });
    game.Frames(40);
    EXPECT_TRUE(g_bRunning) << "the game goes on";
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
    EXPECT_EQ(ksl::Get(Entity(900), "face").Text(), "E") << "the walk turns it";
}

// A record's keys become the entity's variables, but not those that hold the client's own methods
// and handles: a number there would be called each step, or clear and destroy another queue, or
// destroy every instance of the object it names when the entity goes.
TEST_F(EntitiesTest, RecordKeysNamingTheClientsOwnMethodsAndHandlesAreNotTaken)
{
    EnterWorld();
    const Value monsterQueue = ksl::Get(Entity(kMonsterId), "movePath");
    const std::string objMonster = std::to_string(obj::objMonster);
    const struct {
        int type;
        std::string fields;
    } kCases[] = {
        {5, R"("name":"Rat","hp":5,"maxHp":5,"entityStep":1,"setup":"go","applySprites":[],"getSpeed":{})"},
        {5, R"("name":"Rat","hp":5,"maxHp":5,"movePath":0,"moveStep":2,"insCollide":3,"applyMoveClient":4)"},
        {1, R"("name":"Other","hp":5,"maxHp":5,"movePath":1,"applyMoveAnimate":5,"applyMoveForce":"x","banText":)" + objMonster},
        {3, R"("properties":{"sprite":"sprHit","animation":"none","collision":true},"spawned":0,"expires":0,"collider":)" + objMonster},
    };
    std::vector<std::string> creates;
    int id = 950;
    for (const auto& c : kCases) {
        creates.push_back(Create(id, c.type, 8 + id % 5, 12, c.fields));
        ++id;
    }
    PushAndSettle(creates);
    for (int i = 950; i < id; ++i) ASSERT_NE(Entity(i), nullptr) << i;
    game.Frames(5);
    ASSERT_TRUE(g_bRunning) << "the entities step and draw";
    PushAndSettle({R"({"event":"delete","entityId":950})", R"({"event":"delete","entityId":951})",
                   R"({"event":"delete","entityId":952})", R"({"event":"delete","entityId":953})"});
    game.Frames(3);
    ASSERT_TRUE(g_bRunning);
    EXPECT_NE(Entity(kMonsterId), nullptr) << "the world's monster is not destroyed with the decor";
    EXPECT_TRUE(ksl::Call("ds_exists", monsterQueue, 4).Bool()) << "another entity's path queue is left alone";
    EXPECT_TRUE(ksl::Call("ds_exists", ksl::Get(Value(obj::oClient).Instance(), "receiveQueue"), 4).Bool());
    // The connection still takes updates.
    PushAndSettle({R"({"event":"move","entityId":200,"x":1})"});
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}

// The drawn position and the glide's counters are the client's own too: the local player's record
// cannot set them, and the camera follows the player from its first frame.
TEST_F(EntitiesTest, TheCharacterRecordLeavesTheDrawnPositionToTheClient)
{
    ASSERT_TRUE(standin.Control(
        "character", R"({"character": {"draw_x": "far", "draw_y": [1], "temp_x": "x", "temp_y": {}, "movePathSize": "many",
                         "hopTimer": "soon", "hopTime": [], "entityStep": 3}})"));
    EnterWorld();
    game.Frames(5);
    ASSERT_TRUE(g_bRunning);
    EXPECT_EQ(Num(player, "draw_x"), Num(player, "x"));
    EXPECT_EQ(Num(player, "draw_y"), Num(player, "y"));
    const double x0 = Num(player, "x");
    ksl::Call("keyboard_key_press", 39);  // right arrow
    EXPECT_TRUE(RunUntil([&] { return Num(player, "x") >= x0 + 16; }, 30000)) << "the player walks";
    ksl::Call("keyboard_key_release", 39);
    game.Frames(5);
    ASSERT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}

TEST_F(EntitiesTest, EquipmentNamingItemsTheTableLacksCountsAsNoItem)
{
    EnterWorld(true);
    CInstance* monster = Entity(kMonsterId);
    StandAt(player, 30, 30);
    StandAt(monster, 31, 30);
    ksl::Set(Gui(), "attackTarget", Value(monster));
    ksl::Set(player, "moveSpeed", 1);
    ksl::Set(player, "statusEffects", ksl::Array());
    // Every slot names an item beyond the server's table, or one without an id.
    const int slots = ksl::Global("EQUIP_SLOT").Get("melee").Int() + 2;
    Value equip = ksl::Array();
    for (int i = 0; i < slots; ++i) equip.Push(i % 2 ? ksl::Struct({{"id", 5000 + i}}) : ksl::Struct({{"name", "no id"}}));
    ksl::Set(player, "equip", equip);
    EXPECT_NEAR(Method(player, "getSpeed").Real(), 1, 1e-9) << "no tag adds speed";
    game.Frames(20);
    EXPECT_TRUE(g_bRunning) << "the game goes on";
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
    EXPECT_TRUE(DebugContains("Skipped item id: ")) << "written in the form of every value the game skips";
    // Bare hands: the neighbouring monster is attacked.
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("Attack").empty(); }));
}

// ---- the loot button -------------------------------------------------------------------------

TEST_F(EntitiesTest, TheLootButtonAsksForTheDropsNearThePlayerAndRecordsThemForTheAnalyzer)
{
    EnterWorld();
    // The world's drop (item 0, 10 of it) lies two tiles west of the player, 17 pixels from its
    // box: beyond loot reach (16), so a press on the button asks nothing.
    game.Frames(2);
    EXPECT_EQ(As(player, "findDropsInRange", {Value(player)}).Length(), 0) << "the game script, called by name";
    Press(280, 86);
    Release(280, 86);
    game.Frames(3);
    // On the neighbouring tile it is in reach: the button shows and a press beside it asks nothing.
    ksl::Set(Entity(300), "x", Tile(9));
    game.Frames(2);
    Press(10, 10);
    Release(10, 10);
    game.Frames(3);
    Press(280, 86);
    Release(280, 86);
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("ItemInvPickup").empty(); }));
    EXPECT_EQ(GameRequests("ItemInvPickup").size(), 1u) << "only the press with the drop in reach asked";
    EXPECT_PRED2(gametest::SameJson, GameRequests("ItemInvPickup")[0].body, R"({"Type":"ItemInvPickup"})");
    EXPECT_FALSE(DebugContains("Agregando")) << "the analyzer does not run";

    // The analyzer runs and the inventory is full of another item: the pile of item 0 is recorded,
    // the two piles of other items have no room.
    PushAndSettle({Create(810, 4, 9, 11, R"("itemId":5,"amount":1)"), Create(811, 4, 11, 9, R"("itemId":6,"amount":2)")});
    Value inv = ksl::Array();
    for (int i = 0; i < 16; ++i) inv.Push(ksl::Struct({{"id", 50}, {"amt", 1}}));
    ksl::Set(player, "inv", inv);
    ksl::Set(player, "analyzer_state", Value::Int64(1));
    ksl::Set(player, "resultListLoot", ksl::Array());
    Press(280, 86);
    Release(280, 86);
    ASSERT_TRUE(RunUntil([&] { return GameRequests("ItemInvPickup").size() == 2; }));
    const Value loot = ksl::Get(player, "resultListLoot");
    ASSERT_EQ(loot.Length(), 1);
    EXPECT_EQ(loot.At(0).At(0).Real(), 936);
    EXPECT_EQ(loot.At(0).At(1).Real(), 10);
    EXPECT_EQ(loot.At(0).At(2).Real(), 10) << "item 0 is worth its amount";
    int noRoom = 0, free0 = 0;
    for (const std::string& line : DebugLines()) {
        noRoom += line.find("No hay espacio") != std::string::npos;
        free0 += line.find("Slots libres: 0") != std::string::npos;
    }
    EXPECT_EQ(noRoom, 2);
    EXPECT_EQ(free0, 3);
}

// ---- the ban notice ---------------------------------------------------------------------------

TEST_F(EntitiesTest, TheBanNoticeKeepsOneListAndRenewsItsEntry)
{
    EnterWorld();
    auto notices = [&] {
        std::vector<CInstance*> lists;
        ksl::With(Value(obj::objText), [&](CInstance* t) {
            if (ksl::GetOr(t, "owner", Value()) == ksl::Get(player, "id")) lists.push_back(t);
        });
        return lists;
    };
    auto runAlarm = [&] {
        ksl::With(Value(player), [](CInstance*) { ksl::SetBuiltin("alarm", 1, 0); });
        game.Frames(2);
    };
    runAlarm();
    EXPECT_TRUE(notices().empty()) << "no ban, no notice";
    EXPECT_GT(AlarmOf(player, 0), 290) << "the check comes back every five seconds";

    const double now = ksl::CallScript(&ksl_Script_get_ms_now).Real();
    ksl::Set(player, "ban", ksl::Struct({{"timer", now + 3 * 3600000.0 + 5 * 60000.0 + 30000}, {"reason", ""}}));
    for (int i = 0; i < 3; ++i) runAlarm();
    auto lists = notices();
    ASSERT_EQ(lists.size(), 1u) << "one list instance, however often the notice runs";
    Value entries = ListEntries(lists[0]);
    ASSERT_EQ(entries.Length(), 1) << "its one entry is renewed";
    const std::string text = entries.At(0).Get("text").Text();
    EXPECT_EQ(text.rfind("You are banned.\nTime left: 3h 5m", 0), 0u) << text;
    EXPECT_NE(text.find("\nReason: Unspecified"), std::string::npos) << text;
    EXPECT_GT(entries.At(0).Get("life").Real(), 290);

    ksl::Set(player, "ban", ksl::Struct({{"timer", now + 60000.0}, {"reason", "spam"}}));
    runAlarm();
    entries = ListEntries(notices().at(0));
    ASSERT_EQ(entries.Length(), 1);
    EXPECT_NE(entries.At(0).Get("text").Text().find("\nReason: spam"), std::string::npos);
}

// ---- a rendered world frame ------------------------------------------------------------------

bool Green(const uint8_t* p) { return p[1] > 150 && p[0] < 110 && p[2] < 110; }

TEST_F(EntitiesTest, AWorldFrameShowsThePlayersMarksTheOtherPlayerTheMonsterAndTheNpc)
{
    EnterWorld();
    CInstance* other = Entity(500);
    CInstance* monster = Entity(kMonsterId);
    CInstance* npc = Entity(100);
    ASSERT_TRUE(other && monster && npc);
    // The local player is a party's leader in a guild at war, with a red and a white skull.
    ksl::Get(player, "pvp").Get("timer").Set("skullExpire", ksl::Struct({{"red", 500}, {"white", 500}}));
    ksl::Set(player, "partyId", ksl::Get(player, "entityId"));
    ksl::Set(player, "guild", ksl::Struct({{"name", "Wardens"}, {"warmode", true}, {"enemy", "Raiders"}}));
    ksl::Set(monster, "hp", 10);
    ksl::Set(monster, "maxHp", 30);
    ksl::Set(other, "name", "Thessor");  // a staff name: "GM Thessor" in red
    game.Frames(3);
    const gametest::Shot a = gametest::Capture("world-entities.png");
    EXPECT_EQ(ksl::Call("window_get_caption").Text(), "Thessor MMO - Tester");
    ASSERT_EQ(a.worldScale, 2);

    // The same scene without the marks, with the other player hidden, the NPC a book and the
    // monster without health.
    ksl::Get(player, "pvp").Get("timer").Set("skullExpire", ksl::Struct());
    ksl::Set(player, "partyId", Value::NullPointer());
    ksl::Set(player, "guild", -1);
    ksl::Set(other, "override_visible", false);
    ksl::Set(npc, "name", "Book3");
    ksl::Set(monster, "hp", 0);
    game.Frames(2);
    const gametest::Shot b = gametest::Capture("world-entities-plain.png");
    EXPECT_FALSE(DebugContains("GUILD CRASH"));

    // The marks at the anchor (draw_x + 4, draw_y - 11): skull, party mark 6 lower, guild 12 lower.
    const double ax = Num(player, "draw_x") + 4, ay = Num(player, "draw_y") - 11;
    EXPECT_GT(a.Differ(b, true, ax, ay, ax + 5, ay + 5), 20) << "the skull";
    EXPECT_GT(a.Differ(b, true, ax, ay + 6, ax + 5, ay + 11), 20) << "the party mark";
    EXPECT_GT(a.Differ(b, true, ax, ay + 12, ax + 7, ay + 19), 30) << "the guild mark";
    // The doll beside the marks is the same in both frames, and drawn (outfit art, not ground).
    const double px = Num(player, "draw_x"), py = Num(player, "draw_y");
    EXPECT_EQ(a.Differ(b, true, px - 8, py - 4, px + 3, py + 8), 0);
    EXPECT_GT(b.Count(true, px - 7, py - 7, px + 7, py + 7, [](const uint8_t* p) { return p[2] > p[0] + 40; }), 40)
        << "the head layer in the player's head colour (bluish)";
    // The other player's doll and overlays go when it is hidden.
    const double ox = Num(other, "draw_x"), oy = Num(other, "draw_y");
    EXPECT_GT(a.Differ(b, true, ox - 8, oy - 8, ox + 8, oy + 8), 100) << "the other player's doll";
    double sx, sy;
    game::GuiPoint(ox, oy, &sx, &sy);
    auto red = [](const uint8_t* p) { return p[0] > 200 && p[1] < 90 && p[2] < 90; };
    EXPECT_GT(a.Count(false, sx - 20, sy - 24, sx + 20, sy - 17, red), 5) << "a staff name is red";
    EXPECT_EQ(b.Count(false, sx - 20, sy - 24, sx + 20, sy - 17, red), 0) << "a hidden player shows no name";

    // Health bars in the GUI pass, over the drawn positions: the NPC's full and green (gone with
    // its name when it is a book), the monster's a third full.
    auto bar = [](CInstance* e, double* l, double* t) {
        game::GuiPoint(Num(e, "draw_x"), Num(e, "draw_y"), l, t);
        *l -= 8;
        *t -= 17;
    };
    double l, t;
    bar(npc, &l, &t);
    EXPECT_GT(a.Count(false, l + 1, t, l + 13, t + 1, Green), 10) << "the NPC's full bar";
    EXPECT_GT(a.Differ(b, false, l, t, l + 14, t + 1), 10) << "no bar for a book";
    EXPECT_GT(a.Differ(b, false, l - 8, t - 7, l + 22, t - 1), 10) << "nor a name";
    bar(monster, &l, &t);
    EXPECT_GT(a.Differ(b, false, l + 1, t, l + 4, t + 1), 4) << "the monster's bar, a third full";
    EXPECT_EQ(a.Differ(b, false, l + 9, t, l + 13, t + 1), 0) << "and empty beyond";
    // A full health of 0 divides as reals do: any health above 0 fills the bar to its right end,
    // 0 of 0 (no number) shows what an empty bar shows.
    ksl::Set(monster, "hp", 10);
    ksl::Set(monster, "maxHp", 0);
    game.Frames(2);
    const gametest::Shot full = gametest::Capture("world-entities-zero-full-health.png");
    EXPECT_GT(full.Differ(b, false, l + 9, t, l + 13, t + 1), 3) << "a full bar";
    ksl::Set(monster, "hp", 0);
    game.Frames(2);
    const gametest::Shot d = gametest::Capture("world-entities-empty-bar.png");
    EXPECT_EQ(d.Differ(b, false, l - 1, t - 1, l + 15, t + 2), 0);

    // The monster's sprite at its drawn position: gone when it stands elsewhere.
    const double mx = Num(monster, "draw_x"), my = Num(monster, "draw_y");
    StandAt(monster, 2, 2);
    game.Frames(2);
    const gametest::Shot c = gametest::Capture("world-entities-moved.png");
    EXPECT_GT(d.Differ(c, true, mx - 6, my - 6, mx + 6, my + 6), 100) << "the monster's sprite";
}

}  // namespace

namespace {

// A monster standing just left of the screen still shows the part of its health bar that reaches
// into it; one far beyond the edge shows nothing there.
TEST_F(EntitiesTest, AMonsterAtTheScreensEdgeStillShowsItsBarsVisiblePart)
{
    EnterWorld();
    CInstance* monster = Entity(kMonsterId);
    ASSERT_TRUE(monster);
    ksl::Set(monster, "hp", 30);
    ksl::Set(monster, "maxHp", 30);
    // Stands the monster `by` pixels left of the view (the camera may still be settling: the
    // position is set again until the drawn frame shows it there); its GUI point.
    auto standLeftOfScreen = [&](double by, double* sx, double* sy) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const Value cam = ksl::Builtin("view_camera", 0);
            const double vx = ksl::Call("camera_get_view_x", cam).Real(), vy = ksl::Call("camera_get_view_y", cam).Real();
            for (const char* name : {"x", "draw_x"}) ksl::Set(monster, name, vx - by);
            for (const char* name : {"y", "draw_y"}) ksl::Set(monster, name, vy + 80);
            game.Frames(2);
            game::GuiPoint(Num(monster, "draw_x"), Num(monster, "draw_y"), sx, sy);
            if (*sx == -by) return;
        }
    };
    double sx, sy;
    standLeftOfScreen(3, &sx, &sy);  // the bar spans GUI x -11 to 3
    ASSERT_EQ(sx, -3);
    const gametest::Shot edge = gametest::Capture("world-monster-at-edge.png");
    double farX, farY;
    standLeftOfScreen(100, &farX, &farY);
    const gametest::Shot away = gametest::Capture("world-monster-away.png");
    EXPECT_GT(edge.Differ(away, false, 0, sy - 17, 3, sy - 15), 0) << "the bar's visible part";
}

}  // namespace
