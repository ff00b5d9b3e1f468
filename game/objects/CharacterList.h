// The character list's layout: where each panel of a row and the free slot stand in the GUI.
#pragma once

#include <vector>

namespace game {

struct PanelPlace {
    int row;  // index in the account's rows, -1 for the free slot
    double x, y;
};

// The panels of an account with `rows` characters, in drawing order: one per character (none at
// all with more than 3), then the free slot once, after the last row, while fewer than 3.
std::vector<PanelPlace> CharacterPanels(int rows);

// The "Login" / "New" button of a panel whose origin is (x0, y0): left, top, right, bottom.
struct ButtonRect {
    double left, top, right, bottom;
};
ButtonRect PanelButton(double x0, double y0, double width, double height);

}  // namespace game
