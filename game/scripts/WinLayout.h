// What the party, other-player, trade-offer, inventory and outfit windows share beyond the
// common window shapes: the HUD's layout records and the press test of a logic half (which takes
// its device and pointer from its arguments).
#pragma once

#include "game/Support/Ksl.h"

namespace game::win {

constexpr int kGrey = 8421504;

// A HUD layout record after the HUD's set-up: its sprite drawn at the top-left corner (x, y),
// its rectangle running to (x + width, y + height).
struct Box {
    double x = 0, y = 0, width = 0, height = 0;
    ksl::Value sprite;
    double CentreX() const { return x + width / 2; }
    double CentreY() const { return y + height / 2; }
};
// The record held in the controller variable `name` (a missing field reads 0).
Box ReadBox(CInstance* gui, const char* name);
// Draws the record's sprite, sub-image 0, at its corner.
void DrawBox(const Box& box);

// Whether any mouse button of the device went down in this step.
bool DevicePressed(int device);
// Whether (mx, my) lies in the record's rectangle, edges included.
bool Inside(double mx, double my, const Box& box);

// A member of a struct, undefined when absent or when the value is no struct.
ksl::Value Field(const ksl::Value& record, const char* name);

// The window pair by name installed directly (no toggle, nothing reset).
void Install(CInstance* gui, const char* logic, const char* draw);

}  // namespace game::win
