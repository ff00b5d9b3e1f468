// txtUsername: the character-name field of the registration; a child of the text-field base objInput.
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

KSL_DECLARE_EVENT(objInput, Create, 0);
KSL_DECLARE_EVENT(objInput, Draw, 75);

KSL_EVENT(txtUsername, Gesture, 0) { game::InputFieldTap(self, "Character Name:"); }

KSL_EVENT(txtUsername, Draw, 75)
{
    ksl_Object_objInput_Draw_75(self, other);
    game::InputFieldLabel(self, "Character Name:");
}
