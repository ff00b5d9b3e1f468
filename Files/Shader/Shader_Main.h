// Shader selection as the device and the batch see it: the current and the pending script
// shader, the sampler stage of the base texture, applying the pending shader, and the draw with
// a script shader. Shader records, the SHDR chunk, their programs and uniforms are the shader
// work's; until it lands no script shader exists and every draw uses the built-in shaders.
#pragma once

#include <cstdint>

namespace gpu {
struct Layout;
}

struct CShader;  // a shader record (the shader work defines it)

extern CShader* Shader_Current;
extern CShader* Shader_Pending;
extern bool Shader_PendingChanged;
extern int32_t Shader_BaseTextureStage;

void Shader_SetPending(CShader* shader);
// Flushes the batch and makes the pending shader current.
void Shader_ApplyPending();
// Loads the five matrices of the matrix set into the current shader's "ks_Matrices".
void Shader_LoadMatrices();
// Binds the current script shader's program and uniforms for a draw of a vertex format and
// returns its input layout for that format; null when it cannot draw the format.
gpu::Layout* Shader_PrepareDraw(int32_t formatId);
// Drops every device object of the script shaders (device reset, shutdown).
void Shader_ReleaseDeviceObjects();
void Shader_CreateDeviceObjects();
