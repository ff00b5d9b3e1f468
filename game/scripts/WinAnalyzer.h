// The hunting analyzer's rules for the loot and supplies it lists, apart from drawing.
#pragma once

#include <string>

#include "game/Support/Ksl.h"

namespace game::win {

// What a loot entry adds to the loot total: gold coins (sprite 936) at face value, anything else
// a quarter of its value times its amount, rounded down.
ksl::Value LootWorth(const ksl::Value& sprite, const ksl::Value& amount, const ksl::Value& value);
// The label of a loot entry: "x" and the amount, or the whole thousands and "k" above 1000.
std::string LootAmountText(const ksl::Value& amount);
// Whether a supplies entry is left out of the grid and the total: its key is the text
// "Store Rune" or "Store Potion". Entries keyed by a sprite number (every entry the supplies
// lists make) are never left out, whatever the item of that sprite is named.
bool StoreSupply(const ksl::Value& key);

}  // namespace game::win
