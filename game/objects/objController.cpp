// objController: the start-up controller of room 0. Its Create event fixes the display and date
// settings, builds the global enumerations (Vocation, Skull_ind, EQUIP_SLOT, tagGroups), gives
// itself addSprite and goes to the log-in room; being persistent, it then keeps the lock file
// every step, culls the world's entities at every begin step and removes the lock at game end.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/WorldView.h"

using ksl::Value;

namespace {

const char* const kLockFile = "game_lock.txt";

Value LockPath() { return Value(ksl::Builtin("working_directory").Text() + kLockFile); }

// The lock file exists only on the system whose os_type is 0.
bool LockFileSystem() { return ksl::Builtin("os_type") == Value(0); }

Value Strings(std::initializer_list<const char*> texts)
{
    Value a = ksl::Array();
    for (const char* t : texts) a.Push(Value(t));
    return a;
}

}  // namespace

// addSprite(record, sprite): record.sprite = sprite. The character-data handler calls it for
// every item and spell definition the server sends.
KSL_SCRIPT(addSprite_ksl_Object_objController_Create_0)
{
    Value record = args[0];
    record.Set("sprite", args[1]);
    return Value();
}

KSL_EVENT(objController, Create, 0)
{
    ksl::Set(self, "addSprite", ksl::Method(&ksl_Script_addSprite_ksl_Object_objController_Create_0, self));
    ksl::Call("application_surface_enable", false);
    ksl::Call("date_set_timezone", 1);
    ksl::Call("gpu_set_tex_filter", false);
    ksl::Call("display_reset", 0, false);

    ksl::SetGlobal("Vocation", ksl::Struct({{"none", 1}, {"knight", 2}, {"mage", 4}, {"paladin", 8}, {"druid", 16}}));
    ksl::SetGlobal("Skull_ind", ksl::Struct({{"white", 0}, {"red", 1}, {"yellow", 2}}));
    ksl::SetGlobal("EQUIP_SLOT", ksl::Struct({{"amulet", 0},
                                              {"helmet", 1},
                                              {"melee", 2},
                                              {"ranged", 2},
                                              {"wand", 2},
                                              {"spear", 2},
                                              {"trainWeaponSword", 2},
                                              {"trainWeaponSpear", 2},
                                              {"trainWeaponWand", 2},
                                              {"chest", 3},
                                              {"shield", 4},
                                              {"ring", 5},
                                              {"legs", 6},
                                              {"boots", 7},
                                              {"ammo", 8}}));
    ksl::SetGlobal("tagGroups",
                   ksl::Struct({{"damage", Strings({"melee", "ranged", "ammo", "wand", "spear", "trainWeaponSword",
                                                    "trainWeaponSpear", "trainWeaponWand"})},
                                {"armour", Strings({"chest", "shield", "boots", "helmet", "amulet", "ring", "legs"})},
                                {"unstackable", ksl::Array()},
                                {"potion", Strings({"potion"})},
                                {"action", Strings({"potion", "rune"})}}));
    ksl::Call("room_goto", game::rm::rmLogin);
}

// Keeps "game_lock.txt" in the save area while the game runs; a file that cannot be made is
// tried again the next step.
KSL_EVENT(objController, Step, 0)
{
    if (!LockFileSystem()) return;
    Value path = LockPath();
    if (ksl::Call("file_exists", path).Bool()) return;
    Value file = ksl::Call("file_text_open_write", path);
    ksl::Call("file_text_write_string", file, "lock");
    ksl::Call("file_text_close", file);
}

// Begin step: an entity is drawn only inside the view widened by 128 pixels and in the local
// player's world. The rectangle is the view as the camera left it at the end of the last step.
KSL_EVENT(objController, Step, 1)
{
    game::CullingRect rect = game::CullingRectUnbounded();
    Value cam = ksl::Builtin("view_camera", 0);
    if (cam.IsNumber() && cam.Real() >= 0) {
        const double x = ksl::Call("camera_get_view_x", cam).Real();
        const double y = ksl::Call("camera_get_view_y", cam).Real();
        const double w = ksl::Call("camera_get_view_width", cam).Real();
        const double h = ksl::Call("camera_get_view_height", cam).Real();
        rect = game::CullingRectForView(x, y, w, h);
    }
    ksl::SetGlobal("cameraLeftExtended", rect.left);
    ksl::SetGlobal("cameraTopExtended", rect.top);
    ksl::SetGlobal("cameraRightExtended", rect.right);
    ksl::SetGlobal("cameraBottomExtended", rect.bottom);

    // No local player yet (playerIns is noone, or not made yet): the world is undefined.
    Value world;
    Value player = ksl::Global("playerIns");
    if (!player.IsUndefined() && ksl::Call("instance_exists", player).Bool()) world = player.Get("worldInd");

    ksl::With(Value(game::obj::objEntity), [&](CInstance* entity) {
        const double x = ksl::Get(entity, "x").Real();
        const double y = ksl::Get(entity, "y").Real();
        const bool shown = rect.Contains(x, y) && ksl::Get(entity, "worldInd") == world;
        ksl::Set(entity, "visible", shown);
    });
}

KSL_EVENT(objController, Other, 3)
{
    if (!LockFileSystem()) return;
    Value path = LockPath();
    if (ksl::Call("file_exists", path).Bool()) ksl::Call("file_delete", path);
}
