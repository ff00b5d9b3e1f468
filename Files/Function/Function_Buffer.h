// The buffer_* built-ins; Buffer_Manager_Register (declared in Files/Buffer/Buffer_Manager.h)
// registers them.
#pragma once

#include <cstdint>

// What the vertex-buffer built-ins read of a vertex buffer.
struct BufferVertexInfo {
    const uint8_t* bytes;  // vertex bytes
    int32_t vertexCount;   // vertices
    int32_t vertexSize;    // bytes per vertex of its format; 0 when it has no format
    bool frozen;           // frozen vertex buffers cannot be read
};

// Installed by the graphics layer: fills info for an existing vertex buffer, false otherwise.
extern bool (*g_pfnBufferVertexQuery)(int vertexBuffer, BufferVertexInfo* info);
