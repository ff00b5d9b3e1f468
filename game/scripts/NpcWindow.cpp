// The NPC window's frame: the pass, the reach rule, the NPC-name switch, the common end and the
// shapes that the pages are built from.
#include "game/scripts/NpcWindow.h"

#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(inRangeDepot);
KSL_DECLARE_SCRIPT(inRangeShop);

namespace game::npc {
namespace {

struct NameEntry {
    const char* name;
    int page;
};
constexpr NameEntry kNames[] = {
    {"Vili", 0},
    {"Ve", 0},
    {"Adam", 1},
    {"Omar", 2},
    {"Odin", 3},
    {"Herold", 4},
    {"A Pure Soul", 5},
    {"A Lonely Soul", 6},
    {"Death Archangel", 7},
    {"Nhir The Priest", 8},
    {"Exchanger", 9},
    {"Book5", 10},
    {"Book4", 11},
    {"Book3", 12},
    {"Book2", 13},
    {"Book1", 14},
    {"Moraks", 15},
    {"Protector Daniel", 16},
    {"Protector Rodet", 16},
    {"Protector Ongral", 16},
    {"Protector Munir", 16},
    {"Protector Melchor", 16},
    {"Arny", 17},
    {"Depot", 18},
    {"Dallas", 19},
    {"Azzael", 20},
    {"King Thessor", 21},
    {"Oraculum", 22},
    {"Caronte", 23},
    {"Death Servant", 24},
    {"Frello", 25},
    {"Oddy", 25},
    {"Zorak", 25},
    {"Zaamaruh", 25},
    {"Kazzal", 26},
    {"Enoi", 27},
    {"Zuhaah", 27},
    {"Zamuel", 27},
    {"Zamkra", 27},
};
constexpr int kPageCount = 28;

// The names that need depot reach (16 pixels) besides shop reach (32).
constexpr const char* kDepotReachNames[] = {"Depot", "Book1", "Book2", "Book3", "Book4", "Book5"};

// Whether the player is within reach of the selected NPC: the reach is measured from the
// instance whose id the object objPlayer gives (its first live instance), to the selected NPC;
// the depot and the books need depot reach (16) before shop reach (32). An NPC that is gone is
// 1000000 pixels away.
bool InReach(const Value& npc)
{
    const Value playerId = Value(game::obj::objPlayer).Get("id");
    const Value name = npc.Get("name");
    for (const char* depot : kDepotReachNames) {
        if (name == Value(depot)) {
            const Value near = ksl::CallScript(&ksl_Script_inRangeDepot, playerId, npc);
            if (near.IsUndefined() || !near.Bool()) return false;
            break;
        }
    }
    const Value near = ksl::CallScript(&ksl_Script_inRangeShop, playerId, npc);
    return !near.IsUndefined() && near.Bool();
}

}  // namespace

int PageOf(const Value& name)
{
    if (!name.IsString()) return -1;
    for (const NameEntry& e : kNames)
        if (name == Value(e.name)) return e.page;
    return -1;
}

Page PageAt(int index)
{
    static const Page kPages[kPageCount] = {
        &ViliAndVe,  &Adam,      &Omar,      &Odin,      &Herold,     &PureSoul,     &LonelySoul,
        &DeathArchangel, &Nhir,  &Exchanger, &DiaryBook, &DiaryBook,  &DiaryBook,    &DiaryBook,
        &DiaryBook,  &Moraks,    &Protectors, &Arny,     &Depot,      &Dallas,       &Azzael,
        &KingThessor, &Oraculum, &Caronte,   &DeathServant, &IslandBoat, &Kazzal,    &Bank,
    };
    if (index < 0 || index >= kPageCount) return &Shop;
    return kPages[index];
}

bool Buttons(Pass& pass, const ButtonGrid& grid, const Value& labels, const std::function<bool(int)>& onClick)
{
    for (int n = 0; n < labels.Length(); ++n) {
        const double x = grid.x0 + grid.dx * (n % grid.perRow), y = grid.y0 + grid.dy * (n / grid.perRow);
        const Value label = labels.At(n);
        if (LabelButton(pass, grid.sprite, x, y, label, x + grid.lx, y + grid.ly, grid.hAlign, grid.vAlign) && onClick(n))
            return true;
    }
    return false;
}

Value ItemOf(const Value& id)
{
    const Value items = ksl::Global("items");
    if (!id.IsNumber() || !items.IsArray()) return Value();
    const double n = id.Real();
    if (n < 0 || n >= items.Length() || n != static_cast<double>(static_cast<int>(n))) return Value();
    const Value item = items.At(static_cast<int>(n));
    return item.IsStruct() ? item : Value();
}

Value Field(const Value& record, const char* name)
{
    if (!record.IsStruct() || !record.Has(name)) return Value();
    return record.Get(name);
}

bool Is(const Value& v, bool b) { return v == Value(b); }

Value PlayerLevel(const Pass& pass) { return ksl::GetOr(pass.player.Instance(), "level", Value(0)); }

bool Orders(bool (*order)(const Value&, const Value&), const Value& a, const Value& b, const char* kind)
{
    bool result = false;
    game::SkipOnError(kind, [&] { result = order(a, b); });
    return result;
}

}  // namespace game::npc

// The window's logic script: the window does all its work in its draw script.
KSL_SCRIPT(menu_shop_npc) { return Value(); }

// One pass of the NPC window, with the controller as self.
KSL_SCRIPT(menu_shop_npc_draw)
{
    using namespace game::npc;
    Pass pass = game::win::Begin(self);
    const Value npc = ksl::GetOr(self, "npcSelected", Value(ksl::kNoone));
    if (!InReach(npc)) {
        Close(pass);
        return Value();
    }
    const Page page = PageAt(PageOf(npc.Get("name")));
    if (!page(pass) && CloseButton(pass)) Close(pass);
    return Value();
}
