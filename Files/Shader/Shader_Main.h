// Shaders of the game: the records of the SHDR chunk (`CShader`), their compile errors, the
// current and the pending selection, and the built-in uniforms every shader gets when it becomes
// current (the five matrices, the ambient colour, the eight lights). The device objects behind a
// record (program, uniform block, input layouts) live in Shader_Objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {
struct Layout;
}

// One shader of the data file; index = its position in the chunk.
struct CShader {
    int32_t index = -1;
    const char* name = "";              // in the data file
    int32_t type = 0;                   // bit 31 cleared
    uint32_t further[6] = {};           // words 2-7, carried only
    const uint8_t* vertexBlob = nullptr;   // in the data file, or null
    uint32_t vertexBlobBytes = 0;          // bytes up to the end of the file
    const uint8_t* pixelBlob = nullptr;
    uint32_t pixelBlobBytes = 0;
    bool hasError = false;              // not compiled
    std::string errorText;
    uint8_t errorStage = 0;             // 0 vertex, 1 pixel
    std::vector<const char*> attributes;   // vertex-attribute names, in the data file
    uint32_t extVersion = 0;            // extension block, carried only
    uint32_t ext[12] = {};
    int32_t d3dIndex = -1;              // index into the shader-object list, -1 none
    // Built-in lookups, filled when the objects are made (-1: not declared); 0 in a shader without
    // objects, whose draws then take their texture at stage 0.
    int32_t baseTextureSlot = 0;
    int32_t uMatrices = 0, uLightsDirection = 0, uLightsPosRange = 0, uLightsColour = 0, uAmbientColour = 0, uLightingEnabled = 0;
};

extern CShader* Shader_Current;
extern CShader* Shader_Pending;
extern bool Shader_PendingChanged;
extern int32_t Shader_BaseTextureStage;

// The SHDR loader: body of the chunk and the whole data file (offsets are file-absolute; anything
// that points outside the file makes the shader not compiled). Always true.
bool Shader_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* image, uint32_t imageSize);
// Makes the device objects of a shader and fills its lookups; false when it has none.
bool Shader_Load(CShader* shader);
// Frees every record (game end, next load).
void Shader_FreeAll();

int32_t Shader_Count();
CShader* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
int32_t Shader_FindByName(const char* name);
const char* Shader_GetName(int32_t index);

void Shader_SetPending(CShader* shader);
// Flushes the batch and makes the pending shader current (raising its compile error, uploading
// the built-in uniforms).
void Shader_ApplyPending();
// Raises the shader's compile error as a runtime error in the shader-compilation context.
void Shader_RaiseCompileError(CShader* shader);
// Loads the five matrices of the matrix set into the current shader's "ks_Matrices".
void Shader_LoadMatrices();
// True when a shader is current and has device objects; otherwise draws use the built-in shaders.
bool Shader_CurrentDraws();
// Binds the current script shader's program and uniforms for a draw of a vertex format and
// returns its input layout for that format; null when it cannot draw the format.
gpu::Layout* Shader_PrepareDraw(int32_t formatId);
// Drops every device object of the script shaders (device reset, shutdown); Create rebuilds them
// and keeps the uniform values.
void Shader_ReleaseDeviceObjects();
void Shader_CreateDeviceObjects();
