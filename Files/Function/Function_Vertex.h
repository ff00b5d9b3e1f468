// Vertex buffers built by scripts: the vertex_* built-ins in their checked and unchecked sets,
// submitting through the vertex batch in chunks, freezing into static device buffers, buffers
// made from binary buffers, and the direct forms compiled scripts call.
#pragma once

#include <cstdint>

struct GPUVertexBuffer;

struct VertexBuffer {
    uint8_t* storage = nullptr;     // null once frozen
    uint32_t capacity = 0;          // bytes of storage
    uint32_t length = 0;            // bytes of complete vertices (checked) or written (unchecked)
    uint32_t elementsWritten = 0;   // in the current vertex (unchecked writers)
    uint32_t elementsPerVertex = 0;
    uint32_t writtenMask = 0;       // element bits written in the current vertex (checked writers)
    uint32_t vertexCount = 0;
    bool frozen = false;
    int32_t buildingFormat = -1;    // -1 outside begin/end
    int32_t submitFormat = -1;      // the format of the last completed begin/end
    uint32_t buildingStride = 0;    // bytes per vertex of the building format
    GPUVertexBuffer* gpu = nullptr; // after a freeze
};

void Vertex_RegisterBuiltins();
// Installs the checked (true) or the unchecked set of the writers, submit and freeze.
void Vertex_SwapCheckedBuiltins(bool checked);

int32_t VertexBuffer_Create(uint32_t capacity);
VertexBuffer* VertexBuffer_Get(int32_t handle);
// Frees every buffer (game end).
void VertexBuffer_FreeAll();
// Drops the device buffers of frozen buffers (graphics shutdown); they then draw nothing.
void VertexBuffer_ReleaseAllGPU();
// 0, or -1 when the device buffer could not be made.
int32_t VertexBuffer_Freeze(VertexBuffer* buffer);

void VertexBuffer_BeginDirect(int32_t handle, int32_t format);
void VertexBuffer_EndDirect(int32_t handle);
void VertexBuffer_WriteColourDirect(int32_t handle, int32_t colour, double alpha);
void VertexBuffer_WriteFloat2Direct(int32_t handle, float a, float b);
