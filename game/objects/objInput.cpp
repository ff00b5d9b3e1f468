// objInput: the text-field base of the log-in, registration and recovery screens. A tap opens
// the system's text prompt; its answer, an async dialog event, becomes the field's `value`. While
// the prompt is open, `value` holds the prompt's request number in place of the text (shown, and
// sent by a request made meanwhile); only the answer to that latest prompt is taken.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

namespace game {

// The tap of a child field: opens its prompt when the pointer is over the field.
void InputFieldTap(CInstance* self, const char* prompt)
{
    if (!ksl::CallMethod(ksl::Get(self, "clickedOn")).Bool()) return;
    ksl::Set(self, "value", ksl::Call("get_string_async", prompt, ""));
}

// The label of a child field, above it.
void InputFieldLabel(CInstance* self, const char* label)
{
    DrawText(Value(label), ksl::Get(self, "x").Real(), ksl::Get(self, "y").Real() - 14, 0.5, 0, 1);
}

}  // namespace game

// clickedOn(): the pointer of device 0 in GUI coordinates inside the bounding box. The screens
// that hold fields show the room whole at GUI size, so both coordinates agree there.
KSL_SCRIPT(clickedOn_ksl_Object_objInput_Create_0)
{
    return Value(game::InBoundingBox(self, ksl::Call("device_mouse_x_to_gui", 0), ksl::Call("device_mouse_y_to_gui", 0)));
}

KSL_EVENT(objInput, Create, 0)
{
    ksl::Set(self, "clickedOn", ksl::Method(&ksl_Script_clickedOn_ksl_Object_objInput_Create_0, self));
    ksl::Set(self, "value", "");
    ksl::Set(self, "doAsterix", false);
    ksl::Set(self, "textProp", ksl::Struct({{"xoff", 0}, {"yoff", 0}, {"scale", 0.7}}));
    ksl::Set(self, "depth", 100);
}

// Every field sees every dialog's answer; only the answer to its own latest prompt counts. A
// cancelled or empty answer empties the field.
KSL_EVENT(objInput, Other, 63)
{
    const Value event = ksl::Builtin("async_load");
    const Value id = ksl::Call("ds_map_find_value", event, "id");
    const Value waiting = ksl::Get(self, "value");
    // A field holding text waits for no dialog: the comparison finds typed digits ("12") equal to
    // a message box's id (12), whose answer would otherwise replace the typed text.
    if (waiting.IsString() || id != waiting) return;
    const Value status = ksl::Call("ds_map_find_value", event, "status");
    const Value result = ksl::Call("ds_map_find_value", event, "result");
    if (status.Bool() && result != Value(""))
        ksl::Set(self, "value", result);
    else
        ksl::Set(self, "value", "");
}

// GUI end: the field's sprite, then its text (one "*" per character when masked).
KSL_EVENT(objInput, Draw, 75)
{
    if (ksl::Call("sprite_exists", ksl::Get(self, "sprite_index")).Bool()) ksl::Call("draw_self");
    const Value value = ksl::Get(self, "value");
    Value print = value;
    if (ksl::Get(self, "doAsterix").Bool()) print = ksl::Call("string_repeat", "*", ksl::Call("string_length", value));
    ksl::Set(self, "print", print);
    const Value prop = ksl::Get(self, "textProp");
    game::DrawText(print, ksl::Get(self, "x").Real() + prop.Get("xoff").Real(), ksl::Get(self, "y").Real() + prop.Get("yoff").Real(),
                   prop.Get("scale").Real(), 0, 1);
}

KSL_EVENT(objInput, CleanUp, 0)
{
    ksl::Debug("objInput destroy in room " + ksl::Call("room_get_name", ksl::Builtin("room")).Text());
}
