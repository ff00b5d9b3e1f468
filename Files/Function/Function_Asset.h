// Asset lookup across every asset family (name to index and type, index and type to name), the
// asset_get_index / asset_get_type built-ins and the registration of the resource built-ins.
#pragma once

#include <cstdint>

// Asset type numbers; -1 = none. Types 4 and 9 name the one background / tile-set table: lookups
// report 9 for data files of major version 2 or more, else 4.
enum AssetType : int32_t {
    ASSET_NONE = -1,
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4,
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    ASSET_TILESET = 9,
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
    ASSET_PARTICLESYSTEM = 13,
};

// Name -> index; stores the family's type in *type on a hit (scripts give their id, 100000 +
// index). Families are tried in a fixed order (object, sprite, sound, background, path, font,
// time line, script, room, shader, sequence, animation curve, particle system); the first that
// knows the name wins. -1 on a miss, *type untouched.
int32_t Asset_FindByName(const char* name, int32_t* type);
// (index, type) -> the asset's name (owned by the asset), or null when nothing is there.
const char* Asset_GetName(int32_t index, int32_t type);

// Families whose tables live in subsystems that install their own lookups (shaders, sequences,
// animation curves, particle systems): find gives an index or -1, name gives null for an index
// that holds nothing. Either may be null (the family then knows no name).
using AssetFindFn = int32_t (*)(const char* name);
using AssetNameFn = const char* (*)(int32_t index);
void Asset_SetFamilyLookup(int32_t type, AssetFindFn find, AssetNameFn name);

// Hooks other groups' registration fills in the resource list at its place (effects).
extern void (*g_pfnResourceRegisterEffects)();

// Enters every resource built-in this engine has, in the resource list's order, and installs the
// cross-family lookups for the asset tags. The names gated on major version 2 are entered only
// for such data files.
void Function_Resource_Register();
