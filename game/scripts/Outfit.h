// The outfit naming rule shared by every place that shows a player: the sprite of a body part is
// the sprite named outfit + action + facing + the part's suffix.
#pragma once

#include <string>

#include "game/Support/Ksl.h"

namespace game {

// The six body parts in the order the rule looks them up.
struct OutfitPart {
    const char* variable;  // feet_sprite, legs_sprite, ...
    const char* suffix;    // "F", "L", "B", "H", "hands", "faces"
};
extern const OutfitPart kOutfitParts[6];

// An asset's index by name (asset_get_index); -1 when nothing bears the name.
int AssetIndex(const std::string& name);

// Sets the six layer variables of inst from its outfit, action and face (strings; a number in
// any of them raises the runtime error of adding a number to a string).
void ChooseOutfitLayers(CInstance* inst);

}  // namespace game
