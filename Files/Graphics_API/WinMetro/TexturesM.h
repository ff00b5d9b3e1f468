// GPU textures on the device: the GPUTexture record and its source (an image blob decoded at
// upload, a CPU pixel buffer, or nothing for a render target), the device texture made lazily on
// first use with its software mip chain and released again by eviction or device loss, the CPU
// copies (CopySurface, UpdateRect), the eight texture stages, the render-target stack (levels 0
// to 8 of four colour slots and a depth slot) and the built-in white and frame-target textures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gpu {
struct Texture;
}

// Creation flags of GR_Texture_Create.
constexpr uint32_t TEXCREATE_RENDER_TARGET = 0x2;
constexpr uint32_t TEXCREATE_DEPTH = 0x4;
constexpr uint32_t TEXCREATE_MIPMAPS = 0x20;
constexpr uint32_t TEXCREATE_KEEP = 0x40;

// Record flags.
constexpr uint32_t GPUTEX_NO_CPU_BUFFER = 0x2;
constexpr uint32_t GPUTEX_MIPS_WANTED = 0x10;
constexpr uint32_t GPUTEX_UPLOADED = 0x80;
constexpr uint32_t GPUTEX_KEEP = 0x100;
constexpr uint32_t GPUTEX_DEPTH = 0x200;

struct GPUTexture {
    int32_t format = 6;               // texture format code (6 RGBA8, 9 R16F, ...)
    int32_t width = 0, height = 0;    // pixels
    int32_t maxMipLevel = 0;          // 0 = no limit
    int32_t textureId = -1;           // texture-table entry that holds it
    uint32_t flags = 0;               // GPUTEX_*
    gpu::Texture* device = nullptr;   // the device texture, null while not uploaded
    int32_t deviceGeneration = -1;    // device generation at upload (stale when it differs)
    bool multisampled = false;        // the device texture is a multisampled render target
    bool drawnInto = false;           // drawn since the last resolve
    bool mipCapable = false;          // the device texture is RGBA8 made from data
    bool mipChain = false;            // the device texture carries a mip chain
    int32_t mipLevels = 0;            // levels of the device texture
    bool oversizeReported = false;    // the too-large report was shown (once per record)
    uint8_t* pixels = nullptr;        // owned CPU copy (width x height x bytes per pixel), or null
    const uint8_t* blob = nullptr;    // source image blob, decoded at upload, or null
    size_t blobSize = 0;
    bool ownsBlob = false;            // the blob is freed with the record (memory-manager block)
    GPUTexture* next = nullptr;       // list of all records, newest first
};

// What a creator reports of the record it made.
struct TextureInfo {
    int32_t width = 0, height = 0;    // the record's size
    int32_t bitsPerPixel = 0;
    int32_t format = 0;
};

// Blobs that belong to someone else and are never freed with a texture (the particle shapes'
// table sets it); null: only blobs inside the game data file are kept.
extern bool (*g_pfnTextureBlobIsShared)(const void* blob);

// Bytes per pixel of a format code (1 for codes without a format).
int32_t GR_Texture_BytesPerPixel(int32_t format);
// The device-format number of a format code as reports name it (28 RGBA8, 54 R16F, 41 R32F,
// 115 BGRA4, 61 R8, 49 RG8, 10 RGBA16F, 2 RGBA32F; 71, 74, 77 for the block-compressed codes 1
// to 5 that nothing creates; 0 for the rest).
int32_t GR_Texture_FormatToDXGI(int32_t format);

GPUTexture* GR_Texture_Create(int32_t width, int32_t height, int32_t maxMipLevel, uint32_t creationFlags, int32_t format);
// A texture from pixels (rows top first, width x height x bytes per pixel of the format), copied
// in with CopySurface; info (may be null) reports the record.
GPUTexture* GR_Texture_CreateFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height, int32_t format);
GPUTexture* GR_Texture_CreateFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height, TextureInfo* info, int32_t format);
// A texture whose source is an image blob, kept (not copied) and decoded at upload; its size
// comes from the blob's header. Null for a blob of no image kind or a damaged raw blob. A blob
// outside the game data file is the record's from here on (freed with it). Not scalable: PNG
// blobs are never shrunk by the texture scale.
GPUTexture* GR_Texture_CreateFromBlob(const void* blob, size_t size, TextureInfo* info, int32_t formatHint, bool scalable);
namespace Graphics {
// Copies width x height pixels of a format into the texture's CPU buffer with a one-pixel border
// for filtering, then to the device texture when it exists. False (with a console line) when
// the formats differ or the data is short.
bool CopySurface(GPUTexture* texture, int32_t width, int32_t height, const void* data, size_t bytes, int32_t format);
}
// Sends a rectangle of the CPU buffer to the device texture.
bool GR_Texture_UpdateRect(GPUTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// Builds the device objects from the given pixels or the record's own source. Mip mode: 0 none,
// 1 mipmaps for every mip-capable texture, 2 only for records that want them, -1 keep.
bool SetupD3DTexture(GPUTexture* texture, int32_t mipMode, const uint8_t* pixels, int32_t width, int32_t height);
// Makes sure the device texture exists and matches the mip mode (-1 keeps what it has); with
// resolve, a multisampled target drawn into is resolved. False when it cannot be made.
bool GR_Texture_Prepare(GPUTexture* texture, bool resolve, int32_t mipMode, const uint8_t* pixels = nullptr, int32_t width = 0,
                        int32_t height = 0);
// Prepare with resolve and stage 0's mip mode.
bool GR_Texture_PrepareDefault(GPUTexture* texture);
// The same with ready pixels (nothing when either is missing).
bool GR_Texture_PrepareWithData(GPUTexture* texture, const uint8_t* pixels, int32_t width, int32_t height);
void GR_Texture_ReleaseD3D(GPUTexture* texture);
// Forgets the texture in the batch and the render-target levels and releases its device side.
void GR_Texture_Evict(GPUTexture* texture);
void GR_Texture_EvictAll(bool all);
void GR_Texture_Free(GPUTexture* texture);
// The number of levels a mip chain of that size gets under a maximum mip level (0 = no limit).
int32_t GR_Texture_MipLevelCount(int32_t width, int32_t height, int32_t maxMipLevel);
// Builds the next mip level of 32-bit pixels (the rule of the software chain); returns its size.
void GR_Texture_HalveRGBA8(const uint8_t* source, int32_t width, int32_t height, uint8_t* target, int32_t* targetWidth,
                           int32_t* targetHeight);
// Releases every texture's device side (device reset and shutdown); the records stay.
void GR_Texture_ReleaseAllD3D();

void GR_Texture_BindStage(int32_t stage, GPUTexture* texture, bool force);
void GR_Texture_SetStage(int32_t stage, GPUTexture* texture);
void GR_Texture_ResetStages();
GPUTexture* GR_Texture_GetStage(int32_t stage);
// Forgets a texture wherever the batch and stages hold it (before it is freed).
void GR_Texture_ForgetEverywhere(GPUTexture* texture);

bool GR_SetRenderTarget(int32_t slot, GPUTexture* texture);
bool GR_RenderTarget_Push();
bool GR_RenderTarget_Pop();
// Binds the current level's targets on the device; false when the device refused them (the
// back buffer is then bound).
bool GR_RenderTarget_Apply();
int32_t GR_RenderTarget_Level();
GPUTexture* GR_RenderTarget_Get(int32_t slot);  // slot 0..3 colour, 4 depth, of the current level
// Sets the current level back to 0 with every slot empty (device creation and reset).
void GR_RenderTarget_Reset();

void GR_Texture_CreateWhite();
// The frame target: an RGBA8 render target of the back buffer's size (at least 1 x 1) with a
// depth buffer, kept when textures are flushed; every frame is drawn into it and copied to the
// back buffer before the present.
void GR_Texture_CreateFrameTarget();
// Frees the white texture and the frame target.
void GR_Texture_FreeBuiltins();
// Frees and makes again the white texture and the frame target (device creation and reset).
void GR_Texture_RecreateBuiltins();
// Frees and makes again the frame target at the back buffer's size (window resize).
void GR_Texture_RecreateFrameTarget();
GPUTexture* GR_Texture_White();
GPUTexture* GR_Texture_FrameTarget();
void GR_Texture_UpdateMaxSize();
int32_t GR_Texture_MaxSize();

// Counted stage bindings (frame statistics).
extern int32_t g_TextureSwaps;
