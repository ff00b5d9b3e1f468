// Script file scr_hotkeys: counting an item over the inventory, finding its last stack, keeping
// the hotkey bar's item counts, and the spells that may go on a hotkey. The global body binds
// each script to the global variable of its name.
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

namespace {

// The item id of an inventory slot; undefined for a slot the server sent in another shape than a
// struct with an id, which holds no item.
Value SlotId(const Value& slot) { return slot.IsStruct() && slot.Has("id") ? slot.Get("id") : Value(); }

// The index of the last inventory slot holding the item, or fallback.
Value LastSlot(const Value& itemId, const Value& fallback)
{
    const Value inv = Player().Get("inv");
    for (int i = inv.Length() - 1; i >= 0; --i)
        if (SlotId(inv.At(i)) == itemId) return Value(i);
    return fallback;
}

}  // namespace

// item_count(id): the sum of the amounts of the inventory's stacks of that item (0 when none).
KSL_SCRIPT(item_count)
{
    const Value itemId = args[0];
    const Value inv = Player().Get("inv");
    Value count(0);
    for (Value i(0); Less(i, LengthOf(inv)); i = Add(i, Value(1))) {
        const Value slot = At(inv, i);
        // A slot without its amount counts for nothing (adding undefined would raise in every
        // count of the hotkey bar).
        if (SlotId(slot) == itemId && slot.Has("amt")) count = Add(count, slot.Get("amt"));
    }
    return count;
}

// item_pos(id): the index of the last slot holding the item; noone when none.
KSL_SCRIPT(item_pos) { return LastSlot(args[0], Value(ksl::kNoone)); }

// getLastItemSlotInd(id): the same index; undefined when none.
KSL_SCRIPT(getLastItemSlotInd) { return LastSlot(args[0], Value()); }

// hotkey_count(): the running instance's item hotkeys ["inv", id, count] take the item's count
// from the inventory, in place; a hotkey whose item is gone becomes empty (noone). Other kinds
// are left alone. An instance without hotkeys has nothing to update.
KSL_SCRIPT(hotkey_count)
{
    if (!self) return Value();
    Value hotkeys = ksl::GetOr(self, "hotkeys", Value());
    for (int i = 0; i < hotkeys.Length(); ++i) {
        Value entry = hotkeys.At(i);
        // An empty entry array names no kind, so it holds no item to count.
        if (!entry.IsArray() || entry.Length() == 0 || entry.At(0) != Value("inv")) continue;
        // The server sends the slots: an item entry without its id is left as it came (the bar
        // draws it empty), reported once.
        if (entry.Length() < 2) {
            game::SkipServerValue("hotkey entry", ksl::Call("json_stringify", entry).Text() + " has no id");
            continue;
        }
        const Value count = ksl::CallScript(&ksl_Script_item_count, entry.At(1));
        entry.SetAt(2, count);
        if (LessEq(count, Value(0))) hotkeys.SetAt(i, Value(ksl::kNoone));
    }
    return Value();
}

// spell_filter(): a new list of the indices of the spells the player's magic level and vocation
// allow (mana and materials are not tested).
KSL_SCRIPT(spell_filter)
{
    const Value list = ksl::Call("ds_list_create");
    const Value spells = Spells();
    for (int i = 0; i < spells.Length(); ++i) {
        // The server sends the spell table: an entry that is no struct is no spell to choose.
        if (!spells.At(i).IsStruct()) continue;
        // A spell whose tests cannot read it (a vocation mask that is no number) is left out of
        // the chooser alone, where raising would end the HUD's pass with the list still held.
        bool allowed = false;
        game::SkipOnError("spell entry", [&] {
            allowed = ksl::CallScript(&ksl_Script_validateSpellUsage, Player(), i, true, true).Bool();
        });
        if (allowed) ksl::Call("ds_list_add", list, i);
    }
    return list;
}

KSL_GLOBAL_SCRIPT(scr_hotkeys)
{
    ksl::SetGlobal("item_count", ksl::Method(&ksl_Script_item_count, nullptr));
    ksl::SetGlobal("item_pos", ksl::Method(&ksl_Script_item_pos, nullptr));
    ksl::SetGlobal("hotkey_count", ksl::Method(&ksl_Script_hotkey_count, nullptr));
    ksl::SetGlobal("spell_filter", ksl::Method(&ksl_Script_spell_filter, nullptr));
}
