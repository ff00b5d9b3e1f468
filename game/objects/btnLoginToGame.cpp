// btnLoginToGame: the user-name log-in: the e-mail field's text sent as the user name, no version.
// Every click sends a request.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

KSL_DECLARE_EVENT(btnButton, Create, 0);
KSL_DECLARE_SCRIPT(scrHttpSend);

KSL_SCRIPT(onClick_ksl_Object_btnLoginToGame_Create_0)
{
    Value body = ksl::Struct({{"U", game::FieldText(game::obj::txtEmail)}, {"P", game::FieldText(game::obj::txtPassword)}});
    ksl::CallScript(&ksl_Script_scrHttpSend, "POST", "/login", body);
    return Value();
}

KSL_EVENT(btnLoginToGame, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnLoginToGame_Create_0, self));
    ksl::Set(self, "text", "Login");
}
