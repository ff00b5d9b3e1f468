// btnLogin: the e-mail log-in. It locks itself (deactivated) until the connection object has the
// answer to its own request.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

// Posts the e-mail, password and client version to /login. Create swaps the base's empty onClick
// for this one, and btnButton's Step runs it on a click.
KSL_DECLARE_EVENT(btnButton, Create, 0);
KSL_DECLARE_SCRIPT(scrHttpSend);

KSL_SCRIPT(onClick_ksl_Object_btnLogin_Create_0)
{
    Value body = ksl::Struct({{"E", game::FieldText(game::obj::txtEmail)},
                              {"P", game::FieldText(game::obj::txtPassword)},
                              {"V", game::kClientVersion}});
    ksl::CallScript(&ksl_Script_scrHttpSend, "POST", "/login", body);
    // A deactivated instance runs no Step, so no second click can post meanwhile; oClient's web
    // event activates btnLogin again.
    ksl::Call("instance_deactivate_object", game::obj::btnLogin);
    ksl::Call("show_message_async", "Loading your character's menu!\nPlease be patient.");
    return Value();
}

KSL_EVENT(btnLogin, Create, 0)
{
    // Must come first: the base also sets onClick and text and would overwrite them.
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnLogin_Create_0, self));
    ksl::Set(self, "text", "Login");
}

KSL_EVENT(btnLogin, Draw, 0) { game::DrawButton(self, 0.5); }
