// Vertex formats: the three built-in ones (ids 16, 24 and 36, their sizes), the formats scripts
// build with the vertex_format_* built-ins (ids 0x1000000 | n), their registry and the element
// lists that input layouts are made from.
#pragma once

#include <cstdint>
#include <vector>

#include "Host/Gpu/Gpu.h"

constexpr int32_t VERTEX_FORMAT_CUSTOM = 0x1000000;

struct VertexFormatElement {
    int32_t offset;   // bytes
    int32_t type;     // 1..6
    int32_t usage;    // 1..14
    int32_t bit;      // element bit
};

struct VertexFormat {
    int32_t id = 0;
    std::vector<VertexFormatElement> elements;
    std::vector<gpu::Element> inputElements;  // built when the format is ended
    int32_t elementMask = 0;
    int32_t size = 0;        // bytes
    int32_t usageMask = 0;   // bit (1 << usage) per usage present
};

VertexFormat* VertexFormat_Find(int32_t id);
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit);
void VertexFormat_BuildInputElements(VertexFormat* format);
void VertexFormat_FreeInputElements(VertexFormat* format);
void VertexFormat_FreeAll();
void VertexFormat_RegisterBuiltins();
// Element list of a built-in format (16, 24, 36); empty for others.
std::vector<gpu::Element> VertexFormat_BuiltinElements(int32_t id);
int32_t VertexFormat_ElementSize(int32_t type);
