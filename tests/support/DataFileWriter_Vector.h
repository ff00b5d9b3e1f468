// Vector sprite data for tests: the vector block (shapes with fill styles and meshes, bitmaps,
// the timeline of display lists and run-length masks) byte for byte as the engine reads it, as
// the bytes of a SPRT vector entry or of a vector sprite file. Coordinates are twentieths of a
// pixel; matrices are (a, c, tx, b, d, ty).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

struct VectorFillSpec {
    int32_t type = 1;                  // 1 solid, 2 gradient, 3 bitmap
    uint32_t colour = 0xFFFFFFFF;      // solid: red in bits 0-7
    int32_t gradientKind = 0;          // 0 linear, 1 radial
    int32_t pageIndex = -1;            // gradient, version 8 and later
    float matrix[6] = {1, 0, 0, 0, 1, 0};
    std::vector<std::pair<int32_t, uint32_t>> stops;  // {ratio, colour}
    int32_t bitmapFillType = 0;        // 0 repeating, else clipped
    uint32_t bitmapId = 0;
};

// A mesh's arrays; each value takes 32 bits in the block.
struct VectorMeshSpec {
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> fillVerts;       // pairs
    std::vector<uint16_t> fillTris;     // triples
    std::vector<float> lineVerts;
    std::vector<uint16_t> lineTris;
    std::vector<uint16_t> fillAAEdges;  // pairs
    std::vector<float> fillAAOffsets;
    std::vector<uint16_t> lineAAEdges;
    std::vector<float> lineAAOffsets;
    // Counts written in place of the real ones (damaged data): index 0..8, -1 keeps the real one.
    int64_t countOverride[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
};

struct VectorGroupSpec {
    std::vector<VectorFillSpec> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorMeshSpec> meshes;
};

struct VectorItemSpec {
    int32_t type = 1;                  // 1 shape, 2 bitmap, other: an empty placeholder
    uint32_t id = 0;
    int32_t bounds[4] = {};
    std::vector<VectorGroupSpec> groups;
    int32_t format = 6;                // bitmaps
    int32_t width = 0, height = 0;
    int32_t pageIndex = -1;            // version 8 and later
    std::vector<uint8_t> data, alpha, palette;  // before version 8
};

struct VectorObjectSpec {
    int32_t kind = 1, item = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};  // as stored (the engine swaps the first and third)
    int32_t add[4] = {};
    float bounds[4] = {};
    float matrix[6] = {1, 0, 0, 0, 1, 0};
};

struct VectorFrameSpec {
    float bounds[4] = {};               // left, right, top, bottom
    std::vector<VectorObjectSpec> objects;
};

struct VectorSpriteSpec {
    int32_t version = 6;                // 4: no version word (non-negative tables length)
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItemSpec> items;
    float bounds[4] = {};               // timeline left, right, top, bottom
    std::vector<VectorFrameSpec> frames;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run-length blocks
    int64_t itemCountOverride = -1;     // damaged data
};

std::vector<uint8_t> EncodeVectorBlock(const VectorSpriteSpec& spec);
// The bytes after a SPRT entry's header for a vector sprite: the format version, for version 8
// and later the texture-page entries, then the block.
std::function<void(ChunkWriter&)> VectorSpriteData(uint32_t formatVersion, std::vector<Label> pages, VectorSpriteSpec spec);
// Fill styles: solid; gradient (kind 0 linear, 1 radial) with its stops; bitmap fill of the
// bitmap item with an id (type 0 repeating, else clipped).
VectorFillSpec VectorSolid(uint32_t colour);
VectorFillSpec VectorGradient(int32_t kind, const float matrix[6], std::vector<std::pair<int32_t, uint32_t>> stops);
VectorFillSpec VectorBitmapFill(int32_t type, uint32_t bitmapId, const float matrix[6]);
// A rectangle (x0, y0)-(x1, y1) of two fill triangles with a fringe around it.
VectorMeshSpec VectorRectangle(float x0, float y0, float x1, float y1, int32_t fillStyle);

}  // namespace datafile
