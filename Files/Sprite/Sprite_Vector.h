// Vector sprites: pre-tessellated art held as a dictionary of shapes and bitmaps and a timeline
// of frames, each frame a display list of placed items with matrices, colour transforms and clip
// layers. Coordinates of shapes are in twentieths of a pixel. Matrices are 4 x 4 row-vector
// matrices: x' = m0 x + m4 y + m12, y' = m1 x + m5 y + m13.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t VECTOR_ITEM_SHAPE = 1;
constexpr int32_t VECTOR_ITEM_BITMAP = 2;
constexpr int32_t VECTOR_FILL_SOLID = 1;
constexpr int32_t VECTOR_FILL_GRADIENT = 2;
constexpr int32_t VECTOR_FILL_BITMAP = 3;
// A mesh is drawn from fixed work buffers of this many points.
constexpr int32_t VECTOR_MAX_MESH_POINTS = 65536;

struct VectorFillStyle {
    int32_t type = 0;                 // 1 solid, 2 gradient, 3 bitmap, else empty
    uint32_t colour = 0;              // solid: RGBA, red in bits 0-7
    int32_t gradientKind = 0;         // 0 linear, 1 radial
    int32_t pageIndex = -1;           // gradient: texture-page entry of the sprite, -1: the ramp
    float matrix[16] = {};
    std::vector<int32_t> stopRatios;  // gradient stops
    std::vector<uint32_t> stopColours;
    int32_t rampTexture = -1;         // texture id of the ramp (-1 none; made at the first draw)
    int32_t bitmapFillType = 0;       // bitmap: 0 repeating, else clipped (bit 1 plays no part)
    uint32_t bitmapId = 0;
    int32_t bitmapItem = -1;          // position of the bitmap item with that id, -1 none
};

// One filled region and its outline: the nine arrays of the block, indices checked at load.
struct VectorMesh {
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> fillVerts;       // x, y pairs
    std::vector<uint16_t> fillTris;     // index triples
    std::vector<float> lineVerts;
    std::vector<uint16_t> lineTris;
    std::vector<uint16_t> fillAAEdges;  // index pairs
    std::vector<float> fillAAOffsets;   // x, y pairs, one per fill vertex
    std::vector<uint16_t> lineAAEdges;
    std::vector<float> lineAAOffsets;
};

struct VectorStyleGroup {
    std::vector<VectorFillStyle> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorMesh> meshes;
};

struct VectorItem {
    int32_t type = 0;   // 1 shape, 2 bitmap, else an empty placeholder
    uint32_t id = 0;
    int32_t bounds[4] = {};
    std::vector<VectorStyleGroup> groups;  // shapes
    int32_t texture = -1;                  // bitmaps: own texture, -1 until first drawn
    std::vector<uint32_t> pixels;          // bitmaps: the decoded pixels the texture is made from
    int32_t pageIndex = -1;                // bitmaps: texture-page entry of the sprite, -1 none
    int32_t width = 0, height = 0;
};

struct VectorObject {
    int32_t kind = 0;        // 0: nothing to draw
    int32_t item = 0;        // position in the items array
    int32_t depth = 0;
    int32_t clipDepth = 0;   // > 0: a clip layer over the objects up to that depth
    int32_t multiply[4] = {256, 256, 256, 256};  // R, G, B, A; 256 = 1.0
    int32_t add[4] = {};
    int32_t fringeAdd[4] = {};
    float bounds[4] = {};
    float matrix[16] = {};
};

struct VectorFrame {
    float bounds[4] = {};  // left, right, top, bottom (pixels)
    std::vector<VectorObject> objects;
};

struct VectorData {
    int32_t version = 4;
    std::vector<VectorItem> items;
    float bounds[4] = {};  // timeline left, right, top, bottom (pixels)
    std::vector<VectorFrame> frames;
};

// The ramp texture of a gradient style (256 x 1 linear, 64 x 64 radial), made on first use; -1
// for other kinds.
int32_t Vector_RampTexture(VectorFillStyle& style);
// The own texture of a bitmap item, made from its pixels on first use; -1 without pixels.
int32_t Vector_BitmapTexture(VectorItem& item);
// Colour of a gradient at a ratio (0..255).
uint32_t Vector_GradientColour(const VectorFillStyle& style, int32_t ratio);
// Decodes a run-length mask block into a cleared mask of ((width + 7) / 8) x height bytes.
void Vector_DecodeMask(const uint8_t* block, size_t length, int32_t width, int32_t height, uint8_t* mask);
// Pixels (RGBA, rows top first) of a bitmap item of a format; empty for a format not decoded or
// data that does not decode.
std::vector<uint32_t> Vector_DecodeBitmap(int32_t format, int32_t width, int32_t height, const uint8_t* data, size_t size,
                                          const uint8_t* alpha, size_t alphaSize, const uint8_t* palette, size_t paletteSize,
                                          const uint8_t* tables, size_t tablesSize, int32_t* outWidth, int32_t* outHeight);
