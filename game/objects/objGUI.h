// What the HUD controller's events share: the arithmetic of its bars and labels (plain functions
// so tests can pin them), the escaping of texts that come from players or the server, and the
// window host's calls.
#pragma once

#include <string>

#include "game/Support/Ksl.h"

class CInstance;

namespace game::hud {

// Total experience of the level curve at level L, rounded up: ceil((f L^3 - 150 L^2 + 400 L) / 3).
double LevelCurve(double formulaVariation, double level);
// Whole percentage of the current level reached: ceil(experience / (next - start) x 100); 0 when
// the level's span is 0 (an empty bar where the division would fail).
double LevelProgress(double formulaVariation, double level, double experience);
// A bar's amount in per cent, 0 when the maximum is 0.
double BarPercent(double value, double maximum);
// The count label of stacked equipment: the number as string() writes it, or the whole thousands
// followed by "k" from 1000 on ("1k" for 1000 to 1999, "12k" for 12500).
std::string CountLabel(double n);
// One line of the chat panel: name, the level in brackets, a colon and the message; the text
// element reads the bracketed level as a tag, so the line shows as "name: message" (an NPC's or
// monster's undefined level as well).
std::string ChatLine(const std::string& name, const std::string& level, const std::string& message);
// The name marks a staff speaker (drawn red in the chat panel).
bool IsStaffName(const std::string& name);

// The script id of a game script by name (-1 when the game has none).
ksl::Value WindowScript(const char* name);
// Calls the window script or method held in a controller variable as a method of the controller
// (self); a value that names no script (a window not built yet) does nothing.
void CallWindow(const ksl::Value& script, int argc, ksl::Value* args);
// menu_swap(closed, closed_draw, logic, draw) on the controller, for a window by its name.
void ToggleWindow(const char* name);
// True when no window is open (menu_state is menu_closed).
bool NoWindowOpen(CInstance* gui);

// setTarget(target) of the controller, run with the controller as self.
void SetTarget(CInstance* gui, const ksl::Value& target);
// selectTarget(inst) of the controller: true when inst was toggled as the target.
bool SelectTarget(CInstance* gui, const ksl::Value& inst);

// The world click at a room point (target, other player's window, NPC window), with every
// entity hit where it is drawn and put back on its logical position afterwards, errors included.
void WorldClick(CInstance* gui, double wx, double wy);

// The hotkey steps of the Step event's device pass (objGUIHotkeys.cpp): a press while a hotkey
// waits for its target resolves it (EndEvent: the rest of the frame's passes are skipped); the
// bar and chooser pass of every frame; a release lets go of the bar.
enum class HotkeyStep { Next, EndEvent };
HotkeyStep HotkeyTargetPress(CInstance* gui, int device);
void HotkeyBarPass(CInstance* gui, int device, double mx, double my);
void HotkeyBarRelease(CInstance* gui);
// Draw GUI sections 9 and 10: the chooser (while open) and the bar.
void DrawHotkeys(CInstance* gui);
// Uses hotkey slot k (F1-F12, or a release on the bar): a potion on the player, a rune on the
// attack target or waiting for a press, a spell on the player or waiting for a press.
void UseHotkey(CInstance* gui, int k);

// Opens a text (or number) prompt and stores its id in the controller's variable, whose answer
// the dialog event stores there and turns into its request. Returns the prompt's id.
ksl::Value OpenPrompt(CInstance* gui, const char* variable, bool number, const ksl::Value& text, const ksl::Value& fallback);

// Draw GUI sections of the lower HUD (objGUIDraw.cpp and objGUIPanels.cpp).
void DrawEquipment(CInstance* gui, const ksl::Value& player);
void DrawChat(CInstance* gui);
void DrawTaskLines(const ksl::Value& player);
void DrawMinimap(CInstance* gui, const ksl::Value& player);

}  // namespace game::hud
