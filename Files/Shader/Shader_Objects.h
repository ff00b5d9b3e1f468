// The device objects of the game's shaders: the blob container a data file stores each stage in
// (52-byte header, tag "GL33", GLSL 3.30 source), the program made from the two stages, its
// reflection laid out in 16-byte register packing, a CPU copy of the uniform values uploaded when
// the shader draws, uniform writes with the packing and transpose rules, sampler lookups, the
// per-format input-layout cache and the rebuild after a device reset.
//
// A program has one uniform namespace on this device; each stage keeps its own uniforms all the
// same: a pixel-stage uniform that the vertex stage declares too gets a name of its own in the
// program, and the lists hold the vertex stage's uniforms first, so lookups find (and writes
// reach) the vertex stage's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gpu {
struct Program;
struct Layout;
}
struct CShader;

constexpr uint32_t SHADER_BLOB_HEADER_BYTES = 52;

// A blob as stored in the data file.
struct ShaderBlob {
    bool glsl = false;          // tagged "GL33"
    std::string source;         // the GLSL body
    bool valid = false;         // header and source lie inside the blob
};
// Reads a blob of at most `bytes` bytes.
ShaderBlob ShaderBlob_Read(const uint8_t* blob, size_t bytes);

struct ShaderUniform {
    std::string name;
    int32_t program = 0;       // index in the program's reflection
    int32_t stage = 0;         // 0 vertex, 1 pixel
    int32_t bufferIndex = 0;   // the program's one block
    int32_t offset = 0;        // bytes in the block
    int32_t size = 0;          // bytes (register packing)
    int32_t typeCode = 0;      // 1 bool, 2 int, 3 float, 5 float matrix, 19 uint
    int32_t columns = 0, rows = 0, elements = 0;
};

struct ShaderSampler {
    std::string name;
    int32_t slot = 0;
    int32_t stage = 1;
};

struct D3DShader {
    std::string vertexSource, pixelSource;   // kept for rebuilding
    gpu::Program* program = nullptr;
    std::vector<uint8_t> block;              // CPU copy of every uniform value, kept across resets
    std::vector<uint8_t> uniformDirty;       // per uniform
    bool dirty = true;
    std::vector<ShaderUniform> uniforms;
    std::vector<ShaderSampler> samplers;
    std::vector<std::pair<int32_t, int32_t>> inputs;   // usage, semantic index
    std::vector<std::pair<int32_t, gpu::Layout*>> layoutCache;   // format id, layout or null
    int32_t lastFound = -1;
};

// Makes the objects of a pair of blobs: the index in the list, -1 when the vertex blob is refused,
// -2 when the pixel blob is. log receives the compiler's text of a failed compile.
int32_t D3DShader_Create(const uint8_t* vertexBlob, size_t vertexBytes, const uint8_t* pixelBlob, size_t pixelBytes,
                         std::string* log);
D3DShader* D3DShader_Get(int32_t index);
int32_t D3DShader_Count();
void D3DShader_FreeAll();

int32_t Shader_FindUniform(const CShader* shader, const char* name);
int32_t Shader_GetSamplerIndex(const CShader* shader, const char* name);

// Uniform writes on the current shader; false (nothing written) for a bad index, no current
// shader, or a current shader without objects.
bool Shader_SetUniformInt(int32_t uniform, int32_t count, const int32_t values[4]);
bool Shader_SetUniformFloat(int32_t uniform, int32_t count, const float values[4]);
bool Shader_SetUniformFloatArray(int32_t uniform, int32_t count, const float* values);
bool Shader_SetUniformIntArray(int32_t uniform, int32_t count, const int32_t* values);
bool Shader_SetUniformMatrices(int32_t uniform, int32_t count, const float* values);
// The common write into the CPU copy (packing rules, size checks with their console lines).
void Shader_SetUniform(D3DShader* shader, int32_t shaderType, int32_t uniform, const void* data, int32_t bytes);

// Uploads changed values and binds the program.
void D3DShader_BindConstantBuffers(D3DShader* shader);
gpu::Layout* D3DShader_GetLayoutForFormat(D3DShader* shader, int32_t formatId);
// Drops the cached layouts of a vertex format in every shader (the format was deleted).
void Shader_ForgetFormatLayouts(int32_t formatId);

void Shader_ReleaseAll();
void Shader_CreateAll();
