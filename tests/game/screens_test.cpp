// What a player sees in the world, read back from the window: the world with its HUD (the party
// button's room draw at the top of the room), a shop NPC's page and the inventory window, whose
// panels hide the world under their text. Each frame is kept as a PNG under the build folder
// (test-artefacts/).
#include <cstdint>
#include <string>

#include "EntityFixture.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

namespace {

bool Bright(const uint8_t* p) { return p[0] > 220 && p[1] > 220 && p[2] > 220; }
bool Lime(const uint8_t* p) { return p[1] > 160 && p[0] < 110 && p[2] < 110; }
bool Yellow(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; }

class ScreensTest : public gametest::WorldEntityTest {
protected:
    void SetUp() override
    {
        WorldEntityTest::SetUp();
        ASSERT_TRUE(standin.Control("character", R"({
          "character": {"inv": [{"id": 0, "amt": 100, "rarity": 0}, {"id": 3, "amt": 5, "rarity": 3}]},
          "items": {"3": {"name": "Potion", "sprite": 475, "tags": [{"id": "potion", "npc": "Seller", "level": 1, "vocation": 31,
                                                                    "val": 50, "rarity": 3},
                                                                   {"id": "price", "npc": "Seller", "val": 10}]}}
        })"));
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
    }
    // Pixels of a GUI rectangle that differ between two frames whose world differs.
    static int SeenThrough(const gametest::Shot& a, const gametest::Shot& b, double l, double t, double r, double bottom)
    {
        return a.Differ(b, false, l, t, r, bottom);
    }
    // The frame with the world behind the GUI shifted: the camera a tile to the side.
    gametest::Shot Shifted(const std::string& name)
    {
        const Value cam = ksl::Builtin("view_camera", 0);
        const double vx = ksl::Call("camera_get_view_x", cam).Real(), vy = ksl::Call("camera_get_view_y", cam).Real();
        ksl::Set(player, "draw_x", ksl::Get(player, "draw_x").Real() + 23);
        game.Frames(2);
        gametest::Shot shot = gametest::Capture(name);
        EXPECT_NE(shot.vx, vx) << "the camera follows the player";
        (void)vy;
        ksl::Set(player, "draw_x", ksl::Get(player, "draw_x").Real() - 23);
        game.Frames(2);
        return shot;
    }

    CInstance* gui = nullptr;
};

TEST_F(ScreensTest, ThePartyButtonDrawsItsSpriteAndStartLabelAtTheTopOfTheRoom)
{
    game.Frames(5);
    const gametest::Shot world = gametest::Capture("world.png");
    // The party button stands at (273, 0) of the room. Out of a party its GUI half draws
    // nothing, and the base's room draw puts its sprite and its start label "button" there.
    CInstance* button = Value(game::obj::btnParty).Instance();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(ksl::Get(button, "text"), Value("button"));
    const Value drawX = ksl::Get(player, "draw_x"), drawY = ksl::Get(player, "draw_y");
    ksl::Set(player, "draw_x", 293);
    ksl::Set(player, "draw_y", 60);
    game.Frames(2);
    const gametest::Shot top = gametest::Capture("world-top.png");
    ksl::Set(button, "visible", false);
    game.Frames(2);
    const gametest::Shot hidden = gametest::Capture("world-top-hidden.png");
    ksl::Set(button, "visible", true);
    EXPECT_GT(top.Differ(hidden, true, 273 - 40, -10, 273 + 80, 20), 20) << "the room draw of the button";
    EXPECT_GT(top.Count(true, 273 - 40, -10, 273 + 80, 20, Bright), hidden.Count(true, 273 - 40, -10, 273 + 80, 20, Bright))
        << "its white label";
    ksl::Set(player, "draw_x", drawX);
    ksl::Set(player, "draw_y", drawY);
    game.Frames(2);
    // The chat panel's band of message lines (from y 209 to the input bar at 237) hides the
    // world moving behind it; above the band the world shows.
    const gametest::Shot shifted = Shifted("world-shifted.png");
    EXPECT_EQ(SeenThrough(world, shifted, 97, 210, 303, 236), 0);
    EXPECT_GT(SeenThrough(world, shifted, 97, 140, 303, 200), 100);
}

TEST_F(ScreensTest, TheShopPageAndTheInventoryHideTheWorldUnderTheirPanels)
{
    PushAndSettle({Create(150, 2, 11, 10, "\"name\":\"Seller\"")});
    CInstance* seller = Entity(150);
    ASSERT_NE(seller, nullptr);
    // Its record names no sprite: an NPC without one, the update applied whole.
    EXPECT_FALSE(DebugContains("Skipped server update \"create\""));
    ksl::Set(gui, "npcSelected", ksl::Get(seller, "id"));
    ksl::Set(gui, "menu_state", game::ScriptId("menu_shop_npc"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_shop_npc_draw"));
    game.Frames(3);
    const gametest::Shot page = gametest::Capture("npc-page.png");
    const gametest::Shot pageShifted = Shifted("npc-page-shifted.png");
    ASSERT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_shop_npc_draw"));
    // The window background (sprite 1419 at 95, 2): the world moved behind it, the panel did not.
    EXPECT_EQ(SeenThrough(page, pageShifted, 96, 3, 294, 176), 0);

    ksl::Set(gui, "menu_state", game::ScriptId("menu_inventory"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_inventory_draw"));
    game.Frames(3);
    const gametest::Shot inventory = gametest::Capture("inventory.png");
    // The inventory lies over the chat panel and its bar: below its slots the panel is one
    // colour, with nothing of the chat bar's text showing through.
    const int x0 = static_cast<int>(100 * inventory.guiScale), y0 = static_cast<int>(240 * inventory.guiScale);
    const uint8_t* ref = &inventory.rgba[(static_cast<size_t>(y0) * inventory.width + x0) * 4];
    const uint8_t r = ref[0], g = ref[1], b = ref[2];
    EXPECT_EQ(inventory.Count(false, 98, 238, 302, 248, [&](const uint8_t* p) { return p[0] != r || p[1] != g || p[2] != b; }), 0);
    EXPECT_TRUE(g_bRunning);
}

// Entities on neighbouring tiles (16 pixels apart) keep their names apart: between the two names
// some column of the name row holds no letter.
TEST_F(ScreensTest, TheNamesOfNeighboursStandApart)
{
    PushAndSettle({Create(151, 2, 11, 10, "\"name\":\"Omar\"")});
    CInstance* omar = Entity(151);
    ASSERT_NE(omar, nullptr);
    game.Frames(3);
    const gametest::Shot shot = gametest::Capture("world-names.png");
    double px, py, ox, oy;
    game::GuiPoint(Num(player, "draw_x"), Num(player, "draw_y"), &px, &py);
    game::GuiPoint(Num(omar, "draw_x"), Num(omar, "draw_y"), &ox, &oy);
    ASSERT_NEAR(ox - px, 16, 0.5);
    ASSERT_NEAR(oy, py, 0.5);
    // The names: scale 0.35, centred, their top 23 pixels above the entity's point.
    const double top = py - 23, bottom = py - 23 + 16 * 0.35 - 0.5, step = 1 / shot.guiScale;
    EXPECT_GT(shot.Count(false, px - 8, top, px, bottom, Lime), 3) << "Tester";
    EXPECT_GT(shot.Count(false, ox, top, ox + 6, bottom, Lime), 3) << "Omar";
    int clear = 0;
    for (double x = px; x < ox; x += step) clear += shot.Count(false, x, top, x + step, bottom, Lime) == 0;
    EXPECT_GT(clear, 0) << "the names run together";
}

// The text of Omar's first page stops short of the window's right edge (sprite 1419, 200 wide
// from x 95).
TEST_F(ScreensTest, OmarsPageKeepsItsTextOffTheWindowsEdge)
{
    PushAndSettle({Create(152, 2, 11, 10, "\"name\":\"Omar\"")});
    CInstance* omar = Entity(152);
    ASSERT_NE(omar, nullptr);
    ksl::Set(gui, "optionDailySelected", -1);
    ksl::Set(gui, "npcSelected", ksl::Get(omar, "id"));
    ksl::Set(gui, "menu_state", game::ScriptId("menu_shop_npc"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_shop_npc_draw"));
    game.Frames(3);
    const gametest::Shot page = gametest::Capture("npc-omar.png");
    ASSERT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_shop_npc_draw"));
    const double right = 95 + ksl::Call("sprite_get_width", 1419).Real();
    EXPECT_GT(page.Count(false, 98, 10, right, 118, Bright), 200) << "the text block";
    EXPECT_EQ(page.Count(false, right - 8, 10, right, 118, Bright), 0) << "nothing of it at the edge";
}

// A chat line of 114 characters is drawn whole: in the chat panel it runs on past the panel's right
// edge (the panel is 208 wide from x 96), and its bubble past the panel's width centred on the speaker.
TEST_F(ScreensTest, ALongChatLineIsDrawnWholeInItsPanelAndItsBubble)
{
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    game.Frames(3);
    const gametest::Shot before = gametest::Capture("chat-long-before.png");
    std::string line;
    while (line.size() < 114) line += "a long line of chat ";
    line.resize(114);
    PushAndSettle({R"({"event":"showMessages","entityId":500,"worldInd":0,"textual":")" + line + R"("})"});
    game.Frames(2);
    const gametest::Shot after = gametest::Capture("chat-long.png");
    EXPECT_GT(after.Count(false, 102, 212, 304, 219, Yellow), 50) << "the line in the panel";
    EXPECT_GT(after.Count(false, 305, 212, 400, 219, Yellow), 10) << "and past the panel's right edge";
    double sx, sy;
    game::GuiPoint(Num(other, "x"), Num(other, "y"), &sx, &sy);
    EXPECT_GT(after.Count(false, sx - 104, sy - 36, sx + 104, sy - 24, Yellow), 50) << "the bubble";
    EXPECT_GT(after.Count(false, 0, sy - 36, sx - 105, sy - 24, Yellow) + after.Count(false, sx + 105, sy - 36, 400, sy - 24, Yellow),
              10)
        << "wider than the panel";
}

// The inventory's button row with a slot selected: the amount box ends before the "Set Drop"
// label begins, and the row stands above the window frame's bottom border.
TEST_F(ScreensTest, TheInventoryButtonRowKeepsItsLabelsApartAndInsideTheFrame)
{
    ksl::Set(gui, "menu_state", game::ScriptId("menu_inventory"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_inventory_draw"));
    ksl::Set(gui, "slot_selected", 0);
    game.Frames(3);
    const gametest::Shot shot = gametest::Capture("inventory-buttons.png");
    ASSERT_EQ(ksl::Get(gui, "slot_selected"), Value(0));
    const double bx = Num(gui, "inv_x") + 4 * Num(gui, "slot_size");
    const double by = Num(gui, "inv_y") + 2 * Num(gui, "slot_size") + Num(gui, "cOff");
    const double w = ksl::Call("sprite_get_width", 610).Real(), h = ksl::Call("sprite_get_height", 610).Real();
    ksl::Call("draw_set_font", ksl::Global("GUI_outline"));
    const double labelLeft = bx + 82 - ksl::Call("string_width", "Set Drop").Real() * 0.45 / 2;
    EXPECT_LT(bx + 40 + w, labelLeft) << "the amount box ends before the label";
    EXPECT_EQ(shot.Count(false, bx + 40 + w + 0.5, by + 16, labelLeft - 0.5, by + 16 + h, Bright), 0);
    EXPECT_GT(shot.Count(false, labelLeft, by + 16, bx + 96, by + 16 + h, Bright), 10) << "Set Drop";
    const double frameBottom = 154 + ksl::Call("sprite_get_height", 117).Real();
    EXPECT_LT(by + 16 + h, frameBottom - 1) << "the row stands above the bottom border";
}

}  // namespace
