// The shared shapes of the in-game windows.
#include "game/scripts/Window.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace game::win {

// Takes the player from the global once per pass and does not check that it exists. The mouse
// position is not read here; Clicked stores it.
Pass Begin(CInstance* self)
{
    Pass pass;
    pass.gui = self;
    pass.player = ksl::Global("playerIns");
    return pass;
}

// Gives the player's instance or raises a runtime error, so a caller needs no null test of its
// own.
CInstance* LocalPlayer()
{
    const Value player = ksl::Global("playerIns");
    CInstance* local = player.Instance();
    if (!local) {
        // The read script code makes of playerIns.id: the runtime reports the missing instance.
        RValue out;
        // Set before the read, so that RValue_Free gets a defined value even if the read stores
        // nothing.
        RValue_SetUnset(&out);
        Variable_GetFromIdReporting(player.Int(), BuiltinVar_Find("id"), ARRAY_INDEX_NONE, &out);
        RValue_Free(&out);
        Runtime_Error("Unable to find any instance for object index '%d'", player.Int());
    }
    return local;
}

void Background()
{
    ksl::Call("draw_sprite", kBackgroundSprite, 0, 95, 2);
}

// Each axis falls back on its own: a position with a numeric x of 40 but no numeric y gives (40,
// 58).
void PanelCorner(CInstance* gui, double* x, double* y)
{
    const Value pos = ksl::GetOr(gui, "options_bg_pos", Value());
    const Value px = Field(pos, "x"), py = Field(pos, "y");
    *x = px.IsNumber() ? px.Real() : 125;
    *y = py.IsNumber() ? py.Real() : 58;
}

void DrawSprite(const Value& sprite, double x, double y)
{
    ksl::Call("draw_sprite", sprite, 0, x, y);
}

void Text(const Value& text, double x, double y, int colour, int hAlign, int vAlign)
{
    game::DrawText(text, x, y, 0.5, hAlign, vAlign, colour);
}

// The position is stored before the press test, so the pass holds it even when the result is
// false. Only device 0 counts, with any button (-1). The press is not used up: overlapping areas
// tested in the same frame all report it.
bool Clicked(Pass& pass, double x1, double y1, double x2, double y2)
{
    pass.mouseX = ksl::Call("device_mouse_x_to_gui", 0).Real();
    pass.mouseY = ksl::Call("device_mouse_y_to_gui", 0).Real();
    if (!ksl::Call("device_mouse_check_button_pressed", 0, -1).Bool()) return false;
    return ksl::Call("point_in_rectangle", pass.mouseX, pass.mouseY, x1, y1, x2, y2).Bool();
}

namespace {
bool SpriteClicked(Pass& pass, int sprite, double x, double y)
{
    // The area is the sprite's unscaled size measured from (x, y), so it fits a picture drawn at
    // scale 1 with its origin at the top left.
    return Clicked(pass, x, y, x + ksl::Call("sprite_get_width", sprite).Real(),
                   y + ksl::Call("sprite_get_height", sprite).Real());
}
}  // namespace

bool Button(Pass& pass, int sprite, double x, double y)
{
    DrawSprite(sprite, x, y);
    return SpriteClicked(pass, sprite, x, y);
}

bool LabelButton(Pass& pass, int sprite, double x, double y, const Value& label, double lx, double ly, int hAlign,
                 int vAlign)
{
    // The label is drawn after the sprite so that it lies on top; it does not widen the press
    // area.
    DrawSprite(sprite, x, y);
    Text(label, lx, ly, kWhite, hAlign, vAlign);
    return SpriteClicked(pass, sprite, x, y);
}

// drawY moves only the picture; the press area stays at y 10.
bool CloseButton(Pass& pass, double drawY)
{
    DrawSprite(kCloseSprite, 278, drawY);
    return SpriteClicked(pass, kCloseSprite, 278, 10);
}

// Only sets HUD variables, so a caller that must draw nothing more has to return after it. Both
// menu scripts change together, as a window is a pair of them.
void Close(const Pass& pass, bool keepNpc)
{
    if (!keepNpc) ksl::Set(pass.gui, "npcSelected", ksl::kNoone);
    ksl::Set(pass.gui, "menu_clicked", true);
    ksl::Set(pass.gui, "menu_state", game::ScriptId("menu_closed"));
    ksl::Set(pass.gui, "menu_state_draw", game::ScriptId("menu_closed_draw"));
}

// The number test comes first, so sprite_exists is never asked about another kind of value.
bool DrawableSprite(const Value& sprite) { return sprite.IsNumber() && ksl::Call("sprite_exists", sprite).Bool(); }

void Send(const Value& request) { ksl::CallScript(&ksl_Script_scrSend, request, Value()); }

bool Has(const Value& records, double n)
{
    for (int i = 0; i < records.Length(); ++i) {
        const Value record = records.At(i);
        // A record that is no struct, or has no id, matches nothing: reading its id would raise an error that ends the game.
        if (record.IsStruct() && ksl::Call("variable_struct_get", record, "id") == Value(n)) return true;
    }
    return false;
}

}  // namespace game::win
