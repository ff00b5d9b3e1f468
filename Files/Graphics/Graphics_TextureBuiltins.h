// The texture built-ins: residency of textures and texture groups (texture_prefetch,
// texture_flush, texture_is_ready), the texture-group lists, status, loading and mode, and the debug
// switch. The texture size and coordinate queries are the graphics table's.
#pragma once

#include <cstdint>

// The engine's debug-flags word; texturegroup_set_mode's debug switch sets bit 7 (the debug
// overlay's texture-group window) and bit 30.
extern uint32_t& g_DebugOverlayFlags;

// Registers them; the twelve texture and texture-group names only for data files of major
// version 2 or more.
void Texture_RegisterBuiltins(int majorVersion);
