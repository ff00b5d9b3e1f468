// The shapes every in-game window is built from. A window is a pair of scripts run with the HUD
// controller (objGUI) as self: a logic half called per mouse device and a draw half called once
// per frame in the GUI pass. Draw halves draw and take their clicks in one go, element by
// element, with the mouse of device 0.
#pragma once

#include "game/Support/Ksl.h"

namespace game::win {

constexpr int kBackgroundSprite = 1419;
constexpr int kCloseSprite = 1551;
// The backgrounds of the windows without the standard panel.
constexpr int kOptionsBackground = 1461;
constexpr int kStoreBackground = 1320;
constexpr int kOutfitBackground = 95;
constexpr int kInventoryBackground = 117;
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

// The instance playerIns names, for reading the local player's variables as script code reads
// them: while it names none the read raises the runtime's error (and the window guard skips the
// pass).
CInstance* LocalPlayer();

// The window background (the standard panel) at (95, 2).
void Background();
// The corner of the options and store panels: options_bg_pos (125, 58 when the HUD is made, and
// where a coordinate is missing).
void PanelCorner(CInstance* gui, double* x, double* y);

// Draws sub-image 0 of a sprite at (x, y).
void DrawSprite(const ksl::Value& sprite, double x, double y);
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
// Whether a value names a sprite that can be drawn: the item pictures come from the server's
// item table, where a picture may be missing or name no sprite.
bool DrawableSprite(const ksl::Value& sprite);
// Sends a request through the game's sender, its second argument undefined (a failed send
// tells the player and restarts the game).
void Send(const ksl::Value& request);

// Whether some record of an array of structs has `id` equal to n (the length read again before
// each record; a value that is no array has none).
bool Has(const ksl::Value& records, double n);

}  // namespace game::win
