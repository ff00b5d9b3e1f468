// The shapes every in-game window is built from. A window is a pair of scripts run with the HUD
// controller (objGUI) as self: a logic half called per mouse device and a draw half called once
// per frame in the GUI pass. Draw halves draw and take their clicks in one go, element by
// element, with the mouse of device 0.
#pragma once

#include "game/Support/Ksl.h"

namespace game::win {

constexpr int kBackgroundSprite = 1419;
constexpr int kCloseSprite = 1551;
constexpr int kWhite = 16777215;
constexpr int kGreen = 65280;
constexpr int kRed = 255;

// One pass of a window's draw half.
struct Pass {
    CInstance* gui = nullptr;  // the controller (self)
    ksl::Value player;         // playerIns at the start of the pass
    double mouseX = 0, mouseY = 0;
};

// A pass for the controller `self`, with the local player read from the global playerIns.
Pass Begin(CInstance* self);

// The window background at (95, 2); its area is kept as the open window's until the next GUI pass.
void Background();
// Forgets the open window's area (at the start of each GUI pass, before the window draws).
void ForgetWindowArea();
// Whether a GUI point lies on the area the open window drew in the last GUI pass; known is false
// when the window drew no background there (its area is not known).
bool PointerOnWindow(double guiX, double guiY, bool* known);
// A text block of a window: scribble(text) in "GUI_outline" at scale 0.5.
void Text(const ksl::Value& text, double x, double y, int colour = kWhite, int hAlign = 0, int vAlign = 0);
// The click test: the mouse of device 0 in GUI coordinates is kept in the pass; true when a
// button of device 0 went down in this step inside the rectangle (edges included).
bool Clicked(Pass& pass, double x1, double y1, double x2, double y2);
// A sprite button at (x, y) whose rectangle is the sprite's own; true on a click.
bool Button(Pass& pass, int sprite, double x, double y);
// A sprite button with a label text block.
bool LabelButton(Pass& pass, int sprite, double x, double y, const ksl::Value& label, double lx, double ly,
                 int hAlign = 0, int vAlign = 0);
// The close button, drawn at (278, drawY) and always tested from (278, 10); true on a click.
bool CloseButton(Pass& pass, double drawY = 6);
// The close sequence: npcSelected = noone (unless kept), menu_clicked = true, the no-window pair.
void Close(const Pass& pass, bool keepNpc = false);
// Sends a request through the game's sender (one argument: a failed send restarts the game).
void Send(const ksl::Value& request);

// Whether some record of an array of structs has `id` equal to n (the length read again before
// each record; a value that is no array has none).
bool Has(const ksl::Value& records, double n);

}  // namespace game::win
