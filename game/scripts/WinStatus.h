// The character status window's texts, computed apart from drawing so that what the window
// shows for a player can be read back: the information column and the attribute panel's rows.
#pragma once

#include <string>
#include <vector>

#include "game/Support/Ksl.h"

class CInstance;

namespace game::win {

// One text of the window: where, what, in which colour and at which scale (alignment (0, 0)).
struct StatusLine {
    double x, y;
    std::string text;
    int colour;
    double scale;
};

// The experience still missing to the next level as the window shows it: whole millions with
// "KK" from 1,000,000, whole thousands with "K" from 100,000, else the whole number.
std::string MissingExperienceText(double missing);

// The information column (title, level, vocation, next level, blessings, coins, premium, gold,
// the four skills, frags) and the panel's summary rows and cell labels, for the local player
// record `player` and the HUD `gui`. Stores the four skill-tries globals as the window does.
// A record missing a member, or holding one of the wrong kind, raises the runtime error script
// code would get.
std::vector<StatusLine> StatusLines(const ksl::Value& player, CInstance* gui);

// The icon of the Attack cell for a vocation flag: knight (0 or 2) 485, mage 1177, paladin
// 1482, druid 1272; for any other value no icon is chosen, and `icon` (the icon of the cell drawn
// before) stays.
ksl::Value AttackIcon(const ksl::Value& vocation, const ksl::Value& icon);

// Whether the Defense cell offers Upgrade: below the fixed 200 points, whatever cap the server's
// maxAtrDefense names (that cap only marks the "(Max)" texts).
bool DefenseUpgradable(const ksl::Value& defense);

}  // namespace game::win
