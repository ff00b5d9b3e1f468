// The clickable world objects in the world against the stand-in: each member's one request for a
// press within reach (checked in the stand-in's record), reach 16 against 17, the click box, any
// button, held buttons, presses the HUD keeps, a GUI larger than the view, no local player known,
// the vocation levers' hints at 60 steps per second, and the magic pillar's reach from the room's
// first pillar.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "game/GameAssets.h"
#include "game/objects/Interactables.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Window.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(___struct___138_ksl_Object_objChest4_Step_0);
KSL_DECLARE_SCRIPT(___struct___127_ksl_Object_objLeverRaazamuh1_Step_0);
KSL_DECLARE_SCRIPT(___struct___182_ksl_Object_objBlood1_Step_0);
KSL_DECLARE_SCRIPT(___struct___162_ksl_Object_objTextKnight_Alarm_0);
KSL_DECLARE_SCRIPT(___struct___171_ksl_Object_objTextSorcerer_Alarm_0);
KSL_DECLARE_SCRIPT(___struct___190_ksl_Object_objTextPaladin_Alarm_0);
KSL_DECLARE_SCRIPT(___struct___204_ksl_Object_objTextDruid_Alarm_0);

namespace {

namespace obj = game::obj;
using gametest::Tile;

class InteractablesTest : public gametest::WorldEntityTest {
protected:
    void SetUp() override
    {
        WorldEntityTest::SetUp();
        EnterWorld();
        game.Frames(2);
    }

    static CInstance* Place(int object, double x, double y)
    {
        return ksl::Call("instance_create_layer", x, y, "Instances", object).Instance();
    }

    // The GUI point the click test takes for a room point: its offset from the camera of view 0.
    static void GuiPoint(double rx, double ry, double* gx, double* gy)
    {
        const Value camera = ksl::Builtin("view_camera", 0);
        *gx = rx - ksl::Call("camera_get_view_x", camera).Real();
        *gy = ry - ksl::Call("camera_get_view_y", camera).Real();
    }
    // A press and release of a button over a room point (dx, dy from the instance's position).
    void PressOn(CInstance* inst, double dx = 8, double dy = 8, int button = 1)
    {
        double gx, gy;
        GuiPoint(Num(inst, "x") + dx, Num(inst, "y") + dy, &gx, &gy);
        ASSERT_TRUE(gx >= 0 && gy >= 0 && gx < ksl::Call("display_get_gui_width").Real() &&
                    gy < ksl::Call("display_get_gui_height").Real())
            << "the point is on the screen";
        Press(gx, gy, button);
        Release(gx, gy, button);
    }
    // Waits for the count of requests of a type to reach n, then lets a few frames pass and
    // gives the count (so one more sent by mistake shows).
    size_t Sent(const std::string& type, size_t n)
    {
        RunUntil([&] { return GameRequests(type).size() >= n; }, 5000);
        game.Frames(3);
        return GameRequests(type).size();
    }
    std::string PlayerId() const { return std::to_string(static_cast<long long>(Num(player, "id"))); }
    // Distance from the instance's box to the local player's.
    double Distance(CInstance* inst) const { return As(inst, "distance_to_object", {Value(player)}).Real(); }
};

// ---- every member's request ----------------------------------------------------------------

TEST_F(InteractablesTest, EveryMemberSendsItsOwnRequestForAPressWithinReach)
{
    struct Case {
        int object;
        const char* type;
        const char* extra;  // the third field as JSON, or ""
    } cases[] = {
        {obj::objChest, "QuestTrainWeapons", ""}, {obj::objChest2, "Quest2", ""}, {obj::objChest3, "Quest3", ""},
        {obj::objChest4, "Quest4", ""}, {obj::objChest5, "Quest5", ""}, {obj::objChest6, "Quest6", ""},
        {obj::objChest8, "Quest8", ""}, {obj::objChest9, "Quest9", ""}, {obj::objChest20, "Quest20", ""},
        {obj::objChest21, "Quest21", ""}, {obj::objChest22, "Quest22", ""}, {obj::objChest23, "Quest23", ""},
        {obj::objChest24, "Quest24", ""}, {obj::objChest25, "Quest25", ""}, {obj::objChest26, "Quest26", ""},
        {obj::objChest27, "Quest27", ""}, {obj::objChest34, "Quest34", ""}, {obj::objChest35, "Quest35", ""},
        {obj::objChest36, "Quest36", ""}, {obj::objChest37, "Quest37", ""}, {obj::objChest38, "Quest38", ""},
        {obj::objChest39, "Quest39", ""}, {obj::objChest40, "Quest40", ""},
        {obj::objChestInquisition, "InquisitionReward", ""},
        {obj::objLeverRaazamuh1, "RaamuzahLevers", R"("idLever":1)"},
        {obj::objLeverBackRaazamuh1, "RaamuzahLevers", R"("idLever":0)"},
        {obj::objLeverRaazamuh2, "RaamuzahLevers", R"("idLever":4)"},
        {obj::objLeverBackRaazamuh2, "RaamuzahLevers", R"("idLever":3)"},
        {obj::objBlood1, "RaamuzahGlobets", R"("idQuest":1)"}, {obj::objBlood2, "RaamuzahGlobets", R"("idQuest":2)"},
        {obj::objBlood3, "RaamuzahGlobets", R"("idQuest":3)"}, {obj::objBlood4, "RaamuzahGlobets", R"("idQuest":4)"},
        {obj::objBlood5, "RaamuzahGlobets", R"("idQuest":5)"}, {obj::objBlood6, "RaamuzahGlobets", R"("idQuest":6)"},
        {obj::objBlood7, "RaamuzahGlobets", R"("idQuest":7)"},
        {obj::objInfernaLever1, "InfernaLevers", R"("idLever":1)"},
        {obj::objInfernaLever2, "InfernaLevers", R"("idLever":2)"},
        {obj::objInfernaLever3, "InfernaLevers", R"("idLever":3)"},
        {obj::objInfernaLever4, "InfernaLevers", R"("idLever":4)"},
        {obj::objInfernaLever5, "InfernaLevers2", R"("idLever":1)"}, {obj::objInfernaLever6, "InfernaLevers3", ""},
        {obj::objInfernaStatue, "InfernaStatue", R"("idStatue":1)"},
        {obj::objInfernaTree, "InfernaDemons", R"("idStatue":1)"}, {obj::objAsphodelFlower, "InfernaFlower", ""},
        {obj::objTextKnight, "VocationKnight", ""}, {obj::objTextSorcerer, "VocationMage", ""},
        {obj::objTextPaladin, "VocationPaladin", ""}, {obj::objTextDruid, "VocationDruid", ""},
        {obj::objWintaSkullInquisition, "InquisitionQuest", R"("idStatue":1)"},
        {obj::objBarbarianTestAxe, "BarbarianTest1", R"("idStatue":1)"},
        {obj::objFireBasinWinta, "BarbarianTest4", R"("idStatue":1)"},
        {obj::objRuneCraft, "WintaRuneCraft", R"("idStatue":1)"}, {obj::objWintaStatue, "YmirBoss", R"("idStatue":1)"},
        {obj::objTaskBossEasy, "TaskBossEasy", ""}, {obj::objTaskBossMedium, "TaskBossMedium", ""},
        {obj::objTaskBossHard, "TaskBossHard", ""}, {obj::objAccess1, "Access1", ""},
        {obj::objBossAkenatn, "TeleportPharaoh2", ""}, {obj::objLavaStone, "LavaStone", ""},
        {obj::objPoisonFill, "FillPoison", ""}, {obj::objTeleport, "TeleportPharaoh1", ""},
    };
    std::map<std::string, size_t> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Beside the player (whose tile is 10, 10), on the next tile east.
        CInstance* inst = Place(c.object, Tile(11) - 8, Tile(10) - 8);
        ASSERT_NE(inst, nullptr);
        ASSERT_LE(Distance(inst), 16);
        const size_t n = ++expected[c.type];
        ASSERT_NO_FATAL_FAILURE(PressOn(inst));
        ASSERT_TRUE(RunUntil([&] { return GameRequests(c.type).size() == n; }, 5000));
        const std::string want = std::string(R"({"Type":")") + c.type + R"(","playerId":)" + PlayerId() +
                                 (*c.extra ? std::string(",") + c.extra : std::string()) + "}";
        EXPECT_PRED2(gametest::SameJson, GameRequests(c.type).back().body, want);
        ksl::With(Value(inst), [](CInstance*) { ksl::Call("instance_destroy"); });
    }
    EXPECT_EQ(expected.size(), 49u) << "the distinct request types";
    game.Frames(3);
    for (const auto& [type, n] : expected) EXPECT_EQ(GameRequests(type).size(), n) << type << ": one request a press";
}

// ---- the click test ----------------------------------------------------------------------------

TEST_F(InteractablesTest, ReachIsSixteenPixelsBoxToBoxAndAPressOutOfReachIsForgotten)
{
    // Another player (a child of objPlayer) beside a chest puts the chest in reach: the distance is
    // to the nearest instance of objPlayer or its children.
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    CInstance* far = Place(obj::objChest3, Num(other, "x") + 8, Num(other, "y") - 8);
    ASSERT_LE(As(far, "distance_to_object", {Value(other)}).Real(), 1.5);
    ASSERT_GT(Distance(far), 16);
    ASSERT_NO_FATAL_FAILURE(PressOn(far));
    EXPECT_EQ(Sent("Quest3", 1), 1u) << "the other player's reach counts";
    // The other player leaves: only the local player is near the next chest.
    for (const char* v : {"x", "draw_x"}) ksl::Set(other, v, Num(other, "x") + 1000);
    // The player's box ends at 175: a chest at x = 192 is 17 pixels away, at 191 it is 16.
    CInstance* chest = Place(obj::objChest4, 192, Tile(10) - 8);
    ASSERT_EQ(Distance(chest), 17);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    ksl::Set(chest, "x", 191);
    ASSERT_EQ(Distance(chest), 16);
    game.Frames(3);
    EXPECT_TRUE(GameRequests("Quest4").empty()) << "walking into reach after the press sends nothing";
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    EXPECT_EQ(Sent("Quest4", 1), 1u);
}

TEST_F(InteractablesTest, TheClickBoxIsSprite216AtThePositionAndAnyButtonCountsOncePerPress)
{
    // Only the 16 x 16 box from (x, y) counts.
    CInstance* chest = Place(obj::objChest2, Tile(11) - 8, Tile(10) - 8);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest, 8, -6));   // above the box
    ASSERT_NO_FATAL_FAILURE(PressOn(chest, 22, 8));   // right of the box
    ASSERT_NO_FATAL_FAILURE(PressOn(chest, 15, 15));  // inside, at its far corner
    EXPECT_EQ(Sent("Quest2", 1), 1u);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest, 16, 16));  // on its far edges
    EXPECT_EQ(Sent("Quest2", 2), 2u);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest, 17, 8));  // one past its right edge
    // Right, middle and the two side buttons count too.
    for (int button = 2; button <= 5; ++button) ASSERT_NO_FATAL_FAILURE(PressOn(chest, 8, 8, button));
    EXPECT_EQ(Sent("Quest2", 6), 6u);
    // A held button sends once; pressed again it sends again.
    double gx, gy;
    GuiPoint(Num(chest, "x") + 8, Num(chest, "y") + 8, &gx, &gy);
    Press(gx, gy);
    game.Frames(5);
    Release(gx, gy);
    EXPECT_EQ(Sent("Quest2", 7), 7u);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    EXPECT_EQ(Sent("Quest2", 8), 8u);
}

TEST_F(InteractablesTest, OverlappingMembersInReachBothSendForOnePress)
{
    CInstance* chest = Place(obj::objChest4, Tile(11) - 8, Tile(10) - 8);
    Place(obj::objBlood3, Tile(11) - 8, Tile(10) - 8);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    EXPECT_EQ(Sent("Quest4", 1), 1u);
    EXPECT_EQ(Sent("RaamuzahGlobets", 1), 1u);
}

// Each request constructor fills the new struct it runs on (self), as a struct literal's
// constructor does, with exactly its fields; without an argument the player id is undefined.
TEST_F(InteractablesTest, RequestConstructorsFillTheStructTheyRunOn)
{
    struct Case {
        CompiledScriptPtr constructor;
        const char* json;
    } cases[] = {
        {&ksl_Script____struct___138_ksl_Object_objChest4_Step_0, R"({"Type":"Quest4","playerId":7})"},
        {&ksl_Script____struct___127_ksl_Object_objLeverRaazamuh1_Step_0, R"({"Type":"RaamuzahLevers","playerId":7,"idLever":1})"},
        {&ksl_Script____struct___182_ksl_Object_objBlood1_Step_0, R"({"Type":"RaamuzahGlobets","playerId":7,"idQuest":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Value made = ksl::New(c.constructor, 7);
        ASSERT_TRUE(made.IsStruct());
        EXPECT_EQ(ksl::Call("json_stringify", made).Text(), ksl::Call("json_stringify", ksl::Call("json_parse", c.json)).Text());
    }
    const Value bare = ksl::New(&ksl_Script____struct___138_ksl_Object_objChest4_Step_0);
    EXPECT_TRUE(bare.Get("playerId").IsUndefined());
    EXPECT_EQ(bare.Get("Type"), Value("Quest4"));
}

// The vocation levers' effect constructors are struct literals too: each fills the struct it runs
// on with the effect's one start value, sprite 193.
TEST_F(InteractablesTest, HintEffectConstructorsFillTheStructTheyRunOn)
{
    for (CompiledScriptPtr constructor :
         {&ksl_Script____struct___162_ksl_Object_objTextKnight_Alarm_0, &ksl_Script____struct___171_ksl_Object_objTextSorcerer_Alarm_0,
          &ksl_Script____struct___190_ksl_Object_objTextPaladin_Alarm_0, &ksl_Script____struct___204_ksl_Object_objTextDruid_Alarm_0}) {
        const Value made = ksl::New(constructor);
        ASSERT_TRUE(made.IsStruct());
        EXPECT_EQ(ksl::Call("json_stringify", made).Text(), ksl::Call("json_stringify", ksl::Call("json_parse", R"({"sprite_index":193})")).Text());
    }
}

// The click test does not look at the HUD: a press on an open window drawn over the member
// still sends.
TEST_F(InteractablesTest, APressOnAWindowOverTheMemberStillSends)
{
    CInstance* chest = Place(obj::objTaskBossHard, Tile(11) - 8, Tile(10) - 8);
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    double cx, cy;
    GuiPoint(Num(chest, "x") + 8, Num(chest, "y") + 8, &cx, &cy);
    // The standard panel (95, 2 on) lies over the chest's point.
    ksl::Set(gui, "menu_state", game::ScriptId("menu_ranking"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_ranking_draw"));
    game.Frames(2);
    ASSERT_GE(cx, 95);
    ASSERT_GE(cy, 2);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    EXPECT_EQ(Sent("TaskBossHard", 1), 1u);
}

// An open window keeps from the world only the presses its logic half takes (menu_clicked): most
// windows do their work in their draw half, so a press on what they drew also reaches the HUD's
// world click (the monster under it is targeted), and the chest under it sends whatever lies
// over it. The other player's offers list, and the inventory while a slot is selected, take
// every press. The camera holds the player at one GUI point, so the chest beside it lies under
// some windows and beside others; the monster is put under each press.
TEST_F(InteractablesTest, AnOpenWindowKeepsFromTheWorldOnlyThePressesItsLogicTakes)
{
    CInstance* gui = Gui();
    CInstance* monster = Entity(gametest::kMonsterId);
    CInstance* other = Entity(500);
    ASSERT_TRUE(gui && monster && other);
    ksl::Set(monster, "visible", true);
    CInstance* chest = Place(obj::objChest2, Tile(11) - 8, Tile(10) - 8);
    // An NPC within reach west of the player, for the NPC window.
    PushAndSettle({Create(901, 2, 20, 10, R"("name":"Vili")")});
    CInstance* npc = Entity(901);
    ASSERT_NE(npc, nullptr);
    for (const char* v : {"x", "draw_x"}) ksl::Set(npc, v, Num(player, "x") - 17);
    for (const char* v : {"y", "draw_y"}) ksl::Set(npc, v, Num(player, "y"));
    // Something in the inventory, so that a selected slot stays selected.
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 1}, {"amt", 1}, {"rarity", 0}})}));
    double cx, cy;
    GuiPoint(Num(chest, "x") + 8, Num(chest, "y") + 8, &cx, &cy);
    const double offX = 40, offY = 100;  // open world beside every window, no HUD element there

    auto open = [&](const std::string& window) {
        ksl::Set(gui, "menu_clicked", false);
        ksl::Set(gui, "menu_state", game::ScriptId(window.c_str()));
        ksl::Set(gui, "menu_state_draw", game::ScriptId((window + "_draw").c_str()));
    };
    auto isOpen = [&](const std::string& window) {
        return ksl::Get(gui, "menu_state_draw") == game::ScriptId((window + "_draw").c_str());
    };
    auto monsterUnder = [&](double gx, double gy) {
        const Value camera = ksl::Builtin("view_camera", 0);
        const double rx = ksl::Call("camera_get_view_x", camera).Real() +
                          gx * ksl::Call("camera_get_view_width", camera).Real() / ksl::Call("display_get_gui_width").Real();
        const double ry = ksl::Call("camera_get_view_y", camera).Real() +
                          gy * ksl::Call("camera_get_view_height", camera).Real() / ksl::Call("display_get_gui_height").Real();
        for (const char* v : {"x", "draw_x"}) ksl::Set(monster, v, rx);
        for (const char* v : {"y", "draw_y"}) ksl::Set(monster, v, ry);
    };

    struct Case {
        const char* window;  // the logic half; the draw half adds "_draw"
        bool overChest;      // the window is drawn over the chest
        bool slotSelected;   // the inventory with a slot selected
        bool keepsEvery = false;  // no press reaches the HUD's world click while it is open
    } cases[] = {
        // the standard panel
        {"menu_ranking", true, false},
        {"menu_status", true, false},
        {"menu_analyzer", true, false},
        {"menu_offerts", true, false},
        {"other_player_offert", true, false, true},
        {"menu_thessor_shop", true, false},
        {"menu_thessor_guild", true, false},
        {"menu_shop_npc", true, false},
        // panels of their own
        {"menu_options", true, false},
        {"menu_thessor_store", true, false},
        {"menu_customize", true, false},
        {"menu_otherPlayer", true, false},
        {"menu_inventory", false, false},
        {"menu_inventory", false, true, true},
        {"menu_party_reply", false, false},
        {"menu_equipment", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + (c.slotSelected ? " with a slot selected" : ""));
        // The player holds its attacks on the target, so the monster lives through the table.
        ksl::With(Value(player), [](CInstance*) { ksl::SetBuiltin("alarm", 1000000, 2); });
        ksl::Set(gui, "attackTarget", ksl::kNoone);
        ksl::Set(gui, "npcSelected", ksl::Get(npc, "id"));
        ksl::Set(gui, "viewTarget", ksl::Get(other, "id"));
        ksl::Set(gui, "viewOfferts", true);
        open(c.window);
        ksl::Set(gui, "slot_selected", c.slotSelected ? Value(0) : Value(ksl::kNoone));
        game.Frames(2);
        ASSERT_TRUE(isOpen(c.window)) << "the window stands open";
        const size_t chestSent = GameRequests("Quest2").size(), targets = GameRequests("AttackUpdate").size();

        // On the chest's point: on the window, or beside it.
        monsterUnder(cx, cy);
        Press(cx, cy);
        Release(cx, cy);
        (void)c.overChest;
        // Beside the window (opened again where the press above pressed one of its buttons).
        if (!isOpen(c.window)) {
            open(c.window);
            game.Frames(2);
        }
        monsterUnder(offX, offY);
        Press(offX, offY);
        Release(offX, offY);
        // The chest answers its press either way; the monster under a press is targeted unless
        // the window's logic took it.
        const size_t targeted = c.keepsEvery ? 0 : 2;
        if (targeted) {
            ASSERT_TRUE(RunUntil([&] { return GameRequests("AttackUpdate").size() >= targets + targeted; }, 5000))
                << "both presses target the monster";
        } else {
            // Long enough for a target request sent by mistake to reach the stand-in.
            RunUntil([&] { return GameRequests("AttackUpdate").size() > targets; }, 1500);
        }
        game.Frames(3);
        EXPECT_EQ(GameRequests("AttackUpdate").size(), targets + targeted);
        EXPECT_EQ(GameRequests("Quest2").size(), chestSent + 1);
        EXPECT_TRUE(isOpen(c.window)) << "a press beside the window leaves it open";
    }
    open("menu_closed");
}

// The store's logic half does nothing, so a press on its close box is not kept from the world:
// the box closes the store, and the monster standing under it is made the attack target too.
TEST_F(InteractablesTest, APressOnAWindowsButtonReachesTheWorldWhenItsLogicDoesNothing)
{
    CInstance* gui = Gui();
    CInstance* monster = Entity(gametest::kMonsterId);
    ASSERT_TRUE(gui && monster);
    ksl::Set(monster, "visible", true);
    ksl::Set(gui, "attackTarget", ksl::kNoone);
    ksl::Set(gui, "menu_state", game::ScriptId("menu_thessor_store"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_thessor_store_draw"));
    game.Frames(2);
    const double bx = 272 + ksl::Call("sprite_get_width", game::win::kCloseSprite).Real() / 2 -
                      ksl::Call("sprite_get_xoffset", game::win::kCloseSprite).Real();
    const double by = 58 + ksl::Call("sprite_get_height", game::win::kCloseSprite).Real() / 2 -
                      ksl::Call("sprite_get_yoffset", game::win::kCloseSprite).Real();
    const Value camera = ksl::Builtin("view_camera", 0);
    const double rx = ksl::Call("camera_get_view_x", camera).Real() +
                      bx * ksl::Call("camera_get_view_width", camera).Real() / ksl::Call("display_get_gui_width").Real();
    const double ry = ksl::Call("camera_get_view_y", camera).Real() +
                      by * ksl::Call("camera_get_view_height", camera).Real() / ksl::Call("display_get_gui_height").Real();
    for (const char* v : {"x", "draw_x"}) ksl::Set(monster, v, rx);
    for (const char* v : {"y", "draw_y"}) ksl::Set(monster, v, ry);
    const size_t targets = GameRequests("AttackUpdate").size();
    Press(bx, by);
    Release(bx, by);
    game.Frames(3);
    EXPECT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_closed_draw")) << "the close box closed the store";
    EXPECT_EQ(ksl::Get(gui, "attackTarget"), ksl::Get(monster, "id")) << "the monster under the box is targeted";
    // Every request of those frames has reached the stand-in once a marker has.
    AllSent();
    EXPECT_EQ(GameRequests("AttackUpdate").size(), targets + 1);
}

// With the inventory open, a press on an NPC beside it opens the NPC's window while no slot is
// selected; while a slot is selected the press is the inventory's and the NPC is not selected.
TEST_F(InteractablesTest, APressBesideTheInventoryReachesAnNpcOnlyWhileNoSlotIsSelected)
{
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    PushAndSettle({Create(902, 2, 20, 10, R"("name":"Vili")")});
    CInstance* npc = Entity(902);
    ASSERT_NE(npc, nullptr);
    for (const char* v : {"x", "draw_x"}) ksl::Set(npc, v, Num(player, "x") + 17);
    for (const char* v : {"y", "draw_y"}) ksl::Set(npc, v, Num(player, "y"));
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 1}, {"amt", 1}, {"rarity", 0}})}));
    for (const bool selected : {true, false}) {
        SCOPED_TRACE(selected ? "a slot selected" : "no slot selected");
        ksl::Set(gui, "npcSelected", ksl::kNoone);
        ksl::Set(gui, "menu_state", game::ScriptId("menu_inventory"));
        ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_inventory_draw"));
        ksl::Set(gui, "slot_selected", selected ? Value(0) : Value(ksl::kNoone));
        game.Frames(2);
        double gx, gy;
        GuiPoint(Num(npc, "x"), Num(npc, "y"), &gx, &gy);
        Press(gx, gy);
        Release(gx, gy);
        game.Frames(1);
        if (selected) {
            EXPECT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_inventory_draw"));
            EXPECT_EQ(ksl::Get(gui, "slot_selected"), Value(0)) << "the selection stays";
        } else {
            EXPECT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_shop_npc_draw"));
            EXPECT_EQ(ksl::Get(gui, "npcSelected"), ksl::Get(npc, "id"));
        }
    }
}

// The ranking and outfit windows have no close button of their own: a press where one would be
// leaves them open, the options button opens the options window in their place and its close
// button closes; then the chest answers again.
TEST_F(InteractablesTest, TheRankingAndOutfitWindowsCloseAndTheWorldAnswersAgain)
{
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    struct Case {
        const char* window;
        double x, y;  // where a close button would be
    } cases[] = {{"menu_ranking", 278, 234}, {"menu_customize", 272, 58}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ksl::With(Value(gui), [&](CInstance*) { game::hud::ToggleWindow(c.window); });
        game.Frames(2);
        ASSERT_FALSE(game::hud::NoWindowOpen(gui));
        Press(c.x + 6, c.y + 6);
        Release(c.x + 6, c.y + 6);
        EXPECT_EQ(ksl::Get(gui, "menu_state"), game::ScriptId(c.window)) << "no close button of its own";
        const Value options = ksl::Get(gui, "pad").At(10);
        const double ox = options.Get("x").Real() + 4, oy = options.Get("y").Real() + 4;
        Press(ox, oy);
        Release(ox, oy);
        game.Frames(1);
        ASSERT_EQ(ksl::Get(gui, "menu_state"), game::ScriptId("menu_options"));
        Press(272 + 6, 58 + 6);  // the options window's close button
        Release(272 + 6, 58 + 6);
        EXPECT_TRUE(game::hud::NoWindowOpen(gui));
    }
    CInstance* chest = Place(obj::objChest2, Tile(11) - 8, Tile(10) - 8);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    EXPECT_EQ(Sent("Quest2", 1), 1u);
}

// The GUI position is added to the view's position unscaled: with a GUI twice the view's size, a
// press on the chest's drawn point misses it, and a press at its room offset from the view hits it.
TEST_F(InteractablesTest, TheMousePositionIsTheGuiPointPlusTheViewUnscaled)
{
    const double guiW = ksl::Call("display_get_gui_width").Real(), guiH = ksl::Call("display_get_gui_height").Real();
    ksl::Call("display_set_gui_size", guiW * 2, guiH * 2);
    CInstance* chest = Place(obj::objChest5, Tile(11) - 8, Tile(10) - 8);
    const Value camera = ksl::Builtin("view_camera", 0);
    const double gx = Num(chest, "x") + 8 - ksl::Call("camera_get_view_x", camera).Real();
    const double gy = Num(chest, "y") + 8 - ksl::Call("camera_get_view_y", camera).Real();
    // Where the chest is drawn on the GUI layer: twice its offset from the view.
    Press(gx * 2, gy * 2);
    Release(gx * 2, gy * 2);
    game.Frames(3);
    EXPECT_TRUE(GameRequests("Quest5").empty()) << "the drawn point lies elsewhere in the room";
    Press(gx, gy);
    Release(gx, gy);
    EXPECT_EQ(Sent("Quest5", 1), 1u);
    ksl::Call("display_set_gui_size", guiW, guiH);
}

// While playerIns holds noone (the local player's instance still standing in reach), reading
// its id raises as script code raises: that Step is abandoned and reported, nothing is sent and
// the game goes on. Once it names the player again the same press sends.
TEST_F(InteractablesTest, APressWhileNoLocalPlayerIsKnownSendsNothing)
{
    allowSkippedEvents = true;
    CInstance* chest = Place(obj::objChest6, Tile(11) - 8, Tile(10) - 8);
    ASSERT_LE(Distance(chest), 16);
    ksl::SetGlobal("playerIns", Value(ksl::kNoone));
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    game.Frames(3);
    ksl::SetGlobal("playerIns", Value(player));
    EXPECT_TRUE(GameRequests("Quest6").empty());
    EXPECT_TRUE(DebugContains("Skipped objChest6 Step: Unable to find any instance for object index '-4'"));
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    EXPECT_EQ(Sent("Quest6", 1), 1u);
}

// ---- vocation levers ---------------------------------------------------------------------------

TEST_F(InteractablesTest, AVocationLeverShowsItsHintEveryTwoSecondsAndOneStep)
{
    CInstance* lever = Place(obj::objTextSorcerer, Tile(12) - 8, Tile(12) - 8);
    ASSERT_EQ(ksl::Builtin("room_speed").Real(), 60);
    const double hx = Num(lever, "x") + 8, hy = Num(lever, "y") + 8;
    const std::string hint = "Click the lever\nto become a sorcerer";
    std::vector<int> hintSteps;
    int most = 0;
    double seen = -1;
    for (int step = 1; step <= 370; ++step) {
        Step(gametest::kFrame60);
        int texts = 0;
        ksl::With(Value(obj::objTextVisual), [&](CInstance* t) {
            if (ksl::Get(t, "text").Text() != hint) return;
            ++texts;
            EXPECT_EQ(Num(t, "xstart"), hx);
            EXPECT_EQ(Num(t, "ystart"), hy);
            if (Num(t, "id") > seen) {
                seen = Num(t, "id");
                hintSteps.push_back(step);
            }
        });
        most = std::max(most, texts);
        if (!hintSteps.empty() && hintSteps.back() == step) {
            int effects = 0;
            ksl::With(Value(obj::objEffect), [&](CInstance* e) {
                effects += Num(e, "xstart") == hx && Num(e, "ystart") == hy && Num(e, "sprite_index") == 193;
            });
            EXPECT_EQ(effects, 1) << "the hint's effect, step " << step;
        }
    }
    EXPECT_EQ(hintSteps, (std::vector<int>{120, 241, 362}));
    EXPECT_EQ(most, 1) << "a hint is gone before the next";
    EXPECT_EQ(ksl::Get(lever, "text").Text(), hint);
}

// ---- the room's own objects and the magic pillar ---------------------------------------------

TEST_F(InteractablesTest, TheRoomsChestAndPillarAnswerAPlayerBesideThem)
{
    // The world room places a chest at (496, 432) and a pillar at (624, 432).
    CInstance* chest = ksl::Call("instance_find", obj::objChest4, 0).Instance();
    CInstance* roomPillar = ksl::Call("instance_find", obj::objMagicPilar, 0).Instance();
    ASSERT_TRUE(chest && roomPillar);
    StandAt(player, 30, 27);
    game.Frames(3);
    ASSERT_LE(Distance(chest), 16);
    ASSERT_NO_FATAL_FAILURE(PressOn(chest));
    EXPECT_EQ(Sent("Quest4", 1), 1u);

    // A second pillar three tiles west of the room's. The pillars measure their reach from the
    // first one a with-loop over them visits.
    Place(obj::objMagicPilar, Num(roomPillar, "x") - 48, Num(roomPillar, "y"));
    std::vector<CInstance*> pillars;
    ksl::With(Value(obj::objMagicPilar), [&](CInstance* p) { pillars.push_back(p); });
    ASSERT_EQ(pillars.size(), 2u);
    CInstance* first = pillars[0];
    CInstance* second = pillars[1];
    // Stand on the tile beside the first pillar away from the second.
    const int side = Num(first, "x") > Num(second, "x") ? 1 : -1;
    auto besideOf = [&](CInstance* p, int dir) { StandAt(player, static_cast<int>(Num(p, "x") / 16) + dir, static_cast<int>(Num(p, "y") / 16)); };
    besideOf(first, side);
    game.Frames(3);
    ASSERT_LE(Distance(first), 16);
    ASSERT_GT(Distance(second), 16);
    ASSERT_NO_FATAL_FAILURE(PressOn(second));
    EXPECT_EQ(Sent("AnihilatorQuest", 1), 1u) << "the first pillar is in reach";
    besideOf(second, -side);  // beside the second, far from the first
    game.Frames(3);
    ASSERT_LE(Distance(second), 16);
    ASSERT_GT(Distance(first), 16);
    ASSERT_NO_FATAL_FAILURE(PressOn(second));
    ASSERT_NO_FATAL_FAILURE(PressOn(first));
    game.Frames(3);
    EXPECT_EQ(GameRequests("AnihilatorQuest").size(), 1u) << "the first pillar is out of reach";
    EXPECT_PRED2(gametest::SameJson, GameRequests("AnihilatorQuest")[0].body,
                 R"({"Type":"AnihilatorQuest","playerId":)" + PlayerId() + "}");
}

// Alone in reach, the pillar measures like the family, box to box, but to the instance playerIns
// holds: 16 pixels from the player's box sends, 17 does not, and so does nothing while playerIns
// holds noone.
TEST_F(InteractablesTest, ThePillarMeasuresBoxToBoxToTheInstanceInPlayerIns)
{
    CInstance* pillar = ksl::Call("instance_find", obj::objMagicPilar, 0).Instance();
    ASSERT_NE(pillar, nullptr);
    // The player's box ends at 175; the pillar's origin lies far from that edge.
    ksl::Set(pillar, "x", 191);
    ksl::Set(pillar, "y", Tile(10) - 8);
    ASSERT_EQ(Distance(pillar), 16);
    ASSERT_GT(As(pillar, "distance_to_point", {Num(player, "x"), Num(player, "y")}).Real(), 16) << "not to the player's position";
    ASSERT_NO_FATAL_FAILURE(PressOn(pillar));
    EXPECT_EQ(Sent("AnihilatorQuest", 1), 1u);
    ksl::Set(pillar, "x", 192);
    ASSERT_EQ(Distance(pillar), 17);
    ASSERT_NO_FATAL_FAILURE(PressOn(pillar));
    ksl::Set(pillar, "x", 191);
    ksl::SetGlobal("playerIns", Value(ksl::kNoone));
    ASSERT_NO_FATAL_FAILURE(PressOn(pillar));
    game.Frames(3);
    ksl::SetGlobal("playerIns", Value(player));
    EXPECT_EQ(GameRequests("AnihilatorQuest").size(), 1u);
}

}  // namespace
