// The outfit and colour window: the four part buttons choose the part a palette swatch colours,
// the granted outfits are tiles that ask for a change of outfit, and a preview shows the outfit
// with the player's colours. It has no close button: another window's opener replaces it.
#include <string>

#include "game/scripts/Outfit.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

namespace {

using namespace game::win;

constexpr int kPartSprite = 610;
constexpr int kTileSprite = 798;

struct PartRow {
    const char* name;
    const char* variable;
};
constexpr PartRow kParts[] = {{"Hair", "head_sprite_color"},
                              {"Body", "body_sprite_color"},
                              {"Legs", "legs_sprite_color"},
                              {"Feet", "feet_sprite_color"}};

constexpr int kPalette[18] = {1609, 826, 628, 23, 1236, 249, 188, 1491, 1422, 394, 37, 1464, 548, 1093, 608, 1548, 1151, 1076};

double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

Value PlayerVar(const Value& player, const char* name)
{
    CInstance* inst = player.IsUndefined() ? nullptr : player.Instance();
    return inst ? ksl::GetOr(inst, name, Value()) : Value();
}

// A palette click: the chosen part takes the swatch's colour and the four colours are sent.
void ChooseColour(CInstance* gui, const Value& player, int sprite)
{
    const Value name = ksl::Call("sprite_get_name", sprite);
    ksl::SetGlobal("colorSelected", name);
    const Value option = ksl::GlobalExists("optionSelected") ? ksl::Global("optionSelected") : Value();
    CInstance* inst = player.Instance();
    for (const PartRow& part : kParts)
        if (option == Value(part.name) && inst)
            ksl::Set(inst, part.variable, rules::Member(ksl::Get(gui, "COLOR_LIST"), name.Text().c_str()));
    Send(ksl::Struct({{"Type", "ChangeColour"},
                      {"outfit", PlayerVar(player, "outfit")},
                      {"feet_sprite_color", PlayerVar(player, "feet_sprite_color")},
                      {"legs_sprite_color", PlayerVar(player, "legs_sprite_color")},
                      {"body_sprite_color", PlayerVar(player, "body_sprite_color")},
                      {"head_sprite_color", PlayerVar(player, "head_sprite_color")}}));
}

// One preview layer: the sprite named outfit + suffix, with the controller's frame and transform.
void Layer(CInstance* gui, const Value& player, const char* suffix, const Value& colour)
{
    const int sprite = game::AssetIndex(PlayerVar(player, "outfit").Text() + suffix);
    ksl::Call("draw_sprite_ext", sprite, ksl::Get(gui, "image_index"), 245, 88, ksl::Get(gui, "image_xscale"),
              ksl::Get(gui, "image_yscale"), ksl::Get(gui, "image_angle"), colour, ksl::Get(gui, "image_alpha"));
}

}  // namespace

// menu_customize(mx, my, device): the window works in its draw half.
KSL_SCRIPT(menu_customize) { return Value(); }

KSL_SCRIPT(menu_customize_draw)
{
    Pass pass = Begin(self);
    ksl::Set(self, "npcSelected", ksl::kNoone);
    const Value player = pass.player;
    DrawSprite(kOutfitBackground, 120, 58);

    for (int i = 0; i < 4; ++i) {
        const double y = 68 + 13 * i;
        ksl::Call("draw_sprite", kPartSprite, 0, 130, y);
        Text(kParts[i].name, 135, 69 + 13 * i);
        // The hit area is the size of an outfit tile, not of the drawn button.
        if (Clicked(pass, 130, y, 130 + Width(kTileSprite), y + Height(kTileSprite)))
            ksl::SetGlobal("optionSelected", kParts[i].name);
    }
    ksl::Call("draw_set_halign", 1);
    ksl::Call("draw_set_valign", 1);

    const Value outfits = PlayerVar(player, "outfits");
    for (int j = 0; j < outfits.Length(); ++j) {
        const Value outfit = outfits.At(j);
        if (rules::Member(outfit, "available") != Value(true)) continue;
        const int c = j % 3, r = j / 3;
        const double x = 130 + 45 * c, y = 126 + 16 * r;
        ksl::Call("draw_sprite", kTileSprite, 0, x, y);
        Text(rules::Member(outfit, "name"), 149 + 45 * c, 132 + 16 * r, kWhite, 1, 1);
        if (Clicked(pass, x, y, x + Width(kTileSprite), y + Height(kTileSprite))) {
            try {
                Send(ksl::Struct({{"Type", "ChangeOutfit"}, {"outfit", rules::Member(outfit, "name")}}));
            } catch (const ZKKSLException&) {
            }
        }
    }

    for (int k = 0; k < 18; ++k) {
        const int sprite = kPalette[k];
        const double x = 165 + 10 * (k % 6), y = 66 + 10 * (k / 6);
        ksl::Call("draw_sprite_ext", sprite, 0, x, y, 1.25, 1.25, 0, kWhite, 1);
        if (!Clicked(pass, x, y, x + Width(sprite), y + Height(sprite))) continue;
        try {
            ChooseColour(self, player, sprite);
        } catch (const ZKKSLException&) {
        }
    }

    // The preview: hands and face in white, each dropped when the outfit has no such sprite, then
    // the four tinted parts, which every outfit has (a colour given as its decimal text tints as
    // the number does).
    for (const char* suffix : {"StandShands", "StandSfaces"}) {
        try {
            Layer(self, player, suffix, kWhite);
        } catch (const ZKKSLException&) {
        }
    }
    const std::pair<const char*, const char*> tinted[] = {{"StandSF", "feet_sprite_color"},
                                                           {"StandSL", "legs_sprite_color"},
                                                           {"StandSB", "body_sprite_color"},
                                                           {"StandSH", "head_sprite_color"}};
    for (const auto& [suffix, variable] : tinted)
        Layer(self, player, suffix, ksl::Call("int64", ksl::Call("string", PlayerVar(player, variable))));
    return Value();
}
