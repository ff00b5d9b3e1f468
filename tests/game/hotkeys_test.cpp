// Hotkeys, prompt answers, the party button and the small HUD objects in the game running
// against the stand-in: F-keys and the bar use potions, runes and spells (the requests read back
// from the stand-in), a waiting rune or spell takes the next press as its target, a long press
// opens the chooser whose release reports the slots, every prompt variable's answer, and the
// party button's click.
#include <json-c/json.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "game/GameAssets.h"
#include "game/objects/Entity.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(getItemAnalyzer);
KSL_DECLARE_SCRIPT(get_ms_now);

namespace {

using gametest::kMonsterId;
const Value kNoone(ksl::kNoone);

// A knight of level 20 with potions (item 3) and runes (item 10, conjured by spell 1), and the
// hotkeys: F1 the potion, F2 the rune, F3 a spell cast on the player, F4 a spell that hits
// anywhere; the rest empty.
const char* kHotkeyCharacter = R"({
  "character": {
    "level": 20, "vocation": 2, "mp": 50, "underRoof": false,
    "skills": {"magic": {"level": 5, "tick": 0}, "melee": {"level": 10, "tick": 0}},
    "inv": [{"id": 2, "amt": 1}, {"id": 3, "amt": 5}, {"id": 10, "amt": 9}],
    "hotkeys": [["inv", 3, 5], ["inv", 10, 9], ["spells", 0, 1], ["spells", 2, 1], -4, -4, -4, -4, -4, -4, -4, -4]
  },
  "items": {
    "3": {"name": "Potion", "sprite": 475, "tags": [{"id": "potion", "level": 1, "vocation": 31, "val": 50}]},
    "10": {"name": "Rune", "sprite": 475, "tags": [{"id": "rune", "reqTarget": "yes"}]}
  },
  "spells": [
    {"name": "Light", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {}},
    {"name": "Conjure Rune", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {"conjuredItem": {"id": 10}}},
    {"name": "Fire Wave", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {"hitAnywhere": true}}
  ]
})";

class HotkeyTest : public gametest::WorldEntityTest {
protected:
    void Enter(const char* character = kHotkeyCharacter)
    {
        ASSERT_TRUE(standin.Control("character", character));
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
        monster = Entity(kMonsterId);
        ASSERT_NE(monster, nullptr);
        Sent();
    }
    void Key(int code)
    {
        IO_OnKeyDown(code, 0, false);
        game.Frames(1);
        IO_OnKeyUp(code, 0);
        game.Frames(2);
    }
    static void SlotCentre(CInstance* g, int k, double* x, double* y)
    {
        const Value start = ksl::Get(g, "hotkeys_start");
        *x = start.Get("x").Real() + 32 * (k % 3) + 16;
        *y = start.Get("y").Real() + 32 * (k / 3) + 16;
    }
    static void ExpectOne(const std::vector<std::string>& sent, const std::string& json)
    {
        ASSERT_EQ(sent.size(), 1u) << (sent.empty() ? std::string("nothing sent") : sent[0]);
        EXPECT_PRED2(gametest::SameJson, sent[0], json);
    }
    Value Hotkey(int k) { return ksl::Get(gui, "hotkeys").At(k); }

    CInstance* gui = nullptr;
    CInstance* monster = nullptr;
};

TEST_F(HotkeyTest, FKeysUseThePotionOnThePlayerAndCastSpellsOnIt)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Key(112);  // F1: the potion, from its last inventory slot, on the player
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");
    Key(114);  // F3: a spell without hitAnywhere is cast on the player
    ExpectOne(Sent(), R"({"Type":"UseSpell","spell":0,"target":1})");
    Key(117);  // F6: an empty slot does nothing
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(-1));
}

TEST_F(HotkeyTest, ARuneGoesToTheTargetOrWaitsForAPressOnAnEntity)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Set(gui, "attackTarget", Value(monster));
    Key(113);  // F2 with a target: at once
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":200,"slotInd":2})");

    ksl::Set(gui, "attackTarget", kNoone);
    Key(113);  // without one it waits, marked on the bar
    EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(1));
    EXPECT_TRUE(Sent().empty());
    double x, y;
    game::GuiPoint(Num(monster, "draw_x"), Num(monster, "draw_y"), &x, &y);
    Click(x, y);
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":200,"slotInd":2})");
    EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(-1)) << "the wait ends at the next step";
    EXPECT_EQ(ksl::Get(gui, "attackTarget"), kNoone) << "the press that used the rune targets nothing";
}

// Spell entries of other shapes before the spell that conjures the rune: the rune's magic-level
// rule skips them and finds its spell, whose level then decides.
TEST_F(HotkeyTest, TheRunesSpellIsFoundPastSpellEntriesOfOtherShapes)
{
    std::string character = kHotkeyCharacter;
    const std::string spells = R"("spells": [)";
    character.replace(character.find(spells), spells.size(),
                      spells + R"(5, {"action": 3}, {"action": {"conjuredItem": 7}},
                                  {"action": {"conjuredItem": {"id": 10}}, "minLevel": 1, "vocationAllow": 31, "cost": 1},)");
    ASSERT_NO_FATAL_FAILURE(Enter(character.c_str()));
    ksl::Set(gui, "attackTarget", Value(monster));
    Key(113);  // F2: the rune on the target
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":200,"slotInd":2})");
    ksl::Global("spells").At(3).Set("minLevel", 6);
    Key(113);
    EXPECT_TRUE(Sent().empty()) << "magic level 5 is below the conjuring spell's 6";
    ASSERT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("Skipped hotkey use"));
}

TEST_F(HotkeyTest, AHitAnywhereSpellWaitsForAClickAndTakesThePointAsItsTarget)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Key(115);  // F4
    EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(3));
    // Empty ground two tiles left of the player.
    double x, y;
    game::GuiPoint(Num(player, "x") - 32, Num(player, "y"), &x, &y);
    Click(x, y);
    const double wx = x + ksl::Call("camera_get_view_x", ksl::Builtin("view_camera", 0)).Real();
    const double wy = y + ksl::Call("camera_get_view_y", ksl::Builtin("view_camera", 0)).Real();
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The target is the point's tile; the device's GUI point lies inside the pixel pressed.
    const std::string tile = "{\"x\":" + std::to_string(static_cast<int>(std::floor(wx / 16))) +
                             ",\"y\":" + std::to_string(static_cast<int>(std::floor(wy / 16))) + "}";
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"UseSpell","spell":2,"target":)" + tile + "}");
}

// The error of a waiting slot emptied before the press is dropped: the slot stays pending, the
// presses keep going to it and select no attack target, until a key use ends the wait.
TEST_F(HotkeyTest, AWaitingSlotEmptiedBeforeThePressStaysPending)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Key(115);
    ASSERT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(3));
    ksl::Get(gui, "hotkeys").SetAt(3, kNoone);
    double x, y;
    game::GuiPoint(Num(monster, "draw_x"), Num(monster, "draw_y"), &x, &y);
    for (int press = 0; press < 2; ++press) {
        Click(x, y);
        game.Frames(2);
        EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(3));
        EXPECT_EQ(ksl::Get(gui, "attackTarget"), kNoone) << "a press of the pending slot targets nothing";
    }
    EXPECT_TRUE(Sent().empty());
    Key(112);  // F1: the potion ends the wait
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");
    EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(-1));
}

TEST_F(HotkeyTest, APointLeftOfAndAboveTheRoomTargetsTheTileOfTheTruncatedDivision)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    // The player in the room's top left tile; the camera follows it past the room's edges.
    for (const char* v : {"x", "draw_x"}) ksl::Set(player, v, 8);
    for (const char* v : {"y", "draw_y"}) ksl::Set(player, v, 8);
    game.Frames(3);
    Key(115);  // F4: the spell that hits anywhere waits
    ASSERT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(3));
    double x, y;
    game::GuiPoint(Num(player, "x") - 14, Num(player, "y") - 14, &x, &y);
    Click(x, y);
    const double wx = x + ksl::Call("camera_get_view_x", ksl::Builtin("view_camera", 0)).Real();
    const double wy = y + ksl::Call("camera_get_view_y", ksl::Builtin("view_camera", 0)).Real();
    ASSERT_LT(wx, 0);
    ASSERT_LT(wy, 0);
    // Six pixels left of and above the room: tile 0, 0 (the floor of the division would be -1).
    ExpectOne(Sent(), R"({"Type":"UseSpell","spell":2,"target":{"x":0,"y":0}})");
}

// Hotkey entries of every shape a server may send, each in its own slot beside a good one: the
// HUD of the world starts, every frame draws the bar, and each bad slot's key does nothing but
// skip that use (reported once per kind), while F12's potion still works after each. A fraction
// indexes the spell table as its whole part does, and the spell is cast with the id as sent.
TEST_F(HotkeyTest, ServerHotkeyEntriesOfEveryShapeSkipOnlyTheirOwnUse)
{
    const char* character = R"({
      "character": {
        "level": 20, "vocation": 2, "mp": 50, "underRoof": false,
        "skills": {"magic": {"level": 5, "tick": 0}, "melee": {"level": 10, "tick": 0}},
        "inv": [{"id": 2, "amt": 1}, {"id": 3, "amt": 50}, {"id": 11, "amt": 1}],
        "hotkeys": [["inv"], ["spells"], ["spells", 7, 1], ["spells", -1, 1], ["spells", 0.5, 1], ["spells", "0", 1],
                    ["runes", [3], 1], [], ["spells", 3, 1], ["inv", 11, 1], ["rune", {"id": 3}, 1], ["inv", 3, 50]]
      },
      "items": {
        "3": {"name": "Potion", "sprite": 475, "tags": [{"id": "potion", "level": 1, "vocation": 31, "val": 50}]},
        "11": {"name": "Odd Tags", "sprite": 475, "tags": [5, "rune", [1]]}
      },
      "spells": [
        {"name": "Light", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {}},
        {"name": "Conjure Rune", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {"conjuredItem": {"id": 10}}},
        {"name": "Fire Wave", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {"hitAnywhere": true}},
        5
      ]
    })";
    ASSERT_NO_FATAL_FAILURE(Enter(character));
    EXPECT_TRUE(DebugContains("Skipped hotkey entry: [\"inv\"] has no id")) << "the count refresh of the HUD's creation";
    game.Frames(3);
    const std::map<int, std::string> cast = {{4, R"({"Type":"UseSpell","spell":0.5,"target":1})"}};
    for (int k = 0; k < 11; ++k) {
        SCOPED_TRACE(ksl::Call("json_stringify", Hotkey(k)).Text());
        Key(112 + k);
        ASSERT_TRUE(g_bRunning);
        if (cast.count(k))
            ExpectOne(Sent(), cast.at(k));
        else
            EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(-1));
        Key(123);  // F12
        ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");
    }
    EXPECT_TRUE(DebugContains("Skipped hotkey use:")) << "the item whose tags are no structs";
    // The analyzer's supply snapshot leaves that item out.
    Value supplies;
    ksl::With(Value(gui), [&](CInstance*) { supplies = ksl::CallScript(&ksl_Script_getItemAnalyzer, ksl::Global("playerIns")); });
    EXPECT_EQ(ksl::Call("json_stringify", supplies).Text(), "[]");
    int reports = 0;
    for (const std::string& line : DebugLines()) reports += line.rfind("Skipped hotkey entry:", 0) == 0;
    EXPECT_EQ(reports, 1) << "one line for the kind";
}

// An inventory slot holding text, a number or an array while a shop NPC's page is open: the
// page draws on (that slot holds no item), and the next frame and key press act as usual.
TEST_F(HotkeyTest, InventorySlotsOfOtherShapesLeaveTheShopPageDrawing)
{
    const char* character = R"({
      "character": {
        "level": 20, "vocation": 2, "mp": 50,
        "inv": ["a text", {"id": 3, "amt": 5}, 7, [3], {"amt": 2}],
        "hotkeys": [["inv", 3, 5], -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4]
      },
      "items": {
        "3": {"name": "Potion", "sprite": 475, "tags": [{"id": "potion", "npc": "Seller", "level": 1, "vocation": 31, "val": 50},
                                                        {"id": "price", "npc": "Seller", "val": 10}]}
      }
    })";
    ASSERT_NO_FATAL_FAILURE(Enter(character));
    PushAndSettle({Create(150, 2, 11, 10, "\"name\":\"Seller\"")});
    CInstance* seller = Entity(150);
    ASSERT_NE(seller, nullptr);
    ksl::Set(gui, "npcSelected", ksl::Get(seller, "id"));
    ksl::Set(gui, "menu_state", game::ScriptId("menu_shop_npc"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_shop_npc_draw"));
    game.Frames(3);
    ASSERT_TRUE(g_bRunning);
    EXPECT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_shop_npc_draw")) << "the page stays open";
    EXPECT_TRUE(DebugContains("Skipped server value of \"ResChar\" character.inv[]: a text, -4 used"));
    EXPECT_FALSE(DebugContains("Skipped window"));
    Key(112);
    // The potion's two tags each send the use (the price tag passes no rule of its own).
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& request : sent) EXPECT_PRED2(gametest::SameJson, request, R"({"Type":"UseItem","endpoint":1,"slotInd":1})");
}

TEST_F(HotkeyTest, HotkeysShorterThanTheBarDrawAndActAsEmptySlots)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    // A server's list with one slot: the bar draws the rest empty and a key on them does nothing
    // (reading past the list used to end the game in the draw).
    ksl::Set(gui, "hotkeys", ksl::Array({ksl::Array({"inv", 3, 5})}));
    game.Frames(3);
    Key(117);  // F6
    EXPECT_TRUE(Sent().empty());
    Key(112);  // F1 still uses its slot
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");
}

// The bar draws each entry by its kind: "inv" and "rune" with the item's icon (its sprite as
// the item table gives it, a numeric text included) and count, faded at a count of 0; "runes"
// as an empty slot; a spell with its icon and, while its status effect runs, the time left.
TEST_F(HotkeyTest, TheBarDrawsEachEntryByItsKind)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Global("items").At(10).Set("sprite", "475");
    Value spell = ksl::Global("spells").At(0);
    spell.Set("sprite", 475);
    spell.Set("action", ksl::Call("json_parse", R"({"statusEffect": {"id": 7}})"));
    auto bar = [&](const std::string& slots, const char* name) {
        ksl::Set(gui, "hotkeys", ksl::Call("json_parse", "[" + slots + ", -4, -4, -4, -4, -4, -4]"));
        game.Frames(2);
        return gametest::Capture(std::string("hotkey-bar-") + name + ".png");
    };
    const gametest::Shot empty = bar("-4, -4, -4, -4, -4, -4", "empty");
    const gametest::Shot full = bar(R"(["inv", 3, 5], ["inv", 3, 0], ["runes", 3, 5], ["rune", 3, 5], ["inv", 10, 5], ["spells", 0, 1])", "full");
    const gametest::Shot counted = bar(R"(["inv", 3, 5], ["inv", 3, 5], -4, -4, -4, ["spells", 0, 1])", "counted");
    const double now = ksl::CallScript(&ksl_Script_get_ms_now).Real();
    ksl::Set(player, "statusEffects", ksl::Array({ksl::Struct({{"id", 8}, {"duration", now + 90000}}),
                                                  ksl::Struct({{"id", 7}, {"duration", now + 90000}})}));
    const gametest::Shot running = bar(R"(["inv", 3, 5], ["inv", 3, 5], -4, -4, -4, ["spells", 0, 1])", "effect");

    auto place = [&](int k, double* x, double* y) {
        const Value start = ksl::Get(gui, "hotkeys_start");
        *x = start.Get("x").Real() + 32 * (k % 3);
        *y = start.Get("y").Real() + 32 * (k / 3);
    };
    // The part of an item icon (drawn at x + 8, y + 8) right of the count above it.
    auto icon = [&](const gametest::Shot& a, const gametest::Shot& b, int k) {
        double x, y;
        place(k, &x, &y);
        return a.Differ(b, false, x + 14, y + 10, x + 23, y + 23);
    };
    double x, y;
    for (int k : {0, 3, 4}) EXPECT_GT(icon(full, empty, k), 20) << "slot " << k << " shows its item";
    place(2, &x, &y);
    EXPECT_EQ(full.Differ(empty, false, x, y, x + 31, y + 31), 0) << "a runes entry shows the empty slot";
    EXPECT_GT(icon(full, empty, 1), 0) << "a count of 0 still shows the item";
    EXPECT_GT(icon(full, counted, 1), 20) << "faded at a count of 0";
    place(5, &x, &y);
    EXPECT_GT(full.Differ(empty, false, x + 4, y + 4, x + 19, y + 19), 20) << "the spell's icon";
    EXPECT_EQ(counted.Differ(full, false, x, y, x + 31, y + 31), 0) << "no time while the effect is not among the player's";
    EXPECT_GT(running.Differ(counted, false, x, y + 8, x + 24, y + 16), 3) << "the time left over the icon";
}

TEST_F(HotkeyTest, AShortClickOnTheBarUsesTheSlotAndALongPressOpensTheChooser)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    double x, y;
    SlotCentre(gui, 0, &x, &y);
    Click(x, y);
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");

    // Held for half a second (30 steps at 60): the chooser opens for the held slot.
    Press(x, y);
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(gui, "hotkey_menu").Bool(); }));
    EXPECT_EQ(ksl::Get(gui, "hotkey_press"), Value(0));
    // Hovering over the first row while holding puts its entry (the first castable spell) there.
    const Value start = ksl::Get(gui, "hotkeys_menu_start");
    const double camH = ksl::Global("__cam_h").Real();
    const int total = 3 + 2;  // three castable spells, the potion and the rune
    const int rows = std::min(ksl::Get(gui, "hotkeys_menu_size").Int(), total);
    const double top = std::min(start.Get("y").Real(), camH - rows * 24 - 24 - 16);
    MoveMouse(start.Get("x").Real() + 12, top + 16 + 12);
    game.Frames(2);
    EXPECT_PRED2(gametest::SameJson, ksl::Call("json_stringify", Hotkey(0)).Text(), R"(["spells",0,1])");
    // The release away from the bar closes it and reports all twelve slots.
    Release(200, 60);
    EXPECT_FALSE(ksl::Get(gui, "hotkey_menu").Bool());
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    json_object* body = json_tokener_parse(sent[0].c_str());
    ASSERT_NE(body, nullptr);
    json_object* type = nullptr;
    json_object* hotkeys = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(body, "Type", &type));
    EXPECT_STREQ(json_object_get_string(type), "HotkeyUpdate");
    ASSERT_TRUE(json_object_object_get_ex(body, "hotkeys", &hotkeys));
    EXPECT_EQ(json_object_array_length(hotkeys), 12u);
    json_object_put(body);
}

// A release uses the slot under the pointer at release, not the pressed one; a pointer on the
// border of two slots is inside both (a press leaves the later slot pressed, a release uses both in
// slot order); a release on a bar slot while the chooser is open uses that slot and reports no
// slots to the server.
TEST_F(HotkeyTest, TheBarUsesTheSlotUnderTheReleaseAndABorderBelongsToBothSlots)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    double x0, y0, x2, y2;
    SlotCentre(gui, 0, &x0, &y0);
    SlotCentre(gui, 2, &x2, &y2);
    Press(x2, y2);  // F3's spell
    MoveMouse(x0, y0);
    game.Frames(1);
    Release(x0, y0);  // on F1's potion, before the half second is over
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");

    // The border of slot 0 (the potion) and slot 3 (a spell that waits for a point): the pointer
    // lands on it exactly half a pixel before the window's pixel rounds it up.
    const double border = ksl::Get(gui, "hotkeys_start").Get("y").Real() + 32 - 0.5;
    Press(x0, border);
    EXPECT_EQ(ksl::Get(gui, "hotkey_press"), Value(3));
    Release(x0, border);
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");
    EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(3)) << "slot 3 used as well: it waits for its point";
    Key(112);  // a key use ends the wait
    Sent();

    Press(x0, y0);
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(gui, "hotkey_menu").Bool(); }));
    Release(x0, y0);
    EXPECT_FALSE(ksl::Get(gui, "hotkey_menu").Bool());
    ExpectOne(Sent(), R"({"Type":"UseItem","endpoint":1,"slotInd":1})");
}

// The chooser's entries are the castable spells, then the potions and runes carried. Held on the
// scroll-down area the position moves by one step for each of the twelve bar slots a frame, up
// to the last full page; the rows then show the last entries, and the scroll-up area brings the
// first back.
TEST_F(HotkeyTest, TheChooserScrollsToItsLastEntriesAndTheRowsFillTheHeldSlot)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    double x, y;
    SlotCentre(gui, 5, &x, &y);
    Press(x, y);
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(gui, "hotkey_menu").Bool(); }));
    EXPECT_EQ(ksl::Get(gui, "hotkey_press"), Value(5));

    const Value start = ksl::Get(gui, "hotkeys_menu_start");
    const double camH = ksl::Global("__cam_h").Real();
    const int total = 3 + 2;  // spells 0 to 2, the potion (item 3) and the rune (item 10)
    const int size = ksl::Get(gui, "hotkeys_menu_size").Int();
    const int rows = std::min(size, total);
    ASSERT_GE(rows, 2);
    const double most = std::max(total - size, 0);
    const double left = start.Get("x").Real();
    const double top = std::min(start.Get("y").Real(), camH - rows * 24 - 24 - 16);
    const double foot = top + 16 + rows * 24;
    auto row = [&](int r) { MoveMouse(left + 12, top + 16 + r * 24 + 12); game.Frames(2); };
    auto scroll = [&] { return ksl::Get(gui, "hotkey_scroll").Real(); };

    MoveMouse(left + 16, foot + 8);
    game.Frames(1);
    ASSERT_GT(most, 0) << "more entries than rows";
    EXPECT_NEAR(scroll(), 12 * 0.025, 1e-9) << "twelve steps in one frame";
    game.Frames(30);
    EXPECT_NEAR(scroll(), most, 1e-9) << "at the last full page";
    // The rows show the last entries: the last two are the potion and the rune, with their counts.
    row(rows - 2);
    EXPECT_PRED2(gametest::SameJson, ksl::Call("json_stringify", Hotkey(5)).Text(), R"(["inv",3,5])");
    row(rows - 1);
    EXPECT_PRED2(gametest::SameJson, ksl::Call("json_stringify", Hotkey(5)).Text(), R"(["inv",10,9])");
    row(0);
    EXPECT_PRED2(gametest::SameJson, ksl::Call("json_stringify", Hotkey(5)).Text(),
                 "[\"spells\"," + std::to_string(total - size) + ",1]")
        << "the first row shows the entry at the scroll position";

    MoveMouse(left + 16, top + 8);
    game.Frames(30);
    EXPECT_NEAR(scroll(), 0, 1e-9);
    row(0);
    EXPECT_PRED2(gametest::SameJson, ksl::Call("json_stringify", Hotkey(5)).Text(), R"(["spells",0,1])");
    Release(200, 60);
    EXPECT_FALSE(ksl::Get(gui, "hotkey_menu").Bool());
}

// The scroll position kept from an earlier opening may lie past the entries of this one: in the
// step before the chooser's first drawing brings it back into range, a row under the pointer
// fills the held slot with the entry it reads there, an item of no id and no count.
TEST_F(HotkeyTest, AScrollLeftPastTheEntriesFillsTheHeldSlotFromBeyondTheList)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Set(gui, "hotkey_scroll", 10);
    const Value start = ksl::Get(gui, "hotkeys_menu_start");
    const int rows = std::min(ksl::Get(gui, "hotkeys_menu_size").Int(), 5);
    const double top = std::min(start.Get("y").Real(), ksl::Global("__cam_h").Real() - rows * 24 - 24 - 16);
    double x, y;
    SlotCentre(gui, 5, &x, &y);
    Press(x, y);
    MoveMouse(start.Get("x").Real() + 12, top + 16 + 12);
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(gui, "hotkey_menu").Bool(); }));
    EXPECT_PRED2(gametest::SameJson, ksl::Call("json_stringify", Hotkey(5)).Text(), R"(["inv",null,0])");
    EXPECT_NEAR(ksl::Get(gui, "hotkey_scroll").Real(), std::max(5 - ksl::Get(gui, "hotkeys_menu_size").Int(), 0), 1e-9)
        << "the drawing clamps it";
    Release(200, 60);
    ASSERT_TRUE(g_bRunning);
}

// Spells whose vocation mask the tests cannot read: the chooser leaves each out alone (reported
// once) and lists the good spells, the HUD goes on drawing and the chosen row lands on the slot.
TEST_F(HotkeyTest, TheChooserLeavesOutSpellsWhoseVocationMaskIsNoNumber)
{
    const char* character = R"({
      "character": {
        "level": 20, "vocation": 2, "mp": 50,
        "skills": {"magic": {"level": 5, "tick": 0}, "melee": {"level": 10, "tick": 0}},
        "inv": [],
        "hotkeys": [-4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4]
      },
      "spells": [
        {"name": "No Mask", "minLevel": 1, "cost": 10, "action": {}},
        {"name": "Text Mask", "minLevel": 1, "vocationAllow": "knights", "cost": 10, "action": {}},
        {"name": "Light", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {}}
      ]
    })";
    ASSERT_NO_FATAL_FAILURE(Enter(character));
    double x, y;
    SlotCentre(gui, 0, &x, &y);
    Press(x, y);
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(gui, "hotkey_menu").Bool(); }));
    game.Frames(3);
    ASSERT_TRUE(g_bRunning);
    EXPECT_TRUE(ksl::Get(gui, "hotkey_menu").Bool());
    int reports = 0;
    for (const std::string& line : DebugLines()) reports += line.rfind("Skipped spell entry:", 0) == 0;
    EXPECT_EQ(reports, 1) << "one line for the kind";
    // The first row is the one good spell, index 2.
    const Value start = ksl::Get(gui, "hotkeys_menu_start");
    const double camH = ksl::Global("__cam_h").Real();
    const int rows = std::min(ksl::Get(gui, "hotkeys_menu_size").Int(), 1);
    const double top = std::min(start.Get("y").Real(), camH - rows * 24 - 24 - 16);
    MoveMouse(start.Get("x").Real() + 12, top + 16 + 12);
    game.Frames(2);
    EXPECT_PRED2(gametest::SameJson, ksl::Call("json_stringify", Hotkey(0)).Text(), R"(["spells",2,1])");
    Release(200, 60);
    EXPECT_FALSE(ksl::Get(gui, "hotkey_menu").Bool());
}

// ---- prompt answers -------------------------------------------------------------------------

struct Answer {
    const char* variable;
    bool number;
    const char* text;  // null: Cancel
};

struct PromptCase {
    const char* what;
    std::vector<Answer> answers;
    // Variables and their values afterwards; the text "<id>" stands for the id of that
    // variable's prompt.
    std::vector<std::pair<const char*, Value>> after;
    // The requests, in order; "<toWar>" stands for the id of the guild-name prompt.
    std::vector<std::string> sent;
};

// The prompts of a case are opened at once, in order, as the button that opens them does, and
// answered one after another.
TEST_F(HotkeyTest, EveryPromptAnswerIsStoredOrSentAndEmptyAnswersReset)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const std::string chat39(39, 'c');
    const std::string chat38(38, 'c');
    const Value id("<id>");
    const std::vector<PromptCase> cases = {
        {"chat", {{"textWrite", false, "hello"}}, {{"textWrite", "hello"}}, {R"({"Type":"Chat","textual":"hello"})"}},
        {"chat of 39 characters", {{"textWrite", false, chat39.c_str()}}, {{"textWrite", chat38}},
         {R"({"Type":"Chat","textual":")" + chat38 + "\"}"}},
        {"empty chat", {{"textWrite", false, ""}}, {{"textWrite", ""}, {"toDrop", 1}, {"toOffert", 1}, {"toOffertAmt", 1}, {"toBuy", 1}}, {}},
        {"drop amount", {{"toDrop", true, "5"}}, {{"toDrop", "5"}}, {}},
        // A Cancel leaves the bank's amount holding its prompt's id, and resets the five.
        {"bank cancelled", {{"toBank", true, nullptr}}, {{"toBank", id}, {"toDrop", 1}, {"textWrite", ""}}, {}},
        {"bank", {{"toBank", true, "70"}}, {{"toBank", "70"}}, {}},
        {"password", {{"toChangePwd", false, "s3cret"}}, {{"toChangePwd", "s3cret"}}, {R"({"Type":"changePwd","pwd":"s3cret"})"}},
        {"name", {{"toChangeName", false, "Bob"}}, {}, {R"({"Type":"changeName","opt":"Bob"})"}},
        {"offer", {{"toOffert", true, "20"}, {"toOffertAmt", true, "5"}}, {{"toOffert", "20"}, {"toOffertAmt", "5"}},
         {R"({"Type":"addOffert","itemId":{"id":3,"amt":5},"itemPrice":"20","itemAmt":"5"})"}},
        // The empty price resets the amount's id too: the amount answer matches nothing.
        {"offer whose price was cancelled", {{"toOffert", true, nullptr}, {"toOffertAmt", true, "5"}}, {{"toOffert", 1}, {"toOffertAmt", 1}}, {}},
        {"offer whose amount was cancelled", {{"toOffert", true, "20"}, {"toOffertAmt", true, nullptr}}, {{"toOffert", 1}, {"toOffertAmt", 1}}, {}},
        {"letters as an amount", {{"toAddDepot", true, "abc"}}, {}, {R"({"Type":"addItemDepot","itemId":7,"itemAmt":"abc"})"}},
        {"depot out", {{"toGetDepot", true, "2"}}, {}, {R"({"Type":"getItemDepot","itemId":8,"itemAmt":"2"})"}},
        {"buy", {{"toBuy", true, "4"}}, {}, {R"({"Type":"buyOffert","entityId":500,"offert":{"item":3,"price":9},"itemAmt":"4"})"}},
        {"guild", {{"toCreateGuild", false, "Wolves"}}, {}, {R"({"Type":"createGuild","guild":"Wolves"})"}},
        {"kick", {{"toKickGuild", false, "Ann"}}, {}, {R"({"Type":"manageGuild","optionGuild":"Kick","kick":"Ann"})"}},
        {"invite", {{"toInviteGuild", false, "Cy"}}, {}, {R"({"Type":"manageGuild","optionGuild":"Invite","invite":"Cy"})"}},
        {"war", {{"toWar", false, "Bears"}, {"toFrags", true, "100"}}, {},
         {R"({"Type":"manageGuild","optionGuild":"War Invite","guildWar":"Bears","frags":"100"})"}},
        // The war pair has no reset: the guild name still holds its prompt's id, and goes out.
        {"war whose guild was cancelled", {{"toWar", false, nullptr}, {"toFrags", true, "100"}}, {{"toWar", id}},
         {R"({"Type":"manageGuild","optionGuild":"War Invite","guildWar":<toWar>,"frags":"100"})"}},
        {"frags alone", {{"toFrags", true, "10"}}, {}, {R"({"Type":"manageGuild","optionGuild":"War Invite","guildWar":"","frags":"10"})"}},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        ksl::Set(gui, "slot_selected", 1);
        ksl::Set(gui, "itemInvDepotSelected", 7);
        ksl::Set(gui, "itemDepotInvSelected", 8);
        ksl::Set(gui, "idSeller", 500);
        ksl::Set(gui, "buyOffert", ksl::Struct({{"item", 3}, {"price", 9}}));
        for (const Answer& a : c.answers) {
            HostDialogScriptStep step;
            step.ok = a.text != nullptr;
            step.text = a.text ? a.text : "";
            HostDialog_ScriptPush(step);
            // The password's notice is the next dialog: it is dismissed.
            if (std::string(a.variable) == "toChangePwd") HostDialog_ScriptPush(HostDialogScriptStep{});
        }
        std::map<std::string, Value> ids;
        ksl::With(Value(gui), [&](CInstance*) {
            for (const Answer& a : c.answers) ids[a.variable] = game::hud::OpenPrompt(gui, a.variable, a.number, "?", "");
        });
        for (const Answer& a : c.answers) EXPECT_EQ(ksl::Get(gui, a.variable), ids[a.variable]) << "the id while it is open";
        game.Frames(5 * static_cast<int>(c.answers.size()) + 3);
        for (const auto& [name, value] : c.after)
            EXPECT_EQ(ksl::Get(gui, name), value == id ? ids[name] : value) << name;
        const std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), c.sent.size()) << (sent.empty() ? std::string() : sent[0]);
        for (size_t i = 0; i < sent.size(); ++i) {
            std::string expected = c.sent[i];
            const size_t at = expected.find("<toWar>");
            if (at != std::string::npos) expected.replace(at, 7, ids["toWar"].Text());
            EXPECT_PRED2(gametest::SameJson, sent[i], expected);
        }
        // Back to idle for the next case.
        for (const char* name : {"toOffert", "toWar"}) ksl::Set(gui, name, std::string(name) == "toWar" ? Value("") : Value(1));
    }
    // The password notice, shown at once whatever the server does with the request.
    bool told = false;
    for (const std::string& n : Notices()) told = told || n == "Your password has been updated succesfully!";
    EXPECT_TRUE(told);
}

// An empty answer puts the five stored values back whatever prompt it answers: a chat line or a
// purchase whose prompt was open meanwhile has lost its id, so its answer matches nothing.
TEST_F(HotkeyTest, AnEmptyAnswerResetsThePromptsStillOpen)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    struct Case {
        const char* variable;
        bool number;
        const char* text;
        Value after;
    } cases[] = {
        {"textWrite", false, "hello", Value("")},
        {"toBuy", true, "4", Value(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        ksl::Set(gui, "idSeller", 500);
        ksl::Set(gui, "buyOffert", ksl::Struct({{"item", 3}, {"price", 9}}));
        HostDialogScriptStep empty;
        HostDialog_ScriptPush(empty);
        HostDialogScriptStep typed;
        typed.text = c.text;
        HostDialog_ScriptPush(typed);
        // Both prompts open at once; the empty answer of the first comes in before the second's.
        ksl::With(Value(gui), [&](CInstance*) {
            game::hud::OpenPrompt(gui, "toDrop", true, "?", "");
            game::hud::OpenPrompt(gui, c.variable, c.number, "?", "");
        });
        game.Frames(8);
        EXPECT_EQ(ksl::Get(gui, "toDrop"), Value(1));
        EXPECT_EQ(ksl::Get(gui, c.variable), c.after);
        EXPECT_TRUE(Sent().empty());
    }
}

// A stored answer is text: an answer whose id reads as that text's number is no answer to it.
TEST_F(HotkeyTest, AStoredAnswerTextNeverMatchesAPromptId)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    HostDialogScriptStep typed;
    typed.text = "hello";
    HostDialog_ScriptPush(typed);
    Value id;
    ksl::With(Value(gui), [&](CInstance*) { id = game::hud::OpenPrompt(gui, "textWrite", false, "?", ""); });
    const Value answered(id.Text());
    for (const char* name : {"toBank", "toFrags"}) ksl::Set(gui, name, answered);
    game.Frames(8);
    EXPECT_EQ(ksl::Get(gui, "toBank"), answered);
    EXPECT_TRUE(ksl::Get(gui, "toBank").IsString());
    EXPECT_EQ(ksl::Get(gui, "toFrags"), answered);
    ExpectOne(Sent(), R"({"Type":"Chat","textual":"hello"})");
}

// ---- the party button -----------------------------------------------------------------------

TEST_F(HotkeyTest, ThePartyButtonShowsWhileInAPartyAndAsksToLeave)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    CInstance* button = Value(game::obj::btnParty).Instance();
    ASSERT_NE(button, nullptr) << "the chat object makes one";
    EXPECT_EQ(Num(button, "x"), 273);
    EXPECT_EQ(Num(button, "y"), 0);
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objChat).Real(), 1);
    const double cx = (Num(button, "bbox_left") + Num(button, "bbox_right")) / 2;
    const double cy = (Num(button, "bbox_top") + Num(button, "bbox_bottom")) / 2;

    // Not in a party: nothing drawn, a click sends nothing.
    ksl::Set(player, "partyId", Value::NullPointer());
    game.Frames(2);
    const gametest::Shot none = gametest::Capture("party-none.png");
    Click(cx, cy);
    EXPECT_TRUE(Sent().empty());

    struct Case {
        const char* what;
        Value party;
        const char* label;
    } cases[] = {{"leader", Value(1), "Disband"}, {"member", Value(77), "Leave"},
                 // Only the null pointer means no party: any other id is a party to leave.
                 {"party id undefined", Value(), "Leave"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ksl::Set(player, "partyId", c.party);
        game.Frames(2);
        EXPECT_EQ(ksl::Get(button, "text"), Value(c.label));
        const gametest::Shot shown = gametest::Capture(std::string("party-") + c.what + ".png");
        EXPECT_GT(shown.Differ(none, false, Num(button, "bbox_left"), Num(button, "bbox_top"), Num(button, "bbox_right"),
                               Num(button, "bbox_bottom")),
                  20);
        Click(cx, cy);
        ExpectOne(Sent(), R"({"Type":"PartyLeave"})");
        EXPECT_TRUE(DebugContains("Asked to leave party"));
    }
}

// A second chat object removes itself in its Create, after it has made sure of a party button:
// with one there it makes none, without one it leaves a new one behind.
TEST_F(HotkeyTest, ASecondChatObjectLeavesOnlyThePartyButtonItMade)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ASSERT_EQ(ksl::Call("instance_number", game::obj::objChat).Real(), 1);
    ASSERT_EQ(ksl::Call("instance_number", game::obj::btnParty).Real(), 1);
    const Value made = ksl::Call("instance_create_layer", 40, 50, "Instances", game::obj::objChat);
    EXPECT_FALSE(ksl::Call("instance_exists", made).Bool());
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objChat).Real(), 1);
    EXPECT_EQ(ksl::Call("instance_number", game::obj::btnParty).Real(), 1) << "no further button";

    ksl::Call("instance_destroy", game::obj::btnParty);
    ksl::Call("instance_create_layer", 40, 50, "Instances", game::obj::objChat);
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objChat).Real(), 1);
    ASSERT_EQ(ksl::Call("instance_number", game::obj::btnParty).Real(), 1) << "made before the chat object went";
    CInstance* button = Value(game::obj::btnParty).Instance();
    EXPECT_EQ(Num(button, "x"), 40);
    EXPECT_EQ(Num(button, "y"), 50);
    game.Frames(2);
    ASSERT_TRUE(g_bRunning);
}

}  // namespace
