// btnToRegisterRoom: goes to the registration screen.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

// Switches to the registration room on a click; the account request itself is sent by btnRegister.
KSL_DECLARE_EVENT(btnButton, Create, 0);

KSL_SCRIPT(onClick_ksl_Object_btnToRegisterRoom_Create_0)
{
    ksl::Call("room_goto", game::rm::rmRegister);
    return Value();
}

// The base's Create fills in the defaults, then onClick and text are replaced; on_mouse stays the
// base's.
KSL_EVENT(btnToRegisterRoom, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnToRegisterRoom_Create_0, self));
    ksl::Set(self, "text", "Register");
}

KSL_EVENT(btnToRegisterRoom, Draw, 0) { game::DrawButton(self, 0.5); }
