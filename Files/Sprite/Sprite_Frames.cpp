// Frames built at run time: image bytes and files cut into strips of frames, a frame from a
// bitmap, copies of sprites, and the own textures and frame entries made from frame bitmaps.
#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/LoadSave.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

namespace {

// A bitmap of RGBA bytes (w x h, rows top first) from column x0 of a strip of stride pixels,
// through the background removal when asked.
CBitmap32* FrameBitmap(const uint8_t* pixels, int32_t stride, int32_t x0, int32_t w, int32_t h, bool removeBackground, bool smooth)
{
    TBitmap tb;
    tb.SetFormat(BITMAP_32BIT);
    tb.SetWidth(w);
    tb.SetHeight(h);
    int32_t pitch = 0;
    uint8_t* rows = tb.Lock(0, nullptr, &pitch);
    if (!rows || pitch < w * 4) return nullptr;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(rows + static_cast<size_t>(y) * pitch, pixels + (static_cast<size_t>(y) * stride + x0) * 4, static_cast<size_t>(w) * 4);
    CBitmap32* b = CBitmap32::CreateFromTBitmap(&tb, removeBackground, smooth);
    if (b && !b->IsValid()) {
        delete b;
        return nullptr;
    }
    return b;
}

}  // namespace

void CSprite::CreateTexturesFromBitmaps()
{
    FreeTextures();
    if (frames && !framesOwned) return;
    delete[] textures;
    textures = bitmapCount > 0 ? new int32_t[static_cast<size_t>(bitmapCount)] : nullptr;
    textureCount = bitmapCount;
    for (int32_t i = 0; i < bitmapCount; ++i) {
        textures[i] = Texture_CreateFromBitmap(bitmaps[i]);
        if (preload && textures[i] >= 0) Texture_Preload(textures[i]);
    }
}

void CSprite::BuildFrameEntries()
{
    if (frames && !framesOwned) return;
    if (frames) {
        for (int32_t i = 0; i < frameEntryCount; ++i) {
            if (!frames[i]) continue;
            TPE_Unregister(frames[i]);
            delete frames[i];
        }
        delete[] frames;
        frames = nullptr;
    }
    frames = new TPE*[static_cast<size_t>(std::max(bitmapCount, 1))]();
    for (int32_t i = 0; i < bitmapCount; ++i) {
        const int16_t w = static_cast<int16_t>(bitmaps[i] ? bitmaps[i]->GetWidth() : 0);
        const int16_t h = static_cast<int16_t>(bitmaps[i] ? bitmaps[i]->GetHeight() : 0);
        const int16_t tex = static_cast<int16_t>(i < textureCount ? textures[i] : -1);
        frames[i] = new TPE{0, 0, w, h, 0, 0, w, h, w, h, tex};
        TPE_Register(frames[i]);
    }
    framesOwned = true;
    frameEntryCount = bitmapCount;
}

bool CSprite::LoadFromImageData(const uint8_t* pixels, int32_t w, int32_t h, int32_t count, int32_t kindOfCollision, bool isTransparent,
                                bool isSmooth, int32_t xo, int32_t yo, bool keepPixels)
{
    Clear();
    transparent = isTransparent;
    smooth = isSmooth;
    if (!pixels || w <= 0 || h <= 0) {
        ErrorConsole.Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    if (count <= 0) count = 1;
    if (count > w) count = w;  // a frame is at least one pixel wide
    const int32_t fw = w / count;
    const bool remove = isTransparent && !keepPixels;
    bitmaps = new CBitmap32*[static_cast<size_t>(count)]();
    bitmapCount = count;
    for (int32_t i = 0; i < count; ++i) {
        bitmaps[i] = FrameBitmap(pixels, w, i * fw, fw, h, remove, isSmooth && remove);
        if (!bitmaps[i]) {
            Clear();
            return false;
        }
    }
    frameCount = count;
    width = fw;
    height = h;
    bboxMode = 0;
    preload = true;
    collisionKind = kindOfCollision;
    xOrigin = xo;
    yOrigin = yo;
    CreateTexturesFromBitmaps();
    BuildFrameEntries();
    UpdateBBox();
    BuildPreciseMasks();
    return true;
}

bool CSprite::LoadFromImageBytes(const uint8_t* data, size_t size, int32_t count, int32_t kindOfCollision, bool isTransparent, bool isSmooth,
                                 int32_t xo, int32_t yo, bool keepPixels)
{
    if (!data || size < 4) return false;
    int32_t w = -1, h = -1;
    uint8_t* pixels = nullptr;
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) pixels = ReadJPEG(data, size, &w, &h);
    else if (std::memcmp(data, "GIF8", 4) == 0) pixels = ReadGIF(data, size, &w, &h, false, false);
    else if (std::memcmp(data, "\x89PNG", 4) == 0) pixels = ReadPNG(data, size, &w, &h);
    if (!pixels) return false;
    const bool ok = LoadFromImageData(pixels, w, h, count, kindOfCollision, isTransparent, isSmooth, xo, yo, keepPixels);
    MemoryManager_Free(pixels);
    return ok;
}

bool CSprite::LoadFromFile(const char* fileName, int32_t count, int32_t kindOfCollision, bool isTransparent, bool isSmooth, int32_t xo,
                           int32_t yo, bool keepPixels)
{
    if (SkeletonSprite_IsSkeletonFile(fileName)) return SkeletonSprite_LoadFile(this, fileName);
    int32_t length = 0;
    uint8_t* data = nullptr;
    if (LoadSave_SaveFileExists(fileName)) data = LoadSave_ReadSaveFile(fileName, &length);
    else if (LoadSave_BundleFileExists(fileName)) data = LoadSave_ReadBundleFile(fileName, &length);
    if (!data) return false;
    const bool ok = length > 0 && LoadFromImageBytes(data, static_cast<size_t>(length), count, kindOfCollision, isTransparent, isSmooth, xo, yo,
                                                     keepPixels);
    MemoryManager_Free(data);
    return ok;
}

bool CSprite::LoadFromBitmap(CBitmap32* bitmap, int32_t kindOfCollision, bool isTransparent, bool isSmooth, int32_t xo, int32_t yo)
{
    Clear();
    if (!bitmap || !bitmap->IsValid()) {
        delete bitmap;
        return false;
    }
    bitmaps = new CBitmap32*[1]{bitmap};
    bitmapCount = 1;
    frameCount = 1;
    width = bitmap->GetWidth();
    height = bitmap->GetHeight();
    bboxMode = 0;
    transparent = isTransparent;
    smooth = isSmooth;
    collisionKind = kindOfCollision;
    xOrigin = xo;
    yOrigin = yo;
    CreateTexturesFromBitmaps();
    BuildFrameEntries();
    UpdateBBox();
    BuildPreciseMasks();
    return true;
}

void CSprite::Assign(const CSprite* src)
{
    if (!src || src == this || src->kind != SPRITE_KIND_BITMAP) return;
    Clear();
    width = src->width;
    height = src->height;
    bboxLeft = src->bboxLeft;
    bboxTop = src->bboxTop;
    bboxRight = src->bboxRight;
    bboxBottom = src->bboxBottom;
    transparent = src->transparent;
    smooth = src->smooth;
    preload = src->preload;
    bboxMode = src->bboxMode;
    collisionKind = src->collisionKind;
    xOrigin = src->xOrigin;
    yOrigin = src->yOrigin;
    frameCount = src->frameCount;
    maxRadius = src->maxRadius;
    separateMasks = src->separateMasks;
    if (src->bitmapCount > 0) {
        bitmaps = new CBitmap32*[static_cast<size_t>(src->bitmapCount)]();
        bitmapCount = src->bitmapCount;
        for (int32_t i = 0; i < bitmapCount; ++i) bitmaps[i] = src->bitmaps[i] ? CBitmap32::CreateCopy(src->bitmaps[i]) : nullptr;
    }
    if (src->frames && !src->framesOwned) {
        // Frames on the data file's pages are shared, with the file's masks.
        frames = new TPE*[static_cast<size_t>(std::max(src->frameEntryCount, 1))]();
        std::copy(src->frames, src->frames + src->frameEntryCount, frames);
        frameEntryCount = src->frameEntryCount;
        framesOwned = false;
        fileMasks = src->fileMasks;
        fileMaskCount = src->fileMaskCount;
    } else if (bitmapCount > 0) {
        CreateTexturesFromBitmaps();
        BuildFrameEntries();
    }
    BuildPreciseMasks();
    if (src->nineSlice) {
        nineSlice = new CNineSliceData(*src->nineSlice);
        nineSlice->stale = true;
    }
}
