// The drawing pieces the entity objects share: the GUI position of a world point, the name and
// health bar over an entity, and the monster sprite table's lookup by name, action and facing.
#include <cmath>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

namespace game {

void GuiPoint(double x, double y, double* sx, double* sy)
{
    const Value cam = ksl::Builtin("view_camera", 0);
    const Value vx = ksl::Call("camera_get_view_x", cam), vy = ksl::Call("camera_get_view_y", cam);
    *sx = x - (vx.IsNumber() ? vx.Real() : 0);
    *sy = y - (vy.IsNumber() ? vy.Real() : 0);
}

double BarAmount(double hp, double maxHp)
{
    // Real division: a full health of 0 gives an infinite amount (a full bar) or, for 0 of 0, no
    // number (an empty one); draw_healthbar clamps both.
    return hp / maxHp * 100;
}

void DrawHealthBar(double sx, double sy, double hp, double maxHp)
{
    ksl::Call("draw_healthbar", sx - 8, sy - 17, sx + 6, sy - 16, BarAmount(hp, maxHp), 0, 255, 65280, 0, true, true);
}

void DrawEntityName(const Value& name, double sx, double sy, int colour)
{
    DrawText(name, sx, sy - 23, 0.35, 1, 0, colour);
}

Value GuiInstance()
{
    static int32_t frame = -1;
    static Value gui;
    // A game restarted in the same process counts its frames from 0 again: the instance found is
    // also checked to exist still.
    if (frame != g_DrawnFrames || !ksl::Call("instance_exists", gui).Bool()) {
        frame = g_DrawnFrames;
        gui = ksl::Call("instance_find", obj::objGUI, 0);
    }
    return gui;
}

int MonsterSprite(const std::string& name, const std::string& action, const std::string& face)
{
    int set = -1;
    for (const MonsterName& entry : kMonsterNames)
        if (name == entry.name) {
            set = entry.set;
            break;
        }
    if (set < 0 || set >= static_cast<int>(std::size(kMonsterSets))) return -1;
    const MonsterSet& s = kMonsterSets[set];
    const std::string test = s.test;
    // The tested action takes its own four sprites; any other action the other four.
    const bool standing = test == "Stand" ? action == "Stand" : action != "Walk";
    int column;
    if (face == "E") column = 0;
    else if (face == "W") column = 1;
    else if (face == "N") column = 2;
    else if (face == "S") column = 3;
    else return -1;
    return s.sprites[(standing ? 0 : 4) + column];
}

Value Field(const Value& value, const char* name)
{
    return HasMember(value, name) ? value.Get(name) : Value();
}

double NumberOf(CInstance* inst, const char* name, double fallback)
{
    const Value v = ksl::GetOr(inst, name, Value());
    return v.IsNumber() ? v.Real() : fallback;
}

Value SafeFaceLetter(const Value& face)
{
    if (face.IsString()) return face;
    // The facing script's index error is caught: raised inside setup, it would leave the record's
    // entity without its sprites and ready mark. Every value the script takes gives its letter.
    try {
        return FaceLetter(face);
    } catch (const ZKKSLException&) {
        return Value();
    }
}

Value FaceLetter(const Value& face)
{
    return ksl::CallScript(&ksl_Script_scrFaceToCompassStr, face);
}

}  // namespace game
