// The shader built-ins: selecting shaders, finding uniforms and samplers, setting uniform values,
// binding textures to sampler stages and the texel sizes; and the direct forms compiled scripts
// call. Registered by Shader_RegisterBuiltins.
#include "Files/Function/Function_Shader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Effects.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Shader/Shader_Objects.h"

// The handlers are static, so they stay private to this source file although they stand outside
// the unnamed namespace. Parameters that a handler does not use need a void cast in its body.
#define SHADER_BUILTIN(name) static void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
#define UNUSED_ARGS \
    (void)self;     \
    (void)other

// The return value tells the caller whether to bind at all: true means bind *texture, where null
// clears the stage, and false means leave the stage as it is.
bool Shader_ResolveTexture(int64_t handle, GPUTexture** texture)
{
    *texture = nullptr;
    // -1 is the handle for no texture; it succeeds with a null texture and so clears the stage.
    if (handle == -1) return true;
    int32_t id = -1;
    const TPE* entry = nullptr;
    // Only ids of the table and texture-page entries handed out to scripts are taken; any other
    // number names nothing (it is never read as an address). Every number below the table's
    // size that is not a loadable id, negative ones included, clears the stage.
    if (!Texture_ResolveHandle(handle, &id, &entry)) return handle < Texture_Count();
    // When loading fails, a plain id still returns true with a null texture and clears the stage,
    // while a texture-page entry returns false and keeps what was bound.
    if (!Texture_EnsureLoaded(id, false, true, true, false)) return entry == nullptr;
    if (CTexturePage* page = Texture_Get(id, false, false, false, false)) *texture = page->texture;
    return true;
}

namespace {

// Applies a pending shader change (so values reach the shader that will draw).
void FlushAndApply()
{
    // Vertices already batched must be drawn first, or they would be drawn with the new shader or
    // the new uniform values.
    VertexBuilder_Flush();
    if (Shader_PendingChanged) Shader_ApplyPending();
}

// The shader named by the first argument; a bad handle raises the script error.
CShader* ShaderArg(int argc, RValue* args)
{
    // Where Runtime_Error returns, the caller gets null and must stop; the handlers below set
    // their failure result before they call this.
    CShader* s = Shader_Get(Arg_GetInt32(argc, args, 0));
    if (!s) Runtime_Error("Illegal shader handle");
    return s;
}

bool SelectShader(int32_t handle)
{
    // Null stands for no script shader, which is what -1 selects.
    CShader* p = nullptr;
    if (handle != -1) {
        p = Shader_Get(handle);
        if (!p) {
            Runtime_Error("Illegal shader handle");
            return false;
        }
    }
    // Selecting the shader that is already pending changes nothing, but a change still waiting is
    // applied now.
    if (p == Shader_Pending) {
        if (Shader_PendingChanged) Shader_ApplyPending();
        return true;
    }
    Shader_Pending = p;
    // A change is needed only if the choice differs from the shader in use. With A in use and B
    // pending, selecting A again clears the flag and nothing is applied.
    Shader_PendingChanged = p != Shader_Current;
    if (Shader_PendingChanged) Shader_ApplyPending();
    return true;
}

void SetScalars(int argc, RValue* args, bool floats)
{
    // Comes before the uniform is written, so that the value goes to the selected shader and not
    // to the one before it.
    FlushAndApply();
    const int32_t uniform = Arg_GetInt32(argc, args, 0);
    // The first argument is the uniform, the rest are components, held to 0 to 4 to fit v. With
    // argc 6 there are five values and the fifth is ignored; with argc 0 or 1 the count is 0.
    const int32_t count = std::min(std::max(argc - 1, 0), 4);
    if (floats) {
        float v[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < count; ++i) v[i] = static_cast<float>(RValue_GetReal(&args[i + 1]));
        Shader_SetUniformFloat(uniform, count, v);
    } else {
        int32_t v[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < count; ++i) v[i] = RValue_GetInt32(&args[i + 1]);
        Shader_SetUniformInt(uniform, count, v);
    }
}

// The array argument of the array setters; null (after "Illegal argument type") when it is none.
RefDynamicArrayOfRValue* ArrayArg(int argc, RValue* args)
{
    // Tests argc first, so args[1] is not read when it was not passed.
    if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY || !args[1].pArray) {
        Runtime_Error("Illegal argument type");
        return nullptr;
    }
    return args[1].pArray;
}

}  // namespace

SHADER_BUILTIN(F_ShaderSet)
{
    UNUSED_ARGS;
    (void)result;
    SelectShader(Arg_GetInt32(argc, args, 0));
}

SHADER_BUILTIN(F_ShaderGetName)
{
    UNUSED_ARGS;
    const int32_t index = Arg_GetInt32(argc, args, 0);
    CShader* s = Shader_Get(index);
    if (!s) {
        Runtime_Error("Illegal shader index %d", index);
        // Gives a defined result where Runtime_Error returns, so no name is mistaken for a valid
        // one.
        RValue_AssignUndefined(&result);
        return;
    }
    RValue_AssignString(&result, s->name);
}

SHADER_BUILTIN(F_ShaderReset)
{
    UNUSED_ARGS;
    (void)result;
    (void)argc;
    (void)args;
    // Batched vertices still belong to the outgoing shader and are drawn before it is dropped.
    VertexBuilder_Flush();
    if (Shader_Pending) {
        Shader_Pending = nullptr;
        // If the pending shader was never applied and none is in use, dropping it is enough and
        // nothing has to be applied.
        Shader_PendingChanged = Shader_Current != nullptr;
    }
    if (Shader_PendingChanged) Shader_ApplyPending();
}

SHADER_BUILTIN(F_ShaderCurrent)
{
    UNUSED_ARGS;
    (void)argc;
    (void)args;
    // Reports the selected shader even if it has not been applied yet, and -1 when none is
    // selected.
    RValue_AssignReal(&result, Shader_Pending ? Shader_Pending->index : -1);
}

SHADER_BUILTIN(F_ShaderGetUniform)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    CShader* s = ShaderArg(argc, args);
    if (!s) return;
    RValue_AssignReal(&result, Shader_FindUniform(s, Arg_GetString(argc, args, 1)));
}

SHADER_BUILTIN(F_ShaderGetSamplerIndex)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    CShader* s = ShaderArg(argc, args);
    if (!s) return;
    RValue_AssignReal(&result, Shader_GetSamplerIndex(s, Arg_GetString(argc, args, 1)));
}

SHADER_BUILTIN(F_ShaderIsCompiled)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, 0);
    CShader* s = ShaderArg(argc, args);
    if (!s) return;
    // Tells whether the shader is free of a recorded error. A bad handle also leaves 0, but raises
    // the script error as well.
    RValue_AssignReal(&result, s->hasError ? 0 : 1);
}

SHADER_BUILTIN(F_ShadersAreSupported)
{
    UNUSED_ARGS;
    (void)argc;
    (void)args;
    RValue_AssignReal(&result, 1);
}

SHADER_BUILTIN(F_ShaderSetUniformI)
{
    UNUSED_ARGS;
    (void)result;
    SetScalars(argc, args, false);
}

SHADER_BUILTIN(F_ShaderSetUniformF)
{
    UNUSED_ARGS;
    (void)result;
    SetScalars(argc, args, true);
}

SHADER_BUILTIN(F_ShaderSetUniformIArray)
{
    UNUSED_ARGS;
    (void)result;
    // The argument is checked before the flush, so a wrong type leaves the batch and the pending
    // shader alone. An empty array is refused only after it.
    RefDynamicArrayOfRValue* a = ArrayArg(argc, args);
    if (!a) return;
    FlushAndApply();
    if (a->m_length < 1) {
        Runtime_Error("Illegal array count");
        return;
    }
    // The array elements are RValues, so they are converted one by one into a packed block as the
    // setter needs it.
    std::vector<int32_t> v(static_cast<size_t>(a->m_length));
    for (int32_t i = 0; i < a->m_length; ++i) v[static_cast<size_t>(i)] = RValue_GetInt32(&a->m_items[i]);
    Shader_SetUniformIntArray(Arg_GetInt32(argc, args, 0), a->m_length, v.data());
}

SHADER_BUILTIN(F_ShaderSetUniformFArray)
{
    UNUSED_ARGS;
    (void)result;
    RefDynamicArrayOfRValue* a = ArrayArg(argc, args);
    if (!a) return;
    FlushAndApply();
    if (a->m_length < 1) {
        Runtime_Error("Illegal array count");
        return;
    }
    std::vector<float> v(static_cast<size_t>(a->m_length));
    // Script numbers are doubles and are narrowed to float here, which can lose precision.
    for (int32_t i = 0; i < a->m_length; ++i) v[static_cast<size_t>(i)] = static_cast<float>(RValue_GetReal(&a->m_items[i]));
    Shader_SetUniformFloatArray(Arg_GetInt32(argc, args, 0), a->m_length, v.data());
}

SHADER_BUILTIN(F_ShaderSetUniformFBuffer)
{
    UNUSED_ARGS;
    (void)result;
    // The offset is in bytes but the count is in floats of 4 bytes each.
    const int32_t index = Arg_GetInt32(argc, args, 1), offset = Arg_GetInt32(argc, args, 2), count = Arg_GetInt32(argc, args, 3);
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        Runtime_Error("Illegal Buffer Index %d", index);
        return;
    }
    if (offset < 0) {
        Runtime_Error("Illegal Buffer Offset %d", offset);
        return;
    }
    // Calculated in 64 bits, because in 32 bits a count of 0x40000000 times 4 would wrap to 0 and
    // pass. Offset 8 with count 4 reads bytes 8 to 23, so the buffer needs at least 24.
    if (count < 1 || static_cast<int64_t>(offset) + 4 * static_cast<int64_t>(count) > b->m_Size) {
        Runtime_Error("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    FlushAndApply();
    std::vector<float> v(static_cast<size_t>(count));
    // Copied with memcpy because the offset need not be a multiple of 4, and reading floats
    // through an unaligned pointer is not allowed.
    std::memcpy(v.data(), b->m_pData + offset, 4 * static_cast<size_t>(count));
    Shader_SetUniformFloatArray(Arg_GetInt32(argc, args, 0), count, v.data());
}

SHADER_BUILTIN(F_ShaderSetUniformMatrix)
{
    UNUSED_ARGS;
    (void)result;
    FlushAndApply();
    // Sends the world matrix as it stands at the time of this call, as a block of one matrix.
    Shader_SetUniformMatrices(Arg_GetInt32(argc, args, 0), 1, g_MatrixSet.m[MATRIX_WORLD]);
}

SHADER_BUILTIN(F_ShaderSetUniformMatrixArray)
{
    UNUSED_ARGS;
    (void)result;
    RefDynamicArrayOfRValue* a = ArrayArg(argc, args);
    if (!a) return;
    FlushAndApply();
    if (a->m_length < 16) {
        Runtime_Error("Illegal array count");
        return;
    }
    // Only whole matrices of 16 values are sent. An array of 40 gives 2 matrices from its first 32
    // values, and the last 8 are ignored.
    const int32_t matrices = a->m_length / 16;
    std::vector<float> v(static_cast<size_t>(matrices) * 16);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(RValue_GetReal(&a->m_items[i]));
    Shader_SetUniformMatrices(Arg_GetInt32(argc, args, 0), matrices, v.data());
}

SHADER_BUILTIN(F_TextureSetStage)
{
    UNUSED_ARGS;
    (void)result;
    // Vertices batched so far must be drawn with the texture still bound to the stage, so they go
    // out before it changes.
    VertexBuilder_Flush();
    const int32_t stage = Arg_GetInt32(argc, args, 0);
    GPUTexture* t = nullptr;
    if (!Shader_ResolveTexture(Arg_GetPointerOrNumber(argc, args, 1), &t)) return;
    GR_Texture_SetStage(stage, t);
}

namespace {

// Only looks at the entry and never asks for a load. A handle that does not resolve, or a page
// without a texture at the moment, gives null, and the callers then answer 1.0.
const CTexturePage* TexelEntry(int argc, RValue* args)
{
    int32_t id = -1;
    if (!Texture_ResolveHandle(Arg_GetPointerOrNumber(argc, args, 0), &id, nullptr)) return nullptr;
    const CTexturePage* page = Texture_GetEntry(id);
    return page && page->texture ? page : nullptr;
}

}  // namespace

SHADER_BUILTIN(F_TextureGetTexelWidth)
{
    UNUSED_ARGS;
    const CTexturePage* p = TexelEntry(argc, args);
    RValue_AssignReal(&result, p ? p->texelWidth : 1.0);
}

SHADER_BUILTIN(F_TextureGetTexelHeight)
{
    UNUSED_ARGS;
    const CTexturePage* p = TexelEntry(argc, args);
    RValue_AssignReal(&result, p ? p->texelHeight : 1.0);
}

void Shader_SetDirect(int32_t handle) { SelectShader(handle); }

namespace {

// Does the work of SetScalars for callers that pass an array of pointers to values instead of the
// values themselves.
void DirectScalars(int argc, RValue** values, bool floats)
{
    FlushAndApply();
    if (argc < 1 || !values) return;
    const int32_t uniform = RValue_GetInt32(values[0]);
    // Needs no lower limit, unlike SetScalars, because argc is at least 1 here.
    const int32_t count = std::min(argc - 1, 4);
    if (floats) {
        float v[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < count; ++i) v[i] = static_cast<float>(RValue_GetReal(values[i + 1]));
        Shader_SetUniformFloat(uniform, count, v);
    } else {
        int32_t v[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < count; ++i) v[i] = RValue_GetInt32(values[i + 1]);
        Shader_SetUniformInt(uniform, count, v);
    }
}

}  // namespace

void Shader_SetUniformFloatDirect(int argc, RValue** values) { DirectScalars(argc, values, true); }
void Shader_SetUniformIntDirect(int argc, RValue** values) { DirectScalars(argc, values, false); }

void Shader_RegisterBuiltins()
{
    // Layers run their effects and shaders around their elements.
    Effects_InstallLayerHooks();
    // An argument count of -1 marks the scalar setters, which take the uniform and a varying
    // number of components.
    Function_Add("shader_set", F_ShaderSet, 1);
    Function_Add("shader_get_name", F_ShaderGetName, 1);
    Function_Add("shader_reset", F_ShaderReset, 1);
    Function_Add("shader_current", F_ShaderCurrent, 0);
    Function_Add("shader_get_uniform", F_ShaderGetUniform, 2);
    Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2);
    Function_Add("shader_set_uniform_i", F_ShaderSetUniformI, -1);
    Function_Add("shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2);
    Function_Add("shader_set_uniform_f", F_ShaderSetUniformF, -1);
    Function_Add("shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2);
    Function_Add("shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4);
    Function_Add("shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1);
    Function_Add("shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2);
    Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1);
    Function_Add("shaders_are_supported", F_ShadersAreSupported, 0);
    Function_Add("texture_set_stage", F_TextureSetStage, 2);
    Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1);
    Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1);
}
