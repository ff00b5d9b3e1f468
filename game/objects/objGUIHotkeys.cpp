// objGUI's hotkeys: twelve slots on a bar of 32-pixel squares (three columns, four rows from
// hotkeys_start), used with F1-F12 or a click; a slot held for half a second opens the chooser,
// whose icons fill the held slot while the button stays down, and the release that closes it
// reports the slots with "HotkeyUpdate". A rune or spell that needs a target waits for the next
// press (hotkeyTarget), which uses it on the entity or ground point under the pointer.
#include <algorithm>
#include <cmath>
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(getLastItemSlotInd);
KSL_DECLARE_SCRIPT(item_use);
KSL_DECLARE_SCRIPT(useSpell);
KSL_DECLARE_SCRIPT(validType);
KSL_DECLARE_SCRIPT(inRange);
KSL_DECLARE_SCRIPT(item_filter_tags);
KSL_DECLARE_SCRIPT(spell_filter);
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);

namespace {

constexpr int kWhite = 16777215;
const Value kNoone(ksl::kNoone);

void SlotPlace(CInstance* gui, int k, double* x, double* y)
{
    const Value start = ksl::Get(gui, "hotkeys_start");
    *x = start.Get("x").Real() + 32 * (k % 3);
    *y = start.Get("y").Real() + 32 * (k / 3);
}

bool InRect(double px, double py, double x1, double y1, double x2, double y2)
{
    return ksl::Call("point_in_rectangle", px, py, x1, y1, x2, y2).Bool();
}

void SetAlarm(CInstance* gui, int n, double steps)
{
    ksl::With(Value(gui), [&](CInstance*) { ksl::SetBuiltin("alarm", steps, n); });
}

// Slot k's entry, or undefined when the hotkeys the server sent are not an array or are shorter
// than the bar: the slot then shows and acts empty.
Value Entry(CInstance* gui, int k)
{
    const Value hotkeys = ksl::Get(gui, "hotkeys");
    if (!hotkeys.IsArray() || k < 0 || k >= hotkeys.Length()) return Value();
    return hotkeys.At(k);
}

bool KindIs(const Value& kind, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (kind == Value(n)) return true;
    return false;
}

// action.hitAnywhere of a struct (a rune tag or a spell) is true.
bool HitsAnywhere(const Value& holder)
{
    const Value action = rules::Member(holder, "action");
    if (!action.IsStruct()) return false;
    const Value hit = rules::Member(action, "hitAnywhere");
    return !hit.IsUndefined() && hit.Bool();
}

// The kind and id of a hotkey entry for one use. The server sends the slots: an entry with fewer
// than two elements has no id to read, and that use is skipped, reported once ("Skipped hotkey
// entry: ..."), instead of ending the game; an id the tables cannot index raises where it is read
// and the use's guard skips it. An entry that is not an array is an empty slot: false without a
// report.
bool UsableEntry(const Value& e, Value* kind, Value* id)
{
    if (!e.IsArray()) return false;
    if (e.Length() < 2) {
        game::SkipServerValue("hotkey entry", ksl::Call("json_stringify", e).Text() + " has no id");
        return false;
    }
    *kind = e.At(0);
    *id = e.At(1);
    return true;
}

Value PlayerEntityId()
{
    const Value player = rules::Player();
    return ksl::Call("instance_exists", player).Bool() ? ksl::Get(player.Instance(), "entityId") : Value();
}

Value LastSlotOf(const Value& itemId) { return ksl::CallScript(&ksl_Script_getLastItemSlotInd, itemId); }

// The chooser's entries: castable spells first, then the potions and runes carried. Both lists
// live for one pass and are destroyed by the destructor.
struct Chooser {
    Value spells, items;
    int s = 0, t = 0, rows = 0;
    double x = 0, y = 0, slot = 24;
    int first = 0;

    explicit Chooser(CInstance* gui)
    {
        items = ksl::CallScript(&ksl_Script_item_filter_tags, "potion", "rune");
        spells = ksl::CallScript(&ksl_Script_spell_filter);
        s = ksl::Call("ds_list_size", spells).Int();
        t = ksl::Call("ds_list_size", items).Int();
        slot = ksl::Get(gui, "slot_size").Real();
    }
    ~Chooser()
    {
        // A destructor must not throw: a list the filter did not make is simply not destroyed.
        try {
            ksl::Call("ds_list_destroy", items);
            ksl::Call("ds_list_destroy", spells);
        } catch (...) {
        }
    }
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;

    void Layout(CInstance* gui)
    {
        const Value start = ksl::Get(gui, "hotkeys_menu_start");
        // Before the camera has measured the view, the view's height of the world rooms.
        const double camH = ksl::GlobalExists("__cam_h") && ksl::Global("__cam_h").IsNumber() ? ksl::Global("__cam_h").Real() : 252;
        const int size = ksl::Get(gui, "hotkeys_menu_size").Int();
        rows = std::min(size, s + t);
        first = static_cast<int>(ksl::Call("round", ksl::Get(gui, "hotkey_scroll")).Real());
        x = start.Get("x").Real();
        y = std::min(start.Get("y").Real(), camH - rows * slot - slot - 16);
    }
    double RowY(int r) const { return y + 16 + r * slot; }
    double FootY() const { return y + 16 + rows * slot; }
    bool IsSpell(int e) const { return e < s; }
    Value SpellAt(int e) const { return ksl::Call("ds_list_find_value", spells, e); }
    Value ItemAt(int e) const { return ksl::Call("ds_list_find_value", items, e - s); }
};

void ChooserPointer(CInstance* gui, double mx, double my)
{
    Chooser c(gui);
    c.Layout(gui);
    const double scroll = ksl::Get(gui, "hotkey_scroll").Real(), speed = ksl::Get(gui, "htk_speed").Real();
    if (InRect(mx, my, c.x + 8, c.y, c.x + 24, c.y + 16) && scroll > 0) ksl::Set(gui, "hotkey_scroll", scroll - speed);
    for (int r = 0; r < c.rows; ++r) {
        const int e = c.first + r;
        const double ry = c.RowY(r);
        if (!InRect(mx, my, c.x, ry, c.x + c.slot, ry + c.slot)) continue;
        Value entry;
        if (c.IsSpell(e)) {
            entry = ksl::Array({"spells", c.SpellAt(e), 1});
        } else {
            const Value id = c.ItemAt(e);
            entry = ksl::Array({"inv", id, ksl::CallScript(&ksl_Script_item_count, id)});
        }
        Value hotkeys = ksl::Get(gui, "hotkeys");
        hotkeys.SetAt(ksl::Get(gui, "hotkey_press").Int(), entry);
    }
    const double now = ksl::Get(gui, "hotkey_scroll").Real();
    if (InRect(mx, my, c.x + 8, c.FootY(), c.x + 24, c.FootY() + 16) && now < c.s + c.t - ksl::Get(gui, "hotkeys_menu_size").Real())
        ksl::Set(gui, "hotkey_scroll", now + speed);
}

void DrawChooser(CInstance* gui)
{
    Chooser c(gui);
    const double most = std::max(static_cast<double>(c.s + c.t) - ksl::Get(gui, "hotkeys_menu_size").Real(), 0.0);
    ksl::Set(gui, "hotkey_scroll", std::clamp(ksl::Get(gui, "hotkey_scroll").Real(), 0.0, most));
    c.Layout(gui);
    const Value frame = ksl::Get(gui, "image_index");
    ksl::Call("draw_sprite", 927, 0, c.x, c.y - 4);
    for (int r = 0; r < c.rows; ++r) {
        const int e = c.first + r;
        const double ry = c.RowY(r);
        ksl::Call("draw_sprite", 667, 0, c.x, ry);
        const bool spell = c.IsSpell(e);
        const Value icon = spell ? rules::Member(rules::At(rules::Spells(), c.SpellAt(e)), "sprite")
                                 : ksl::CallScript(&ksl_Script_item_get, c.ItemAt(e), "sprite");
        ksl::Call("draw_sprite_ext", icon, frame, c.x + (spell ? 0 : 4), ry + (spell ? 0 : 4), 1, 1, 0, kWhite, 1);
        ksl::Set(gui, "image_speed", 0.15);
    }
    ksl::Call("draw_sprite", 364, 0, c.x, c.FootY());
}

// The remaining time of the spell's status effect among the player's effects, or "" when the
// spell has none or it is not active.
bool StatusCountdown(const Value& spell, std::string* text)
{
    const Value action = rules::Member(spell, "action");
    if (!action.IsStruct()) return false;
    const Value effect = ksl::Call("variable_struct_get", action, "statusEffect");
    if (effect.IsUndefined()) return false;
    const Value player = rules::Player();
    const Value effects = ksl::GetOr(player.Instance(), "statusEffects", Value());
    const Value now = ksl::CallScript(&ksl_Script_get_ms_now);
    for (int i = 0; i < effects.Length(); ++i) {
        const Value active = effects.At(i);
        if (rules::Member(active, "id") != rules::Member(effect, "id")) continue;
        *text = ksl::CallScript(&ksl_Script_timeToString, rules::Sub(rules::Member(active, "duration"), now), Value()).Text();
        return true;
    }
    return true;
}

void DrawSlot(CInstance* gui, int k)
{
    double x, y;
    SlotPlace(gui, k, &x, &y);
    ksl::Call("draw_sprite", 1562, 0, x, y);
    if (ksl::Get(gui, "hotkeyTarget") == Value(k)) ksl::Call("draw_sprite", 1165, 0, x, y);
    const Value e = Entry(gui, k);
    // A short entry, an id outside the item or spell table, or an icon that names no sprite
    // raises where the game would end: the slot's drawing stops there instead.
    if (e.IsArray()) try {
        const Value kind = rules::At(e, Value(0)), id = rules::At(e, Value(1)), count = rules::At(e, Value(2));
        const double alpha = rules::Greater(count, Value(0)) ? 1 : 0.2;
        const Value frame = ksl::Get(gui, "image_index");
        if (KindIs(kind, {"inv", "rune"})) {
            const Value icon = rules::Member(rules::At(rules::Items(), id), "sprite");
            ksl::Call("draw_sprite_ext", icon, frame, x + 8, y + 8, 1, 1, 0, kWhite, alpha);
            game::DrawText(Value(count.Text()), x + 8, y, 0.5, 1, 0, kWhite);
        } else if (kind == Value("spells")) {
            const Value spell = rules::At(rules::Spells(), id);
            ksl::Call("draw_sprite_ext", rules::Member(spell, "sprite"), frame, x + 4, y + 4, 1, 1, 0, kWhite, alpha);
            std::string left;
            if (StatusCountdown(spell, &left) && !left.empty()) game::DrawText(Value(left), x + 8, y + 8, 0.5, 1, 0, kWhite);
        }
    } catch (const ZKKSLException&) {
    }
    ksl::Set(gui, "image_speed", 0.15);
}

// The point target of a world point: its tile as entityId (the whole-number division by 16 of
// the truncated coordinate, which rounds toward zero left of and above the room), and the point
// itself.
Value PointTarget(double wx, double wy)
{
    // (+ 0.0 makes the tile 0 of a point just left of or above the room 0, not -0.)
    const Value tile = ksl::Struct({{"x", std::trunc(std::trunc(wx) / 16) + 0.0}, {"y", std::trunc(std::trunc(wy) / 16) + 0.0}});
    return ksl::Struct({{"entityId", tile}, {"x", wx}, {"y", wy}});
}

}  // namespace

namespace game::hud {

// The slot-use procedure for slot k, run as the controller.
static void UseSlot(CInstance* gui, int k)
{
    Value kind, id;
    if (!UsableEntry(Entry(gui, k), &kind, &id)) return;
    if (KindIs(kind, {"inv", "runes"})) {
        const Value tags = ksl::CallScript(&ksl_Script_item_tag_get, id);
        for (int i = 0; i < tags.Length(); ++i) {
            const Value tag = tags.At(i), tagId = rules::Member(tags.At(i), "id");
            if (tagId == Value("rune")) {
                const Value slot = LastSlotOf(id);
                const Value needs = rules::Member(tag, "reqTarget");
                const Value target = ksl::Get(gui, "attackTarget");
                if ((needs == Value("yes") || needs == Value("optional")) && ksl::Call("instance_exists", target).Bool())
                    ksl::CallScript(&ksl_Script_item_use, slot, ksl::Get(target.Instance(), "entityId"));
                else
                    ksl::Set(gui, "hotkeyTarget", k);
            } else if (tagId == Value("potion")) {
                ksl::CallScript(&ksl_Script_item_use, LastSlotOf(id), PlayerEntityId());
                ksl::Set(gui, "hotkeyTarget", -1);
            }
        }
    } else if (kind == Value("spells")) {
        if (HitsAnywhere(rules::At(rules::Spells(), id)))
            ksl::Set(gui, "hotkeyTarget", k);
        else
            ksl::CallScript(&ksl_Script_useSpell, id, PlayerEntityId());
    }
}

void UseHotkey(CInstance* gui, int k)
{
    // Item tags and spell records come from the server too: a use that meets one of the wrong
    // shape is skipped (reported once) and the key or click does nothing more.
    ksl::With(Value(gui), [&](CInstance*) { game::SkipOnError("hotkey use", [&] { UseSlot(gui, k); }); });
}

HotkeyStep HotkeyTargetPress(CInstance* gui, int device)
{
    if (ksl::Get(gui, "hotkeyTarget") == Value(-1)) return HotkeyStep::Next;
    bool endEvent = false;
    try {
        const Value e = Entry(gui, ksl::Get(gui, "hotkeyTarget").Int());
        const Value kind = rules::At(e, Value(0)), id = rules::At(e, Value(1));
        const Value cam = ksl::Builtin("view_camera", 0);
        const double wx = ksl::Call("camera_get_view_x", cam).Real() + ksl::Call("device_mouse_x_to_gui", device).Real();
        const double wy = ksl::Call("camera_get_view_y", cam).Real() + ksl::Call("device_mouse_y_to_gui", device).Real();

        Value target = kNoone;
        const Value list = ksl::Call("ds_list_create");
        ksl::Call("instance_position_list", wx, wy, game::obj::objEntity, list, false);
        const int n = ksl::Call("ds_list_size", list).Int();
        for (int i = 0; i < n && target == kNoone; ++i) {
            const Value inst = ksl::Call("ds_list_find_value", list, i);
            if (ksl::CallScript(&ksl_Script_validType, inst).Bool()) target = inst;
        }
        ksl::Call("ds_list_destroy", list);
        Value endpoint;
        bool hasTarget = target != kNoone;
        if (hasTarget) {
            endEvent = true;
            endpoint = ksl::Get(target.Instance(), "entityId");
        } else if (KindIs(kind, {"inv", "rune"})) {
            const Value tags = ksl::CallScript(&ksl_Script_item_tag_get, id);
            Value tag;
            for (int i = 0; i < tags.Length(); ++i) {
                tag = tags.At(i);
                if (rules::Member(tag, "id") == Value("rune")) {
                    endEvent = true;
                    break;
                }
            }
            if (HitsAnywhere(tag)) hasTarget = true;
        } else if (kind == Value("spells")) {
            hasTarget = HitsAnywhere(rules::At(rules::Spells(), id));
        }
        if (hasTarget && target == kNoone) {
            target = PointTarget(wx, wy);
            endpoint = target.Get("entityId");
        }
        const Value reach = hasTarget ? ksl::CallScript(&ksl_Script_inRange, rules::Player(), target) : Value();
        if (!reach.IsUndefined() && reach.Bool()) {
            ksl::With(Value(gui), [&](CInstance*) {
                if (KindIs(kind, {"inv", "rune"}))
                    ksl::CallScript(&ksl_Script_item_use, LastSlotOf(id), endpoint);
                else if (kind == Value("spells"))
                    ksl::CallScript(&ksl_Script_useSpell, id, endpoint);
            });
        }
        // The wait ends at the next step.
        SetAlarm(gui, 6, 1);
    } catch (const ZKKSLException&) {
        // A slot emptied while it waited: the error is dropped and the slot stays pending.
    }
    return endEvent ? HotkeyStep::EndEvent : HotkeyStep::Next;
}

void HotkeyBarPass(CInstance* gui, int device, double mx, double my)
{
    const bool pressed = ksl::Call("device_mouse_check_button_pressed", device, -1).Bool();
    const bool released = ksl::Call("device_mouse_check_button_released", device, -1).Bool();
    const bool held = ksl::Call("device_mouse_check_button", device, -1).Bool();
    for (int k = 0; k < 12; ++k) {
        double x, y;
        SlotPlace(gui, k, &x, &y);
        if (InRect(mx, my, x, y, x + 32, y + 32)) {
            ksl::Set(gui, "menu_clicked", true);
            if (pressed) {
                ksl::Set(gui, "hotkey_press", k);
                SetAlarm(gui, 3, ksl::Global("room_speed").Real() * 0.5);
            }
            if (released) {
                ksl::Set(gui, "hotkey_menu", false);
                UseHotkey(gui, k);
            }
        }
        if (held && ksl::Get(gui, "hotkey_menu").Bool()) ChooserPointer(gui, mx, my);
    }
}

void HotkeyBarRelease(CInstance* gui)
{
    if (ksl::Get(gui, "hotkey_menu").Bool()) {
        ksl::CallScript(&ksl_Script_scrSend,
                        ksl::Struct({{"Type", "HotkeyUpdate"}, {"entityId", PlayerEntityId()}, {"hotkeys", ksl::Get(gui, "hotkeys")}}),
                        Value());
    }
    ksl::Set(gui, "hotkey_press", kNoone);
    ksl::Set(gui, "hotkey_menu", false);
    SetAlarm(gui, 3, -1);
}

void DrawHotkeys(CInstance* gui)
{
    if (ksl::Get(gui, "hotkey_menu").Bool()) DrawChooser(gui);
    for (int k = 0; k < 12; ++k) DrawSlot(gui, k);
}

}  // namespace game::hud

// F1 to F12 use slots 0 to 11 on their release.
KSL_EVENT(objGUI, KeyRelease, 112) { game::hud::UseHotkey(self, 0); }
KSL_EVENT(objGUI, KeyRelease, 113) { game::hud::UseHotkey(self, 1); }
KSL_EVENT(objGUI, KeyRelease, 114) { game::hud::UseHotkey(self, 2); }
KSL_EVENT(objGUI, KeyRelease, 115) { game::hud::UseHotkey(self, 3); }
KSL_EVENT(objGUI, KeyRelease, 116) { game::hud::UseHotkey(self, 4); }
KSL_EVENT(objGUI, KeyRelease, 117) { game::hud::UseHotkey(self, 5); }
KSL_EVENT(objGUI, KeyRelease, 118) { game::hud::UseHotkey(self, 6); }
KSL_EVENT(objGUI, KeyRelease, 119) { game::hud::UseHotkey(self, 7); }
KSL_EVENT(objGUI, KeyRelease, 120) { game::hud::UseHotkey(self, 8); }
KSL_EVENT(objGUI, KeyRelease, 121) { game::hud::UseHotkey(self, 9); }
KSL_EVENT(objGUI, KeyRelease, 122) { game::hud::UseHotkey(self, 10); }
KSL_EVENT(objGUI, KeyRelease, 123) { game::hud::UseHotkey(self, 11); }
