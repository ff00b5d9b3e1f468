// objPlayer's step: the local player hides the roofs it stands under, walks its path, counts the
// hunting analyzer's seconds, turns the held direction-pad buttons and arrow / W, A, S, D keys
// into predicted steps at a rate set by the measured ping, and attacks the HUD's target while the
// weapon's reach allows.
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace {

double RoomSpeed() { return ksl::Global("room_speed").Real(); }
int Alarm(int n) { return ksl::Builtin("alarm", n).Int(); }
void SetAlarm(int n, double steps) { ksl::SetBuiltin("alarm", steps, n); }

// on_button(px, py, button): whether a GUI point lies on a pad button {x, y, spr}.
bool OnButton(double px, double py, const Value& button) { return ksl::Call("on_button", px, py, button).Bool(); }

// in(value, array)
bool In(const Value& value, const Value& list) { return ksl::Call("in", value, list).Bool(); }

// inRange(a, b) with a as self: b an instance within 96 pixels of the masks, or a point.
bool InRange(const Value& target) { return ksl::Call("inRange", ksl::Get(ksl::CurrentSelf(), "id"), target).Bool(); }

void Roofs()
{
    const Value layer = ksl::Call("layer_get_id", "Roofs");
    const Value tilemap = ksl::Call("layer_tilemap_get_id", layer);
    try {
        const Value player = ksl::Global("playerIns");
        const Value tile = ksl::Call("tilemap_get_at_pixel", tilemap, player.Get("x"), player.Get("y"));
        const bool open = tile == Value(0);
        ksl::Call("layer_set_visible", layer, open);
        ksl::Set(ksl::CurrentSelf(), "underRoof", !open);
    } catch (const ZKKSLException&) {
    }
}

void AnalyzerSeconds()
{
    // The analyzer's state and seconds are those of playerIns, the newest local player. An older
    // one left stepping after that newest one has gone counts nothing, where reading playerIns
    // would stop the game.
    const Value player = ksl::Global("playerIns");
    if (!ksl::Call("instance_exists", player).Bool()) return;
    if (player.Get("analyzer_state") == Value(1)) {
        if (Alarm(10) == -1) {
            // A session time the record brought that is no number starts the count afresh.
            player.Set("sessionTimer", game::NumberOf(player.Instance(), "sessionTimer", 0) + 1000);
            SetAlarm(10, RoomSpeed());
        }
    } else {
        player.Set("sessionTimer", 0);
    }
}

void Movement(CInstance* self, CInstance* gui)
{
    const double mx = ksl::Call("device_mouse_x_to_gui", 0).Real(), my = ksl::Call("device_mouse_y_to_gui", 0).Real();
    if (Alarm(1) != -1) return;
    bool padRight = false, padDown = false, padLeft = false, padUp = false;
    if (ksl::Call("device_mouse_check_button", 0, -1).Bool()) {
        const Value pad = ksl::Get(gui, "pad");
        auto on = [&](int i) { return OnButton(mx, my, pad.At(i)); };
        padRight = on(2) || on(4) || on(5);
        padUp = on(2) || on(1) || on(6);
        padLeft = on(1) || on(3) || on(7);
        padDown = on(4) || on(3) || on(8);
    }
    auto key = [](int code) { return ksl::Call("keyboard_check", code).Bool(); };
    const bool right = key(39) || key(68) || padRight;
    const bool down = key(40) || key(83) || padDown;
    const bool left = key(37) || key(65) || padLeft;
    const bool up = key(38) || key(87) || padUp;
    const int h = int(right) - int(left), v = int(down) - int(up);
    if (h != 0 || v != 0) ksl::CallMethod(ksl::Get(self, "applyMoveClient"), h, v);
    const double ping = ksl::Global("Ping").Real();
    // A character message without the factor leaves it unset, where reading it would stop every
    // step: the factor 1 then (one of another kind is left out where the message comes in).
    const double factor = ksl::GlobalExists("movementFactor") ? ksl::Global("movementFactor").Real() : 1;
    const double steps = ksl::Call("round", RoomSpeed() * (ping / 1000) * factor).Real();
    SetAlarm(1, steps > 1 ? steps : 1);
}

// The weapon's kind: the id of its last tag that names a damage kind; noone without one.
Value WeaponKind(CInstance* self)
{
    Value kind(ksl::kNoone);
    const Value equip = ksl::GetOr(self, "equip", Value());
    const int slot = ksl::Global("EQUIP_SLOT").Get("melee").Int();
    // Equipment the server sent short or of another kind is bare hands, where reading the slot,
    // or the id of what it holds, would raise and end the game.
    if (slot < 0 || slot >= equip.Length()) return kind;
    const Value weapon = equip.At(slot);
    if (!weapon.IsStruct()) return kind;
    const Value tags = game::ItemTags(game::Field(weapon, "id"));
    const Value damage = ksl::Global("tagGroups").Get("damage");
    for (int i = 0; i < tags.Length(); ++i) {
        const Value id = game::Field(tags.At(i), "id");
        if (In(id, damage)) kind = id;
    }
    return kind;
}

void Attack(CInstance* self, CInstance* gui)
{
    if (Alarm(2) != -1) return;
    const Value kind = WeaponKind(self);
    const Value target = ksl::GetOr(gui, "attackTarget", Value(ksl::kNoone));
    bool touching = kind == Value(ksl::kNoone), ranged = false;
    for (const char* k : {"melee", "trainWeaponSword"}) touching = touching || kind == Value(k);
    for (const char* k : {"wand", "ranged", "spear", "trainWeaponWand", "trainWeaponSpear"}) ranged = ranged || kind == Value(k);
    if (!touching && !ranged) return;
    if (!ksl::Call("instance_exists", target).Bool()) return;
    const bool reach = touching ? ksl::Call("distance_to_object", target).Real() < 1.42 : InRange(target);
    if (!reach) return;
    // A target without a server id (no entity of the server's) is sent as null rather than
    // stopping the step in every frame.
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "Attack"}, {"id", ksl::GetOr(target.Instance(), "entityId", Value::NullPointer())}}), Value());
    SetAlarm(2, RoomSpeed() * 1);
}

}  // namespace

KSL_EVENT(objPlayer, Step, 0)
{
    if (!ksl::Get(self, "didSetup").Bool()) return;
    if (!ksl::Call("instance_exists", game::obj::objGUI).Bool()) return;
    CInstance* gui = ksl::Call("instance_find", game::obj::objGUI, 0).Instance();
    Roofs();
    ksl::Call("event_inherited");
    if (ksl::Call("os_get_config") == Value("Development") && ksl::Call("keyboard_check_pressed", 27).Bool())
        ksl::Call("scrSave");
    AnalyzerSeconds();
    if (Alarm(9) == -1) SetAlarm(9, RoomSpeed() * 60);
    Movement(self, gui);
    Attack(self, gui);
    ksl::Set(self, "depth", -ksl::Get(self, "y").Real() - ksl::Get(self, "x").Real());
}
