// The inventory window's item summary, kept apart so its text rules can be read on their own.
#pragma once

#include <string>
#include <vector>

#include "game/Support/Ksl.h"

namespace game::win {

// The summary of an inventory slot's item, from the item's tags: the name line (with the level,
// else the points) and the member lines in their fixed order.
struct ItemSummaryText {
    std::string nameLine;
    std::vector<std::string> lines;
};
ItemSummaryText ItemSummary(const ksl::Value& slot);
// Draws the summary panel of the slot with the controller's grid origin and line spacing.
void DrawItemSummary(CInstance* gui, const ksl::Value& slot);

// Items that cannot be offered on the market.
bool Unsellable(const ksl::Value& id);

}  // namespace game::win
