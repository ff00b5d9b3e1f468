// Layout records and device presses of the windows that need them.
#include "game/scripts/WinLayout.h"

#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"

using ksl::Value;

namespace game::win {

// Turns layout records held in controller variables into rectangles that can be drawn and
// hit-tested, and adds the press test and the window switch used with them. ReadBox relies on
// Field giving undefined for anything that is no struct, so an unset record becomes a box of zeros
// instead of an error.
Value Field(const Value& record, const char* name)
{
    return record.IsStruct() ? ksl::Call("variable_struct_get", record, name) : Value();
}

Box ReadBox(CInstance* gui, const char* name)
{
    const Value record = ksl::GetOr(gui, name, Value());
    Box box;
    auto num = [&](const char* field) {
        const Value v = Field(record, field);
        return v.IsNumber() ? v.Real() : 0.0;
    };
    box.x = num("x");
    box.y = num("y");
    box.width = num("width");
    box.height = num("height");
    box.sprite = Field(record, "sprite");
    return box;
}

void DrawBox(const Box& box)
{
    ksl::Call("draw_sprite", box.sprite, 0, box.x, box.y);
}

bool DevicePressed(int device) { return ksl::Call("device_mouse_check_button_pressed", device, -1).Bool(); }

bool Inside(double mx, double my, const Box& box)
{
    // Size becomes a far corner here: x 10 with width 30 tests from 10 to 40.
    return ksl::Call("point_in_rectangle", mx, my, box.x, box.y, box.x + box.width, box.y + box.height).Bool();
}

void Install(CInstance* gui, const char* logic, const char* draw)
{
    // Both halves change together, so presses and drawing belong to the same window.
    ksl::Set(gui, "menu_state", game::ScriptId(logic));
    ksl::Set(gui, "menu_state_draw", game::ScriptId(draw));
}

}  // namespace game::win
