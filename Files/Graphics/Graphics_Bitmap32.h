// CBitmap32: a plain 32-bit image (width x height words, top row first) with the operations
// sprites and textures need: conversion from a TBitmap with optional background removal, colour
// bleed and edge smoothing, copies and sub-images, the opaque bounds, alpha from another image
// and a nearest-neighbour resize. Every operation on an invalid bitmap does nothing or yields an
// empty result, and no operation reads or writes outside the pixel arrays.
#pragma once

#include <cstdint>

class IBitmap;
class TBitmap;

class CBitmap32 {
public:
    CBitmap32() = default;
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    // max(width, 1) x max(height, 1) opaque pixels of a colour (red in bits 0-7 of the colour,
    // stored as 0xFF000000 | red << 16 | green << 8 | blue).
    static CBitmap32* CreateFilled(int32_t width, int32_t height, uint32_t colour);
    // Keeps alpha: only a 32-bit source gives a valid bitmap.
    static CBitmap32* CreateFromTBitmap(IBitmap* source, bool removeBackground, bool smooth);
    // Forces alpha 255: a 24- or 32-bit source gives a valid bitmap.
    static CBitmap32* CreateOpaque(IBitmap* source, bool removeBackground, bool smooth);
    // Any source format (others are copied through a TBitmap first).
    static CBitmap32* CreateOpaqueFromTBitmap(IBitmap* source, bool removeBackground, bool smooth);
    static CBitmap32* CreateFromTBitmapChoice(IBitmap* source, bool removeBackground, bool smooth, bool keepAlpha);
    static CBitmap32* CreateCopy(const CBitmap32* source);
    // Empty unless the rectangle lies inside the source.
    static CBitmap32* CreateSubImage(const CBitmap32* source, int32_t x, int32_t y, int32_t width, int32_t height);

    void AssignFrom(const CBitmap32* other);
    // The (byte size, pixels) pair.
    void GetData(int32_t* byteSize, uint32_t** pixels) const;
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    bool IsValid() const { return m_valid; }
    const uint32_t* Pixels() const { return m_pixels; }
    uint32_t* Pixels() { return m_pixels; }
    // Four floats {left, top, right, bottom} from the memory manager, owned by the caller.
    float* GetOpaqueBounds() const;
    // A new 32-bit TBitmap of the pixels (null when invalid); owned by the caller.
    TBitmap* ToTBitmap() const;
    void SetAlphaFromBitmap(const CBitmap32* other);
    void Resize(int32_t width, int32_t height);

private:
    bool Allocate(int32_t width, int32_t height);
    void Clear();
    void RemoveBackground(bool smooth);

    bool m_valid = false;
    int32_t m_width = 0, m_height = 0;
    int32_t m_byteSize = 0;          // width x height x 4 while valid
    uint32_t* m_pixels = nullptr;    // owned
};
