// The vertex batch through which all drawing goes: callers ask for room for n vertices of a
// primitive type, texture and format and write them in place; runs that agree on all three and
// on the render states reach the device as one draw. Flushes copy the batch into dynamic
// buffers of a ring (each reused only in a later frame), expand fans, bind shaders and layout,
// and draw. Also the static vertex buffers of frozen script buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gpu {
struct Buffer;
}
struct GPUTexture;

// Primitive types.
constexpr int32_t PRIM_POINTLIST = 1, PRIM_LINELIST = 2, PRIM_LINESTRIP = 3, PRIM_TRIANGLELIST = 4,
                  PRIM_TRIANGLESTRIP = 5, PRIM_TRIANGLEFAN = 6;
constexpr uint32_t VERTEXBUILDER_MIN_BUFFER_BYTES = 0x90000;

struct DynamicVertexBuffer {
    DynamicVertexBuffer* next = nullptr;
    gpu::Buffer* buffer = nullptr;
    int32_t formatId = 0;    // of the batch that created it
    int32_t stride = 0;
    uint32_t used = 0;       // bytes used this frame
    uint32_t size = 0;       // bytes
    int64_t lastUse = -1;    // frame number of its last use
};

struct VertexBuilder {
    int32_t type = -1;              // -1: no batch open
    GPUTexture* texture = nullptr;
    int32_t formatId = 0;
    int32_t stride = 0;
    bool needsFlush = true;
    uint8_t* cpu = nullptr;         // the CPU array
    size_t cpuBytes = 0;
    int32_t capacity = 0;           // vertices
    int32_t count = 0;              // vertices in the open batch
    int32_t textureStage = 0;
    DynamicVertexBuffer* head = nullptr;
    DynamicVertexBuffer* current = nullptr;
    int32_t bufferCount = 0;
    int64_t frame = 0;
    // counters for the debug overlay
    int64_t verticesThisFrame = 0, batchesThisFrame = 0, requests = 0, largestBatch = 0, ringProbes = 0;
};
extern VertexBuilder g_VertexBuilder;

struct GPUVertexBuffer {
    uint32_t flags = 0;              // bit 1: dynamic with CPU write access
    gpu::Buffer* buffer = nullptr;
    int32_t formatId = 0;
    int32_t stride = 0;
    uint32_t size = 0;               // bytes

    bool Create(int32_t formatId, int32_t vertexCount, uint32_t flags);
    void Upload(const void* bytes, uint32_t length);
    void Release();
};

void* VertexBuilder_AllocVerts(int32_t type, GPUTexture* texture, int32_t formatId, int32_t n);
void VertexBuilder_ReleaseVerts(int32_t n);
void VertexBuilder_Flush();
// white: the vertices are of the 24-byte format and every one is coloured opaque white, which
// the built-in textured shader may then leave out. alphaOne: they are of that format and every
// one has alpha 1, so that a built-in shader's fragments take the texture's alpha.
void VertexBuilder_Draw(int32_t type, int32_t count, uint32_t byteOffset, int32_t formatId, gpu::Buffer* buffer,
                        bool white = false, bool alphaOne = false);
void VertexBuilder_DrawBuffer(int32_t type, int32_t count, uint32_t byteOffset, int32_t formatId, GPUTexture* texture,
                              GPUVertexBuffer* buffer);
void VertexBuilder_EndFrame();
void VertexBuilder_ReleaseAll();
// Forgets the batch texture when it is this one (a texture being evicted or freed).
void VertexBuilder_ForgetTexture(GPUTexture* texture);
// Frees the CPU array too (shutdown).
void VertexBuilder_Free();
inline uint32_t VertexBuilder_MinBufferBytes() { return VERTEXBUILDER_MIN_BUFFER_BYTES; }
bool VertexFormat_HasPositionAndColour(int32_t usageMask);
inline bool PrimitiveType_IsNotFan(int32_t type) { return type != PRIM_TRIANGLEFAN; }
// Stride of a format id: the id for the built-ins, the custom format's size, else 1 with the
// "Invalid vertex format" line.
int32_t VertexFormat_Stride(int32_t formatId);
