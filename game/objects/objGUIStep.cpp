// objGUI's Step: the HUD's input pass over the pointer devices 0, 1 and 2. In each pass the
// direction pad, the open window's logic, the menu bar and the hotkey bar come first; only a
// press none of them took (menu_clicked still false) reaches the world: a push of a nearby
// player, or the world click (attack target, another player's window, an NPC's window).
#include <cmath>

#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(on_button);
KSL_DECLARE_SCRIPT(instance_position_visible);
KSL_DECLARE_SCRIPT(inRangeShop);
KSL_DECLARE_SCRIPT(inRangeDepot);

namespace {

const Value kNoone(ksl::kNoone);

bool Pressed(int device) { return ksl::Call("device_mouse_check_button_pressed", device, -1).Bool(); }
bool Released(int device) { return ksl::Call("device_mouse_check_button_released", device, -1).Bool(); }
double GuiX(int device) { return ksl::Call("device_mouse_x_to_gui", device).Real(); }
double GuiY(int device) { return ksl::Call("device_mouse_y_to_gui", device).Real(); }
double WorldX(int device)
{
    return GuiX(device) + ksl::Call("camera_get_view_x", ksl::Builtin("view_camera", 0)).Real();
}
double WorldY(int device)
{
    return GuiY(device) + ksl::Call("camera_get_view_y", ksl::Builtin("view_camera", 0)).Real();
}

bool OnButton(double px, double py, const Value& button)
{
    return ksl::CallScript(&ksl_Script_on_button, px, py, button).Bool();
}

Value VisibleAt(double x, double y, int object)
{
    return ksl::CallScript(&ksl_Script_instance_position_visible, x, y, object);
}

bool Exists(const Value& v) { return ksl::Call("instance_exists", v).Bool(); }
// A reach script's answer (undefined when the local player is missing counts as false).
bool Truthy(const Value& v) { return !v.IsUndefined() && v.Bool(); }

// The local player's instance id as the reach scripts take it (noone when there is none).
Value LocalPlayerId()
{
    const Value player = ksl::Global("playerIns");
    return Exists(player) ? ksl::Get(player.Instance(), "id") : kNoone;
}

enum class Pass { Next, EndEvent };

// Press on a nearby other player (logical positions): a push becomes pending.
Pass PushPress(CInstance* self, int device)
{
    const double wx = WorldX(device), wy = WorldY(device);
    ksl::Set(self, "xxx", wx);
    ksl::Set(self, "yyy", wy);
    const Value p = VisibleAt(wx, wy, game::obj::objOtherPlayer);
    if (Exists(p) && Truthy(ksl::CallScript(&ksl_Script_inRangeDepot, LocalPlayerId(), p))) {
        ksl::Set(self, "canDrag", true);
        ksl::Set(self, "entityPushed", p);
        return Pass::EndEvent;
    }
    return Pass::Next;
}

// Release of a pending push: at the press point in x or y it is a click there; elsewhere the
// push is sent unless the cooldown runs, in which case it stays pending.
Pass PushRelease(CInstance* self, int device)
{
    const double nx = WorldX(device), ny = WorldY(device);
    ksl::Set(self, "newX", nx);
    ksl::Set(self, "newY", ny);
    if (Value(nx) == ksl::Get(self, "xxx") || Value(ny) == ksl::Get(self, "yyy")) {
        game::hud::WorldClick(self, nx, ny);
        ksl::Set(self, "canDrag", false);
        return Pass::EndEvent;
    }
    const Value pushed = ksl::Get(self, "entityPushed");
    if (!Exists(pushed)) {
        // The pushed player left (out of view, logged out): the push is dropped unsent.
        ksl::Set(self, "canDrag", false);
        ksl::Set(self, "entityPushed", kNoone);
        return Pass::EndEvent;
    }
    if (ksl::Builtin("alarm", 8).Real() != -1) return Pass::Next;  // cooldown: stays pending
    ksl::Set(self, "canDrag", false);
    ksl::CallScript(&ksl_Script_scrSend,
                    ksl::Struct({{"Type", "pushPlayer"},
                                 {"player", ksl::Get(pushed.Instance(), "entityId")},
                                 {"x", std::floor(nx / 16)},
                                 {"y", std::floor(ny / 16)}}),
                    Value());
    ksl::SetBuiltin("alarm", ksl::Global("room_speed").Real() * 2, 8);
    return Pass::EndEvent;
}

Pass DevicePass(CInstance* self, int device)
{
    ksl::Set(self, "menu_clicked", false);
    const double mx = GuiX(device), my = GuiY(device);
    const bool press = Pressed(device);
    const Value pad = ksl::Get(self, "pad");
    for (int i = 0; i <= 8; ++i)
        if (OnButton(mx, my, pad.At(i))) ksl::Set(self, "menu_clicked", true);

    Value windowArgs[] = {Value(mx), Value(my), Value(device), Value()};
    game::hud::CallWindow(ksl::Get(self, "menu_state"), 3, windowArgs);

    if (press) {
        // The inventory, options and offers buttons; pad[12], the "Get Coins" button, is only drawn.
        const char* windows[] = {"menu_inventory", "menu_options", "menu_offerts"};
        for (int i = 0; i < 3; ++i) {
            if (!OnButton(mx, my, pad.At(9 + i))) continue;
            ksl::Set(self, "menu_clicked", true);
            game::hud::ToggleWindow(windows[i]);
        }
        if (game::hud::HotkeyTargetPress(self, device) == game::hud::HotkeyStep::EndEvent) return Pass::EndEvent;
    }
    game::hud::HotkeyBarPass(self, device, mx, my);
    if (Released(device)) game::hud::HotkeyBarRelease(self);

    if (ksl::Get(self, "menu_clicked").Bool() || ksl::Get(self, "hotkeyTarget") != Value(-1)) return Pass::Next;

    if (press && PushPress(self, device) == Pass::EndEvent) return Pass::EndEvent;
    if (ksl::Get(self, "canDrag").Bool()) {
        if (Released(device)) return PushRelease(self, device);
    } else if (press) {
        game::hud::WorldClick(self, WorldX(device), WorldY(device));
    }
    return Pass::Next;
}

// Puts every entity on its drawn position for the click's tests, and back on its logical
// position when the click ends, however it ends.
class DrawnPositions {
public:
    DrawnPositions()
    {
        ksl::With(Value(game::obj::objEntity), [&](CInstance* e) {
            const Value x = ksl::Get(e, "x"), y = ksl::Get(e, "y");
            ksl::Set(e, "temp_x", x);
            ksl::Set(e, "temp_y", y);
            ksl::Set(e, "x", ksl::GetOr(e, "draw_x", x));
            ksl::Set(e, "y", ksl::GetOr(e, "draw_y", y));
        });
    }
    ~DrawnPositions()
    {
        try {
            ksl::With(Value(game::obj::objEntity), [&](CInstance* e) {
                ksl::Set(e, "x", ksl::Get(e, "temp_x"));
                ksl::Set(e, "y", ksl::Get(e, "temp_y"));
            });
        } catch (...) {
        }
    }
    DrawnPositions(const DrawnPositions&) = delete;
    DrawnPositions& operator=(const DrawnPositions&) = delete;
};

bool Enabled(const Value& pvp) { return pvp.IsStruct() && rules::Member(pvp, "enabled") != Value(0); }

// A player of another guild, both players in a guild, while the local player has PvP on.
bool OtherGuild(const Value& me, const Value& p)
{
    // A player's guild comes only with the server's record: one without it would raise on the read,
    // so it counts as no guild.
    const Value myGuild = ksl::GetOr(me.Instance(), "guild", -1), theirGuild = ksl::GetOr(p.Instance(), "guild", -1);
    if (theirGuild == Value(-1) || myGuild == Value(-1)) return false;
    // A guild the server sent as something other than a record (a number would name an instance)
    // makes no one hostile by guild; the click goes on to the party test.
    for (const Value* g : {&myGuild, &theirGuild}) {
        if (!g->IsStruct()) {
            game::SkipServerValue("player guild", g->Text() + " is no guild record");
            return false;
        }
    }
    return rules::Member(theirGuild, "name") != rules::Member(myGuild, "name");
}

// A player outside the local player's party, both at level 6 or more and with a vocation.
bool OutsideParty(const Value& me, const Value& p)
{
    CInstance* mine = me.Instance();
    CInstance* theirs = p.Instance();
    // A player whose record lacks a member counts as in no party, at level 0, without a vocation.
    const Value party = ksl::GetOr(theirs, "partyId", Value::NullPointer());
    const bool otherParty = rules::Missing(party) || party != ksl::GetOr(mine, "partyId", Value::NullPointer());
    // A level that is no number cannot be compared with 6: that player does not count as ready.
    auto ready = [](CInstance* inst) {
        const Value level = ksl::GetOr(inst, "level", 0);
        if (!level.IsNumber()) {
            game::SkipServerValue("player level", level.Text() + " is no number");
            return false;
        }
        return rules::GreaterEq(level, Value(6)) && ksl::GetOr(inst, "vocation", 1) != Value(1);
    };
    return otherParty && ready(theirs) && ready(mine);
}

}  // namespace

KSL_EVENT(objGUI, Step, 0)
{
    for (int device = 0; device < 3; ++device)
        if (DevicePass(self, device) == Pass::EndEvent) return;
}

namespace game::hud {

void WorldClick(CInstance* gui, double wx, double wy)
{
    DrawnPositions drawn;
    const Value monster = VisibleAt(wx, wy, game::obj::objMonster);
    if (SelectTarget(gui, monster)) return;

    const Value me = ksl::Global("playerIns");
    const Value p = VisibleAt(wx, wy, game::obj::objOtherPlayer);
    if (Exists(p) && Exists(me)) {
        const bool pvp = Enabled(ksl::GetOr(me.Instance(), "pvp", Value()));
        if (pvp && OtherGuild(me, p)) {
            SelectTarget(gui, p);
            return;
        }
        if (pvp && OutsideParty(me, p)) {
            SelectTarget(gui, p);
            return;
        }
    }

    if (NoWindowOpen(gui)) {
        const Value view = VisibleAt(wx, wy, game::obj::objOtherPlayer);
        ksl::Set(gui, "viewTarget", view);
        if (view != kNoone && Exists(view) && ksl::Get(view.Instance(), "visible").Bool()) {
            ksl::Set(gui, "menu_clicked", true);
            ToggleWindow("menu_otherPlayer");
        }
    }
    const Value npc = VisibleAt(wx, wy, game::obj::objNpc);
    if (Truthy(ksl::CallScript(&ksl_Script_inRangeShop, LocalPlayerId(), npc))) {
        ksl::Set(gui, "npcSelected", npc);
        ksl::Set(gui, "menu_clicked", true);
        ToggleWindow("menu_shop_npc");
    }
}

}  // namespace game::hud
