// GPU textures, texture stages and the render-target stack (see TexturesM.h).
#include "Files/Graphics_API/WinMetro/TexturesM.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/GameData.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Owns the texture records and creates their device objects only when a texture is prepared for
// use. A record keeps its source, a compressed blob or CPU pixels, so its device object can be
// dropped and rebuilt; a render target has no such source and loses its picture.
// GR_Texture_Prepare is the gate: it discards stale or mismatched device objects, calls
// SetupD3DTexture and resolves multisampled targets. Stages and render targets both go through it,
// and a texture being drawn into is taken off the stages. Freeing a record first removes it from
// every place that holds its pointer.
int32_t g_TextureSwaps = 0;
bool (*g_pfnTextureBlobIsShared)(const void* blob) = nullptr;

namespace {

struct TargetLevel {
    GPUTexture* colour[4];
    GPUTexture* depth;
};

// Head of the linked list of records, newest first, used by the calls that release or evict
// everything. Bare 0 x 0 records from GR_Texture_Create are not in it.
GPUTexture* g_list = nullptr;
int32_t g_maxSide = 2048;
// What each stage really has bound. Null means the white texture stands in, or nothing if that is
// missing too; the state manager keeps the requested texture separately.
GPUTexture* g_stages[8] = {};
// Level 0 is the base and 8 more can be pushed; g_level is the one in use.
TargetLevel g_levels[9] = {};
int32_t g_level = 0;
GPUTexture* g_white = nullptr;
GPUTexture* g_frameTarget = nullptr;

void Link(GPUTexture* t)
{
    t->next = g_list;
    g_list = t;
}

void Unlink(GPUTexture* t)
{
    // Walks the links themselves, so the head needs no special case. A record that is not in the
    // list changes nothing.
    for (GPUTexture** p = &g_list; *p; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            return;
        }
}

// True when the device object was made by an earlier device. Such an object must be neither used
// nor destroyed, only forgotten.
bool IsStale(const GPUTexture* t) { return t->device && t->deviceGeneration != g_D3DDeviceGeneration; }

// Shows the oversized-texture box once per record: a modal box at every bind attempt would
// freeze every frame that draws the texture. Without a display the box's text goes to the error
// console (Common_ShowMessage).
void ReportOversized(GPUTexture* t)
{
    if (t->oversizeReported) return;
    t->oversizeReported = true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum allowable "
                  "dimension (%d)\n",
                  t->width, t->height, 16384);
    if (g_pfnGraphicsMessage) g_pfnGraphicsMessage(text);
}

// Sends the software mip chain of RGBA8 pixels to levels 1 .. levels-1.
void UploadMipChain(gpu::Texture* dev, const uint8_t* pixels, int32_t w, int32_t h, int32_t levels)
{
    // Sized for level 1, the largest one built, so every later level fits as well.
    const size_t work = static_cast<size_t>(std::max(1, w / 2)) * std::max(1, h / 2) * 4;
    std::vector<uint8_t> a(work), b(work);
    const uint8_t* src = pixels;
    for (int32_t level = 1; level < levels && (w > 1 || h > 1); ++level) {
        // Each level is made from the one before, so odd levels go to a and even ones to b; a
        // single buffer would be overwritten while still being read.
        std::vector<uint8_t>& dst = (level & 1) ? a : b;
        int32_t nw = 0, nh = 0;
        GR_Texture_HalveRGBA8(src, w, h, dst.data(), &nw, &nh);
        GR_CHECK(g_GpuDevice->upload(dev, level, gpu::Rect{0, 0, nw, nh}, dst.data(), static_cast<size_t>(nw) * nh * 4,
                                     static_cast<uint32_t>(nw * 4)),
                 "GR_D3D_Context->UpdateSubresource");
        src = dst.data();
        w = nw;
        h = nh;
    }
}

bool IsSharedBlob(const void* blob)
{
    // A shared blob belongs to someone else, so the record must not free it.
    return GameData_Contains(blob) || (g_pfnTextureBlobIsShared && g_pfnTextureBlobIsShared(blob));
}

bool InCurrentTargets(const GPUTexture* t, bool colourOnly)
{
    // Looks at every level up to the current one, since a texture on a lower level comes back into
    // use at a pop.
    for (int l = 0; l <= g_level; ++l) {
        for (GPUTexture* c : g_levels[l].colour)
            if (c == t) return true;
        if (!colourOnly && g_levels[l].depth == t) return true;
    }
    return false;
}

// Clears the records only; the device keeps its binding until the next GR_RenderTarget_Apply.
void RemoveFromTargets(const GPUTexture* t)
{
    for (int l = 0; l <= g_level; ++l) {
        for (GPUTexture*& c : g_levels[l].colour)
            if (c == t) c = nullptr;
        if (g_levels[l].depth == t) g_levels[l].depth = nullptr;
    }
}

}  // namespace

int32_t GR_Texture_BytesPerPixel(int32_t format)
{
    const int b = gpu::BytesPerPixel(gpu::FormatFromCode(format));
    // Unknown formats count as one byte, so buffer sizes worked out from this are never zero or
    // negative.
    return b > 0 ? b : 1;
}

int32_t GR_Texture_FormatToDXGI(int32_t format)
{
    switch (format) {
    case 1: case 2: return 71;
    case 3: case 4: return 74;
    case 5: return 77;
    case 6: return 28;
    case 9: return 54;
    case 10: return 41;
    case 11: return 115;
    case 12: return 61;
    case 13: return 49;
    case 14: return 10;
    case 15: return 2;
    default: return 0;
    }
}

GPUTexture* GR_Texture_Create(int32_t width, int32_t height, int32_t maxMipLevel, uint32_t creationFlags, int32_t format)
{
    auto* t = new GPUTexture;
    t->format = format;
    // Not linked into the list; GR_Texture_Free still accepts it.
    if (width <= 0 || height <= 0) return t;  // a bare record of that format, 0 x 0
    t->maxMipLevel = maxMipLevel;
    if (creationFlags & TEXCREATE_RENDER_TARGET) {
        // A render target gets no CPU pixels and its size is not capped, unlike the branch below.
        t->maxMipLevel = 0;
        t->width = width;
        t->height = height;
        t->flags |= GPUTEX_NO_CPU_BUFFER;
        if (creationFlags & TEXCREATE_DEPTH) t->flags |= GPUTEX_DEPTH;
    } else {
        // Each side is capped separately: with a limit of 2048, a request for 4096 x 1024 becomes
        // 2048 x 1024. Callers must read the size back from the record.
        t->width = std::min(width, g_maxSide);
        t->height = std::min(height, g_maxSide);
        // Zero-filled: what is not written later must not show stale memory.
        t->pixels = new uint8_t[static_cast<size_t>(t->width) * t->height * GR_Texture_BytesPerPixel(format)]();
    }
    if (creationFlags & TEXCREATE_MIPMAPS) t->flags |= GPUTEX_MIPS_WANTED;
    if (creationFlags & TEXCREATE_KEEP) t->flags |= GPUTEX_KEEP;
    Link(t);
    return t;
}

GPUTexture* GR_Texture_CreateFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height, int32_t format)
{
    return GR_Texture_CreateFromPixels(pixels, bytes, width, height, nullptr, format);
}

GPUTexture* GR_Texture_CreateFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height, TextureInfo* info, int32_t format)
{
    GPUTexture* t = GR_Texture_Create(width, height, 0, 0, format);
    // The result is not checked: if the copy is refused, the caller still gets a texture, filled
    // with zeros.
    if (pixels) Graphics::CopySurface(t, width, height, pixels, bytes, format);
    if (info) *info = TextureInfo{t->width, t->height, GR_Texture_BytesPerPixel(format) * 8, format};
    return t;
}

// Reads only the header and stores the pointer; decoding waits for SetupD3DTexture. The blob must
// therefore stay valid as long as the record. On a null return no record exists and the blob is
// still the caller's.
GPUTexture* GR_Texture_CreateFromBlob(const void* blob, size_t size, TextureInfo* info, int32_t, bool scalable)
{
    const ImageKind kind = Image_GetKind(blob, size);
    if (kind == IMAGE_UNKNOWN) return nullptr;
    int32_t w = 1, h = 1, format = 6;
    if (kind == IMAGE_RAW) {
        // The header's size as it stands; pixels it claims beyond the blob leave the upload
        // without data (RawImage_GetInfo checks them). A blob shorter than its header has none.
        if (size < 16) return nullptr;
        const auto* b = static_cast<const uint8_t*>(blob);
        uint32_t hw = 0, hh = 0, rawKind = 0;
        std::memcpy(&hw, b + 4, 4);
        std::memcpy(&hh, b + 8, 4);
        std::memcpy(&rawKind, b + 12, 4);
        w = static_cast<int32_t>(hw);
        h = static_cast<int32_t>(hh);
        format = rawKind == 1 ? 11 : 6;
    } else {
        int32_t qw = -1, qh = -1;
        // A header of a zero side gives a record of that size (drawn as Texture_Draw says).
        if (Image_GetSize(blob, size, &qw, &qh) && qw >= 0 && qh >= 0) {
            w = qw;
            h = qh;
        } else {
            // The size stays 1 x 1 and the record is still created.
            DebugConsole.Output("an error occured");
        }
    }
    auto* t = new GPUTexture;
    t->format = format;
    t->width = w;
    t->height = h;
    t->blob = static_cast<const uint8_t*>(blob);
    t->blobSize = size;
    // Decides whether GR_Texture_Free also frees the blob. Unless the blob is shared, it passes to
    // the record here.
    t->ownsBlob = !IsSharedBlob(blob);
    if (!scalable && kind != IMAGE_RAW) t->flags |= GPUTEX_NO_CPU_BUFFER;
    Link(t);
    if (info) *info = TextureInfo{w, h, GR_Texture_BytesPerPixel(format) * 8, format};
    return t;
}

bool Graphics::CopySurface(GPUTexture* t, int32_t width, int32_t height, const void* data, size_t bytes, int32_t format)
{
    if (!t) return false;
    if (t->width <= 0 || t->height <= 0 || width <= 0 || height <= 0) return true;
    if (format != t->format) {
        DebugConsole.Output("Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    const size_t bpp = static_cast<size_t>(GR_Texture_BytesPerPixel(format));
    // Only the rows that will be copied have to be present. For a 100 x 50 RGBA8 source and a 64 x
    // 32 texture that is 32 * 100 * 4 = 12800 bytes.
    const int32_t rows = std::min(height, t->height);
    if (!data || bytes < static_cast<size_t>(rows) * static_cast<size_t>(width) * bpp) {
        DebugConsole.Output("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    if (!t->pixels) return false;
    const auto* src = static_cast<const uint8_t*>(data);
    // The two pitches differ when the widths do, which is why the copy goes row by row.
    const size_t srcPitch = static_cast<size_t>(width) * bpp, dstPitch = static_cast<size_t>(t->width) * bpp;
    const int32_t cols = std::min(width, t->width);
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* dst = t->pixels + r * dstPitch;
        std::memcpy(dst, src + r * srcPitch, cols * bpp);
        // A one-pixel border of the last column and row keeps filtering from pulling in black.
        if (width < t->width) std::memcpy(dst + cols * bpp, dst + (cols - 1) * bpp, bpp);
    }
    // Repeats the last copied row once below the picture. With 60 x 60 pixels in a 64 x 64
    // texture, row 60 repeats row 59, and the next line fills the corner at (60, 60).
    if (height < t->height) {
        uint8_t* last = t->pixels + (rows - 1) * dstPitch;
        std::memcpy(last + dstPitch, last, cols * bpp);
        if (width < t->width) std::memcpy(last + dstPitch + cols * bpp, last + (cols - 1) * bpp, bpp);
    }
    // A live device object gets the whole of level 0 again; without one, the next setup uploads
    // the CPU pixels anyway.
    if (t->device && !IsStale(t))
        GR_CHECK(g_GpuDevice->upload(t->device, 0, gpu::Rect{0, 0, t->width, t->height}, t->pixels, dstPitch * t->height,
                                     static_cast<uint32_t>(dstPitch)),
                 "GR_D3D_Context->UpdateSubresource");
    return true;
}

// Sends a changed rectangle of the CPU pixels to the device. False means there are no CPU pixels;
// true also covers the cases with nothing to send.
bool GR_Texture_UpdateRect(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!t || !t->pixels) return false;
    // Nothing is lost here: the next SetupD3DTexture uploads the CPU pixels as they then stand.
    if (!t->device || IsStale(t) || !g_GpuDevice) return true;
    // Clips on the left by moving the edge and shrinking the width: x = -3, w = 10 becomes x = 0,
    // w = 7.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, t->width - x);
    h = std::min(h, t->height - y);
    if (w <= 0 || h <= 0) return true;
    const size_t bpp = static_cast<size_t>(GR_Texture_BytesPerPixel(t->format));
    // The rows are packed tightly, so the pitch given to the upload is that of the rectangle, not
    // of the texture.
    std::vector<uint8_t> box(static_cast<size_t>(w) * h * bpp);
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(box.data() + static_cast<size_t>(r) * w * bpp, t->pixels + (static_cast<size_t>(y + r) * t->width + x) * bpp, w * bpp);
    GR_CHECK(g_GpuDevice->upload(t->device, 0, gpu::Rect{x, y, w, h}, box.data(), box.size(), static_cast<uint32_t>(w * bpp)),
             "GR_D3D_Context->UpdateSubresource");
    return true;
}

int32_t GR_Texture_MipLevelCount(int32_t w, int32_t h, int32_t maxMipLevel)
{
    int32_t levels = 1;
    // The longer side decides: 256 x 64 halves eight times down to 1, giving 9 levels. A
    // maxMipLevel of 3 cuts that to 4, levels 0 to 3; 0 or less sets no limit.
    for (int32_t side = std::max(w, h); side > 1; side /= 2) ++levels;
    if (maxMipLevel >= 1 && levels >= maxMipLevel + 1) levels = maxMipLevel + 1;
    return levels;
}

void GR_Texture_HalveRGBA8(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, int32_t* tw, int32_t* th)
{
    // Sides round down but never below 1, so a width of 5 becomes 2 and the last column is not
    // read.
    const int32_t nw = std::max(1, w / 2), nh = std::max(1, h / 2);
    *tw = nw;
    *th = nh;
    if (w == 1 || h == 1) {
        // One pixel wide or high: each new pixel is the average of the two it covers along the
        // longer side.
        const int32_t n = std::max(nw, nh);
        const int32_t srcCount = std::max(w, h);
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* a = src + static_cast<size_t>(2 * i) * 4;
            // The second pixel is missing only for a 1 x 1 source, which is then averaged with
            // itself.
            const uint8_t* b = 2 * i + 1 < srcCount ? a + 4 : a;
            for (int c = 0; c < 4; ++c) dst[4 * i + c] = static_cast<uint8_t>((a[c] + b[c]) >> 1);
        }
        return;
    }
    for (int32_t y = 0; y < nh; ++y) {
        // Each new pixel is the truncated mean of a 2 x 2 block, channel by channel: 255, 255, 255
        // and 0 give 765 >> 2 = 191.
        const uint8_t* r0 = src + static_cast<size_t>(2 * y) * w * 4;
        const uint8_t* r1 = r0 + static_cast<size_t>(w) * 4;
        uint8_t* out = dst + static_cast<size_t>(y) * nw * 4;
        for (int32_t x = 0; x < nw; ++x)
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = static_cast<uint8_t>((r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c]) >> 2);
    }
}

// Builds the device object from the first source available and attaches it only after creation has
// succeeded, so a false return leaves the record without a new one. The caller must have released
// any earlier object, because t->device is simply overwritten.
bool SetupD3DTexture(GPUTexture* t, int32_t mipMode, const uint8_t* given, int32_t givenW, int32_t givenH)
{
    if (!t || !g_GpuDevice) return false;
    // 1. The source: given pixels, the blob decoded, the CPU copy, or nothing (a render target).
    const uint8_t* data = nullptr;
    int32_t w = t->width, h = t->height, format = t->format;
    uint8_t* decoded = nullptr;
    bool sharedPng = false;
    bool target = false;
    // Ready pixels win over the record's own blob or CPU copy.
    if (given && givenW > 0 && givenH > 0) {
        data = given;
        w = givenW;
        h = givenH;
    } else if (t->blob) {
        switch (Image_GetKind(t->blob, t->blobSize)) {
        // RAW pixels are not noted in decoded, so they are not released afterwards. The blob's own
        // size and format replace the record's from here on.
        case IMAGE_RAW: RawImage_GetInfo(t->blob, t->blobSize, &w, &h, &format, &data); break;
        case IMAGE_PNG:
            data = decoded = Image_DecodePNG(t->blob, t->blobSize, &w, &h, (t->flags & GPUTEX_NO_CPU_BUFFER) == 0);
            sharedPng = decoded != nullptr;
            break;
        default: data = decoded = Image_Decode(t->blob, t->blobSize, &w, &h, false); break;
        }
        // A blob that does not decode leaves the texture without a device side.
        if (!data) return false;
    } else if (t->pixels) {
        data = t->pixels;
    } else {
        target = true;
    }
    // PNG pixels are given back through the PNG reader and other decoded pixels through the memory
    // manager. Each exit after a successful decode has to call this.
    auto freeDecoded = [&] {
        if (sharedPng) PNG_ReleaseReader();
        else MemoryManager_Free(decoded);
    };
    if (w <= 0 || h <= 0) {
        freeDecoded();
        return false;
    }
    // 2. Oversized.
    if (t->width > 16384 || t->height > 16384 || w > 16384 || h > 16384) {
        // Both the record's size and the decoded size are tested, since a blob may decode to
        // something other than its record says.
        ReportOversized(t);
        freeDecoded();
        return false;
    }
    // 3, 4. Format and mip levels.
    gpu::TextureDesc d;
    d.w = w;
    d.h = h;
    d.fmt = gpu::FormatFromCode(format);
    const int32_t bpp = GR_Texture_BytesPerPixel(format);
    // The software chain averages four 8-bit channels, so only format 6 with pixels at hand can
    // have one.
    const bool mipCapable = data && format == 6;
    d.mips = 1;
    // Mode 1 always builds a chain, mode 2 only if the texture was created with mipmaps wanted,
    // and other modes leave the single level.
    if (mipCapable && (mipMode == 1 || (mipMode == 2 && (t->flags & GPUTEX_MIPS_WANTED)))) d.mips = GR_Texture_MipLevelCount(w, h, t->maxMipLevel);
    // 5. Render targets, multisampled when the device offers the sample count.
    d.renderTarget = target;
    d.frame = target && t == g_frameTarget;
    d.depth = target && (t->flags & GPUTEX_DEPTH) != 0;
    d.samples = 1;
    // Falls back to one sample when the device does not offer the requested count for this format.
    if (target && g_AntiAliasLevel > 1 && g_GpuDevice->msaaLevels(d.fmt, g_AntiAliasLevel) > 0) d.samples = g_AntiAliasLevel;
    // 6. The texture and its level 0.
    gpu::Result why = gpu::Result::Ok;
    gpu::Texture* dev = g_GpuDevice->createTexture(d, &why);
    if (!dev) {
        // A null texture is reported as a failure even if the device left the result at Ok.
        GR_CHECK(why == gpu::Result::Ok ? gpu::Result::Failed : why, "GR_D3D_Device->CreateTexture2D");
        freeDecoded();
        return false;
    }
    if (data)
        GR_CHECK(g_GpuDevice->upload(dev, 0, gpu::Rect{0, 0, w, h}, data, static_cast<size_t>(w) * h * bpp, static_cast<uint32_t>(w * bpp)),
                 "GR_D3D_Context->UpdateSubresource");
    // 7. The mip chain, built in software.
    if (d.mips >= 2) UploadMipChain(dev, data, w, h, d.mips);
    // 10. Attach.
    t->device = dev;
    // Remembered so that IsStale can tell when the device has been replaced.
    t->deviceGeneration = g_D3DDeviceGeneration;
    t->multisampled = d.samples > 1;
    t->drawnInto = false;
    t->mipCapable = mipCapable;
    t->mipChain = d.mips >= 2;
    t->mipLevels = d.mips;
    freeDecoded();
    // 11. The first upload is counted and logged.
    if (!(t->flags & GPUTEX_UPLOADED)) {
        t->flags |= GPUTEX_UPLOADED;
        Texture_LogUnpacked(t);
        Texture_UpdateGroupStatus(t->textureId);
    }
    return true;
}

bool GR_Texture_Prepare(GPUTexture* t, bool resolve, int32_t mipMode, const uint8_t* pixels, int32_t width, int32_t height)
{
    if (!t) return false;
    bool match = true;
    // Mode -1 accepts the device object with or without a mip chain, as render targets and the
    // white texture need.
    if (t->device && mipMode != -1) {
        switch (mipMode) {
        case 0: match = !t->mipChain; break;
        // A texture that cannot have a chain counts as a match; otherwise it would be released and
        // rebuilt at every bind.
        case 1: match = t->mipChain || !t->mipCapable; break;
        case 2: match = ((t->flags & GPUTEX_MIPS_WANTED) != 0) == t->mipChain; break;
        default: break;
        }
    }
    if (pixels) match = false;  // ready pixels replace whatever the texture holds
    if (!match || IsStale(t)) GR_Texture_ReleaseD3D(t);
    if (!t->device && !SetupD3DTexture(t, mipMode, pixels, width, height)) return false;
    // Only a multisampled target drawn into since its last resolve needs this; clearing the mark
    // avoids repeating it.
    if (resolve && t->multisampled && t->drawnInto) {
        g_GpuDevice->resolve(t->device);
        t->drawnInto = false;
    }
    return true;
}

bool GR_Texture_PrepareDefault(GPUTexture* t)
{
    // Stage 0's mip setting decides, whichever stage the texture will be used on.
    return GR_Texture_Prepare(t, true, static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, SS_MIPENABLE)));
}

bool GR_Texture_PrepareWithData(GPUTexture* t, const uint8_t* pixels, int32_t width, int32_t height)
{
    if (!t || !pixels) return false;
    return GR_Texture_Prepare(t, true, static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, SS_MIPENABLE)), pixels, width, height);
}

void GR_Texture_ReleaseD3D(GPUTexture* t)
{
    if (!t || !t->device) return;
    // Logged only if the upload was, which keeps the two in balance.
    if (t->flags & GPUTEX_UPLOADED) {
        t->flags &= ~GPUTEX_UPLOADED;
        Texture_LogFlushed(t);
        Texture_UpdateGroupStatus(t->textureId);
    }
    // A stale texture's device object went with its device.
    if (g_GpuDevice && !IsStale(t)) g_GpuDevice->destroy(t->device);
    t->device = nullptr;
    t->mipChain = t->mipCapable = false;
    t->mipLevels = 0;
    t->multisampled = t->drawnInto = false;
}

void GR_Texture_ReleaseAllD3D()
{
    // Following next is fine here because releasing the device object leaves the record in the
    // list.
    for (GPUTexture* t = g_list; t; t = t->next) GR_Texture_ReleaseD3D(t);
}

// Drops the device object and the uses as a target but keeps the record, so the texture can be
// prepared again later.
void GR_Texture_Evict(GPUTexture* t)
{
    if (!t) return;
    VertexBuilder_ForgetTexture(t);
    RemoveFromTargets(t);
    GR_Texture_ReleaseD3D(t);
}

void GR_Texture_EvictAll(bool all)
{
    for (GPUTexture* t = g_list; t; t = t->next) {
        if (!all && (t->flags & GPUTEX_KEEP)) continue;
        GR_Texture_Evict(t);
    }
}

// Takes the texture off the state manager, the vertex builder and the stages; the render-target
// levels are not touched.
void GR_Texture_ForgetEverywhere(GPUTexture* t)
{
    g_RenderStateManager.ForgetTexture(t);
    VertexBuilder_ForgetTexture(t);
    for (int s = 0; s < 8; ++s)
        if (g_stages[s] == t) GR_Texture_BindStage(s, nullptr, true);
}

void GR_Texture_Free(GPUTexture* t)
{
    if (!t) return;
    g_RenderStateManager.ForgetTexture(t);
    // A colour target on any active level is refused and the record lives on. The frame target is
    // exempt, since it is replaced while it may be bound; a texture used only as depth is dropped
    // from the levels below.
    if (t != g_frameTarget && InCurrentTargets(t, true)) {
        Runtime_Error("Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return;
    }
    RemoveFromTargets(t);
    VertexBuilder_ForgetTexture(t);
    for (int s = 0; s < 8; ++s)
        if (g_stages[s] == t) GR_Texture_BindStage(s, nullptr, true);
    // Comes after the stages have been rebound, so no stage still refers to the device object when
    // it is destroyed.
    GR_Texture_ReleaseD3D(t);
    if (t->ownsBlob) MemoryManager_Free(const_cast<uint8_t*>(t->blob));
    delete[] t->pixels;
    Unlink(t);
    delete t;
}

void GR_Texture_BindStage(int32_t stage, GPUTexture* t, bool force)
{
    if (stage < 0 || stage > 7) return;
    if (!force) {
        // Nothing to do when the same texture is bound and its device object is current; a stale
        // or released one goes on to be rebuilt.
        if (g_stages[stage] == t && (!t || (t->device && !IsStale(t)))) return;
        if (t && g_level > 0) {
            // Refuses a texture that the current pushed level draws into. This first test is for
            // depth only; one that is also a colour target gets the message below. The base level
            // is not tested.
            if (g_levels[g_level].depth == t && std::find(std::begin(g_levels[g_level].colour), std::end(g_levels[g_level].colour), t) ==
                                                      std::end(g_levels[g_level].colour)) {
                DebugConsole.Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
            for (GPUTexture* c : g_levels[g_level].colour)
                if (c == t) {
                    DebugConsole.Output("Trying to set texture that is also bound as surface - bailing...\n");
                    return;
                }
        }
    }
    ++g_TextureSwaps;
    if (!g_GpuDevice) return;
    if (!t) {
        g_stages[stage] = nullptr;
        // White stands in for no texture, so sampling an empty stage gives opaque white.
        if (g_white && GR_Texture_Prepare(g_white, true, -1)) g_GpuDevice->setTexture(stage, g_white->device);
        else g_GpuDevice->setTexture(stage, nullptr);
        return;
    }
    if (!g_stages[stage]) GR_D3D_MarkSamplerDirty(stage);
    g_stages[stage] = t;
    if (GR_Texture_Prepare(t, true, static_cast<int32_t>(g_RenderStateManager.GetSamplerState(stage, SS_MIPENABLE)))) {
        g_GpuDevice->setTexture(stage, t->device);
    } else {
        // Recorded as empty, so the next bind of the same texture is not skipped and tries again.
        g_stages[stage] = nullptr;
        if (g_white && GR_Texture_Prepare(g_white, true, -1)) g_GpuDevice->setTexture(stage, g_white->device);
    }
}

void GR_Texture_SetStage(int32_t stage, GPUTexture* t)
{
    // The request is recorded even if the bind below refuses it, and PushStates saves that
    // request.
    g_RenderStateManager.SetStageTexture(stage, t);
    GR_Texture_BindStage(stage, t, false);
}

// Sets every stage to white without comparing with the old bindings; the textures recorded in the
// state manager stay.
void GR_Texture_ResetStages()
{
    for (int s = 0; s < 8; ++s) {
        g_stages[s] = nullptr;
        if (g_GpuDevice && g_white && GR_Texture_Prepare(g_white, true, -1)) g_GpuDevice->setTexture(s, g_white->device);
    }
}

GPUTexture* GR_Texture_GetStage(int32_t stage) { return stage >= 0 && stage < 8 ? g_stages[stage] : nullptr; }

bool GR_SetRenderTarget(int32_t slot, GPUTexture* t)
{
    // Geometry batched so far belongs to the old target and must be drawn there first.
    VertexBuilder_Flush();
    if (slot < 0 || slot > 3) return false;
    g_levels[g_level].colour[slot] = t;
    // The texture in slot 0 also supplies the depth buffer, so setting that slot replaces both.
    if (slot == 0) g_levels[g_level].depth = t;
    return GR_RenderTarget_Apply();
}

bool GR_RenderTarget_Push()
{
    if (g_level >= 8) return false;
    // The new level starts as a copy, so the device's targets are unchanged and no apply is
    // needed.
    g_levels[g_level + 1] = g_levels[g_level];
    ++g_level;
    return true;
}

bool GR_RenderTarget_Pop()
{
    VertexBuilder_Flush();
    // At level 0 nothing is popped, but the base targets are applied again and the result is still
    // true.
    if (g_level > 0) --g_level;
    GR_RenderTarget_Apply();
    return true;
}

bool GR_RenderTarget_Apply()
{
    if (!g_GpuDevice) return false;
    TargetLevel& lv = g_levels[g_level];
    gpu::Texture* colour[4] = {};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        GPUTexture* t = lv.colour[i];
        // Prepared without a resolve, because the texture is about to be drawn into, and with any
        // mip state accepted. A target that cannot be prepared leaves its slot empty.
        if (!t || !GR_Texture_Prepare(t, false, -1)) continue;
        // Makes the next sampling use resolve the samples first.
        if (t->multisampled) t->drawnInto = true;
        colour[i] = t->device;
        any = true;
        // A target cannot be sampled while drawn into.
        for (int s = 0; s < 8; ++s)
            if (g_stages[s] == t) GR_Texture_BindStage(s, nullptr, true);
    }
    gpu::Texture* depth = nullptr;
    if (lv.depth && GR_Texture_Prepare(lv.depth, false, -1)) depth = lv.depth->device;
    // Depth is not bound without at least one colour target.
    if (!any) depth = nullptr;
    if (g_GpuDevice->setTargets(colour, depth)) return true;
    // If the device refuses the set, all targets are unbound instead of leaving the earlier ones
    // in place.
    gpu::Texture* none[4] = {};
    g_GpuDevice->setTargets(none, nullptr);
    return false;
}

int32_t GR_RenderTarget_Level() { return g_level; }

GPUTexture* GR_RenderTarget_Get(int32_t slot)
{
    if (slot >= 0 && slot < 4) return g_levels[g_level].colour[slot];
    return slot == 4 ? g_levels[g_level].depth : nullptr;
}

void GR_RenderTarget_Reset()
{
    // Clears the records of all levels without telling the device; GR_RenderTarget_Apply does
    // that.
    for (TargetLevel& l : g_levels) l = TargetLevel{};
    g_level = 0;
}

void GR_Texture_CreateWhite()
{
    if (g_white) return;
    // Format 6 takes 4 bytes per pixel, which the fill below relies on. The keep flag spares it
    // from GR_Texture_EvictAll unless everything is evicted.
    g_white = GR_Texture_Create(16, 16, 1, TEXCREATE_KEEP, 6);
    std::memset(g_white->pixels, 0xFF, 16 * 16 * 4);
}

void GR_Texture_CreateFrameTarget()
{
    if (g_frameTarget) return;
    // At least 1 x 1, because a zero side would give a bare record that is not in the list.
    const int32_t w = std::max(1, g_SwapChainWidth), h = std::max(1, g_SwapChainHeight);
    g_frameTarget = GR_Texture_Create(w, h, 0, TEXCREATE_RENDER_TARGET | TEXCREATE_DEPTH | TEXCREATE_KEEP, 6);
}

namespace {
// Freed while still the frame target, which may be bound.
void FreeFrameTarget()
{
    // The pointer is cleared only afterwards: GR_Texture_Free compares against it to let a bound
    // frame target through.
    if (g_frameTarget) GR_Texture_Free(g_frameTarget);
    g_frameTarget = nullptr;
}
}  // namespace

void GR_Texture_FreeBuiltins()
{
    GPUTexture* white = g_white;
    // Cleared before the free, because unbinding stages there would otherwise prepare and bind the
    // very texture being freed.
    g_white = nullptr;
    if (white) GR_Texture_Free(white);
    FreeFrameTarget();
}

void GR_Texture_RecreateBuiltins()
{
    GR_Texture_FreeBuiltins();
    GR_Texture_CreateWhite();
    GR_Texture_CreateFrameTarget();
}

void GR_Texture_RecreateFrameTarget()
{
    // Freeing removes the old target from all levels and the new one is not put in its place, so
    // it has to be set again before drawing.
    FreeFrameTarget();
    GR_Texture_CreateFrameTarget();
}

GPUTexture* GR_Texture_White() { return g_white; }
GPUTexture* GR_Texture_FrameTarget() { return g_frameTarget; }

// Affects only textures created from now on; existing records keep their size.
void GR_Texture_UpdateMaxSize() { g_maxSide = g_GpuDevice ? g_GpuDevice->caps().maxSide : 2048; }
int32_t GR_Texture_MaxSize() { return g_maxSide; }
