// Frames built at run time: image bytes and files cut into strips of frames, a frame from a
// bitmap, copies of sprites, and the own textures and frame entries made from frame bitmaps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"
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

// A new texture holding a copy of a texture's pixels (uploaded first when it is not on the
// device yet), or -1 when the texture is missing or cannot be read.
int32_t DuplicateTexture(int32_t id)
{
    CTexturePage* page = id >= 0 ? Texture_GetEntry(id) : nullptr;
    GPUTexture* t = page ? page->texture : nullptr;
    if (!t || t->width <= 0 || t->height <= 0) return -1;
    int32_t format = SURFACE_RGBA8UNORM;
    uint8_t* pixels = GR_Texture_ReadPixels(t, 0, 0, t->width, t->height, &format);
    if (!pixels) return -1;
    const size_t bytes =
        static_cast<size_t>(t->width) * static_cast<size_t>(t->height) * static_cast<size_t>(GR_Texture_BytesPerPixel(format));
    const int32_t copy = Texture_CreateFromPixels(t->width, t->height, pixels, bytes, format);
    delete[] pixels;
    return copy;
}

// Duplicates every own texture of source (slots of -1 stay -1) and copies its frame entries,
// owned, each pointed at the duplicate of the texture it named; an entry naming none of the
// source's own textures writes the error line (with the source's index) and gets texture -1.
// Each copy's target offset and size are multiplied by (a, b), truncated.
void CopyFramesOnTextures(const CSprite* source, float a, float b, const char* errorLine, std::vector<int32_t>& textures,
                          std::vector<TPE*>& entries)
{
    for (int32_t i = 0; i < source->textureCount; ++i) textures.push_back(DuplicateTexture(source->textures[i]));
    const size_t first = textures.size() - static_cast<size_t>(source->textureCount);
    const int32_t n = source->frames ? std::min(source->frameCount, source->frameEntryCount) : 0;
    for (int32_t j = 0; j < n; ++j) {
        const TPE* from = source->frames[j];
        auto* e = new TPE(from ? *from : TPE{});
        e->xoffset = static_cast<int16_t>(static_cast<float>(e->xoffset) * a);
        e->cropWidth = static_cast<int16_t>(static_cast<float>(e->cropWidth) * a);
        e->yoffset = static_cast<int16_t>(static_cast<float>(e->yoffset) * b);
        e->cropHeight = static_cast<int16_t>(static_cast<float>(e->cropHeight) * b);
        int32_t tex = -1;
        bool found = false;
        for (int32_t i = 0; from && i < source->textureCount && !found; ++i)
            if (source->textures[i] >= 0 && source->textures[i] == TPE_TextureId(from)) {
                tex = textures[first + static_cast<size_t>(i)];
                found = true;
            }
        if (!found) ErrorConsole.Output(errorLine, source->index);
        e->tp = static_cast<int16_t>(tex);
        TPE_Register(e);
        entries.push_back(e);
    }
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
    // A count above the width makes frames 0 pixels wide: each is an empty bitmap, with no
    // texture and an entry of width 0.
    const int32_t fw = w / count;
    // A count whose frame records (bitmap, texture, entry) the system cannot give would end the
    // program when they are made: the load fails instead.
    constexpr uint64_t kFrameRecordBytes = sizeof(CBitmap32*) + sizeof(CBitmap32) + sizeof(int32_t) + sizeof(TPE*) + sizeof(TPE) +
                                           4 * sizeof(void*);  // the entry's place among the handed-out entries
    if (!MemoryManager_CanGive(static_cast<uint64_t>(count), kFrameRecordBytes)) return false;
    const bool remove = isTransparent && !keepPixels;
    bitmaps = new CBitmap32*[static_cast<size_t>(count)]();
    bitmapCount = count;
    for (int32_t i = 0; i < count; ++i) {
        bitmaps[i] = fw > 0 ? FrameBitmap(pixels, w, i * fw, fw, h, remove, isSmooth && remove) : new CBitmap32();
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
    RebuildFromBitmaps();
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
    // A skeleton that does not load leaves the sprite as it was and the file is tried as an image.
    if (SkeletonSprite_IsSkeletonFile(fileName) && SkeletonSprite_LoadFile(this, fileName)) return true;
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

bool CSprite::LoadFromLoadRequest(TextureLoadRequest* r)
{
    if (!r || r->files.empty() || !r->files[0].data || r->files[0].size <= 0) return false;
    TextureLoadRequest::File& f = r->files[0];
    const char* keptName = name;
    const int32_t keptIndex = index;
    Clear();
    name = keptName;
    index = keptIndex;
    const int32_t count = r->frameCount > 0 ? r->frameCount : 1;
    if (f.width <= 0 || f.height <= 0 || r->frameEntries.size() != static_cast<size_t>(count)) return false;
    transparent = false;
    smooth = false;
    frameCount = count;
    width = f.width / count;
    height = f.height;
    bboxMode = 0;
    preload = true;
    collisionKind = 0;
    xOrigin = r->xOrigin;
    yOrigin = r->yOrigin;
    // The texture takes the file's bytes over (it decodes them when it is first used).
    const int32_t tex = Texture_CreateFromBlob(f.data, static_cast<uint32_t>(f.size));
    CTexturePage* page = Texture_GetEntry(tex);
    if (GPUTexture* t = page ? page->texture : nullptr) {
        if (t->blob == f.data) {
            f.data = nullptr;
            f.size = 0;
        }
        if (r->prefetch && f.pixels) {
            GR_Texture_PrepareWithData(t, f.pixels, f.width, f.height);
            MemoryManager_Free(f.pixels);
            f.pixels = nullptr;
        }
    }
    textures = new int32_t[1]{tex};
    textureCount = 1;
    frames = new TPE*[static_cast<size_t>(count)]();
    for (int32_t i = 0; i < count; ++i) {
        frames[i] = new TPE(r->frameEntries[static_cast<size_t>(i)]);
        frames[i]->tp = static_cast<int16_t>(tex);
        TPE_Register(frames[i]);
    }
    framesOwned = true;
    frameEntryCount = count;
    ComputeMaxRadius();
    bboxLeft = r->box[0];
    bboxRight = r->box[1];
    bboxTop = r->box[2];
    bboxBottom = r->box[3];
    return true;
}

bool CSprite::LoadFromBitmap(CBitmap32* bitmap, int32_t kindOfCollision, bool isTransparent, bool isSmooth, int32_t xo, int32_t yo)
{
    Clear();
    if (!bitmap || !bitmap->IsValid()) {
        delete bitmap;
        return false;
    }
    return AdoptOneBitmap(bitmap, kindOfCollision, isTransparent, isSmooth, xo, yo);
}

void CSprite::RebuildFromBitmaps()
{
    CreateTexturesFromBitmaps();
    BuildFrameEntries();
    UpdateBBox();
    BuildPreciseMasks();
}

bool CSprite::AdoptOneBitmap(CBitmap32* b, int32_t kindOfCollision, bool isTransparent, bool isSmooth, int32_t xo, int32_t yo)
{
    bitmaps = new CBitmap32*[1]{b};
    bitmapCount = 1;
    frameCount = 1;
    width = b->GetWidth();
    height = b->GetHeight();
    bboxMode = 0;
    transparent = isTransparent;
    smooth = isSmooth;
    collisionKind = kindOfCollision;
    xOrigin = xo;
    yOrigin = yo;
    RebuildFromBitmaps();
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
    if (src->frames && src->framesOwned && src->bitmapCount <= 0) {
        // Frames held only on the source's own textures (a finished image request): the copy
        // gets duplicates of those textures and entries of its own pointed at them.
        std::vector<int32_t> copied;
        std::vector<TPE*> entries;
        CopyFramesOnTextures(src, 1.0f, 1.0f, "CSprite::Assign() Error duplicating TPE data for sprite %d\n", copied, entries);
        textures = copied.empty() ? nullptr : new int32_t[copied.size()];
        std::copy(copied.begin(), copied.end(), textures);
        textureCount = static_cast<int32_t>(copied.size());
        frames = new TPE*[std::max<size_t>(entries.size(), 1)]();
        std::copy(entries.begin(), entries.end(), frames);
        frameEntryCount = static_cast<int32_t>(entries.size());
        framesOwned = true;
    } else if (src->frames && !src->framesOwned) {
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
        auto* settings = new CNineSliceData();
        settings->CopySettings(*src->nineSlice);
        SetNineSliceData(settings);
    }
}

// ---- frames from surfaces and other sprites ------------------------------------------------

namespace {

CBitmap32* CaptureBitmap(IBitmap* source, bool removeBackground, bool smooth, bool keepPixels)
{
    CBitmap32* b = source ? CBitmap32::CreateFromTBitmapChoice(source, removeBackground, smooth, keepPixels) : nullptr;
    if (b && !b->IsValid()) {
        delete b;
        return nullptr;
    }
    return b;
}

// Appends bitmaps to a sprite's bitmap array.
void AppendBitmaps(CSprite* s, const std::vector<CBitmap32*>& added)
{
    const int32_t n = s->bitmapCount;
    auto** grown = new CBitmap32*[static_cast<size_t>(n) + added.size()]();
    for (int32_t i = 0; i < n; ++i) grown[i] = s->bitmaps[i];
    for (size_t i = 0; i < added.size(); ++i) grown[static_cast<size_t>(n) + i] = added[i];
    delete[] s->bitmaps;
    s->bitmaps = grown;
    s->bitmapCount = n + static_cast<int32_t>(added.size());
}

}  // namespace

CBitmap32* Sprite_GenerateBitmapDataForFrame(const CSprite* s, int32_t frame)
{
    if (!s || s->kind != SPRITE_KIND_BITMAP || frame < 0 || frame >= s->frameCount) return nullptr;
    const TPE* e = s->GetFrameTPE(frame);
    if (!e || e->w <= 0 || e->h <= 0 || e->cropWidth <= 0 || e->cropHeight <= 0) return nullptr;
    CTexturePage* page = Texture_Get(TPE_TextureId(e), true, false, false, true);
    if (!page || !page->texture) return nullptr;
    // The frame is read as 4 bytes a pixel: a page of another format holds other pixels (and
    // fewer bytes than that), so it is refused before anything is read or allocated.
    if (page->texture->format != SURFACE_RGBA8UNORM) {
        Runtime_Error("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s", Surface_FormatName(page->texture->format),
                      Surface_FormatName(SURFACE_RGBA8UNORM));
        return nullptr;
    }
    int32_t format = 0;
    uint8_t* src = GR_Texture_ReadPixels(page->texture, e->x, e->y, e->w, e->h, &format);
    if (!src) return nullptr;
    const float sx = static_cast<float>(e->cropWidth) / e->w, sy = static_cast<float>(e->cropHeight) / e->h;
    // Target offset, target size and untrimmed size are already in the sprite's own pixels (only
    // the page's rectangle is scaled), so the frame comes back at the sprite's size. Scaling the
    // offset and untrimmed size by the page's factor too corrupts the frame: on a half-size page a
    // block at (2, 2) of a 12 x 12 frame comes back at (4, 4) of 24 x 24, on a double-size page at
    // (0, 0) of 8 x 8, so copies, merges and the automatic box lose its place.
    const int32_t W = std::max(static_cast<int32_t>(e->ow), static_cast<int32_t>(e->cropWidth));
    const int32_t H = std::max(static_cast<int32_t>(e->oh), static_cast<int32_t>(e->cropHeight));
    int32_t left = e->xoffset, top = e->yoffset;
    left = std::max(0, std::min(left, W - e->cropWidth));
    top = std::max(0, std::min(top, H - e->cropHeight));
    TBitmap tb;
    tb.SetFormat(BITMAP_32BIT);
    tb.SetWidth(W);
    tb.SetHeight(H);
    int32_t pitch = 0;
    uint8_t* rows = tb.Lock(0, nullptr, &pitch);
    CBitmap32* out = nullptr;
    if (rows && pitch >= W * 4) {
        for (int32_t y = 0; y < H; ++y) std::memset(rows + static_cast<size_t>(y) * pitch, 0, static_cast<size_t>(W) * 4);
        // Nearest neighbour from the page's rectangle to the trimmed block (a copy when sizes agree).
        const float stepX = sx > 0 ? 1.0f / sx : 1.0f, stepY = sy > 0 ? 1.0f / sy : 1.0f;
        float v = 0;
        for (int32_t j = 0; j < e->cropHeight; ++j, v += stepY) {
            const int32_t row = std::min(static_cast<int32_t>(v), e->h - 1);
            float u = 0;
            uint8_t* out4 = rows + static_cast<size_t>(top + j) * pitch + static_cast<size_t>(left) * 4;
            for (int32_t i = 0; i < e->cropWidth; ++i, u += stepX) {
                const int32_t col = std::min(static_cast<int32_t>(u), e->w - 1);
                std::memcpy(out4 + static_cast<size_t>(i) * 4, src + (static_cast<size_t>(row) * e->w + col) * 4, 4);
            }
        }
        tb.Unlock(rows);
        out = CBitmap32::CreateFromTBitmap(&tb, false, false);
        if (out && !out->IsValid()) {
            delete out;
            out = nullptr;
        }
    }
    delete[] src;
    return out;
}

bool CSprite::GenerateBitmaps()
{
    if (kind != SPRITE_KIND_BITMAP || frameCount <= 0) return false;
    FreeBitmaps();
    // Read into a set of their own first: a partial set would pass for a full one with the
    // callers that test for bitmaps, and a frame that cannot be read may raise an error.
    std::vector<std::unique_ptr<CBitmap32>> read;
    for (int32_t i = 0; i < frameCount; ++i) {
        read.emplace_back(Sprite_GenerateBitmapDataForFrame(this, i));
        if (!read.back()) return false;
    }
    bitmaps = new CBitmap32*[static_cast<size_t>(frameCount)]();
    for (int32_t i = 0; i < frameCount; ++i) bitmaps[i] = read[static_cast<size_t>(i)].release();
    bitmapCount = frameCount;
    return true;
}

bool CSprite::LoadFromTBitmap(IBitmap* source, int32_t kindOfCollision, bool isTransparent, bool isSmooth, bool isPreload, int32_t xo,
                              int32_t yo, bool keepPixels)
{
    const char* keptName = name;
    const int32_t keptIndex = index;
    Clear();
    name = keptName;
    index = keptIndex;
    CBitmap32* b = CaptureBitmap(source, isTransparent, isSmooth, keepPixels);
    if (!b) return false;
    preload = isPreload;  // before the textures are made: it decides whether they are fetched now
    return AdoptOneBitmap(b, kindOfCollision, isTransparent, isSmooth, xo, yo);
}

bool CSprite::AddFromSurface(IBitmap* source, bool isTransparent, bool isSmooth, bool keepPixels)
{
    CBitmap32* b = CaptureBitmap(source, isTransparent, isSmooth, keepPixels);
    if (!b) return false;
    if (frameCount <= 0) {
        width = b->GetWidth();
        height = b->GetHeight();
    }
    if (b->GetWidth() != width || b->GetHeight() != height) b->Resize(width, height);
    AppendBitmaps(this, {b});
    frameCount = bitmapCount;
    RebuildFromBitmaps();
    return true;
}

void CSprite::AddFromSprite(const CSprite* source)
{
    if (!source || source->kind != SPRITE_KIND_BITMAP) return;
    if (frameCount <= 0) {
        width = source->width;
        height = source->height;
    }
    if (fromDataFile) {
        Runtime_Error("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
        return;
    }
    if (bitmapCount > 0) {
        std::vector<std::unique_ptr<CBitmap32>> read;  // a frame that cannot be read may raise an error
        for (int32_t j = 0; j < source->frameCount; ++j) {
            CBitmap32* b = j < source->bitmapCount && source->bitmaps[j] ? CBitmap32::CreateCopy(source->bitmaps[j])
                                                                        : Sprite_GenerateBitmapDataForFrame(source, j);
            if (b && (b->GetWidth() != width || b->GetHeight() != height)) b->Resize(width, height);
            read.emplace_back(b);
        }
        std::vector<CBitmap32*> added;
        for (std::unique_ptr<CBitmap32>& b : read) added.push_back(b.release());
        AppendBitmaps(this, added);
        frameCount = bitmapCount;
        CreateTexturesFromBitmaps();
        BuildFrameEntries();
        UpdateBBox();
    } else {
        // Frames only on textures: the source's textures are duplicated and its entries copied,
        // scaled from the source's size to this sprite's.
        const float a = static_cast<float>(width) / static_cast<float>(source->width);
        const float b = static_cast<float>(height) / static_cast<float>(source->height);
        std::vector<int32_t> grownTextures(textures, textures + textureCount);
        std::vector<TPE*> grownFrames;
        if (frames) grownFrames.assign(frames, frames + frameEntryCount);
        CopyFramesOnTextures(source, a, b, "CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n", grownTextures,
                             grownFrames);
        delete[] textures;
        textures = grownTextures.empty() ? nullptr : new int32_t[grownTextures.size()];
        std::copy(grownTextures.begin(), grownTextures.end(), textures);
        textureCount = static_cast<int32_t>(grownTextures.size());
        delete[] frames;
        frames = new TPE*[std::max<size_t>(grownFrames.size(), 1)]();
        std::copy(grownFrames.begin(), grownFrames.end(), frames);
        frameEntryCount = static_cast<int32_t>(grownFrames.size());
        framesOwned = true;
        frameCount += source->frameCount;
        bboxLeft = std::min(bboxLeft, source->bboxLeft * a);
        bboxTop = std::min(bboxTop, source->bboxTop * b);
        bboxRight = std::max(bboxRight, source->bboxRight * a);
        bboxBottom = std::max(bboxBottom, source->bboxBottom * b);
    }
    BuildPreciseMasks();
}

bool CSprite::SetAlphaFromSprite(const CSprite* source)
{
    if (!source || source->frameCount <= 0) return true;
    if (frames && !framesOwned) {
        Runtime_Error("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return false;
    }
    if (source->frames && !source->framesOwned) {
        Runtime_Error("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return false;
    }
    // Frames held only on textures have no pixel copies to change: rebuilding from none would
    // drop every frame, so the sprite stays as it is.
    if (bitmapCount <= 0) return true;
    for (int32_t i = 0; i < bitmapCount; ++i) {
        const int32_t j = source->bitmapCount > 0 ? i % source->frameCount : -1;
        const CBitmap32* from = j >= 0 && j < source->bitmapCount ? source->bitmaps[j] : nullptr;
        if (bitmaps[i] && from) bitmaps[i]->SetAlphaFromBitmap(from);
    }
    CreateTexturesFromBitmaps();
    BuildFrameEntries();
    return true;
}

TBitmap* CSprite::SaveFrame(int32_t frame) const
{
    if (kind != SPRITE_KIND_BITMAP || frame < 0 || frame >= frameCount || frame >= bitmapCount || !bitmaps[frame]) return nullptr;
    return bitmaps[frame]->ToTBitmap();
}
