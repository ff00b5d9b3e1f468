// The NPC window (scripts menu_shop_npc and menu_shop_npc_draw): one draw script that the HUD
// controller runs once per frame in its GUI pass while an NPC is selected. Each pass takes the
// local player, closes the window when the player left the NPC's reach, picks the page by the
// NPC's name, runs it and then the common end (the close button). The shapes below are what the
// pages are built from; every page runs with the controller (objGUI) as self.
#pragma once

#include <string>
#include <vector>

#include "game/Support/Ksl.h"

namespace game::npc {

constexpr int kBackgroundSprite = 1419;
constexpr int kCloseSprite = 1551;
constexpr int kWhite = 16777215;

// One pass of the window.
struct Pass {
    CInstance* gui = nullptr;  // the controller (self)
    ksl::Value player;         // playerIns at the start of the pass
    double mouseX = 0, mouseY = 0;
};

// The page index of an NPC name (the 39-entry table; exact text match), -1 for the shop page.
int PageOf(const ksl::Value& name);

// The window background, drawn first by every page.
void Background();
// A text block of the window: scribble(text) in "GUI_outline" at scale 0.5.
void Text(const ksl::Value& text, double x, double y, int colour = kWhite, int hAlign = 0, int vAlign = 0);
// The click test: the mouse of device 0 in GUI coordinates is kept in the pass; true when a
// button of device 0 went down in this step inside the rectangle (edges included).
bool Clicked(Pass& pass, double x1, double y1, double x2, double y2);
// A sprite button at (x, y) whose rectangle is the sprite's own; true on a click.
bool Button(Pass& pass, int sprite, double x, double y);
// A sprite button with a label text block.
bool LabelButton(Pass& pass, int sprite, double x, double y, const ksl::Value& label, double lx, double ly,
                 int hAlign = 0, int vAlign = 0);
// The close button: drawn at (278, 6), tested from (278, 10); true on a click.
bool CloseButton(Pass& pass);
// Closes the window: npcSelected = -4 (unless kept), menu_clicked = true and the no-window pair.
void Close(const Pass& pass, bool keepNpc = false);
// Sends a request through the game's sender (one argument: a failed send restarts the game).
void Send(const ksl::Value& request);

// Whether some record of an array of structs has `id` equal to n (the length read again before
// each record; a value that is no array has none).
bool Has(const ksl::Value& records, double n);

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

// The shop page (NpcShop.cpp), the page of every other name.
bool Shop(Pass& pass);
// Whether an NPC name is one of the names of an item tag's list (names separated by commas,
// semicolons, bars, slashes or line breaks; spaces around a name do not count). A whole name must
// match: a name that is part of a longer one trades nothing of the longer one's.
bool Trades(const ksl::Value& npcName, const ksl::Value& names);

}  // namespace game::npc
