// The NPC window (scripts menu_shop_npc and menu_shop_npc_draw): one draw script that the HUD
// controller runs once per frame in its GUI pass while an NPC is selected. Each pass takes the
// local player, closes the window when the player left the NPC's reach, picks the page by the
// NPC's name, runs it and then the common end (the close button). Every page runs with the
// controller (objGUI) as self.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "game/Support/Ksl.h"
#include "game/scripts/Window.h"

namespace game::npc {

// The pages are windows: they are built from the shared window shapes.
using game::win::Background;
using game::win::Button;
using game::win::Clicked;
using game::win::Close;
using game::win::CloseButton;
using game::win::Has;
using game::win::kBackgroundSprite;
using game::win::kCloseSprite;
using game::win::kRed;
using game::win::kWhite;
using game::win::LabelButton;
using game::win::Pass;
using game::win::Send;
using game::win::Text;

// The page index of an NPC name (the 39-entry table; exact text match), -1 for the shop page.
int PageOf(const ksl::Value& name);

// A page: true when it ended the pass, false when the common end is to run.
using Page = bool (*)(Pass& pass);

// The pages built so far, by page index (null: the page still to come).
Page PageAt(int index);

// Pages (NpcQuestPages.cpp).
bool ViliAndVe(Pass& pass);
bool Adam(Pass& pass);
bool Odin(Pass& pass);
bool Herold(Pass& pass);
bool PureSoul(Pass& pass);
bool LonelySoul(Pass& pass);
bool DeathArchangel(Pass& pass);
bool Nhir(Pass& pass);
bool DiaryBook(Pass& pass);
bool Azzael(Pass& pass);

// Omar's window and Arny's task pages (NpcTaskPages.cpp).
bool Omar(Pass& pass);
bool Arny(Pass& pass);
// Closes the window and resets Omar's page and forge choice (the close buttons of Adam and Omar).
void CloseResettingOmar(const Pass& pass);

// Pages of records with a quest-log request (Moraks, Dallas, Kazzal) and the other offer pages
// (NpcOfferPages.cpp).
bool Moraks(Pass& pass);
bool Dallas(Pass& pass);
bool Kazzal(Pass& pass);
bool Exchanger(Pass& pass);
bool Protectors(Pass& pass);
bool KingThessor(Pass& pass);
bool Oraculum(Pass& pass);
bool Caronte(Pass& pass);
bool DeathServant(Pass& pass);
bool IslandBoat(Pass& pass);

// The depot and the bank (NpcStorage.cpp).
bool Depot(Pass& pass);
bool Bank(Pass& pass);

// A grid of labelled sprite buttons, filled row by row: entry n stands at
// (x0 + dx * (n mod perRow), y0 + dy * (n div perRow)); its label at (x + lx, y + ly).
struct ButtonGrid {
    double x0, y0, dx, dy;
    int perRow;
    int sprite;
    double lx, ly;
    int hAlign = 0, vAlign = 0;
};
// Draws one button per label and calls onClick(index) for each pressed one, in order; stops at
// the first onClick that returns true and returns true then.
bool Buttons(Pass& pass, const ButtonGrid& grid, const ksl::Value& labels, const std::function<bool(int)>& onClick);

// The item record of an item number (an element of the global items), undefined when the number
// names none.
ksl::Value ItemOf(const ksl::Value& id);
// A member of a struct, undefined when the value is no struct or lacks it.
ksl::Value Field(const ksl::Value& record, const char* name);
// Whether a value equals the boolean as script code compares them: a number or a text that reads
// as one (or as "true" / "false") by its truth; undefined, arrays and structs match neither.
bool Is(const ksl::Value& v, bool b);
// The local player's level, as the server sent it (the pages order and multiply it as script
// code does: one that cannot be skips the window's pass).
ksl::Value PlayerLevel(const Pass& pass);
// Orders a value the server sent against another as script code orders them (rules::Greater and
// the like). A pair that cannot be ordered (a text that reads as no number) skips this one use:
// false, written once per kind as "Skipped <kind>: <error>".
bool Orders(bool (*order)(const ksl::Value&, const ksl::Value&), const ksl::Value& a, const ksl::Value& b,
            const char* kind);

// The shop page (NpcShop.cpp), the page of every other name.
bool Shop(Pass& pass);
// Whether an NPC trades an item: its name stands anywhere inside the item tag's `npc` text.
bool Trades(const ksl::Value& npcName, const ksl::Value& names);

}  // namespace game::npc
