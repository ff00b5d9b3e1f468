// The NPC window (scripts menu_shop_npc and menu_shop_npc_draw): one draw script that the HUD
// controller runs once per frame in its GUI pass while an NPC is selected. Each pass takes the
// local player, closes the window when the player left the NPC's reach, picks the page by the
// NPC's name, runs it and then the common end (the close button). Every page runs with the
// controller (objGUI) as self.
#pragma once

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

// The shop page (NpcShop.cpp), the page of every other name.
bool Shop(Pass& pass);
// Whether an NPC name is one of the names of an item tag's list (names separated by commas,
// semicolons, bars, slashes or line breaks; spaces around a name do not count). A whole name must
// match: a name that is part of a longer one trades nothing of the longer one's.
bool Trades(const ksl::Value& npcName, const ksl::Value& names);

}  // namespace game::npc
