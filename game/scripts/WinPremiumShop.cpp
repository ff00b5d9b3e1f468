// The premium shop ("Supporter's store", scripts menu_thessor_shop and menu_thessor_shop_draw):
// seven tabs over one catalogue; a tab click builds that tab's rows (Potions and Runes by the
// player's vocation) into the controller's storeStruct, and a row's buy button sends one
// "buyShop" naming the row's title and closes the window. Prices are display texts: the server
// decides whether a purchase is allowed.
#include <string>
#include <vector>

#include "game/scripts/Window.h"

using ksl::Value;

namespace {

using namespace game::win;

struct Product {
    const char* title;
    const char* description;
    const char* price;
    int sprite;
};

// Catalogue rows 1 to 40 (index + 1).
constexpr Product kCatalogue[] = {
    {"1 day premium", "\nBonus experience +50%, unique accesses", "3 TC", 1348},
    {"7 days premium", "\nBonus experience +50%, unique accesses", "10 TC", 1348},
    {"30 days premium", "\nBonus experience +50%, unique accesses", "35 TC", 1348},
    {"x1 premium scroll (tradeable)", "\n7 days premium time", "15 TC", 1303},
    {"Oriental Outfit", "", "50 TC", 806},
    {"Warrior Outfit", "", "50 TC", 1288},
    {"Mage Outfit", "", "50 TC", 710},
    {"Assassin Outfit", "", "50 TC", 417},
    {"Wizzard Outfit", "", "50 TC", 576},
    {"Barbarian Outfit", "", "50 TC", 183},
    {"Protector Outfit", "", "50 TC", 672},
    {"Slayer Outfit", "", "50 TC", 1166},
    {"Thessor's Boots", "\nSpeed 50, faster regeneration.", "85 TC", 1601},
    {"Thessor's Ring", "\nFaster regeneration.", "55 TC", 1394},
    {"Thessor's Amulet", "\nFaster regeneration. ", "65 TC", 1452},
    {"x1 regular bless", "\nGrants a 20% protection of item loss.", "2 TC", 853},
    {"x1 guild banner", "\nPermission to create a guild.", "100 TC", 1234},
    {"x1 reset attribute points", "\nPermission to reset your attribute points.", "5 TC", 1254},
    {"+50% Experience bonus", "\nEarn extra experience during 1 hour.", "15 TC", 1247},
    {"Name Change", "\nSet a new name for your character.", "100 TC", 1303},
    {"Trainning Wand", "\nRaise magic skill faster.", "11 TC", 772},
    {"Trainning Sword", "\nRaise melee skill faster.", "11 TC", 1364},
    {"Trainning Spear", "\nRaise ranged skill faster.", "11 TC", 439},
    {"x500 Supreme Life Fluid", "\nRequire level 130.", "11 TC", 1429},
    {"x500 Ultimate Life Fluid", "\nRequire level 130.", "8 TC", 33},
    {"x500 Great Life Fluid", "\nRequire level 80.", "6 TC", 970},
    {"x500 Strong Life Fluid", "\nRequire level 50.", "3 TC", 116},
    {"x500 Strong Mana Fluid", "\nRequire level 50.", "3 TC", 882},
    {"x500 Life Fluid", "\n", "2 TC", 339},
    {"x500 Mana Fluid", "\n", "2 TC", 1526},
    {"x500 Ultimate Mana Fluid", "\nRequire level 130.", "9 TC", 1001},
    {"x500 Great Mana Fluid", "\nRequire level 80.", "4 TC", 783},
    {"x500 Ultimate Spirit Fluid", "\nRequire level 130.", "8 TC", 1079},
    {"x500 Great Spirit Fluid", "\nRequire level 80.", "5 TC", 597},
    {"x500 Fireball Runes", "\nRequire magic level 5.", "4 TC", 1202},
    {"x500 Avalanche Runes", "\nRequire magic level 5.", "4 TC", 334},
    {"x300 Magic Wall Runes", "\nRequire magic level 9.", "6 TC", 1368},
    {"x500 Spirit Of Death Runes", "\nRequire magic level 15.", "8 TC", 1127},
    {"x10 Transferable Thessor Coins", "\n", "14 TC", 1378},
    {"x100 Transferable Thessor Coins", "\n", "130 TC", 1378},
};

constexpr const char* kTabs[] = {"Premium", "Costumes", "Utils", "Training", "Potions", "Runes", "Exchange"};
constexpr const char* kScroll = "x1 premium scroll (tradeable)";

// Vocation values of the game's Vocation enum.
constexpr int kNone = 1, kKnight = 2, kMage = 4, kPaladin = 8, kDruid = 16;

std::vector<int> Range(int from, int to)
{
    std::vector<int> out;
    for (int n = from; n <= to; ++n) out.push_back(n);
    return out;
}

// The catalogue rows of a tab for a vocation, in display order; false when the tab has no list
// for the vocation (Runes for no vocation, Potions and Runes for a vocation the game does not know).
bool TabRows(const std::string& tab, const Value& vocation, std::vector<int>* rows)
{
    auto is = [&](int v) { return vocation == Value(v); };
    if (tab == "Premium") *rows = {1, 2, 3, 4};
    else if (tab == "Costumes") *rows = Range(5, 12);
    else if (tab == "Utils") *rows = Range(13, 20);
    else if (tab == "Training") *rows = {21, 22, 23};
    else if (tab == "Exchange") *rows = {39, 40};
    else if (tab == "Potions" && is(kKnight)) *rows = {24, 25, 26, 27, 28, 29, 30};
    else if (tab == "Potions" && (is(kMage) || is(kDruid))) *rows = {31, 32, 28, 29, 30};
    else if (tab == "Potions" && is(kPaladin)) *rows = {33, 34, 32, 27, 28, 29, 30};
    else if (tab == "Potions" && is(kNone)) *rows = {29};
    else if (tab == "Runes" && is(kKnight)) *rows = {35, 36, 37};
    else if (tab == "Runes" && (is(kMage) || is(kPaladin) || is(kDruid))) *rows = {35, 36, 37, 38};
    else return false;
    return true;
}

// A tab click: the label, the tab's rows (left as they were when the tab has no list for the
// player's vocation, read at the click) and the premium note's flag.
void SelectTab(CInstance* gui, const char* tab)
{
    ksl::Set(gui, "optStoreSelected", tab);
    std::vector<int> list;
    if (TabRows(tab, ksl::Get(LocalPlayer(), "vocation"), &list)) {
        Value rows = ksl::Array();
        for (int n : list) {
            const Product& p = kCatalogue[n - 1];
            rows.Push(ksl::Array({p.title, p.description, p.price, p.sprite}));
        }
        ksl::Set(gui, "storeStruct", rows);
    }
    ksl::Set(gui, "msgStore", std::string(tab) == "Premium" ? "Premium" : "");
}

double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

}  // namespace

// The logic half: the shop does all its work in its draw half.
KSL_SCRIPT(menu_thessor_shop) { return Value(); }

KSL_SCRIPT(menu_thessor_shop_draw)
{
    Pass pass = Begin(self);
    ksl::Set(self, "npcSelected", ksl::kNoone);
    Background();
    if (Button(pass, kCloseSprite, 272, 16)) {
        Close(pass);
        return Value();
    }
    Text("Supporter's store", 100, 10, kWhite, 0, 1);

    // The tab bar: four to a line; every tab hit by the press is selected, in label order.
    int c = 0, r = 0;
    for (const char* tab : kTabs) {
        const double x = 120 + 43 * c, y = 20 + 13 * r;
        if (c + 1 == 4) {
            c = 0;
            ++r;
        } else {
            ++c;
        }
        if (LabelButton(pass, 466, x - 21, y - 6, tab, x - 1, y + 1, 1, 1)) SelectTab(self, tab);
    }
    if (ksl::Get(self, "msgStore") == Value("Premium"))
        Text("You need level 200 in order to buy a premium scroll.", 200, 160, kWhite, 1, 1);

    // The rows, one column; the premium scroll stands lower, below the note.
    for (int i = 0; i < ksl::Get(self, "storeStruct").Length(); ++i) {
        const Value row = ksl::Get(self, "storeStruct").At(i);
        const Value title = row.At(0);
        const bool scroll = title == Value(kScroll);
        const double x = 100, y = 46 + 24 * i;
        const double dy = scroll ? 54 : 0;   // sprites
        const double dt = scroll ? 55 : 0;   // texts
        DrawSprite(337, x - 5, y - 5 + dy);
        ksl::Call("draw_sprite", 667, 0, x - 4, y - 4 + dy);
        ksl::Call("draw_sprite", 954, 0, x + 170, y + 2 + dy);
        Text(title.Text() + row.At(1).Text(), x + 90, y + 7 + dt, kWhite, 1, 1);
        Text(row.At(2), x + 184, y + 8 + dt, kWhite, 1, 1);
        ksl::Call("draw_sprite_ext", row.At(3), ksl::Get(self, "image_index"), x, y + dy, 1, 1, 0, kWhite, 1);
        ksl::Set(self, "optStoreSelected", title);
        const double bx = x + 170, by = y + 2 + dy;
        if (Clicked(pass, bx, by, bx + Width(954), by + Height(954))) {
            if (scroll) ksl::Debug("is premium scroll");
            Send(ksl::Struct({{"Type", "buyShop"}, {"optionProduct", ksl::Get(self, "optStoreSelected")}}));
            Close(pass);
            return Value();
        }
    }
    return Value();
}
