// btnButton: the base of the labelled buttons of the screens before the game world. A click is a
// release of the left button while the pointer is over the button; it runs the child's onClick
// and then removes any character list.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"

using ksl::Value;

KSL_SCRIPT(onClick_ksl_Object_btnButton_Create_0) { return Value(); }

// on_mouse(): the mouse in room coordinates inside the bounding box, edges included.
KSL_SCRIPT(on_mouse_ksl_Object_btnButton_Create_0)
{
    return Value(game::InBoundingBox(self, ksl::Builtin("mouse_x"), ksl::Builtin("mouse_y")));
}

KSL_EVENT(btnButton, Create, 0)
{
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnButton_Create_0, self));
    ksl::Set(self, "text", "button");
    ksl::Set(self, "on_mouse", ksl::Method(&ksl_Script_on_mouse_ksl_Object_btnButton_Create_0, self));
}

KSL_EVENT(btnButton, Step, 0)
{
    if (!ksl::CallMethod(ksl::Get(self, "on_mouse")).Bool()) return;
    if (!ksl::Call("mouse_check_button_released", 1).Bool()) return;
    ksl::CallMethod(ksl::Get(self, "onClick"));
    if (ksl::Call("instance_exists", game::obj::objCharacterList).Bool()) ksl::Call("instance_destroy", game::obj::objCharacterList);
}

KSL_EVENT(btnButton, Draw, 0) { game::DrawButton(self, 1.5); }
