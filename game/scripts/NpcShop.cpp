// The shop page of the NPC window, for every NPC without a page of its own: the items that the
// NPC sells (buy area) and buys (sell area), named in the items' first and second tags; a click
// on a slot selects the item, a quantity button sends "ActionShopNPC" for the selection; the
// details panel shows the selected item.
#include <cmath>
#include <string>

#include "game/scripts/NpcWindow.h"

using ksl::Value;

namespace game::npc {
namespace {

constexpr int kSlotSprite = 667;
constexpr int kQuantitySprite = 954;
constexpr int kQuantityHeightSprite = 294;
constexpr int kPanelSprite = 1518;
constexpr int kGreen = 65280;
constexpr int kDarkGrey = 4210752;

Value Tag(const Value& item, int n)
{
    const Value tags = Field(item, "tags");
    return n < tags.Length() ? tags.At(n) : Value();
}

// The two areas: slots from (x0, 26), four to a row, 24 pixels apart; a click selects.
void Area(Pass& pass, const Value& npcName, int tagIndex, double x0, bool sell)
{
    const Value items = ksl::Global("items");
    const Value inv = ksl::GetOr(ksl::Global("playerIns").Instance(), "inv", Value());
    int column = 0, row = 0;
    for (int k = 0; k < items.Length(); ++k) {
        const Value item = items.At(k);
        if (!Trades(npcName, Field(Tag(item, tagIndex), "npc"))) continue;
        const double x = x0 + 24 * column, y = 26 + 24 * row;
        if (column + 1 == 4) {
            column = 0;
            ++row;
        } else {
            ++column;
        }
        ksl::Call("draw_sprite", kSlotSprite, 0, x, y);
        const Value picture = Field(item, "sprite");
        const Value frame = ksl::Get(pass.gui, "image_index");
        // An item without a drawable picture keeps its slot, empty but selectable like any other.
        const bool drawable = game::win::DrawableSprite(picture);
        if (drawable && sell) {
            const bool held = ksl::Call("hasItem", inv, k).Bool();
            ksl::Call("draw_sprite_ext", picture, frame, x + 4, y + 4, 1, 1, 0, held ? kWhite : kDarkGrey, 1);
        } else if (drawable) {
            ksl::Call("draw_sprite", picture, frame, x + 4, y + 4);
        }
        ksl::Set(pass.gui, "image_speed", 0.1);
        if (!Clicked(pass, x, y, x + ksl::Call("sprite_get_width", kSlotSprite).Real(),
                     y + ksl::Call("sprite_get_height", kSlotSprite).Real()))
            continue;
        // The sell price is a quarter rounded up; a price that is no number is shown as it came, so
        // the selection is always made whole (item, price and action together).
        const Value price = Field(Tag(item, 1), "val");
        const Value shown = sell && price.IsNumber() ? ksl::Call("ceil", price.Real() / 4) : price;
        ksl::Set(pass.gui, "itemSelected", item);
        ksl::Set(pass.gui, "itemPrice", ksl::Call("string", shown));
        ksl::Set(pass.gui, "actionDecided", sell ? "sell" : "buy");
    }
}

const char* VocationName(const std::string& v)
{
    static const std::pair<const char*, const char*> kNames[] = {{"1", "Everyone"},  {"2", "Knights"},
                                                                 {"8", "Paladins"},  {"10", "Knights/Paladins"},
                                                                 {"20", "Mages"},    {"28", "Paladins/Mages"}};
    for (const auto& [number, name] : kNames)
        if (v == number) return name;
    return nullptr;
}

std::string Str(const Value& v) { return ksl::Call("string", v).Text(); }

// The details panel of the selection.
void Details(Pass& pass)
{
    const Value action = ksl::GetOr(pass.gui, "actionDecided", Value(""));
    if (!action.IsString()) return;
    const Value item = ksl::GetOr(pass.gui, "itemSelected", Value(""));
    const Value price = ksl::GetOr(pass.gui, "itemPrice", Value(0));
    if (action == Value("buy")) {
        const Value tag = Tag(item, 0);
        const Value kind = Field(tag, "id"), val = Field(tag, "val"), bonus = Field(tag, "bonusSkill");
        const Value groups = ksl::Global("tagGroups");
        const std::string bonusText =
            bonus.IsUndefined() ? std::string() : "(+" + Str(bonus) + " " + Str(Field(tag, "bonusType")) + ")";
        if (groups.IsStruct() && ksl::Call("in", kind, Field(groups, "damage")).Bool()) {
            const std::string base =
                val.IsUndefined() ? "Elemental: " + Str(Field(tag, "elementDmg")) : "Attack: " + Str(val);
            ksl::Set(pass.gui, "itemVal", base + bonusText);
            Text(ksl::Get(pass.gui, "itemVal"), 105, 211);
        }
        if (groups.IsStruct() && ksl::Call("in", kind, Field(groups, "armour")).Bool()) {
            ksl::Set(pass.gui, "itemVal", bonus.IsUndefined() ? val : Value(Str(val) + bonusText));
            Text("Armor: " + Str(ksl::Get(pass.gui, "itemVal")), 105, 211);
        }
        const Value level = Field(tag, "level");
        if (!level.IsUndefined()) Text("Level: " + Str(level), 155, 228);
        const Value vocation = Field(tag, "vocation");
        if (!vocation.IsUndefined()) {
            const std::string v = Str(vocation);
            const char* name = VocationName(v);
            ksl::Set(pass.gui, "itemVoc", name ? name : v.c_str());
            Text("Allowed: " + ksl::Get(pass.gui, "itemVoc").Text(), 105, 220);
        }
        Text(Str(Field(item, "name")), 105, 200);
        Text("Price: " + Str(price), 105, 228);
    } else if (action == Value("sell")) {
        Text(Str(Field(item, "name")), 105, 200);
        Text("Price: " + Str(price), 105, 228);
    }
}

}  // namespace

bool Trades(const Value& npcName, const Value& names)
{
    // string_pos(name, text) not 0: the NPC's name anywhere inside the tag's text, both read as
    // their display texts. An NPC without a name, or an item without the tag or its `npc`, trades
    // nothing: reading the missing field would end the game.
    if (npcName.IsUndefined() || names.IsUndefined()) return false;
    return ksl::Call("string_pos", npcName, names).Real() != 0;
}

bool Shop(Pass& pass)
{
    Background();
    Text("BUY AREA", 118, 10, kGreen);
    Text("SELL AREA", 228, 10, kRed);
    game::win::DrawSprite(kPanelSprite, 100, 196);
    const Value npc = ksl::GetOr(pass.gui, "npcSelected", Value(ksl::kNoone));
    const Value name = ksl::GetOr(npc.Instance(), "name", Value());
    Area(pass, name, 0, 100, false);
    Area(pass, name, 1, 200, true);
    const char* const kLabels[] = {"X1", "X10", "X50"};
    for (int i = 0; i < 3; ++i) {
        const double x = 108 + 30 * i, y = 180;
        ksl::Call("draw_sprite", kQuantitySprite, 0, x, y);
        Text(kLabels[i], x + 4, y + 4);
        // The rectangle takes its height from sprite 294, as the game's layout has it.
        if (!Clicked(pass, x, y, x + ksl::Call("sprite_get_width", kQuantitySprite).Real(),
                     y + ksl::Call("sprite_get_height", kQuantityHeightSprite).Real()))
            continue;
        const Value selected = ksl::GetOr(pass.gui, "itemSelected", Value(""));
        if (selected.IsString() && selected.Text().empty()) continue;  // nothing selected yet
        Send(ksl::Struct({{"Type", "ActionShopNPC"},
                          {"itemSelected", selected},
                          {"action", ksl::GetOr(pass.gui, "actionDecided", Value(""))},
                          {"amt", kLabels[i]}}));
    }
    Details(pass);
    return false;
}

}  // namespace game::npc
