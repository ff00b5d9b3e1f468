// btnTermsUser: opens the game's terms page.
#include "game/Support/GameConfig.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

// Opens the web address held under termsUrl in the configuration, using the base button's click
// handling.
KSL_DECLARE_EVENT(btnButton, Create, 0);

KSL_SCRIPT(onClick_ksl_Object_btnTermsUser_Create_0)
{
    ksl::Call("url_open", game::ConfigText("termsUrl"));
    return Value();
}

KSL_EVENT(btnTermsUser, Create, 0)
{
    // Gives the instance on_mouse, which the base's Step calls before onClick.
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnTermsUser_Create_0, self));
    ksl::Set(self, "text", "Terms & Use");
}

KSL_EVENT(btnTermsUser, Draw, 0) { game::DrawButton(self, 0.5); }
