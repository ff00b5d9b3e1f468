// The players' drawing: the paper doll of six outfit layers with the PvP skull, party and guild
// marks (objPlayer's and objOtherPlayer's world draw), and the health bar and name over each
// player with, for the local player, the window caption and the loot button (their GUI-begin
// draw).
#include <cmath>
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace {

constexpr int kSkullSprite = 874;
constexpr int kPartyLeaderSprite = 1317;
constexpr int kPartyMemberSprite = 1111;
constexpr int kGuildSprite = 1649;
constexpr int kGuildOwnWarSprite = 1509;
constexpr int kGuildEnemySprite = 1351;
constexpr int kTargetSprite = 408;
constexpr int kLootSprite = 1285;
constexpr double kLootX = 276, kLootY = 82;
constexpr int kGreen = 65280, kRed = 255;
constexpr int kInventorySlots = 16;
// The names shown as staff: the game's title word and the staff character.
const char* const kStaffNames[] = {"Thessor", "Gamemaster"};

double Num(CInstance* self, const char* name) { return game::NumberOf(self, name, 0); }

// A colour variable of the record as the server gave it (undefined when it left it out).
Value Colour(CInstance* self, const char* name) { return ksl::GetOr(self, name, Value()); }

// The local player's variable (undefined while there is none).
Value Own(const char* name)
{
    CInstance* player = game::LocalPlayer();
    return player ? ksl::GetOr(player, name, Value()) : Value();
}

void Layer(CInstance* self, const char* sprite, const Value& colour)
{
    const Value spr = ksl::GetOr(self, sprite, Value(-1));
    if (!spr.IsNumber() || !ksl::Call("sprite_exists", spr).Bool()) return;
    const auto draw = [&](const Value& c) {
        ksl::Call("draw_sprite_ext", spr, ksl::Get(self, "image_index"), ksl::Get(self, "draw_x"), ksl::Get(self, "draw_y"),
                  ksl::Get(self, "image_xscale"), ksl::Get(self, "image_yscale"), ksl::Get(self, "image_angle"), c,
                  ksl::Get(self, "image_alpha"));
    };
    // A colour the record left out, or one the drawing cannot take as a number, would raise and
    // leave the rest of the doll and its marks undrawn in every frame: that layer is drawn white.
    try {
        draw(colour);
    } catch (const ZKKSLException&) {
        draw(Value(16777215));
    }
}

void Mark(int sprite, double frame, double x, double y, double scale)
{
    ksl::Call("draw_sprite_ext", sprite, frame, x, y, scale, scale, 0, 16777215, 1);
}

// The first skull in ascending name order that is on (and, for yellow, listed for the local
// player); a colour Skull_ind does not know is skipped.
void Skull(CInstance* self, double ax, double ay)
{
    const Value skulls = game::Field(game::Field(ksl::GetOr(self, "pvp", Value()), "timer"), "skullExpire");
    if (!skulls.IsStruct()) return;
    Value names = ksl::Call("variable_struct_get_names", skulls);
    ksl::Call("array_sort", names, false);
    const Value frames = ksl::Global("Skull_ind");
    const Value own = Own("_id");
    for (int i = names.Length() - 1; i >= 0; --i) {
        const Value name = names.At(i);
        const Value value = ksl::Call("variable_struct_get", skulls, name);
        if (value == Value::NullPointer()) continue;
        if (name == Value("yellow")) {
            const Value seen = value.IsStruct() ? ksl::Call("variable_struct_get_names", value) : ksl::Array();
            bool listed = false;
            for (int k = 0; k < seen.Length() && !listed; ++k) listed = seen.At(k) == own;
            if (!listed) continue;
            Mark(kSkullSprite, 2, ax, ay, 0.35);
            return;
        }
        if (!game::HasMember(frames, name.Text().c_str())) continue;
        Mark(kSkullSprite, ksl::Call("variable_struct_get", frames, name).Real(), ax, ay, 0.35);
        return;
    }
}

void Party(CInstance* self, double ax, double ay)
{
    // A player whose record brought no party id shows no mark, where reading it would raise in
    // every frame.
    const Value party = ksl::GetOr(self, "partyId", Value::NullPointer());
    if (party == Value::NullPointer() || party != Own("partyId")) return;
    Mark(party == ksl::GetOr(self, "entityId", Value()) ? kPartyLeaderSprite : kPartyMemberSprite, 0, ax, ay + 6, 0.35);
}

void Guild(CInstance* self, double ax, double ay)
{
    const Value guild = ksl::GetOr(self, "guild", Value(-1));
    if (guild == Value(-1)) return;
    try {
        int sprite = kGuildSprite;
        if (guild.Get("warmode") == Value(false)) {
            sprite = kGuildSprite;
        } else {
            const Value own = ksl::Global("playerIns").Get("guild").Get("name");
            if (guild.Get("name") == own) sprite = kGuildOwnWarSprite;
            else if (guild.Get("enemy") == own) sprite = kGuildEnemySprite;
        }
        Mark(sprite, 0, ax, ay + 12, 0.45);
    } catch (const ZKKSLException&) {
        ksl::Debug("###### GUILD CRASH");
    }
}

void PaperDoll(CInstance* self, bool other)
{
    if (!ksl::GetOr(self, "override_visible", true).Bool()) return;
    if (!ksl::GetOr(self, "didSetup", false).Bool()) {
        if (other) ksl::Call("draw_text", ksl::Get(self, "x"), ksl::Get(self, "y"), "Loading...");
        return;
    }
    if (other) {
        try {
            const Value target = ksl::Call("instance_find", game::obj::objGUI, 0).Get("attackTarget");
            if (ksl::Call("instance_exists", target).Bool() && target == ksl::Get(self, "id"))
                ksl::Call("draw_sprite", kTargetSprite, ksl::Get(self, "image_index"), Num(self, "draw_x") - 8, Num(self, "draw_y") - 8);
        } catch (const ZKKSLException&) {
        }
    }
    const Value blend = ksl::Get(self, "image_blend");
    Layer(self, "hand_sprite", blend);
    if (ksl::GetOr(self, "face", Value()) != Value("N")) Layer(self, "face_sprite", blend);
    Layer(self, "feet_sprite", Colour(self, "feet_sprite_color"));
    Layer(self, "legs_sprite", Colour(self, "legs_sprite_color"));
    Layer(self, "body_sprite", Colour(self, "body_sprite_color"));
    Layer(self, "head_sprite", Colour(self, "head_sprite_color"));
    const double ax = Num(self, "draw_x") + 8 - 4, ay = Num(self, "draw_y") - 15 + 4;
    Skull(self, ax, ay);
    Party(self, ax, ay);
    Guild(self, ax, ay);
}

// Bar and name; false when the player is hidden.
bool Overlay(CInstance* self)
{
    // A record without the visibility flag shows the player (the record's kind gives it true).
    if (!ksl::GetOr(self, "override_visible", true).Bool()) return false;
    double sx, sy;
    game::GuiPoint(Num(self, "draw_x"), Num(self, "draw_y"), &sx, &sy);
    game::DrawHealthBar(sx, sy, Num(self, "hp"), Num(self, "maxHp"));
    // A player whose record brought no name is drawn with an empty one, not stopped every frame.
    const Value name = ksl::GetOr(self, "name", "");
    bool staff = false;
    for (const char* s : kStaffNames) staff = staff || name == Value(s);
    if (staff) game::DrawEntityName(Value("GM " + name.Text()), sx, sy, kRed);
    else game::DrawEntityName(name, sx, sy, kGreen);
    return true;
}

// The drops near who that the loot button picks up, the item record of an item id and whether
// an inventory holds an item: the game's rules.
Value DropsInRange(const Value& who) { return ksl::Call("findDropsInRange", who); }

Value ItemInfo(const Value& itemId) { return ksl::Call("get_item_info", itemId); }

bool HasItem(const Value& inv, const Value& itemId) { return ksl::Call("hasItem", inv, itemId).Bool(); }

// The hunting analyzer's record of what a loot press picks up.
void RecordLoot(const Value& drops)
{
    const Value player = ksl::Global("playerIns");
    for (int i = 0; i < drops.Length(); ++i) {
        const Value d = drops.At(i);
        if (!ksl::Call("instance_exists", d).Bool()) continue;
        const Value itemId = d.Get("itemId");
        const Value info = ItemInfo(itemId);
        // An item without a definition or a second tag is recorded without a value, where reading
        // them would raise and end the game.
        const Value tags = game::Field(info, "tags");
        const Value value = itemId != Value(0) ? (tags.Length() > 1 ? game::Field(tags.At(1), "val") : Value()) : d.Get("amount");
        const Value entry = ksl::Array({game::Field(info, "sprite"), d.Get("amount"), value});
        CInstance* own = player.Instance();
        // The analyzer's list is made on the first loot it records, whatever the player held there
        // (a record may bring the state or the list): pushing onto another kind would raise.
        Value list = ksl::GetOr(own, "resultListLoot", Value());
        if (!list.IsArray()) {
            list = ksl::Array();
            ksl::Set(own, "resultListLoot", list);
        }
        const Value inv = ksl::GetOr(own, "inv", ksl::Array());  // no inventory yet: an empty one
        if (HasItem(inv, itemId)) {
            ksl::Debug("Si tiene el item");
            ksl::Call("array_push", list, entry);
        } else {
            ksl::Debug("No tiene item. Agregando...");
            if (itemId == Value(0) || inv.Length() < kInventorySlots) ksl::Call("array_push", list, entry);
            else ksl::Debug("No hay espacio");
            ksl::Debug("Slots libres: " + Value(kInventorySlots - inv.Length()).Text());
        }
    }
}

void LootButton(CInstance* self)
{
    const Value player = ksl::Global("playerIns");
    if (!ksl::Call("instance_exists", player).Bool()) return;
    const Value drops = DropsInRange(player);
    if (drops.Length() == 0) return;
    ksl::Call("draw_sprite", kLootSprite, ksl::Get(self, "image_index"), kLootX, kLootY);
    const Value mx = ksl::Call("device_mouse_x_to_gui", 0), my = ksl::Call("device_mouse_y_to_gui", 0);
    if (!ksl::Call("device_mouse_check_button_pressed", 0, -1).Bool()) return;
    if (!ksl::Call("point_in_rectangle", mx, my, kLootX, kLootY, kLootX + ksl::Call("sprite_get_width", kLootSprite).Real(),
                   kLootY + ksl::Call("sprite_get_height", kLootSprite).Real())
             .Bool())
        return;
    if (ksl::GetOr(player.Instance(), "analyzer_state", Value()) == Value(1)) RecordLoot(drops);
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ItemInvPickup"}}), Value());
}

}  // namespace

KSL_EVENT(objPlayer, Draw, 0)
{
    if (!ksl::GetOr(self, "override_visible", true).Bool()) return;
    ksl::Call("event_inherited");
    PaperDoll(self, false);
}

KSL_EVENT(objOtherPlayer, Draw, 0)
{
    if (!ksl::GetOr(self, "override_visible", true).Bool()) return;
    ksl::Call("event_perform_object", game::obj::objEntity, 8, 0);  // the base's draw: none
    PaperDoll(self, true);
}

KSL_EVENT(objPlayer, Draw, 74)
{
    if (!Overlay(self)) return;
    ksl::Call("window_set_caption", "Thessor MMO - " + ksl::GetOr(self, "name", "").Text());
    LootButton(self);
}

KSL_EVENT(objOtherPlayer, Draw, 74) { Overlay(self); }
