// What the entity objects share with each other and with the scripts that fill them: the path
// queue's keeping, item tags, the GUI position of a world point, the name and health bar drawn
// over an entity, and the monster sprite table's lookup.
#pragma once

#include <string>

#include "game/Support/Ksl.h"

class CInstance;

namespace game {

// The tag list of an item's definition (item_tag_get); an empty array for an unknown item.
ksl::Value ItemTags(const ksl::Value& itemId);

// The GUI position of a world point: the point less view 0's camera position, unscaled.
void GuiPoint(double x, double y, double* sx, double* sy);

// The health bar's amount in per cent: hp / maxHp × 100.
double BarAmount(double hp, double maxHp);
// The health bar over an entity at GUI (sx, sy): (sx − 8, sy − 17) to (sx + 6, sy − 16).
void DrawHealthBar(double sx, double sy, double hp, double maxHp);
// The name over an entity: top centre at (sx, sy − 23), scale 0.35, in the colour given.
void DrawEntityName(const ksl::Value& name, double sx, double sy, int colour);
// instance_find(objGUI, 0), found once per drawn frame (each of thousands of monsters asks for
// it while it draws).
ksl::Value GuiInstance();

// The monster sprite table: the sprite a monster of that name shows for an action and a facing
// letter, or -1 when the name is not in the table or the letter is not E, W, N or S.
int MonsterSprite(const std::string& name, const std::string& action, const std::string& face);
// The compass letter of a facing number (scrFaceToCompassStr); outside 0 to 7 the runtime's
// index error is raised.
ksl::Value FaceLetter(const ksl::Value& face);

}  // namespace game

namespace game {
// The frame of a "stretched" decor at time now (ms): its frames spread evenly over its lifetime
// [spawned, expires], clamped to the first and last frame.
double StretchedFrame(double now, double spawned, double expires, double frames);
}  // namespace game

namespace game {
// A member of a server value read without raising: undefined when the value is not a struct or
// has no such member (a record the server sent short draws what it can and never stops the game).
ksl::Value Field(const ksl::Value& value, const char* name);
}  // namespace game

namespace game {
// A variable of an instance as a number; the fallback when it is missing or not a number.
double NumberOf(CInstance* inst, const char* name, double fallback);
// The compass letter of a facing value: a letter stays, any other value becomes the facing
// script's letter, and one the script raises on (outside 0 to 7, undefined, an array) gives
// undefined (the caller keeps what it has).
ksl::Value SafeFaceLetter(const ksl::Value& face);
// Whether a variable name is the entity's own working state (its path queue and its length, its
// methods, the decor's collider): a server record does not overwrite these.
bool IsEntityWorkingVariable(const std::string& name);
}  // namespace game
