// txtEmail: the e-mail field (masked like the password); a child of the text-field base objInput.
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

KSL_DECLARE_EVENT(objInput, Create, 0);
KSL_DECLARE_EVENT(objInput, Draw, 75);

KSL_EVENT(txtEmail, Create, 0)
{
    ksl_Object_objInput_Create_0(self, other);
    ksl::Set(self, "doAsterix", true);
}

KSL_EVENT(txtEmail, Gesture, 0) { game::InputFieldTap(self, "Email:"); }

KSL_EVENT(txtEmail, Draw, 75)
{
    ksl_Object_objInput_Draw_75(self, other);
    game::InputFieldLabel(self, "Email:");
}
