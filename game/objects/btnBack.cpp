// btnBack: closes the game-server connection (if any) and goes back to the log-in screen.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

KSL_DECLARE_EVENT(btnButton, Create, 0);

KSL_SCRIPT(onClick_ksl_Object_btnBack_Create_0)
{
    ksl::Call("network_destroy", ksl::Global("clientSocket"));
    ksl::Call("room_goto", game::rm::rmLogin);
    return Value();
}

KSL_EVENT(btnBack, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnBack_Create_0, self));
    ksl::Set(self, "text", "Back");
}

KSL_EVENT(btnBack, Draw, 0) { game::DrawButton(self, 0.5); }
