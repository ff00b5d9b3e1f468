// Nine-slice settings: four borders that cut each frame of a bitmap sprite into a 3 x 3 grid,
// and a tile mode for each edge and the centre. The settings are a script-visible object
// ("NineSlice") that scripts create, read from a sprite and attach to sprites; an attached object
// is kept alive for the collector by its sprite's proxy.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Variable/ZKObjectBase.h"

class CSprite;

// Object kinds of the nine-slice object and of a sprite's collector proxy.
constexpr int32_t OBJECT_KIND_NINESLICE = 20;

// Tile modes of an edge or the centre.
constexpr int32_t NINESLICE_STRETCH = 0, NINESLICE_REPEAT = 1, NINESLICE_MIRROR = 2, NINESLICE_ONCE = 3, NINESLICE_HIDE = 4;

// One quad of tiled nine-slice geometry: corners relative to the drawn position (signs of the
// size applied, origin not yet taken off) and its source rectangle in page pixels.
struct NineSliceQuad {
    float x0, y0, x1, y1, u0, v0, u1, v1;
};

class CNineSliceData : public ZKObjectBase {
public:
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // borders in frame pixels
    bool enabled = false;
    int32_t tileMode[5] = {0, 0, 0, 0, 0};             // left, top, right, bottom edge, centre
    bool stale = true;                                  // drawing cache out of date
    // The tiled geometry last built and what it was built for.
    std::vector<NineSliceQuad> cacheQuads;
    float cacheWidth = 0, cacheHeight = 0;
    int32_t cacheFrame = -1, cacheSprite = -1;  // frame and sprite index

    CNineSliceData();
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
    // Copies the borders, the flag and the modes (a copied sprite's settings).
    void CopySettings(const CNineSliceData& other);
    bool AnyTiled() const;
};

// The collector-visible object a sprite holds while it has settings: marks them.
class Sprite_GCProxy : public ZKObjectBase {
public:
    CSprite* sprite = nullptr;

    Sprite_GCProxy();
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};

// The nine-slice object of a value, or null.
CNineSliceData* NineSlice_FromValue(const RValue* value);
