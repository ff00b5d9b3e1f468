// The HUD in the game running against the stand-in, driven through the window's mouse: presses
// on monsters and players select and drop the attack target (each change one "AttackUpdate" at
// the stand-in), the PvP targeting rules, pushing a nearby player with its cooldown, what the HUD
// keeps from the world, the layout Create builds, the menu-bar toggles and the window host's
// device passes, the PvP and attack-mode buttons, and a whole HUD frame read back as pixels
// (bars, labels, task and bonus lines, the chat panel and the minimap's cut).
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "EntityFixture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "game/GameAssets.h"
#include "game/objects/Entity.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(on_button);

namespace {

using gametest::kMonsterId;
constexpr int kOtherId = 500;
const Value kNoone(ksl::kNoone);

bool White(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
bool Yellow(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; }
bool Red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool Purple(const uint8_t* p) { return p[0] > 100 && p[0] < 160 && p[1] < 40 && p[2] > 100 && p[2] < 160; }

class HudTest : public gametest::WorldEntityTest {
protected:
    // The GUI point where an entity is drawn.
    static void GuiOf(CInstance* e, double* x, double* y) { game::GuiPoint(Num(e, "draw_x"), Num(e, "draw_y"), x, y); }
    void PressOn(CInstance* e, double dx = 0, double dy = 0)
    {
        double x, y;
        GuiOf(e, &x, &y);
        Press(x + dx, y + dy);
    }
    void ClickOn(CInstance* e)
    {
        double x, y;
        GuiOf(e, &x, &y);
        Click(x, y);
    }
    // The world as it was entered, with nothing sent yet counted and no target.
    void Enter()
    {
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
        monster = Entity(kMonsterId);
        other = Entity(kOtherId);
        ASSERT_TRUE(monster && other);
        for (const char* type : {"AttackUpdate", "pushPlayer", "PvPSet", "AttackMode"}) Sent(type);
    }
    void ResetHud()
    {
        ksl::Set(gui, "attackTarget", kNoone);
        ksl::Set(gui, "menu_state", game::hud::WindowScript("menu_closed"));
        ksl::Set(gui, "menu_state_draw", game::hud::WindowScript("menu_closed_draw"));
        ksl::Set(gui, "viewTarget", kNoone);
    }
    // Runs frames until the view stands still, so GUI points name fixed room points.
    void SettleCamera()
    {
        double lx = 1e9, ly = 1e9;
        ASSERT_TRUE(RunUntil([&] {
            const Value cam = ksl::Builtin("view_camera", 0);
            const double vx = ksl::Call("camera_get_view_x", cam).Real(), vy = ksl::Call("camera_get_view_y", cam).Real();
            const bool still = vx == lx && vy == ly;
            lx = vx;
            ly = vy;
            return still;
        }));
    }
    static std::string AttackUpdate(const char* id) { return std::string(R"({"Type":"AttackUpdate","id":)") + id + "}"; }

    CInstance* gui = nullptr;
    CInstance* monster = nullptr;
    CInstance* other = nullptr;
};

// ---- targets ------------------------------------------------------------------------------------

TEST_F(HudTest, APressOnAMonsterTargetsItAndASecondPressDropsIt)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    // Right after Create: no window, no target, nothing pending, the minimap made.
    EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript("menu_closed"));
    EXPECT_EQ(ksl::Get(gui, "hotkeyTarget"), Value(-1));
    EXPECT_EQ(ksl::Get(gui, "itemPrice"), Value(""));
    EXPECT_TRUE(ksl::Call("surface_exists", ksl::Get(gui, "surfMinimap")).Bool());

    ClickOn(monster);
    EXPECT_EQ(ksl::Get(gui, "attackTarget").Instance(), monster);
    std::vector<std::string> sent = Sent("AttackUpdate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], AttackUpdate("200"));

    // The right button acts as the left one: the second press drops the target.
    double x, y;
    GuiOf(monster, &x, &y);
    Click(x, y, 3);
    EXPECT_EQ(ksl::Get(gui, "attackTarget"), kNoone);
    sent = Sent("AttackUpdate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], AttackUpdate("null"));
}

TEST_F(HudTest, AMonsterIsHitWhereItIsDrawnAndEveryEntityStandsBackOnItsTile)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    // Mid-glide: logically on the next tile, drawn between the two.
    StandAt(monster, 20, 12);
    Method(monster, "applyMoveForce", {gametest::Tile(21), gametest::Tile(12)});
    ksl::Set(monster, "draw_x", gametest::Tile(20) + 4);
    const double logicalX = Num(monster, "x");
    double x, y;
    game::GuiPoint(gametest::Tile(20) + 4, Num(monster, "draw_y"), &x, &y);
    ksl::With(Value(gui), [&](CInstance*) { game::hud::WorldClick(gui, x + ksl::Call("camera_get_view_x", ksl::Builtin("view_camera", 0)).Real(),
                                                                     y + ksl::Call("camera_get_view_y", ksl::Builtin("view_camera", 0)).Real()); });
    EXPECT_EQ(ksl::Get(gui, "attackTarget").Instance(), monster);
    EXPECT_EQ(Num(monster, "x"), logicalX);
    EXPECT_EQ(Num(player, "x"), Num(player, "temp_x"));
}

TEST_F(HudTest, ATargetThatVanishesIsDroppedOnceWithOneUpdate)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ClickOn(monster);
    Sent("AttackUpdate");
    // Destroyed without the server's word: the next room draw drops it, and only once.
    ksl::Call("instance_destroy", Value(monster));
    game.Frames(5);
    EXPECT_EQ(ksl::Get(gui, "attackTarget"), kNoone);
    const std::vector<std::string> sent = Sent("AttackUpdate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], AttackUpdate("null"));
}

TEST_F(HudTest, PvpTargetingByGuildPartyLevelAndVocation)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const Value guildA = ksl::Struct({{"name", "Alpha"}}), guildB = ksl::Struct({{"name", "Beta"}});
    const Value none = Value::NullPointer();
    struct Side {
        Value guild, party;
        int level, vocation;
    };
    struct Case {
        const char* what;
        int pvp;
        Side me, them;
        bool targeted;
    } cases[] = {
        {"PvP off: never", 0, {guildA, none, 20, 2}, {guildB, none, 20, 2}, false},
        {"another guild", 1, {guildA, Value(7), 20, 2}, {guildB, none, 20, 2}, true},
        {"another guild, same party, low level", 1, {guildA, Value(7), 1, 1}, {guildB, Value(7), 1, 1}, true},
        {"same guild, no party, both 6 with vocations", 1, {guildA, Value(7), 6, 2}, {guildA, none, 6, 4}, true},
        {"same guild, other party", 1, {guildA, Value(7), 20, 2}, {guildA, Value(8), 20, 2}, true},
        {"same guild, same party", 1, {guildA, Value(7), 20, 2}, {guildA, Value(7), 20, 2}, false},
        {"no guilds, no parties", 1, {Value(-1), none, 20, 2}, {Value(-1), none, 20, 2}, true},
        {"they are level 5", 1, {guildA, none, 20, 2}, {guildA, none, 5, 2}, false},
        {"I am level 5", 1, {guildA, none, 5, 2}, {guildA, none, 20, 2}, false},
        {"they have no vocation", 1, {guildA, none, 20, 2}, {guildA, none, 20, 1}, false},
        {"I have no vocation", 1, {guildA, none, 20, 1}, {guildA, none, 20, 2}, false},
        {"only they have a guild", 1, {Value(-1), Value(7), 20, 2}, {guildA, Value(7), 20, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetHud();
        ksl::Get(player, "pvp").Set("enabled", c.pvp);
        for (auto [inst, side] : {std::pair{player, &c.me}, std::pair{other, &c.them}}) {
            ksl::Set(inst, "guild", side->guild);
            ksl::Set(inst, "partyId", side->party);
            ksl::Set(inst, "level", side->level);
            ksl::Set(inst, "vocation", side->vocation);
        }
        ClickOn(other);
        const std::vector<std::string> sent = Sent("AttackUpdate");
        if (c.targeted) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_PRED2(gametest::SameJson, sent[0], AttackUpdate("500"));
            EXPECT_EQ(ksl::Get(gui, "viewTarget"), kNoone);
        } else {
            EXPECT_TRUE(sent.empty());
            // Not hostile, no window open: the player is looked at instead.
            EXPECT_EQ(ksl::Get(gui, "viewTarget").Instance(), other);
        }
    }
}

// A press on an NPC within reach of the local player opens its window and a second press on it
// closes it again, the NPC staying selected; one out of reach answers nothing. An invisible monster on the spot is passed
// over, and a player drawn there too is looked at first and then has his window replaced by the
// NPC's.
TEST_F(HudTest, APressOnAnNpcInReachOpensItsWindowOverAPlayerOnTheSameSpot)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    PushAndSettle({Create(902, 2, 20, 10, R"("name":"Vili")")});
    CInstance* npc = Entity(902);
    ASSERT_NE(npc, nullptr);
    const Value npcId = ksl::Get(npc, "id");
    StandAt(player, 8, 10);
    StandAt(other, 30, 30);
    StandAt(monster, 30, 32);
    StandAt(npc, 4, 10);
    SettleCamera();
    auto window = [&] { return ksl::Get(gui, "menu_state_draw"); };

    // The click itself, not a frame: an NPC window opened out of reach would close itself in the
    // same step's next device pass.
    ksl::With(Value(gui), [&](CInstance*) { game::hud::WorldClick(gui, Num(npc, "draw_x"), Num(npc, "draw_y")); });
    EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript("menu_closed")) << "four tiles apart: out of reach";
    EXPECT_EQ(ksl::Get(gui, "npcSelected"), kNoone);

    StandAt(npc, 7, 10);
    SettleCamera();
    ClickOn(npc);
    EXPECT_EQ(window(), game::hud::WindowScript("menu_shop_npc_draw"));
    EXPECT_EQ(ksl::Get(gui, "npcSelected"), npcId);
    ClickOn(npc);
    EXPECT_EQ(window(), game::hud::WindowScript("menu_closed_draw")) << "a second press closes it";
    EXPECT_EQ(ksl::Get(gui, "npcSelected"), npcId);
    ClickOn(npc);
    ResetHud();
    EXPECT_EQ(ksl::Get(gui, "npcSelected"), npcId) << "kept after its window closed";

    StandAt(other, 7, 10);
    StandAt(monster, 7, 10);
    ksl::Set(monster, "worldInd", 99);  // in another world: not shown
    SettleCamera();
    ClickOn(npc);
    ASSERT_FALSE(ksl::Get(monster, "visible").Bool());
    EXPECT_EQ(window(), game::hud::WindowScript("menu_shop_npc_draw"));
    EXPECT_EQ(ksl::Get(gui, "viewTarget").Instance(), other) << "the player was looked at first";
    EXPECT_EQ(ksl::Get(gui, "attackTarget"), kNoone);
    EXPECT_TRUE(Sent("AttackUpdate").empty());
}

TEST_F(HudTest, ThePadTheMenuBarAndTheHotkeyBarKeepPressesFromTheWorld)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Set(monster, "visible", true);
    auto under = [&](double gx, double gy) {
        // The monster drawn right under a GUI point.
        const double vx = ksl::Call("camera_get_view_x", ksl::Builtin("view_camera", 0)).Real();
        const double vy = ksl::Call("camera_get_view_y", ksl::Builtin("view_camera", 0)).Real();
        for (const char* v : {"x", "draw_x"}) ksl::Set(monster, v, gx + vx);
        for (const char* v : {"y", "draw_y"}) ksl::Set(monster, v, gy + vy);
    };
    struct Case {
        const char* what;
        double gx, gy;
    } cases[] = {
        {"the pad's centre cell", 47, 181},
        {"the inventory button", 400 - 24 - 25 + 12, 57},
        {"a hotkey slot", 400 - 32 - 63 + 40, 125 + 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetHud();
        under(c.gx, c.gy);
        Click(c.gx, c.gy);
        EXPECT_EQ(ksl::Get(gui, "attackTarget"), kNoone);
        EXPECT_TRUE(Sent("AttackUpdate").empty());
    }
    // The same press in the open world targets it.
    ResetHud();
    under(250, 100);
    Click(250, 100);
    EXPECT_EQ(Sent("AttackUpdate").size(), 1u);
}

// The boxes Create centres, and the chooser's row count fitted to the view's height.
TEST_F(HudTest, CreateCentresTheBoxesAndFitsTheChooserRowsToTheView)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const char* boxes[] = {"party_bg_pos", "party_btn_invite", "tradeOfferts", "party_spr_rply_bg", "party_btn_rply_acpt",
                           "party_btn_rply_deny"};
    const double centres[][2] = {{200, 108}, {200, 123}, {200, 138}, {200, 166}, {172, 178}, {228, 178}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(boxes[i]);
        const Value box = ksl::Get(gui, boxes[i]);
        const Value sprite = box.Get("sprite");
        const double w = ksl::Call("sprite_get_width", sprite).Real(), h = ksl::Call("sprite_get_height", sprite).Real();
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        EXPECT_EQ(box.Get("width").Real(), w);
        EXPECT_EQ(box.Get("height").Real(), h);
        EXPECT_EQ(box.Get("x").Real(), centres[i][0] - w / 2);  // unrounded: an odd width gives half a pixel
        EXPECT_EQ(box.Get("y").Real(), centres[i][1] - h / 2);
    }
    const Value accept = ksl::Get(gui, "party_btn_rply_acpt"), deny = ksl::Get(gui, "party_btn_rply_deny");
    EXPECT_EQ(accept.Get("y"), deny.Get("y"));
    EXPECT_EQ(deny.Get("x").Real() - 200, 200 - (accept.Get("x").Real() + accept.Get("width").Real()));

    // The offers button stands by the inventory button's width, not by its own sprite's.
    const Value pad = ksl::Get(gui, "pad");
    EXPECT_EQ(pad.At(11).Get("x").Real(), 400 - ksl::Call("sprite_get_width", 1251).Real());
    EXPECT_EQ(pad.At(9).Get("x").Real(), 400 - ksl::Call("sprite_get_width", 1251).Real() - 25);

    // Rows of the chooser: the space from its origin to 48 pixels above the view's bottom, in rows
    // of the slot sprite's height, rounded up and kept to 1 ... 4.
    const double row = ksl::Call("sprite_get_height", 667).Real();
    ASSERT_GT(row, 0);
    const Value savedCamH = ksl::Global("__cam_h");
    struct Case {
        const char* what;
        double camH;
        int rows;
    } cases[] = {
        {"no space", 45 + 48 - 10, 1},
        {"a row exactly", 45 + 48 + row, 1},
        {"a third of a row more", 45 + 48 + row * 4 / 3, 2},
        {"three rows", 45 + 48 + 3 * row, 3},
        {"many rows", 45 + 48 + 10 * row, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ksl::SetGlobal("__cam_h", c.camH);
        CInstance* fresh = ksl::Call("instance_create_depth", 0, 0, 0, game::obj::objGUI).Instance();
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(ksl::Get(fresh, "hotkeys_menu_size"), Value(c.rows));
        ksl::Call("instance_destroy", Value(fresh));
    }
    ksl::SetGlobal("__cam_h", savedCamH);
}

// The inventory, options and offers buttons toggle their windows: a press opens the window,
// replacing whatever was open, and a press on the open window's button closes it.
TEST_F(HudTest, TheMenuBarButtonsToggleTheirWindows)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const Value pad = ksl::Get(gui, "pad");
    auto centre = [&](int i, double* x, double* y) {
        const Value b = pad.At(i);
        *x = b.Get("x").Real() + ksl::Call("sprite_get_width", b.Get("spr")).Real() / 2;
        *y = b.Get("y").Real() + ksl::Call("sprite_get_height", b.Get("spr")).Real() / 2;
    };
    struct Case {
        int button;
        const char* window;
    } cases[] = {{9, "menu_inventory"}, {10, "menu_options"}, {11, "menu_offerts"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ResetHud();
        // Another window is open: the button's window takes its place.
        ksl::Set(gui, "menu_state", game::hud::WindowScript("menu_ranking"));
        ksl::Set(gui, "menu_state_draw", game::hud::WindowScript("menu_ranking_draw"));
        double x, y;
        centre(c.button, &x, &y);
        Press(x, y);
        EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript(c.window));
        EXPECT_EQ(ksl::Get(gui, "menu_state_draw"), game::hud::WindowScript((std::string(c.window) + "_draw").c_str()));
        Release(x, y);
        EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript(c.window)) << "a release toggles nothing";
        Press(x, y);
        EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript("menu_closed"));
        EXPECT_EQ(ksl::Get(gui, "menu_state_draw"), game::hud::WindowScript("menu_closed_draw"));
        Release(x, y);
    }
}

// The "Get Coins" button is drawn but takes no press: it opens no window and keeps nothing from
// the world, so a monster drawn under it is targeted.
TEST_F(HudTest, TheGetCoinsButtonTakesNoPress)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const Value coins = ksl::Get(gui, "pad").At(12);
    const double gx = coins.Get("x").Real() + ksl::Call("sprite_get_width", coins.Get("spr")).Real() / 2;
    const double gy = coins.Get("y").Real() + ksl::Call("sprite_get_height", coins.Get("spr")).Real() / 2;
    ResetHud();
    ksl::Set(monster, "visible", true);
    const double vx = ksl::Call("camera_get_view_x", ksl::Builtin("view_camera", 0)).Real();
    const double vy = ksl::Call("camera_get_view_y", ksl::Builtin("view_camera", 0)).Real();
    for (const char* v : {"x", "draw_x"}) ksl::Set(monster, v, gx + vx);
    for (const char* v : {"y", "draw_y"}) ksl::Set(monster, v, gy + vy);
    Click(gx, gy);
    EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript("menu_closed"));
    EXPECT_EQ(ksl::Get(gui, "attackTarget").Instance(), monster);
    EXPECT_EQ(Sent("AttackUpdate").size(), 1u);
}

// The devices an open window's logic was called with, in order.
std::vector<int> g_windowLogicDevices;

}  // namespace

KSL_SCRIPT(test_hudWindowLogic)
{
    g_windowLogicDevices.push_back(args[2].Int());
    return Value();
}

namespace {

// The open window's logic runs in every device pass, once for each of the devices 0, 1 and 2 in
// turn; a push that starts in device 0's pass ends the frame's passes there.
TEST_F(HudTest, TheOpenWindowsLogicRunsOncePerDeviceUntilAPassEndsTheStep)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    StandAt(player, 10, 10);
    StandAt(other, 11, 10);
    SettleCamera();
    ksl::Set(gui, "menu_state", ksl::Method(&ksl_Script_test_hudWindowLogic, gui));
    g_windowLogicDevices.clear();
    game.Frames(1);
    EXPECT_EQ(g_windowLogicDevices, (std::vector<int>{0, 1, 2}));

    double x, y;
    GuiOf(other, &x, &y);
    g_windowLogicDevices.clear();
    Press(x, y);
    EXPECT_TRUE(ksl::Get(gui, "canDrag").Bool()) << "the press starts a push";
    EXPECT_EQ(g_windowLogicDevices, (std::vector<int>{0}));
    ResetHud();
}

// ---- pushing ------------------------------------------------------------------------------------

TEST_F(HudTest, ADragFromANearbyPlayerPushesItAndThenWaitsItsCooldown)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    StandAt(player, 10, 10);
    StandAt(other, 11, 10);
    SettleCamera();
    double x, y;
    GuiOf(other, &x, &y);

    // Released where it was pressed: a click there, no push.
    Click(x, y);
    EXPECT_FALSE(ksl::Get(gui, "canDrag").Bool());
    EXPECT_EQ(ksl::Get(gui, "viewTarget").Instance(), other);
    EXPECT_TRUE(Sent("pushPlayer").empty());
    ResetHud();

    // Dragged two tiles right and a little down: one push to the release tile, then the cooldown.
    Press(x, y);
    EXPECT_TRUE(ksl::Get(gui, "canDrag").Bool());
    Release(x + 32, y + 3);
    EXPECT_FALSE(ksl::Get(gui, "canDrag").Bool());
    std::vector<std::string> sent = Sent("pushPlayer");
    ASSERT_EQ(sent.size(), 1u);
    const double nx = Num(gui, "newX"), ny = Num(gui, "newY");
    EXPECT_EQ(std::floor(nx / 16), 13);
    EXPECT_PRED2(gametest::SameJson, sent[0],
                 "{\"Type\":\"pushPlayer\",\"player\":500,\"x\":" + Value(std::floor(nx / 16)).Text() +
                     ",\"y\":" + Value(std::floor(ny / 16)).Text() + "}");
    EXPECT_GT(AlarmOf(gui, 8), 0);

    // A second drag during the cooldown stays pending and sends nothing.
    Press(x, y);
    Release(x + 32, y + 5);
    EXPECT_TRUE(ksl::Get(gui, "canDrag").Bool());
    EXPECT_TRUE(Sent("pushPlayer").empty());
    // Once the cooldown is over, the next drag pushes again.
    ASSERT_TRUE(RunUntil([&] { return AlarmOf(gui, 8) == -1; }));
    Press(x, y);
    Release(x - 20, y + 20);
    EXPECT_EQ(Sent("pushPlayer").size(), 1u);
}

// A release that the HUD takes (over the direction pad) leaves the push pending, and the next
// release in the world finishes it; a press on a player out of push reach is the world click at
// once, on the press.
TEST_F(HudTest, AReleaseOverThePadLeavesThePushPendingAndAFarPlayerIsClickedOnThePress)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    StandAt(player, 10, 10);
    StandAt(other, 11, 10);
    SettleCamera();
    double x, y;
    GuiOf(other, &x, &y);
    Press(x, y);
    ASSERT_TRUE(ksl::Get(gui, "canDrag").Bool());
    Release(47, 181);  // the pad's centre cell
    EXPECT_TRUE(ksl::Get(gui, "canDrag").Bool()) << "still pending";
    EXPECT_TRUE(Sent("pushPlayer").empty());
    Release(x + 32, y + 3);
    EXPECT_FALSE(ksl::Get(gui, "canDrag").Bool());
    EXPECT_EQ(Sent("pushPlayer").size(), 1u);
    ResetHud();

    StandAt(other, 13, 10);  // two tiles between the boxes: out of push reach
    SettleCamera();
    GuiOf(other, &x, &y);
    Press(x, y);
    EXPECT_FALSE(ksl::Get(gui, "canDrag").Bool());
    EXPECT_EQ(ksl::Get(gui, "viewTarget").Instance(), other);
    EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript("menu_otherPlayer")) << "opened on the press";
    Release(x, y);

    // With a window open, a press on the player who is not hostile does nothing for him.
    ResetHud();
    ksl::Set(gui, "menu_state", game::hud::WindowScript("menu_ranking"));
    ksl::Set(gui, "menu_state_draw", game::hud::WindowScript("menu_ranking_draw"));
    Click(x, y);
    EXPECT_EQ(ksl::Get(gui, "viewTarget"), kNoone);
    EXPECT_EQ(ksl::Get(gui, "menu_state"), game::hud::WindowScript("menu_ranking"));

    // With no window open, a press on empty ground looks at no one.
    ResetHud();
    ksl::Set(gui, "viewTarget", Value(other));
    Click(x, y + 48);
    EXPECT_EQ(ksl::Get(gui, "viewTarget"), kNoone);
    EXPECT_TRUE(Sent("AttackUpdate").empty());
}

TEST_F(HudTest, APushWhosePlayerLeftIsDroppedUnsent)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    StandAt(player, 10, 10);
    StandAt(other, 11, 10);
    SettleCamera();
    double x, y;
    GuiOf(other, &x, &y);
    Press(x, y);
    ASSERT_TRUE(ksl::Get(gui, "canDrag").Bool());
    PushDeltas({R"({"event":"delete","entityId":500})"});
    ASSERT_TRUE(RunUntil([] { return Entity(kOtherId) == nullptr; }));
    Release(x + 32, y + 4);
    game.Frames(2);
    EXPECT_FALSE(ksl::Get(gui, "canDrag").Bool());
    EXPECT_TRUE(Sent("pushPlayer").empty());
    EXPECT_TRUE(g_bRunning);
}

// ---- mode buttons -------------------------------------------------------------------------------

TEST_F(HudTest, ThePvpAndAttackModeButtonsSendTheModeTheyShow)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const double px = 400 - 16 - 8, py = 66 + 16;       // the PvP button's hit rectangle
    const double ax = 400 - 16 - 8, ay = 42 + 16 + 2;   // the attack-mode button's
    struct Case {
        const char* what;
        Value pvp;
        bool otherTargeted;
        const char* sent;       // the PvPSet sent, or null
        bool targetKept;
    } cases[] = {
        {"mode 1 drops a player target", Value(1), true, R"({"Type":"PvPSet","enable":1})", false},
        {"mode 0 keeps it", Value(0), true, R"({"Type":"PvPSet","enable":0})", true},
        {"mode 2 keeps a monster target", Value(2), false, R"({"Type":"PvPSet","enable":2})", true},
        {"mode 3 has no button", Value(3), true, nullptr, true},
        {"a text has no button", Value("on"), true, nullptr, true},
        {"undefined has no button", Value(), true, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetHud();
        ksl::Set(gui, "optPvp", c.pvp);
        const Value target(c.otherTargeted ? other : monster);
        ksl::Set(gui, "attackTarget", target);
        Click(px + 15, py + 15);
        const std::vector<std::string> sent = Sent("PvPSet");
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_PRED2(gametest::SameJson, sent[0], c.sent);
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(ksl::Get(gui, "attackTarget") == target, c.targetKept);
        EXPECT_EQ(ksl::Get(gui, "optPvp"), c.pvp) << "the button never changes the mode itself";
    }
    ResetHud();
    ksl::Set(gui, "optFactor", 3);
    Click(ax + 2, ay + 2);
    const std::vector<std::string> sent = Sent("AttackMode");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"AttackMode","factor":3})");

    // The bottom-right corner belongs to both rectangles (the pointer lands on the GUI point
    // half a pixel before the window's pixel rounds it up); one pixel past it does not.
    ksl::Set(gui, "optPvp", 0);
    ksl::Set(gui, "optFactor", 1);
    Click(px + 16 - 0.5, py + 16 - 0.5);
    Click(ax + 16 - 0.5, ay + 16 - 0.5);
    EXPECT_EQ(Sent("PvPSet").size(), 1u);
    EXPECT_EQ(Sent("AttackMode").size(), 1u);
    Click(px + 16 + 0.5, py + 16 + 0.5);
    Click(ax + 16 + 0.5, ay + 16 + 0.5);
    EXPECT_TRUE(Sent("PvPSet").empty());
    EXPECT_TRUE(Sent("AttackMode").empty());
}

// Each mode button's sprite is drawn two pixels below its hit rectangle's top.
TEST_F(HudTest, TheModeButtonsAreDrawnTwoPixelsBelowTheirRectangles)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    auto shot = [&](const Value& pvp, const Value& factor, const char* name) {
        ksl::Set(gui, "optPvp", pvp);
        ksl::Set(gui, "optFactor", factor);
        game.Frames(2);
        return gametest::Capture(std::string("hud-modes-") + name + ".png");
    };
    const gametest::Shot none = shot(Value(3), Value(3), "none");
    const gametest::Shot shown = shot(Value(0), Value(0), "shown");
    const double x = 400 - 16 - 8;
    for (double top : {66.0 + 16, 42.0 + 16 + 2}) {
        SCOPED_TRACE(top);
        EXPECT_EQ(shown.Differ(none, false, x, top, x + 15.5, top + 1.5), 0) << "nothing on the rectangle's first two rows";
        EXPECT_GT(shown.Differ(none, false, x, top + 2, x + 15.5, top + 3.5), 4) << "the sprite's top row";
        EXPECT_GT(shown.Differ(none, false, x, top + 16.5, x + 15.5, top + 17.5), 4) << "its bottom row, past the rectangle";
    }
}

// ---- the button hit test and the text element -------------------------------------------------

// The rename button is shown and pressed only while the player may change its name; a press of
// any of the five mouse buttons inside it, its bottom-right edge pixel included, opens the name
// prompt, and a press one pixel past that corner does not.
TEST_F(HudTest, TheRenameButtonOpensTheNamePromptOnAPressOfAnyButton)
{
    auto prompts = [] {
        int n = 0;
        for (const HostDialogRequest& r : HostDialog_ScriptShown())
            if (r.text == "New character name:") ++n;
        return n;
    };
    ASSERT_NO_FATAL_FAILURE(Enter());
    // The pointer lands on a GUI point exactly half a pixel before the window's pixel rounds it up.
    const double x = 281 + ksl::Call("sprite_get_width", 948).Real() - 0.5, y = 1 + ksl::Call("sprite_get_height", 948).Real() - 0.5;
    ksl::Set(player, "canChangeName", false);
    Press(x, y);
    Release(x, y);
    EXPECT_EQ(prompts(), 0) << "no button while the name may not change";
    ksl::Set(player, "canChangeName", true);
    for (int button = 1; button <= 5; ++button) {
        Press(x, y, button);
        Release(x, y, button);
        EXPECT_EQ(prompts(), button) << "button " << button;
    }
    Press(x + 1, y + 1);
    Release(x + 1, y + 1);
    EXPECT_EQ(prompts(), 5) << "past the corner";
}

TEST_F(HudTest, OnButtonTakesTheSpritesBoxFromTheTopLeftCornerEdgesIncluded)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    // Sprite 1468 is 208 by 100 with its origin at its top centre; the box still starts at (x, y).
    const Value button = ksl::Struct({{"txt", ""}, {"spr", 1468}, {"x", 10}, {"y", 20}});
    struct Case {
        double x, y;
        int inside;
    } cases[] = {{10, 20, 1}, {218, 120, 1}, {218.5, 120, 0}, {9.5, 50, 0}, {100, 120.5, 0}, {0, 20, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ksl::CallScript(&ksl_Script_on_button, c.x, c.y, button), Value(c.inside)) << c.x << ", " << c.y;

    // An instance is a button record too: its own x and y and an instance variable spr.
    const Value inst = ksl::Call("instance_create_depth", 10, 20, 0, game::obj::objText);
    ASSERT_TRUE(ksl::Call("instance_exists", inst).Bool());
    inst.Set("spr", Value(1468));
    for (const Case& c : cases)
        EXPECT_EQ(ksl::CallScript(&ksl_Script_on_button, c.x, c.y, inst), Value(c.inside)) << "instance " << c.x << ", " << c.y;
    ksl::Call("instance_destroy", inst);
}

// The text element's chain, drawn into a surface: every scribble call starts from nothing set
// (white, left, top, the font's own size), the draw is opaque whatever alpha is in force, a
// reference kept across a later scribble call draws the later text, and the texture filter is
// put back as it was.
TEST_F(HudTest, TheTextElementDrawsWhatItsChainSetsAndNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    constexpr int W = 128, H = 32;
    const Value surf = ksl::Call("surface_create", W, H);
    ASSERT_TRUE(ksl::Call("surface_exists", surf).Bool());
    const Value scribble = ksl::Global("scribble");
    auto call = [](const Value& e, const char* method, std::vector<Value> args = {}) {
        return ksl::CallMethodArgs(e.Get(method), static_cast<int>(args.size()), args.data());
    };
    // The surface's pixels (0xAABBGGRR) after one chain drawn on it cleared.
    auto draw = [&](const std::function<void()>& chain) {
        ksl::Call("surface_set_target", surf);
        ksl::Call("draw_clear_alpha", 0, 0);
        chain();
        ksl::Call("surface_reset_target");
        std::vector<uint32_t> px;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) px.push_back(static_cast<uint32_t>(ksl::Call("surface_getpixel_ext", surf, x, y).Real()));
        return px;
    };
    auto text = [&](const char* t, std::vector<Value> format, std::vector<Value> align, double x = 4) {
        return draw([&] {
            const Value e = ksl::CallMethod(scribble, t);
            if (!format.empty()) call(e, "starting_format", format);
            if (!align.empty()) call(e, "align", align);
            call(e, "draw", {Value(x), Value(4)});
        });
    };
    auto count = [](const std::vector<uint32_t>& px, const std::function<bool(int, int, int)>& test) {
        int n = 0;
        for (uint32_t p : px) n += (p >> 24) > 200 && test(p & 255, (p >> 8) & 255, (p >> 16) & 255);
        return n;
    };
    auto white = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
    auto tinted = [](int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}) > 40; };

    const std::vector<uint32_t> plain = text("Hi", {Value("GUI_outline")}, {});
    EXPECT_GT(count(plain, white), 5) << "a font without a colour draws white";
    EXPECT_EQ(count(plain, tinted), 0);
    EXPECT_GT(count(text("Hi", {Value("any font"), Value(255)}, {}), [](int r, int g, int b) { return r > 200 && g < 60 && b < 60; }), 5);
    EXPECT_TRUE(text("Hi", {}, {}) == plain) << "the red of the text before does not carry over";

    ksl::Call("draw_set_alpha", 0.5);
    EXPECT_TRUE(text("Hi", {Value("GUI_outline")}, {}) == plain) << "drawn opaque";
    ksl::Call("draw_set_alpha", 1);

    const std::vector<uint32_t> unscaled = draw([&] { call(call(ksl::CallMethod(scribble, "Hi"), "scale"), "draw", {Value(4), Value(4)}); });
    EXPECT_TRUE(unscaled == plain) << "scale without a factor is the font's own size";
    EXPECT_TRUE(draw([&] { call(call(ksl::CallMethod(scribble, "Hi"), "scale", {Value(0.5)}), "draw", {Value(4), Value(4)}); }) != plain);

    // align(1): centred on x, top-aligned as align(1, 0).
    const std::vector<uint32_t> centred = text("Hi", {}, {Value(1)}, 64);
    EXPECT_TRUE(centred == text("Hi", {}, {Value(1), Value(0)}, 64));
    int left = W, right = -1;
    for (int i = 0; i < W * H; ++i)
        if ((centred[i] >> 24) > 0) left = std::min(left, i % W), right = std::max(right, i % W);
    EXPECT_NEAR((left + right + 1) / 2.0, 64, 2);

    const std::vector<uint32_t> later = text("Wo", {}, {});
    EXPECT_TRUE(later != plain);
    EXPECT_TRUE(draw([&] {
        const Value kept = ksl::CallMethod(scribble, "Hi");
        ksl::CallMethod(scribble, "Wo");
        call(kept, "draw", {Value(4), Value(4)});
    }) == later) << "one element: the later text is drawn";

    for (const bool filter : {false, true}) {
        ksl::Call("gpu_set_tex_filter", filter);
        text("Hi", {}, {});
        EXPECT_EQ(ksl::Call("gpu_get_tex_filter").Bool(), filter);
        EXPECT_EQ(count(text("", {}, {}), [](int, int, int) { return true; }), 0) << "an empty text draws nothing";
        EXPECT_EQ(ksl::Call("gpu_get_tex_filter").Bool(), filter);
    }
    ksl::Call("gpu_set_tex_filter", false);
    ksl::Call("surface_free", surf);
}

// The global helpers of scr_fonts drawn into a surface: a bar past its maximum is the sprite's
// full width and a bar of 0 draws nothing; the broadcast text ignores its scale; the six-argument
// members centre and top-align when the alignment is left out; draw_textGUI draws white with the
// alignment in force.
TEST_F(HudTest, TheTextHelpersTakeTheirDefaultsAndTheBarStopsAtTheSpritesWidth)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    constexpr int W = 256, H = 128;
    const Value surf = ksl::Call("surface_create", W, H);
    ASSERT_TRUE(ksl::Call("surface_exists", surf).Bool());
    auto draw = [&](const char* helper, std::vector<Value> args, const std::function<void()>& before = {}) {
        ksl::Call("surface_set_target", surf);
        ksl::Call("draw_clear_alpha", 0, 0);
        ksl::Call("draw_set_halign", 0);
        ksl::Call("draw_set_valign", 0);
        if (before) before();
        ksl::CallMethodArgs(ksl::Global(helper), static_cast<int>(args.size()), args.data());
        ksl::Call("surface_reset_target");
        std::vector<uint32_t> px;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) px.push_back(static_cast<uint32_t>(ksl::Call("surface_getpixel_ext", surf, x, y).Real()));
        return px;
    };
    auto drawn = [](const std::vector<uint32_t>& px) {
        int n = 0;
        for (uint32_t p : px) n += (p >> 24) > 0;
        return n;
    };
    // Sprite 1468 is 208 by 100.
    const std::vector<uint32_t> full = draw("draw_bar", {Value(0), Value(0), Value(1468), Value(100), Value(100)});
    EXPECT_GT(drawn(full), 1000);
    EXPECT_TRUE(draw("draw_bar", {Value(0), Value(0), Value(1468), Value(150), Value(100)}) == full) << "not 1.5 times the width";
    EXPECT_EQ(drawn(draw("draw_bar", {Value(0), Value(0), Value(1468), Value(0), Value(100)})), 0);

    const Value at[] = {Value(128), Value(64)};
    const std::vector<uint32_t> half = draw("draw_textBroadcast", {at[0], at[1], Value(0.5), Value("Alert")});
    EXPECT_GT(drawn(half), 5);
    EXPECT_TRUE(draw("draw_textBroadcast", {at[0], at[1], Value(2), Value("Alert")}) == half) << "drawn at 0.5 whatever the scale";

    const std::vector<uint32_t> chat = draw("draw_textChat", {at[0], at[1], Value(1), Value("Hello")});
    EXPECT_GT(drawn(chat), 5);
    EXPECT_TRUE(draw("draw_textChat", {at[0], at[1], Value(1), Value("Hello"), Value(0), Value(1)}) == chat)
        << "centred, top-aligned";
    EXPECT_TRUE(draw("draw_textChat", {at[0], at[1], Value(1), Value("Hello"), Value(0), Value(0)}) != chat);

    const std::vector<uint32_t> gui = draw("draw_textGUI", {at[0], at[1], Value(1), Value("Hello")});
    EXPECT_TRUE(draw("draw_textGUI", {at[0], at[1], Value(1), Value("Hello"), Value(16777215)}) == gui) << "white";
    EXPECT_TRUE(draw("draw_textGUI", {at[0], at[1], Value(1), Value("Hello")}, [] { ksl::Call("draw_set_halign", 2); }) != gui)
        << "the alignment in force";
    ksl::Call("surface_free", surf);
}

// Each member of the outlined-text family leaves its own colour, font 2 and the alignment it set
// (or the one in force, for draw_textGUI), and never touches the alpha.
TEST_F(HudTest, EachTextHelperLeavesItsColourFontAndAlignment)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    const Value surf = ksl::Call("surface_create", 64, 32);
    struct Case {
        const char* helper;
        std::vector<Value> tail;  // the arguments after x, y, scale, text
        int colour, valign, halign;
    } cases[] = {
        {"draw_textGUI", {}, 16777215, 2, 2},
        {"draw_textGUI", {Value(8388736)}, 8388736, 2, 2},
        {"draw_textChat", {}, 65535, 0, 1},
        {"draw_textDamage", {Value(1), Value(0)}, 255, 1, 0},
        {"draw_textMidLag", {}, 4235519, 0, 1},
        {"draw_textHealing", {Value(2)}, 65280, 2, 1},
        {"draw_textDamageMana", {}, 16711680, 0, 1},
        {"draw_textEntity", {}, 65280, 0, 1},
        {"draw_textBroadcast", {Value(), Value(2)}, 255, 0, 2},
    };
    for (const Case& c : cases) {
        ksl::Call("surface_set_target", surf);
        ksl::Call("draw_set_font", 0);
        ksl::Call("draw_set_colour", 12345);
        ksl::Call("draw_set_alpha", 0.25);
        ksl::Call("draw_set_valign", 2);
        ksl::Call("draw_set_halign", 2);
        const double alpha = ksl::Call("draw_get_alpha").Real();
        std::vector<Value> args = {Value(8), Value(8), Value(1), Value("Hi")};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        ksl::CallMethodArgs(ksl::Global(c.helper), static_cast<int>(args.size()), args.data());
        EXPECT_EQ(ksl::Call("draw_get_colour").Int(), c.colour) << c.helper;
        EXPECT_EQ(ksl::Call("draw_get_font").Int(), 2) << c.helper;
        EXPECT_EQ(ksl::Call("draw_get_valign").Int(), c.valign) << c.helper;
        EXPECT_EQ(ksl::Call("draw_get_halign").Int(), c.halign) << c.helper;
        EXPECT_EQ(ksl::Call("draw_get_alpha").Real(), alpha) << c.helper;
        ksl::Call("surface_reset_target");
    }
    ksl::Call("draw_set_alpha", 1);
    ksl::Call("draw_set_halign", 0);
    ksl::Call("draw_set_valign", 0);
    ksl::Call("surface_free", surf);
}

// The global scr_get_input edits a text by the keys of the step: the characters typed since the
// last call appended in typing order, or on Backspace the last whole character removed and what
// was typed with it dropped; the typed characters are used up either way.
TEST_F(HudTest, TheTextInputFunctionAppendsTypedCharactersOrTakesOneBack)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    const Value edit = ksl::Global("scr_get_input");
    ASSERT_FALSE(edit.IsUndefined());
    struct Case {
        const char* text;
        const char32_t* typed;
        bool backspace;
        const char* result;
    } cases[] = {
        {"ab", U"", false, "ab"},
        {"a", U"bc", false, "abc"},
        {"", U"x\u20AC", false, "x\xE2\x82\xAC"},
        {"", U"", true, ""},
        {"a\xE2\x82\xAC", U"", true, "a"},
        {"ab", U"x", true, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (const char32_t* t = c.typed; *t; ++t) IO_OnChar(*t);
        if (c.backspace) IO_OnKeyDown(8, 0, false);
        game.Frames(1);
        EXPECT_EQ(ksl::CallMethod(edit, c.text), Value(c.result));
        EXPECT_EQ(ksl::Builtin("keyboard_string"), Value(""));
        if (c.backspace) IO_OnKeyUp(8, 0);
        game.Frames(1);
    }
}

// A chat line is the name, the level in brackets, a colon and the message, read whole by the text
// element: the bracketed level is a tag and is not shown, and tags typed into a message act.
TEST(HudText, ChatLinesHideTheLevelAndTagsInTheMessageAct)
{
    constexpr int Y = 65535, RED = 255;
    using Runs = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* name;
        const char* level;
        const char* message;
        Runs shown;
    } cases[] = {
        {"Knight", "12", "hello", {{"Knight", Y}, {": hello", Y}}},
        {"Knight", "12", "[c_red]red? [/c]no", {{"Knight", Y}, {": ", Y}, {"red? ", RED}, {"no", Y}}},
        {"x", "1", "a[[b]c", {{"x", Y}, {": a", Y}, {"c", Y}}},
        {"x", "1", "cut [here", {{"x", Y}, {": cut ", Y}}},
        {"Xenia", "undefined", "welcome", {{"Xenia", Y}, {": welcome", Y}}},
    };
    for (const Case& c : cases) {
        const std::string line = game::hud::ChatLine(c.name, c.level, c.message);
        const auto lines = game::ParseTaggedText(line, Y, [](const std::string&) { return -1; });
        ASSERT_EQ(lines.size(), 1u) << line;
        Runs runs;
        for (const game::TextRun& run : lines[0]) runs.emplace_back(run.text, run.colour);
        EXPECT_EQ(runs, c.shown) << line;
    }
}

TEST(HudText, TagsNamingSpritesPutTheSpriteInTheLine)
{
    auto lookup = [](const std::string& name) { return name == "sprCoin" ? 42 : -1; };
    const auto lines = game::ParseTaggedText("a[sprCoin,2]b[c_lime]c[nothing]d", 1, lookup);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 5u);
    EXPECT_EQ(lines[0][0].text, "a");
    EXPECT_EQ(lines[0][1].sprite, 42);
    EXPECT_EQ(lines[0][1].text, "");
    EXPECT_EQ(lines[0][2].text, "b");
    EXPECT_EQ(lines[0][3].text, "c");
    EXPECT_EQ(lines[0][3].colour, 65280);
    EXPECT_EQ(lines[0][4].text, "d");
}

TEST(HudText, BarsLabelsAndTheLevelCurve)
{
    struct Label {
        double n;
        const char* text;
    } labels[] = {{999, "999"}, {1000, "1k"}, {1999, "1k"}, {12500, "12k"}, {0, "0"}, {2.5, "2.50"}};
    for (const Label& l : labels) EXPECT_EQ(game::hud::CountLabel(l.n), l.text) << l.n;
    // Level 1 with a factor of 1: the level spans ceil(E(1)) = ceil(250 / 3) = 84.
    EXPECT_EQ(game::hud::LevelCurve(1, 1), 84);
    EXPECT_EQ(game::hud::LevelCurve(1, 0), 0);
    EXPECT_EQ(game::hud::LevelProgress(1, 1, 42), 50);
    EXPECT_EQ(game::hud::LevelProgress(1, 1, 0.084), 1) << "rounded up";
    EXPECT_EQ(game::hud::LevelProgress(1, 1, 168), 200) << "not clamped";
    // A factor of -250 makes E(1) = 0: the level has no span.
    EXPECT_EQ(game::hud::LevelProgress(-250, 1, 10), 0) << "a level without a span";
    // ceil(E(3)) - ceil(E(2)) = -50 - 67 with a factor of 0: ceil(10 / -117 x 100) = -8.
    EXPECT_EQ(game::hud::LevelProgress(0, 3, 10), -8) << "a falling curve's progress as it is";
    EXPECT_EQ(game::hud::BarPercent(5, 0), 0);
    EXPECT_EQ(game::hud::BarPercent(150, 100), 150);
    EXPECT_EQ(game::hud::BarPercent(-50, -100), 50) << "a negative maximum divides";
}

TEST_F(HudTest, TheTextElementKeepsABoundedNumberOfLayouts)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    game::DrawText(Value("the same text"), 10, 10, 0.5, 0, 0);
    // The cache lives through the tests of the process: earlier ones may have filled it.
    const size_t settled = game::TextLayoutCacheSize();
    const size_t grown = std::min(settled + 1, game::kTextLayoutCacheLimit);
    game::DrawText(Value("the same text"), 50, 30, 0.5, 1, 1, 255);
    EXPECT_EQ(game::TextLayoutCacheSize(), grown) << "a new colour is a new layout";
    game::DrawText(Value("the same text"), 70, 20, 0.5, 2, 0);
    EXPECT_EQ(game::TextLayoutCacheSize(), grown) << "the same text, colour and scale are laid out once";
    for (int i = 0; i < 3 * static_cast<int>(game::kTextLayoutCacheLimit); ++i)
        game::DrawText(Value("text " + std::to_string(i)), 10, 10, 0.5, 0, 0);
    EXPECT_EQ(game::TextLayoutCacheSize(), game::kTextLayoutCacheLimit);
}

// ---- a whole frame ------------------------------------------------------------------------------

// A level-1 character half hurt, with 1500 arrows in the ammunition slot, a task and a bonus.
const char* kHudCharacter = R"({
  "character": {
    "hp": 50, "maxHp": 100, "mp": 25, "maxMp": 50, "level": 1, "experience": 42,
    "inv": [{"id": 7, "amt": 1000}, {"id": 3, "amt": 5}, {"id": 7, "amt": 500}],
    "equip": [-4, -4, {"id": 1}, -4, -4, -4, -4, -4, {"id": 7}],
    "currentTask": 3, "taskKills": 7, "experienceBonus": 4102444800000
  },
  "message": {"taskCollection": [{"idTask": 2, "monster": {"name": ["Wolf"]}}, {"idTask": 3, "monster": {"name": ["Rat"]}}]}
})";

TEST_F(HudTest, AFullHudFrameShowsBarsLabelsTaskLinesChatAndTheMinimapCut)
{
    ASSERT_TRUE(standin.Control("character", kHudCharacter));
    ASSERT_NO_FATAL_FAILURE(Enter());
    // The player's world point in the middle of the room, so the minimap cut lies inside it.
    StandAt(player, 40, 30);
    ksl::Set(gui, "textWrite", "typed");
    game.Frames(3);
    const gametest::Shot a = gametest::Capture("hud-full.png");

    // Vital bars: half the health bar red, half the mana bar purple, half the experience bar
    // yellow (42 of the level's 84).
    EXPECT_GT(a.Count(false, 314, 8, 336, 11, Red), 30);
    EXPECT_EQ(a.Count(false, 341, 8, 364, 11, Red), 0);
    EXPECT_GT(a.Count(false, 314, 16, 336, 19, Purple), 30);
    EXPECT_EQ(a.Count(false, 341, 16, 364, 19, Purple), 0);
    EXPECT_GT(a.Count(false, 314, 24, 336, 27, Yellow), 30);
    EXPECT_EQ(a.Count(false, 341, 24, 364, 27, Yellow), 0);
    // The numbers right of the bars.
    EXPECT_GT(a.Count(false, 372, 6, 386, 12, White), 5);
    // The chat's input line stands at (125, 276), below the 252-high GUI layer: a typed text
    // leaves the input bar as it is.
    ksl::Set(gui, "textWrite", "");
    game.Frames(2);
    EXPECT_EQ(gametest::Capture("hud-nothing-typed.png").Differ(a, false, 96, 237, 304, 252), 0);

    // Without the bonus the task line moves down from y 196 to 204; without the task as well
    // nothing is there.
    ksl::Set(player, "experienceBonus", 0);
    game.Frames(2);
    const gametest::Shot b = gametest::Capture("hud-task-only.png");
    ksl::Set(player, "currentTask", -1);
    game.Frames(2);
    const gametest::Shot c = gametest::Capture("hud-no-task.png");
    EXPECT_GT(a.Count(false, 98, 197, 180, 202, White), 10) << "the task line above the bonus line";
    EXPECT_EQ(b.Count(false, 98, 197, 180, 202, White), 0);
    EXPECT_GT(b.Count(false, 98, 205, 180, 210, White), 10) << "the task line alone";
    EXPECT_EQ(c.Count(false, 98, 197, 180, 211, White), 0);

    // The count label of the ammunition slot (351, 87), right-aligned at (371, 101): "1k" for
    // 1500 differs from "1" for one arrow; no arrow left dims the arrows and shows no label.
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 7}, {"amt", 1}})}));
    game.Frames(2);
    const gametest::Shot one = gametest::Capture("hud-one-arrow.png");
    EXPECT_GT(c.Differ(one, false, 355, 101, 372, 110), 3) << "the label follows the count";
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 3}, {"amt", 5}})}));
    game.Frames(2);
    const gametest::Shot d = gametest::Capture("hud-no-ammo.png");
    EXPECT_GT(one.Differ(d, false, 355, 91, 372, 110), 20) << "dimmed, without a label";

    // The minimap: a block of "Decor2" tiles five to eight tiles right of the player and ten to
    // thirteen below shows at the cut's origin plus its offset from the player (the player's
    // point sits at (38, 38) of the cut), once the lost background has been rebuilt.
    const Value decor = ksl::Call("layer_tilemap_get_id", ksl::Call("layer_get_id", "Decor2"));
    for (int tx = 45; tx <= 48; ++tx)
        for (int ty = 40; ty <= 43; ++ty) ksl::Call("tilemap_set", decor, 20, tx, ty);
    ksl::Call("surface_free", ksl::Get(gui, "surfMinimap"));
    game.Frames(2);
    const gametest::Shot e = gametest::Capture("hud-minimap.png");
    const double ox = 8 + 38 - Num(player, "x") / 16, oy = 52 + 38 - Num(player, "y") / 16;
    EXPECT_GT(e.Differ(d, false, ox + 45.5, oy + 40.5, ox + 48.5, oy + 43.5), 8) << "the block, where the cut puts it";
    EXPECT_EQ(e.Differ(d, false, 10, 54, ox + 44, 128), 0) << "nothing else of the minimap moved";
    EXPECT_EQ(e.Differ(d, false, ox + 50, 54, 84, 128), 0);
}

// The equipment panel's slots (GUI points of the nine-slot layout): an item is dimmed when the
// attribute it needs is short, a shield is dimmed under a two-handed weapon only, a spear in
// hand shows the count carried, and a slot whose item cannot be drawn (no attribute record)
// keeps its frame and rarity frame, a rarity of 0 drawing none.
TEST_F(HudTest, TheEquipmentPanelDimsWhatThePlayerCannotUseAndCountsSpears)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Value items = ksl::Global("items");
    auto item = [&](int id, const char* kind, const char* type, int rarity, int points) {
        items.SetAt(id, ksl::Struct({{"sprite", 475},
                                     {"tags", ksl::Array({ksl::Struct({{"id", kind}, {"rarity", rarity}, {"points", points}, {"type", type}}),
                                                          ksl::Struct({{"id", "price"}, {"val", 1}})})}}));
    };
    item(40, "chest", "", 0, 5);
    item(41, "chest", "", 0, 6);
    item(42, "chest", "", 2, 5);
    item(43, "shield", "", 0, 0);
    item(44, "melee", "two-handed", 0, 0);
    item(45, "melee", "", 0, 0);
    item(46, "spear", "", 0, 0);
    ksl::Set(player, "attributePoints", ksl::Struct({{"defense", 5}, {"attack", 5}}));
    // slots: id per slot number (0 empty); inv: id of a stack of 5 carried (0 none).
    auto panel = [&](std::vector<int> slots, int carried, const char* name) {
        Value equip = ksl::Array();
        for (int id : slots) equip.Push(id ? ksl::Struct({{"id", id}}) : kNoone);
        ksl::Set(player, "equip", equip);
        ksl::Set(player, "inv", carried ? ksl::Array({ksl::Struct({{"id", carried}, {"amt", 5}})}) : ksl::Array());
        game.Frames(2);
        return gametest::Capture(std::string("hud-equipment-") + name + ".png");
    };
    const gametest::Shot empty = panel({0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "empty");
    const gametest::Shot met = panel({0, 0, 0, 40, 0, 0, 0, 0, 0}, 0, "met");
    const gametest::Shot short_ = panel({0, 0, 0, 41, 0, 0, 0, 0, 0}, 0, "short");
    // The chest slot (329, 57), its item at (333, 61).
    EXPECT_GT(met.Differ(empty, false, 333, 61, 348, 76), 20) << "the item, its defense met exactly";
    EXPECT_GT(met.Differ(short_, false, 333, 61, 348, 76), 20) << "dimmed one point short";

    const gametest::Shot bare = panel({0, 0, 0, 0, 43, 0, 0, 0, 0}, 0, "shield");
    const gametest::Shot oneHanded = panel({0, 0, 45, 0, 43, 0, 0, 0, 0}, 0, "shield-one-handed");
    const gametest::Shot twoHanded = panel({0, 0, 44, 0, 43, 0, 0, 0, 0}, 0, "shield-two-handed");
    // The shield slot (351, 66), its item at (355, 70).
    EXPECT_EQ(oneHanded.Differ(bare, false, 355, 70, 370, 85), 0) << "an empty weapon slot leaves the shield as drawn";
    EXPECT_GT(twoHanded.Differ(oneHanded, false, 355, 70, 370, 85), 20) << "dimmed under a two-handed weapon";

    // The weapon slot (308, 66): its item at (312, 70), the count right-aligned at (328, 80).
    const gametest::Shot sword = panel({0, 0, 45, 0, 0, 0, 0, 0, 0}, 45, "sword");
    const gametest::Shot spear = panel({0, 0, 46, 0, 0, 0, 0, 0, 0}, 46, "spear");
    const gametest::Shot noSpear = panel({0, 0, 46, 0, 0, 0, 0, 0, 0}, 0, "spear-none");
    EXPECT_GT(spear.Differ(sword, false, 312, 76, 332, 90), 3) << "a spear shows the count carried";
    EXPECT_GT(noSpear.Differ(spear, false, 312, 70, 322, 79), 20) << "none carried dims it";

    // Without the attribute record the item is not drawn; the rarity frame (12 pixels at the
    // item's place) still is.
    ksl::Set(player, "attributePoints", Value());
    const gametest::Shot plain = panel({0, 0, 0, 40, 0, 0, 0, 0, 0}, 0, "rarity-0");
    const gametest::Shot rare = panel({0, 0, 0, 42, 0, 0, 0, 0, 0}, 0, "rarity-2");
    EXPECT_EQ(plain.Differ(empty, false, 329, 57, 349, 77), 0) << "frame only";
    EXPECT_GT(rare.Differ(empty, false, 333, 61, 344, 72), 20) << "the rarity frame";
    EXPECT_EQ(ksl::Get(gui, "e"), Value(9));
    EXPECT_TRUE(g_bRunning);
}

TEST_F(HudTest, ChatLinesWaitForTheMostRecentSpeaker)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    auto say = [](int id, const char* text) {
        return std::string(R"({"event":"showMessages","entityId":)") + std::to_string(id) + R"(,"textual":")" + text +
               R"(","worldInd":0})";
    };
    PushAndSettle({say(gametest::kOwnId, "first"), say(kOtherId, "second")});
    ASSERT_EQ(ksl::Get(gui, "chatMessages").Length(), 2);
    game.Frames(2);
    const gametest::Shot a = gametest::Capture("hud-chat-both.png");
    EXPECT_GT(a.Count(false, 102, 212, 160, 218, Yellow), 5);
    EXPECT_GT(a.Count(false, 102, 219, 160, 225, Yellow), 5);
    // The most recent speaker leaves: no line is drawn, the older one's speaker present or not.
    PushAndSettle({R"({"event":"delete","entityId":500})"});
    game.Frames(2);
    const gametest::Shot b = gametest::Capture("hud-chat-gone.png");
    EXPECT_EQ(b.Count(false, 102, 212, 160, 225, Yellow), 0);
    // The local player speaks again: its two lines are drawn, the row of the gone speaker empty.
    PushAndSettle({say(gametest::kOwnId, "third")});
    game.Frames(2);
    const gametest::Shot c = gametest::Capture("hud-chat-back.png");
    EXPECT_GT(c.Count(false, 102, 212, 160, 218, Yellow), 5);
    EXPECT_EQ(c.Count(false, 102, 219, 160, 225, Yellow), 0);
    EXPECT_GT(c.Count(false, 102, 226, 160, 232, Yellow), 5);
}

// A staff speaker's chat line is red; any other name, one that only begins with a staff name
// among them, is yellow.
TEST_F(HudTest, StaffSpeakersChatInRed)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const struct {
        const char* name;
        bool red;
    } cases[] = {{"Thessor", true}, {"Gamemaster", true}, {"Thessorian", false}, {"thessor", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ksl::Set(other, "name", c.name);
        ksl::Set(gui, "chatMessages", ksl::Array());
        PushAndSettle({R"({"event":"showMessages","entityId":500,"textual":"hello","worldInd":0})"});
        game.Frames(2);
        const gametest::Shot shot = gametest::Capture("hud-chat-staff.png");
        EXPECT_EQ(shot.Count(false, 102, 212, 200, 218, Red) > 5, c.red);
        EXPECT_EQ(shot.Count(false, 102, 212, 200, 218, Yellow) > 5, !c.red);
    }
}

// Five lines in one frame are all drawn, the fifth at y 240 over the input bar, and the oldest
// is trimmed after that frame.
TEST_F(HudTest, FiveChatLinesOfOneFrameAreAllDrawn)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    game.Frames(2);
    const gametest::Shot empty = gametest::Capture("hud-chat-none.png");
    Value log = ksl::Array();
    for (int i = 0; i < 5; ++i)
        log.Push(ksl::Struct({{"owner", ksl::Get(player, "id")}, {"level", 8}, {"msgs", "mmmmmmmm"}}));
    ksl::Set(gui, "chatMessages", log);
    ksl::Set(gui, "owner", ksl::Get(player, "id"));
    game.Frames(1);
    const gametest::Shot five = gametest::Capture("hud-chat-five.png");
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const double y = 212 + 7 * row;
        EXPECT_GT(five.Count(false, 102, y, 124, y + 6, Yellow), empty.Count(false, 102, y, 124, y + 6, Yellow) + 5);
    }
    EXPECT_EQ(ksl::Get(gui, "chatMessages").Length(), 4) << "the oldest goes after the frame";
}

// A tag in another player's chat line draws a sprite only when it names one: a tag naming an
// object, a room or a sound is dropped like any unknown tag.
TEST_F(HudTest, AChatTagNamingAnAssetOfAnotherKindDrawsNoSprite)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    auto shot = [&](const std::string& textual) {
        ksl::Set(gui, "chatMessages", ksl::Array());
        PushAndSettle({R"({"event":"showMessages","entityId":500,"worldInd":0,"textual":")" + textual + R"("})"});
        game.Frames(2);
        return gametest::Capture("hud-chat-tag.png");
    };
    const gametest::Shot unknown = shot("[noSuchTag]zz");
    for (const char* tag : {"objGUI", "rmWorld00", "objPlayer"}) {
        SCOPED_TRACE(tag);
        ASSERT_GE(ksl::Call("asset_get_index", tag).Real(), 0);
        EXPECT_EQ(shot(std::string("[") + tag + "]zz").Differ(unknown, false, 96, 205, 304, 236), 0);
    }
    EXPECT_GT(shot("[sprFireField]zz").Differ(unknown, false, 96, 205, 304, 236), 5) << "a sprite's name draws it";
}

// A tile layer the room lacks draws nothing into the minimap background; its tilemap look-up and
// draw say so on the debug output, and the other layers are drawn.
TEST_F(HudTest, AMissingTileLayerIsNotedWhenTheMinimapIsRebuilt)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    EXPECT_FALSE(DebugContains("draw_tilemap() - couldn't find specified tilemap"));
    ksl::Call("layer_destroy", ksl::Call("layer_get_id", "Walls2"));
    ASSERT_LT(ksl::Call("layer_get_id", "Walls2").Real(), 0);
    ksl::Call("surface_free", ksl::Get(gui, "surfMinimap"));
    game.Frames(2);
    EXPECT_TRUE(DebugContains("layer_tilemap_get_id() - specified tilemap not found"));
    EXPECT_TRUE(DebugContains("draw_tilemap() - couldn't find specified tilemap"));
    EXPECT_TRUE(ksl::Call("surface_exists", ksl::Get(gui, "surfMinimap")).Bool()) << "rebuilt from the other layers";
}

// Every game room brings a controller of its own with a new minimap background; the server moves
// the local player between worlds as often as it likes, and each room left must take its
// background with it, or the surfaces pile up one per switch.
TEST_F(HudTest, ARoomLeftTakesItsMinimapBackgroundWithIt)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    std::vector<double> left;  // surface ids of the controllers of the rooms left
    CInstance* current = gui;
    for (int world : {1, 0, 1, 0}) {
        left.push_back(ksl::Get(current, "surfMinimap").Real());
        ASSERT_TRUE(ksl::Call("surface_exists", left.back()).Bool());
        PushDeltas({R"({"event":"teleportEntity","entityId":1,"x":10,"y":10,"worldInd":)" + std::to_string(world) + "}"});
        ASSERT_TRUE(RunUntil([&] { return ksl::Builtin("room") == ksl::Global("ROOM_LIST").At(world) && Gui() && Gui() != current; }));
        current = Gui();
        game.Frames(1);
        EXPECT_TRUE(ksl::Call("surface_exists", ksl::Get(current, "surfMinimap")).Bool()) << "the new room's background";
    }
    for (double surf : left) EXPECT_FALSE(ksl::Call("surface_exists", surf).Bool()) << "surface " << surf;
}

// The server can take the local player away on the way into another world (a teleport and a
// delete of its id in one batch): the new room's controller is still made whole, with empty
// hotkey slots and the modes off, and its HUD keeps running.
TEST_F(HudTest, ARoomEnteredWithoutTheLocalPlayerStillGetsAWholeController)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    CInstance* old = gui;
    PushDeltas({R"({"event":"teleportEntity","entityId":1,"x":10,"y":10,"worldInd":1})", R"({"event":"delete","entityId":1})"});
    ASSERT_TRUE(RunUntil([&] { return Gui() && Gui() != old; }));
    ASSERT_FALSE(ksl::Call("instance_exists", ksl::Global("playerIns")).Bool());
    game.Frames(3);
    CInstance* fresh = Gui();
    const Value hotkeys = ksl::Get(fresh, "hotkeys");
    ASSERT_TRUE(hotkeys.IsArray());
    EXPECT_EQ(hotkeys.Length(), 12);
    EXPECT_TRUE(ksl::Call("surface_exists", ksl::GetOr(fresh, "surfMinimap", Value(-1))).Bool());
    EXPECT_TRUE(ksl::GetOr(fresh, "chatMessages", Value()).IsArray());
    EXPECT_EQ(ksl::Get(fresh, "optPvp"), Value(0));
    for (const std::string& line : DebugLines())
        if (line.rfind("Skipped objGUI", 0) == 0) ADD_FAILURE() << line;
    EXPECT_TRUE(g_bRunning);
}

// A chat line is drawn as the speaker's name, a colon and the message: the level that the line
// carries in brackets is read as a tag and not shown, and a colour tag typed into the message
// colours the rest of the line.
TEST_F(HudTest, AChatLineShowsNameAndMessageWithoutTheLevel)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ASSERT_EQ(ksl::Get(player, "level"), Value(8));
    PushAndSettle({R"({"event":"showMessages","entityId":1,"textual":"hi","worldInd":0})"});
    game.Frames(2);
    const gametest::Shot shot = gametest::Capture("hud-chat-level.png");
    // The rightmost yellow pixel of the row ends where "Tester: hi" ends at scale 0.4.
    ksl::Call("draw_set_font", ksl::Global("GUI_outline"));
    const double plain = ksl::Call("string_width", "Tester: hi").Real() * 0.4;
    const double withLevel = ksl::Call("string_width", "Tester[8]: hi").Real() * 0.4;
    ASSERT_GT(withLevel, plain + 3);
    EXPECT_GT(shot.Count(false, 102, 212, 102 + plain, 219, Yellow), 5);
    EXPECT_EQ(shot.Count(false, 102 + plain + 1.5, 212, 102 + withLevel + 2, 219, Yellow), 0) << "no level drawn";

    PushAndSettle({R"({"event":"showMessages","entityId":1,"textual":"[c_red]alarm","worldInd":0})"});
    game.Frames(2);
    const gametest::Shot red = gametest::Capture("hud-chat-red.png");
    EXPECT_GT(red.Count(false, 102, 219, 200, 226, Red), 5) << "the typed tag colours the message";
}

// NPCs and monsters have no level: their lines reach the chat log (with an undefined level);
// while one of them spoke last no line is drawn, and once a player speaks their lines are drawn
// by the speaker's name.
TEST_F(HudTest, LinesOfSpeakersWithoutALevelReachTheChat)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    auto say = [](int id, const char* text) {
        return std::string(R"({"event":"showMessages","entityId":)") + std::to_string(id) + R"(,"textual":")" + text +
               R"(","worldInd":0})";
    };
    constexpr int kNpcId = 100;
    PushAndSettle({say(kNpcId, "welcome"), say(kMonsterId, "squeak")});
    const Value log = ksl::Get(gui, "chatMessages");
    ASSERT_EQ(log.Length(), 2);
    EXPECT_EQ(log.At(0).Get("owner"), ksl::Get(Entity(kNpcId), "id"));
    EXPECT_EQ(log.At(1).Get("owner"), ksl::Get(monster, "id"));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(log.At(i).Get("level").IsUndefined());
    EXPECT_EQ(log.At(1).Get("msgs"), Value("squeak"));
    EXPECT_FALSE(DebugContains("Skipped server update \"showMessages\""));
    game.Frames(2);
    const gametest::Shot a = gametest::Capture("hud-chat-npc-monster.png");
    EXPECT_EQ(a.Count(false, 102, 212, 160, 225, Yellow), 0) << "the monster spoke last";
    PushAndSettle({say(kOtherId, "hi")});
    game.Frames(2);
    const gametest::Shot b = gametest::Capture("hud-chat-npc-monster-player.png");
    for (int row = 0; row < 3; ++row) EXPECT_GT(b.Count(false, 102, 212 + 7 * row, 160, 218 + 7 * row, Yellow), 5) << row;
}

// A vital value of the wrong kind is left out of its update (the rest of it is applied). One that
// reached the player some other way skips the vitals section while it stands (its division would
// end the game): no bars, no numbers, no Ping and Fps line, noted once on the debug output.
TEST_F(HudTest, AMalformedVitalSkipsTheVitalsSection)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    PushAndSettle({R"({"event":"charRecover","entityId":1,"hp":"a lot","mp":20})"});
    EXPECT_EQ(ksl::Get(player, "hp"), Value(100));
    EXPECT_EQ(ksl::Get(player, "mp"), Value(20)) << "the rest of the update is applied";
    EXPECT_TRUE(DebugContains("Skipped server value of \"charRecover\" hp: a text, left out"));
    game.Frames(2);
    const gametest::Shot before = gametest::Capture("hud-vitals-before.png");
    const int red = before.Count(false, 312, 6, 365, 12, Red);
    ASSERT_GT(red, 20) << "the health bar";
    ASSERT_GT(before.Count(false, 5, 244, 100, 252, White), 10) << "the Ping and Fps line";

    ksl::Set(player, "hp", "a lot");
    game.Frames(3);
    ASSERT_TRUE(g_bRunning);
    const gametest::Shot after = gametest::Capture("hud-vitals-after.png");
    EXPECT_EQ(after.Count(false, 312, 6, 365, 12, Red), 0);
    EXPECT_EQ(after.Count(false, 5, 244, 100, 252, White), 0);
    EXPECT_TRUE(DebugContains("Skipped HUD section vitals"));
    // A good value again is shown.
    PushAndSettle({R"({"event":"charRecover","entityId":1,"hp":50,"mp":50})"});
    game.Frames(2);
    const gametest::Shot half = gametest::Capture("hud-vitals-half.png");
    EXPECT_GT(half.Count(false, 312, 6, 365, 12, Red), 5);
    EXPECT_LT(half.Count(false, 312, 6, 365, 12, Red), red * 3 / 4);
}

}  // namespace

namespace {

// The chat bar opens its prompt on a release on it while no window is open, whatever the press:
// the release of a press that closed a window (a window button over the bar) opens it too; a
// release while a window is open opens nothing.
TEST_F(HudTest, TheChatBarAnswersAReleaseOnItWhileNoWindowIsOpen)
{
    auto prompts = [] {
        int n = 0;
        for (const HostDialogRequest& r : HostDialog_ScriptShown())
            if (r.text == "Message to send:") ++n;
        return n;
    };
    ASSERT_NO_FATAL_FAILURE(Enter());
    const double x = 150, y = 244;  // on the bar
    ksl::With(Value(gui), [](CInstance*) { game::hud::ToggleWindow("menu_ranking"); });
    game.Frames(2);
    Press(x, y);
    Release(x, y);
    game.Frames(3);
    EXPECT_EQ(prompts(), 0) << "a window is open";
    Press(x, y);
    // The press closed the window (as a window's button does); the release lands on the bar.
    ksl::With(Value(gui), [](CInstance*) { game::hud::ToggleWindow("menu_ranking"); });
    ASSERT_TRUE(game::hud::NoWindowOpen(gui));
    Release(x, y);
    game.Frames(3);
    EXPECT_EQ(prompts(), 1) << "the release on the bar with no window open";
}

}  // namespace
