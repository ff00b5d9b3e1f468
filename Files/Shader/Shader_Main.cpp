// Shader selection: the current and pending script shader. No shader records exist yet, so
// the current shader is always none and draws use the built-in shaders.
#include "Files/Shader/Shader_Main.h"

#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

CShader* Shader_Current = nullptr;
CShader* Shader_Pending = nullptr;
bool Shader_PendingChanged = false;
int32_t Shader_BaseTextureStage = 0;

void Shader_SetPending(CShader* shader)
{
    Shader_Pending = shader;
    Shader_PendingChanged = Shader_Pending != Shader_Current;
}

void Shader_ApplyPending()
{
    VertexBuilder_Flush();
    Shader_Current = Shader_Pending;
    Shader_PendingChanged = false;
    Shader_BaseTextureStage = 0;
    g_VertexBuilder.textureStage = Shader_BaseTextureStage;
}

void Shader_LoadMatrices() {}

gpu::Layout* Shader_PrepareDraw(int32_t) { return nullptr; }

void Shader_ReleaseDeviceObjects() {}

void Shader_CreateDeviceObjects() {}
