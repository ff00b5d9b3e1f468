// btnRecoverAccount2: the recovery request, then straight back to the log-in screen.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

// Posts the e-mail field to /recover and leaves the room in the same click, without looking at the
// outcome.
KSL_DECLARE_EVENT(btnButton, Create, 0);
KSL_DECLARE_SCRIPT(scrHttpSend);

KSL_SCRIPT(onClick_ksl_Object_btnRecoverAccount2_Create_0)
{
    // Read before room_goto, while the field's room is still the current one.
    Value body = ksl::Struct({{"E", game::FieldText(game::obj::txtEmail)}});
    ksl::CallScript(&ksl_Script_scrHttpSend, "POST", "/recover", body);
    // The answer comes later, as a web event that oClient turns into a notice.
    ksl::Call("room_goto", game::rm::rmLogin);
    return Value();
}

KSL_EVENT(btnRecoverAccount2, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnRecoverAccount2_Create_0, self));
    ksl::Set(self, "text", "Request Password");
}

KSL_EVENT(btnRecoverAccount2, Draw, 0) { game::DrawButton(self, 0.5); }
