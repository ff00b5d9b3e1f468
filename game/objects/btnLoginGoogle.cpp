// btnLoginGoogle: a button without an action (the base's empty onClick).
#include "game/Support/Ksl.h"

KSL_DECLARE_EVENT(btnButton, Create, 0);

KSL_EVENT(btnLoginGoogle, Create, 0)
{
    ksl_Object_btnButton_Create_0(self, other);
    ksl::Set(self, "text", "Google Sign In");
}
