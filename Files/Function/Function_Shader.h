// The shader built-ins (shader_*, texture_set_stage, texture_get_texel_*) and the direct forms
// compiled scripts call.
#pragma once

#include <cstdint>

struct RValue;
struct GPUTexture;

void Shader_RegisterBuiltins();

// A script's texture argument: -1 or an unused id below the table's size is no texture; a texture
// id or a registered texture-page entry binds that texture (loaded on demand). False for any
// other number, which names nothing.
bool Shader_ResolveTexture(int64_t handle, GPUTexture** texture);

void Shader_SetDirect(int32_t handle);
void Shader_SetUniformFloatDirect(int argc, RValue** values);
void Shader_SetUniformIntDirect(int argc, RValue** values);
