// The password and name prompts: each opens the text dialog and keeps its id in the HUD's prompt
// variable (toChangePwd, toChangeName), against which the HUD's dialog event matches the answer and
// sends the request ("changePwd" with pwd, "changeName" with opt). Neither draws anything.
#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_SCRIPT(menu_change_password) { return Value(); }

// One-shot: the dialog opens and the pair closes itself in the frame in which it opened.
KSL_SCRIPT(menu_change_password_draw)
{
    CInstance* gui = self;
    game::hud::OpenPrompt(gui, "toChangePwd", false, "Set your new password:", "");
    ksl::Set(gui, "npcSelected", ksl::kNoone);
    ksl::Set(gui, "menu_clicked", true);
    ksl::Set(gui, "menu_state", game::ScriptId("menu_closed"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_closed_draw"));
    return Value();
}

// The HUD's rename button: the name dialog alone; no window opens or closes.
KSL_SCRIPT(change_name)
{
    game::hud::OpenPrompt(self, "toChangeName", false, "New character name:", "");
    return Value();
}
