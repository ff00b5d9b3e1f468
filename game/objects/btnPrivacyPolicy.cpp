// btnPrivacyPolicy: opens the game's privacy page.
#include "game/Support/GameConfig.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

// Opens a web address taken from the configuration entry privacyUrl when the inherited click test
// fires.
KSL_DECLARE_EVENT(btnButton, Create, 0);

KSL_SCRIPT(onClick_ksl_Object_btnPrivacyPolicy_Create_0)
{
    // Looked up at each click, so the button itself keeps no copy of the address.
    ksl::Call("url_open", game::ConfigText("privacyUrl"));
    return Value();
}

KSL_EVENT(btnPrivacyPolicy, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnPrivacyPolicy_Create_0, self));
    ksl::Set(self, "text", "Privacy Policy");
}

KSL_EVENT(btnPrivacyPolicy, Draw, 0) { game::DrawButton(self, 0.5); }
