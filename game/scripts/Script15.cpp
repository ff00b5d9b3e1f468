// Script file Script15: sprite_change, the outfit rule applied to the calling instance. A player
// is drawn as six layered sprites (feet, legs, body, head, hands, face); each is the sprite
// named outfit + action + face + the part's suffix, -1 where no sprite has that name.
#include "Files/Code/Code_Error.h"
#include "Files/Sprite/Sprite_Table.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Outfit.h"

using ksl::Value;

namespace game {

const OutfitPart kOutfitParts[6] = {{"feet_sprite", "F"}, {"legs_sprite", "L"},     {"body_sprite", "B"},
                                    {"head_sprite", "H"}, {"hand_sprite", "hands"}, {"face_sprite", "faces"}};

int AssetIndex(const std::string& name)
{
    if (ksl::FunctionExists("asset_get_index")) {
        const Value index = ksl::Call("asset_get_index", name);
        return index.IsNumber() ? index.Int() : -1;
    }
    // Before the engine has the general lookup, the outfit names are found among the sprites.
    return Sprite_FindByName(name.c_str());
}

void ChooseOutfitLayers(CInstance* inst)
{
    const Value outfit = ksl::Get(inst, "outfit"), action = ksl::Get(inst, "action"), face = ksl::Get(inst, "face");
    // Script code adds the three texts; a number among them cannot be added to a string.
    for (const Value* part : {&outfit, &action, &face})
        if (!part->IsString()) Runtime_Error("unable to add a number to string");
    const std::string stem = outfit.Text() + action.Text() + face.Text();
    for (const OutfitPart& p : kOutfitParts) ksl::Set(inst, p.variable, AssetIndex(stem + p.suffix));
}

}  // namespace game

// sprite_change(): the six layers of the calling instance, its own sprite the head layer, and
// the animation back at its first frame.
KSL_SCRIPT(sprite_change)
{
    game::ChooseOutfitLayers(self);
    ksl::Set(self, "sprite_index", ksl::Get(self, "head_sprite"));
    ksl::Set(self, "image_index", 0);
    return Value();
}

KSL_GLOBAL_SCRIPT(Script15) { ksl::SetGlobal("sprite_change", ksl::Method(&ksl_Script_sprite_change, nullptr)); }
