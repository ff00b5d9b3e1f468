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

// The window background (the standard panel) at (95, 2).
void Background();
// The corner of the options and store panels: options_bg_pos (125, 58 when the HUD is made, and
// where a coordinate is missing).
void PanelCorner(CInstance* gui, double* x, double* y);
// The equipment grid, 3 by 4 slots of slot_size from (inv_x, inv_y): the equipment window's area.
void EquipmentArea(CInstance* gui, double* x1, double* y1, double* x2, double* y2);

// The open window's area: the rectangles (GUI coordinates) of everything the window drew or tests
// a click in during one GUI pass. The HUD's GUI pass records it around the window's draw half;
// the world is kept only from presses that land on it.
//
// Starts the record of a GUI pass for the window whose draw half is drawScript.
void BeginWindowArea(const ksl::Value& drawScript);
// Ends the record: it becomes the open window's area until the next pass ends.
void EndWindowArea();
// Forgets every recorded area (a new HUD controller).
void ForgetWindowArea();
// Adds a rectangle (edges included) to the record of the pass; outside a record it does nothing.
void MarkArea(double x1, double y1, double x2, double y2);
// Adds the rectangle a sprite covers when drawn at (x, y) at scale 1 (its origin taken off).
void MarkSprite(const ksl::Value& sprite, double x, double y);
// Draws sub-image 0 of a sprite at (x, y) as a part of the window (its rectangle is marked).
void DrawSprite(const ksl::Value& sprite, double x, double y);
// Whether a GUI point lies on the window open in the controller: on the area it drew in the last
// GUI pass, or, when it was opened after that pass, on its usual layout. A window that draws
// nothing covers nothing; false when no window is open.
bool PointerOnWindow(CInstance* gui, double guiX, double guiY);
// While it lives, the texts drawn through Text show only inside the rectangle a sprite covers when
// drawn at (x, y): the window's panel. A name or number the server sent that runs past the panel
// is cut at its edge instead of spilling over the HUD.
class TextsInside {
public:
    TextsInside(const ksl::Value& sprite, double x, double y);
    ~TextsInside();
    TextsInside(const TextsInside&) = delete;
    TextsInside& operator=(const TextsInside&) = delete;

private:
    bool was_ = false;
    double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};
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
// Sends a request through the game's sender (one argument: a failed send restarts the game).
void Send(const ksl::Value& request);

// Whether some record of an array of structs has `id` equal to n (the length read again before
// each record; a value that is no array has none).
bool Has(const ksl::Value& records, double n);

}  // namespace game::win
