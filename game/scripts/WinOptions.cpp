// The options window (the game's main menu): one button per text of the HUD's optionsMenu, two a
// row, each handing over to another window pair through menu_swap, or restarting the game.
#include <string>

#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinGuard.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(menu_swap);

namespace {

using namespace game::win;

// The action of a button, looked up by its text (the order of optionsMenu does not matter).
struct Action {
    const char* text;
    const char* window;  // logic half; the draw half adds "_draw"; null: disconnect
};
constexpr Action kActions[] = {
    {"Store Shop", "menu_thessor_shop"},     {"Character's Status", "menu_status"},
    {"Global Ranking", "menu_ranking"},      {"Customization", "menu_customize"},
    {"Thessor's Website", "menu_website"},   {"Hunting Analyzer", "menu_analyzer"},
    {"Guild Management", "menu_thessor_guild"}, {"Change Password", "menu_change_password"},
    {"Disconnect", nullptr},
};

void Act(CInstance* gui, const std::string& text)
{
    for (const Action& a : kActions) {
        if (text != a.text) continue;
        ksl::Set(gui, "menu_clicked", true);
        if (!a.window) {
            // Back to the first room and the log-in screen; nothing is sent.
            ksl::Call("game_restart");
            return;
        }
        const std::string draw = std::string(a.window) + "_draw";
        ksl::CallScript(&ksl_Script_menu_swap, game::ScriptId("menu_closed"), game::ScriptId("menu_closed_draw"),
                        game::ScriptId(a.window), game::ScriptId(draw.c_str()));
        return;
    }
}

}  // namespace

KSL_SCRIPT(menu_options) { return Value(); }

KSL_SCRIPT(menu_options_draw)
{
    CInstance* gui = self;
    Pass pass = Begin(gui);
    ksl::Set(gui, "npcSelected", ksl::kNoone);
    double bx, by;
    PanelCorner(gui, &bx, &by);
    DrawSprite(kOptionsBackground, bx, by);
    if (Button(pass, kCloseSprite, 272, 58)) {
        Close(pass);
        return Value();
    }
    game::DrawText("> Main Menu <", 200, 67, 0.5, 1, 1);
    const Value menu = ksl::GetOr(gui, "optionsMenu", Value());
    for (int i = 0; i < menu.Length(); ++i) {
        const double x = 130 + 70 * (i % 2), y = 74 + 17 * (i / 2);
        const Value text = Value(menu.At(i).Text());
        if (!LabelButton(pass, 741, x, y, text, x + 33, y + 7, 1, 1)) continue;
        ksl::Debug(text.Text());
        Act(gui, text.Text());
    }
    return Value();
}
