// The sprite built-ins (sprite_exists, sprite_get_*, sprite_set_*, sprite_add*, sprite_replace,
// sprite_duplicate, sprite_assign, sprite_delete, sprite_collision_mask, residency).
#pragma once

#include <cstdint>

// Registers the sprite built-ins; the playback-speed names only for major version 2 or more.
void Function_Sprite_Register(int32_t majorVersion);
// Registers tileset_get_name and tileset_get_info (Function_SpriteTileSet.cpp).
void Function_TileSet_Register();
// Supplies sprite_get_info, font_get_info and font_cache_glyph to the graphics table
// (Function_ResourceInfo.cpp).
void Function_ResourceInfo_Register();
