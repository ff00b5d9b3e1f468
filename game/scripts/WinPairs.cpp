// The window pairs that draw nothing: the website window, which opens the game's web site and
// closes itself in the frame it was opened, and the pairs that nothing opens (minimap, chat,
// depot) with the lone closed script of the other-player window.
#include "game/Support/GameConfig.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_SCRIPT(menu_website) { return Value(); }

// One-shot: the site is opened once and the closed pair installed; npcSelected is left as it is.
KSL_SCRIPT(menu_website_draw)
{
    CInstance* gui = self;
    ksl::Call("url_open", game::ConfigText("websiteUrl"));
    ksl::Set(gui, "menu_clicked", true);
    ksl::Set(gui, "menu_state", game::ScriptId("menu_closed"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_closed_draw"));
    return Value();
}

KSL_SCRIPT(menu_minimap) { return Value(); }
KSL_SCRIPT(menu_minimap_draw) { return Value(); }
KSL_SCRIPT(menu_chat) { return Value(); }
KSL_SCRIPT(menu_chat_draw) { return Value(); }
KSL_SCRIPT(menu_depot) { return Value(); }
KSL_SCRIPT(menu_depot_draw) { return Value(); }
KSL_SCRIPT(menu_otherPlayer_closed) { return Value(); }
