// The lower sections of objGUI's Draw GUI: the equipment panel (paper doll of the nine slots),
// the chat panel (input line, hint, the last messages), the task and experience-bonus lines, and
// the minimap cut around the player.
#include <cmath>
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

// Both scripts serve the bonus line in DrawTaskLines: this one gives the current time to subtract,
// the next turns the remainder into text.
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);

namespace {

constexpr int kWhite = 16777215;
// Grey 64, 64, 64 (64 * 65793 = 4210752). Used as a sprite blend it darkens the item to about a
// quarter of its brightness.
constexpr int kDim = 4210752;

bool Exists(const Value& v) { return ksl::Call("instance_exists", v).Bool(); }

// Runs a step of a slot; a script error inside it ends that step only.
template <typename F>
void Guard(F&& step)
{
    try {
        step();
    } catch (const ZKKSLException&) {
    }
}

// Takes entry 0 of what the tag script returns for the item id. Rarity, required points, weapon
// type and kind are all read from that entry.
Value FirstTag(const Value& itemId)
{
    return rules::At(ksl::CallScript(&ksl_Script_item_tag_get, itemId), Value(0));
}

}  // namespace

namespace game::hud {

// The loop index e picks the equipped item, its offset in equip_pos and the subimage of sprite
// 150, so the three must keep the same slot order. The index and the current record are also
// mirrored into the gui's e and s.
void DrawEquipment(CInstance* gui, const Value& player)
{
    const Value equip = ksl::Get(player.Instance(), "equip");
    const Value pos = ksl::Get(gui, "equip_pos");
    const Value slots = ksl::Global("EQUIP_SLOT");
    const Value shieldSlot = slots.Get("shield"), ammoSlot = slots.Get("ammo"), meleeSlot = slots.Get("melee");
    const Value items = rules::Items();
    int e = 0;
    for (; e < equip.Length(); ++e) {
        ksl::Set(gui, "e", e);
        // A slot offset of (100, 20) puts the slot at x = 400 + 100 - 92 = 408 and y = 36 + 20 =
        // 56.
        const double x = 400 + rules::At(pos, Value(e)).At(0).Real() - 92;
        const double y = 36 + rules::At(pos, Value(e)).At(1).Real();
        ksl::Call("draw_sprite", 150, e, x, y);
        const Value s = equip.At(e);
        // An empty slot keeps the frame just drawn and leaves the gui's s at the last filled slot.
        if (s == Value(ksl::kNoone)) continue;
        ksl::Set(gui, "s", s);
        // A slot the server filled with something other than an item record, or with an item the
        // table cannot draw, raises where the game would end: it shows its frame only, and the
        // other slots are drawn as usual.
        if (!s.IsStruct()) {
            game::SkipServerValue("equipment slot", "slot " + std::to_string(e) + " holds " + s.Text());
            continue;
        }
        game::SkipOnError("equipment slot", [&] {
            const Value id = s.Get("id");
            const Value sprite = ksl::Call("variable_struct_get", rules::At(items, id), "sprite");
            const Value tag = FirstTag(id);
            const Value rarity = rules::Member(tag, "rarity");
            // Rarity 1 to 4 maps to subimage 0 to 3, so rarity 3 draws subimage 2; another value
            // draws nothing. This comes before drawItem so that the item lies on top.
            for (int r = 1; r <= 4; ++r)
                if (rarity == Value(r)) ksl::Call("draw_sprite_ext", 499, r - 1, x + 4, y + 4, 1, 1, 0, kWhite, 1);
            const Value frame = ksl::Get(gui, "sprite_index");
            auto drawItem = [&](int colour) { ksl::Call("draw_sprite_ext", sprite, frame, x + 4, y + 4, 1, 1, 0, colour, 1); };

            // The melee and ammo slots are measured against attack, the others against defense: 12
            // defense for an item asking 15 draws it dim. The drawing sits inside the guard, so a
            // failed read leaves the item undrawn here while the later steps still run.
            Guard([&] {
                const bool weaponLike = Value(e) == meleeSlot || Value(e) == ammoSlot;
                const Value have = ksl::Get(player.Instance(), "attributePoints").Get(weaponLike ? "attack" : "defense");
                drawItem(rules::GreaterEq(have, tag.Get("points")) ? kWhite : kDim);
            });
            // A two-handed weapon in the melee slot dims the shield by drawing it again, dark,
            // over the first copy. This must therefore follow the normal drawing.
            if (Value(e) == shieldSlot) {
                Guard([&] {
                    if (FirstTag(rules::At(equip, meleeSlot).Get("id")).Get("type") == Value("two-handed")) drawItem(kDim);
                });
            }
            ksl::Set(gui, "image_speed", 0.15);

            // A count of zero or less paints the dim copy over the item and writes no number; a
            // positive count is written over the item's lower right.
            auto countLabel = [&] {
                const double n = ksl::CallScript(&ksl_Script_item_count, id).Real();
                if (n <= 0) {
                    drawItem(kDim);
                    return;
                }
                game::DrawText(Value(CountLabel(n)), x + 20, y + 14, 0.5, 2, 0, kWhite);
            };
            if (Value(e) == ammoSlot) {
                countLabel();
            } else if (Value(e) == meleeSlot) {
                // In the melee slot only these four kinds show a count; other weapons get no label
                // and are not dimmed for a zero count.
                Guard([&] {
                    const Value kind = FirstTag(rules::At(equip, meleeSlot).Get("id")).Get("id");
                    for (const char* k : {"spear", "trainWeaponSword", "trainWeaponSpear", "trainWeaponWand"})
                        if (kind == Value(k)) {
                            countLabel();
                            break;
                        }
                });
            }
        });
    }
    // Leaves the gui's e at the number of slots, one past the last index drawn.
    ksl::Set(gui, "e", e);
}

void DrawChat(CInstance* gui)
{
    ksl::Call("draw_sprite", 1468, 0, 200, 137);
    ksl::Call("draw_sprite", 992, 0, 200, 237);
    game::DrawText(ksl::Get(gui, "textWrite"), 125, 276, 0.55, 0, 0, 65535);
    game::DrawText(Value("Click here to send a message..."), 100, 242, 0.5, 0, 0, kWhite);

    // The pointer is read in GUI coordinates, the space the bar is drawn in. The bar's hit area
    // takes its size from sprite 992, so replacing that sprite also changes where a release
    // counts.
    const double mx = ksl::Call("device_mouse_x_to_gui", 0).Real(), my = ksl::Call("device_mouse_y_to_gui", 0).Real();
    const double w = ksl::Call("sprite_get_width", 992).Real(), h = ksl::Call("sprite_get_height", 992).Real();
    // A release on the bar while no window is open opens the prompt.
    const bool onBar = ksl::Call("point_in_rectangle", mx, my, 96, 237, 90 + w, 237 + h).Bool();
    if (ksl::Call("device_mouse_check_button_released", 0, -1).Bool() && onBar && NoWindowOpen(gui))
        OpenPrompt(gui, "textWrite", false, "Message to send:", "");

    Value messages = ksl::Get(gui, "chatMessages");
    // The lines are drawn while the speaker of the most recent one stands with a level.
    const bool lastSpeakerHasLevel = ksl::Call("variable_instance_exists", ksl::Get(gui, "owner"), "level").Bool();
    int row = 0;
    for (int i = 0; i < messages.Length(); ++i) {
        const Value m = messages.At(i);
        const double y = 212 + 7 * row;
        // The row advances before the checks that may skip the line. It stops at 6: the first
        // message sits at y 212, the second at 219, and from the seventh on they share y 254.
        if (row + 1 <= 6) ++row;
        // A line whose speaker is gone leaves its row empty.
        const Value owner = rules::Member(m, "owner");
        if (!Exists(owner) || !lastSpeakerHasLevel) continue;
        const std::string name = ksl::GetOr(owner.Instance(), "name", "").Text();
        const std::string text = ChatLine(name, rules::Member(m, "level").Text(), rules::Member(m, "msgs").Text());
        game::DrawText(Value(text), 102, y, 0.4, 0, 0, IsStaffName(name) ? 255 : 65535);
    }
    // Trimming follows the drawing and removes one entry from the front per call, so a backlog of
    // 7 needs three calls to come down to 4.
    if (messages.Length() > 4) ksl::Call("array_delete", messages, 0, 1);
}

// The two lines share one offset. A single line, task or bonus, sits at y 126 + 78 = 204; with
// both, the task line moves up to 196 and the bonus line takes 204. A task of -1 and a bonus of 0
// mean there is none.
void DrawTaskLines(const Value& player)
{
    CInstance* me = player.Instance();
    const Value task = ksl::GetOr(me, "currentTask", -1);
    const Value bonus = ksl::GetOr(me, "experienceBonus", 0);
    double offset = 78;
    if (task != Value(-1)) {
        std::string name;
        const Value lists = ksl::GlobalExists("tasksLists") ? ksl::Global("tasksLists") : Value();
        for (int i = 0; i < lists.Length(); ++i) {
            const Value record = lists.At(i);
            if (rules::Member(record, "idTask") != task) continue;
            // The monster's name member is a list whose first entry is used. If no record matches
            // the task id, name stays empty and the line is still drawn.
            name = rules::At(rules::Member(rules::Member(record, "monster"), "name"), Value(0)).Text();
            break;
        }
        const std::string text = "You have killed " + ksl::Get(me, "taskKills").Text() + " " + name + "s";
        if (bonus != Value(0)) offset = 70;
        game::DrawText(Value(text), 98, 126 + offset, 0.5, 0, 0, kWhite);
    }
    if (bonus != Value(0)) {
        // The bonus is stored as its end time, on the same clock as get_ms_now: an end of 90000 at
        // time 30000 leaves 60000 to format.
        const Value left = rules::Sub(bonus, ksl::CallScript(&ksl_Script_get_ms_now));
        const std::string text = "Experience bonus expires in: " + ksl::CallScript(&ksl_Script_timeToString, left, Value()).Text();
        if (task != Value(-1)) offset = 78;
        game::DrawText(Value(text), 98, 126 + offset, 0.5, 0, 0, kWhite);
    }
}

void DrawMinimap(CInstance* gui, const Value& player)
{
    // Surfaces are volatile and can be lost while the game runs, so the map is rebuilt before it
    // is drawn from.
    if (!ksl::Call("surface_exists", ksl::Get(gui, "surfMinimap")).Bool()) ksl::CallMethod(ksl::Get(gui, "refreshMapBG"));
    const double mapX = ksl::Get(gui, "map_x").Real(), mapY = ksl::Get(gui, "map_y").Real();
    CInstance* me = player.Instance();
    // One map pixel stands for 16 room units. A player at x 1600 is at map pixel 100, and the
    // 76-pixel cut starts at 62, which keeps the player in the middle.
    ksl::Call("draw_surface_part", ksl::Get(gui, "surfMinimap"), ksl::Get(me, "x").Real() / 16 - 38,
              ksl::Get(me, "y").Real() / 16 - 38, 76, 76, mapX, mapY);
    // The black dot goes first and the smaller white one over it, leaving a dark rim around the
    // player's mark.
    ksl::Call("draw_circle_colour", mapX + 37, mapY + 37, 1, 0, 0, false);
    ksl::Call("draw_circle_colour", mapX + 37, mapY + 37, 0.5, kWhite, kWhite, false);
    ksl::Call("draw_sprite", 1324, 0, 8, 52);
}

}  // namespace game::hud
