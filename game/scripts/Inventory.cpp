// Script file Inventory: item definitions and tags, listing the inventory by tags, item use,
// equipping and world drops, and the hunting analyzer's loot and supply lists. The global body
// binds each script to the global variable of its name.
#include <cmath>

#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

namespace {

// The HUD's roof test of a rune aimed at a map point: true when a roof covers the point while
// the player does not stand under one. A runtime error inside (a point without x or y) counts as
// no refusal.
bool RoofRefuses(const Value& player, const Value& endpoint)
{
    try {
        const Value tilemap = ksl::Call("layer_tilemap_get_id", ksl::Call("layer_get_id", "Roofs"));
        const Value px = Mul(Add(Member(endpoint, "x"), Value(0.5)), Value(16));
        const Value py = Mul(Add(Member(endpoint, "y"), Value(0.5)), Value(16));
        const Value tile = ksl::Call("tilemap_get_at_pixel", tilemap, px, py);
        return tile != Value(0) && !player.Get("underRoof").Bool();
    } catch (const ZKKSLException&) {
        return false;
    }
}

// Whether a potion tag's vocation value lets a player vocation use it: 1 and values outside the
// table let every vocation; sums list the vocations they allow.
bool PotionVocationAllows(const Value& tagVocation, const Value& vocation)
{
    struct Row {
        int tag;
        int allowed[3];
    };
    static const Row kRows[] = {{2, {2, 0, 0}},  {4, {4, 0, 0}},  {8, {8, 0, 0}},   {16, {16, 0, 0}},
                                {10, {2, 8, 0}}, {20, {4, 16, 0}}, {28, {4, 8, 16}}};
    for (const Row& row : kRows) {
        if (tagVocation != Value(row.tag)) continue;
        for (int v : row.allowed)
            if (v != 0 && vocation == Value(v)) return true;
        return false;
    }
    return true;  // 1, or any other value: all
}

bool IsSpecialItem(const Value& id) { return id == Value(193) || id == Value(211) || id == Value(254); }

// The first HUD instance, or null.
CInstance* Hud() { return ksl::Call("instance_find", game::obj::objGUI, 0).Instance(); }

// A three-element analyzer entry [key, amount, value].
Value Entry(const Value& key, const Value& amount, const Value& value) { return ksl::Array({key, amount, value}); }

// The tags of an item of the server's table, items[id] read as script code reads it (the id
// truncated toward zero); an empty list for an id whose element lies outside the table, a record
// that is no struct or tags that are no list, where the read would raise in every frame the HUD
// or a window reads the server's inventory.
Value KnownTags(const Value& id)
{
    const Value items = Items();
    if (!items.IsArray() || !id.IsNumber() || !std::isfinite(id.Real())) return ksl::Array();
    const double index = std::trunc(id.Real());
    if (index < 0 || index >= items.Length()) return ksl::Array();
    const Value record = items.At(static_cast<int>(index));
    const Value tags = record.IsStruct() ? Member(record, "tags") : Value();
    return tags.IsArray() ? tags : ksl::Array();
}

}  // namespace

// item_get(item, key): a field of the item's definition; item is an id or a struct with `id`.
// A field the record lacks gives undefined.
KSL_SCRIPT(item_get)
{
    const Value item = args[0];
    const Value id = item.IsStruct() ? Member(item, "id") : item;
    const Value items = Items();
    const Value record = ksl::Call("array_get", items, id);
    return ksl::Call("variable_struct_get", record, args[1]);
}

// item_tag_get(id): the item's tags array itself; an empty list for an item the server's table
// lacks or sent without tags.
KSL_SCRIPT(item_tag_get) { return KnownTags(args[0]); }

// item_tag_has(id, name): whether one of the item's tags has that id.
KSL_SCRIPT(item_tag_has)
{
    const Value tags = ksl::CallScript(&ksl_Script_item_tag_get, args[0]);
    const Value name = args[1];
    for (Value i(0); Less(i, LengthOf(tags)); i = Add(i, Value(1)))
        if (Member(At(tags, i), "id") == name) return Value(true);
    return Value(false);
}

// item_filter_tags(name, ...): a new list of the ids of inventory items carrying any of the tag
// names, each once, in the order of their first stack.
KSL_SCRIPT(item_filter_tags)
{
    const Value list = ksl::Call("ds_list_create");
    const Value inv = Player().Get("inv");
    for (Value i(0); Less(i, LengthOf(inv)); i = Add(i, Value(1))) {
        // A slot that is no struct with an id holds no item (reading its id would raise in the
        // hotkey chooser's pass, the list still held).
        const Value slot = At(inv, i);
        if (!slot.IsStruct() || !slot.Has("id")) continue;
        const Value id = slot.Get("id");
        for (int t = 0; t < args.Count(); ++t) {
            if (!ksl::CallScript(&ksl_Script_item_tag_has, id, args[t]).Bool()) continue;
            if (ksl::Call("ds_list_find_index", list, id) == Value(-1)) ksl::Call("ds_list_add", list, id);
            break;
        }
    }
    return list;
}

// item_equip(kind, slotInd): asks the server to equip the item of that inventory slot.
KSL_SCRIPT(item_equip)
{
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "EquipItem"}, {"slot", args[1]}}), Value());
    return Value();
}

// item_use(slotInd, endpoint): uses the item of an inventory slot, tag by tag. Equipment is
// equipped; the three special items send "UseItems"; with a target, each other tag sends one
// "UseItem" once a potion tag has passed the level and vocation rules and a rune tag the
// magic-level and roof rules. A failed rule ends the use without a request.
KSL_SCRIPT(item_use)
{
    const Value slotInd = args[0], endpoint = args[1];
    const Value player = Player();
    const Value slot = At(player.Get("inv"), slotInd);
    const Value id = slot.Get("id");
    // An item the server's table lacks (or a negative id) has no tags: nothing to use.
    const Value tags = KnownTags(id);
    const Value equipSlots = ksl::Global("EQUIP_SLOT");
    for (Value i(0); Less(i, LengthOf(tags)); i = Add(i, Value(1))) {
        const Value tag = At(tags, i);
        const Value tagId = Member(tag, "id");
        if (ksl::Call("variable_struct_exists", equipSlots, tagId).Bool()) {
            ksl::CallScript(&ksl_Script_item_equip, tagId, slotInd);
            return Value();
        }
        if (IsSpecialItem(id)) {
            ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "UseItems"}, {"item", id}}), Value());
            return Value();
        }
        CInstance* hud = Hud();
        if (!hud || endpoint.IsUndefined()) continue;
        // The rules run as the HUD; a refusal ends the use without a request.
        bool refused = false;
        ksl::With(Value(hud), [&](CInstance*) {
            if (tagId == Value("potion")) {
                if (!GreaterEq(player.Get("level"), Member(tag, "level")) ||
                    !PotionVocationAllows(Member(tag, "vocation"), player.Get("vocation"))) {
                    refused = true;
                    return;
                }
            }
            if (tagId == Value("rune")) {
                const Value spell = ksl::CallScript(&ksl_Script_find_spell_by_conjured, id);
                if (spell != Value(-1) && !ksl::CallScript(&ksl_Script_validateSpellLevel, player, spell, true).Bool()) {
                    refused = true;
                    return;
                }
                if (endpoint.IsStruct() && RoofRefuses(player, endpoint)) {
                    refused = true;
                    return;
                }
            }
            ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "UseItem"}, {"slotInd", slotInd}, {"endpoint", endpoint}}),
                            Value());
        });
        if (refused) return Value();
        // The use goes on with the next tag: an item with two such tags sends two requests.
    }
    return Value();
}

// item_drop(x, y, inventory, slotInd): a world drop of that slot's item, for display.
KSL_SCRIPT(item_drop)
{
    const Value slot = At(args[2], args[3]);
    const Value drop = ksl::Call("instance_create_layer", args[0], args[1], "Instances", game::obj::objDrop);
    const Value id = slot.Get("id");
    drop.Set("item", id);
    ksl::Debug(id.Text());
    drop.Set("sprite_index", ksl::CallScript(&ksl_Script_item_get, slot, "sprite"));
    return Value();
}

// getItemAnalyzer(player): the player's supplies (ammunition, potions, runes, spears, and a spear
// in hand) as [sprite, count, value] entries, one per distinct sprite and count.
KSL_SCRIPT(getItemAnalyzer)
{
    const Value p = args[0];
    Value collected = ksl::Array();
    auto supply = [&](const Value& itemId, bool spearOnly) {
        // An item without tags is no supply; a supply needs its price tag after its kind.
        const Value tags = KnownTags(itemId);
        if (tags.Length() < 2) return;
        // Tags that are no structs (the server's item table) carry no kind and no price (reading
        // them would raise in every frame the analyzer runs).
        if (!tags.At(0).IsStruct() || !tags.At(1).IsStruct()) return;
        const Value kind = Member(At(tags, Value(0)), "id");
        const bool take = spearOnly ? kind == Value("spear")
                                    : (kind == Value("ammo") || kind == Value("potion") || kind == Value("rune") || kind == Value("spear"));
        if (!take) return;
        collected.Push(Entry(ksl::CallScript(&ksl_Script_item_get, itemId, "sprite"), ksl::CallScript(&ksl_Script_item_count, itemId),
                             Member(At(tags, Value(1)), "val")));
    };
    const Value inv = p.Get("inv");
    // Slots and the weapon slot that are no struct with an id (the server sends them) hold no supply.
    auto idOf = [](const Value& slot) { return slot.IsStruct() && slot.Has("id") ? slot.Get("id") : Value(); };
    for (Value i(0); Less(i, LengthOf(inv)); i = Add(i, Value(1))) supply(idOf(At(inv, i)), false);
    const Value equip = p.Get("equip");
    const Value weapon = equip.IsArray() && equip.Length() > 2 ? equip.At(2) : Value(ksl::kNoone);
    if (weapon != Value(ksl::kNoone)) supply(idOf(weapon), true);

    Value kept = ksl::Array();
    const Value seen = ksl::Call("ds_map_create");
    for (int i = 0; i < collected.Length(); ++i) {
        const Value e = collected.At(i);
        const Value key = Value(e.At(0).Text() + "_" + e.At(1).Text());
        if (ksl::Call("ds_map_exists", seen, key).Bool()) continue;
        ksl::Call("ds_map_add", seen, key, true);
        kept.Push(e);
    }
    ksl::Call("ds_map_destroy", seen);
    return kept;
}

// compareArray(before, after): [key, decrease, value] for each key of before whose amount went
// down in after (first key match), in the order of before.
KSL_SCRIPT(compareArray)
{
    const Value before = args[0], after = args[1];
    Value out = ksl::Array();
    for (Value i(0); Less(i, LengthOf(before)); i = Add(i, Value(1))) {
        const Value b = At(before, i);
        for (Value j(0); Less(j, LengthOf(after)); j = Add(j, Value(1))) {
            const Value a = At(after, j);
            if (At(a, Value(0)) != At(b, Value(0))) continue;
            if (Less(At(a, Value(1)), At(b, Value(1))))
                out.Push(Entry(At(b, Value(0)), Sub(At(b, Value(1)), At(a, Value(1))), At(b, Value(2))));
            break;
        }
    }
    return out;
}

// consolidate_loot(list): one entry per key, amounts added, in the order of first appearance;
// an entry keeps the value of its first occurrence.
KSL_SCRIPT(consolidate_loot)
{
    const Value list = args[0];
    Value out = ksl::Array();
    for (Value i(0); Less(i, LengthOf(list)); i = Add(i, Value(1))) {
        const Value e = At(list, i);
        bool merged = false;
        for (int j = 0; j < out.Length() && !merged; ++j) {
            Value r = out.At(j);
            if (r.At(0) != At(e, Value(0))) continue;
            r.SetAt(1, Add(r.At(1), At(e, Value(1))));
            merged = true;
        }
        if (!merged) out.Push(Entry(At(e, Value(0)), At(e, Value(1)), At(e, Value(2))));
    }
    return out;
}

KSL_GLOBAL_SCRIPT(Inventory)
{
    ksl::SetGlobal("item_get", ksl::Method(&ksl_Script_item_get, nullptr));
    ksl::SetGlobal("item_tag_get", ksl::Method(&ksl_Script_item_tag_get, nullptr));
    ksl::SetGlobal("item_tag_has", ksl::Method(&ksl_Script_item_tag_has, nullptr));
    ksl::SetGlobal("item_filter_tags", ksl::Method(&ksl_Script_item_filter_tags, nullptr));
    ksl::SetGlobal("item_drop", ksl::Method(&ksl_Script_item_drop, nullptr));
    ksl::SetGlobal("consolidate_loot", ksl::Method(&ksl_Script_consolidate_loot, nullptr));
    ksl::SetGlobal("getItemAnalyzer", ksl::Method(&ksl_Script_getItemAnalyzer, nullptr));
    ksl::SetGlobal("compareArray", ksl::Method(&ksl_Script_compareArray, nullptr));
    ksl::SetGlobal("item_use", ksl::Method(&ksl_Script_item_use, nullptr));
    ksl::SetGlobal("item_equip", ksl::Method(&ksl_Script_item_equip, nullptr));
}
