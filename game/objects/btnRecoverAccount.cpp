// btnRecoverAccount: goes to the account-recovery screen.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

// Turns a click, detected by the base's Step, into a change of room; nothing is sent to the server
// from here.
KSL_DECLARE_EVENT(btnButton, Create, 0);

KSL_SCRIPT(onClick_ksl_Object_btnRecoverAccount_Create_0)
{
    // The room changes after the running event, so btnButton's Step still finishes its
    // character-list check.
    ksl::Call("room_goto", game::rm::rmRecover);
    return Value();
}

KSL_EVENT(btnRecoverAccount, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnRecoverAccount_Create_0, self));
    ksl::Set(self, "text", "Account Lost?");
}

KSL_EVENT(btnRecoverAccount, Draw, 0) { game::DrawButton(self, 0.5); }
