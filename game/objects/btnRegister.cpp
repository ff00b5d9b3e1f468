// btnRegister: the registration request; the registration screen stays.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

// Posts e-mail, user name and password to /register; the outcome is handled in oClient, which
// restarts the game on CreationSuccess.
KSL_DECLARE_EVENT(btnButton, Create, 0);
KSL_DECLARE_SCRIPT(scrHttpSend);

KSL_SCRIPT(onClick_ksl_Object_btnRegister_Create_0)
{
    // Empty fields are not stopped here; a 400 answer of type MissingBody makes oClient ask for
    // them.
    Value body = ksl::Struct({{"E", game::FieldText(game::obj::txtEmail)},
                              {"U", game::FieldText(game::obj::txtUsername)},
                              {"P", game::FieldText(game::obj::txtPassword)}});
    // The button stays active, so each further click posts again.
    ksl::CallScript(&ksl_Script_scrHttpSend, "POST", "/register", body);
    return Value();
}

KSL_EVENT(btnRegister, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnRegister_Create_0, self));
    ksl::Set(self, "text", "Register");
}

KSL_EVENT(btnRegister, Draw, 0) { game::DrawButton(self, 0.5); }
