// GPU textures on the device: the GPUTexture record (format, size, flags, CPU pixels, the device
// texture made lazily), the eight texture stages, the render-target stack (levels 0 to 8 of four
// colour slots and a depth slot) and the built-in white and frame-target textures.
//
// This is the part of the texture back end that the device, the frame and the batch need: render
// targets, textures made from RGBA pixels, stage binding and the target stack. Blob sources,
// decoding, the software mip chain, groups and eviction statistics belong to the texture work
// that builds on it (the record keeps room for them).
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
    uint8_t* pixels = nullptr;        // owned CPU copy (width x height x bytes per pixel), or null
    const uint8_t* blob = nullptr;    // source image blob (decoded by the texture work), or null
    size_t blobSize = 0;
    GPUTexture* next = nullptr;       // list of all records, newest first
};

// Bytes per pixel of a format code (1 for codes without a format).
int32_t GR_Texture_BytesPerPixel(int32_t format);

GPUTexture* GR_Texture_Create(int32_t width, int32_t height, int32_t maxMipLevel, uint32_t creationFlags, int32_t format);
// A texture from pixels (rows top first, width x height x bytes per pixel of the format).
GPUTexture* GR_Texture_CreateFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height, int32_t format);
// Makes sure the device texture exists (mip mode -1 keeps what it has); with resolve, a
// multisampled target drawn into is resolved. False when it cannot be made.
bool GR_Texture_Prepare(GPUTexture* texture, bool resolve, int32_t mipMode);
bool GR_Texture_PrepareDefault(GPUTexture* texture);
void GR_Texture_ReleaseD3D(GPUTexture* texture);
void GR_Texture_EvictAll(bool all);
void GR_Texture_Free(GPUTexture* texture);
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
void GR_Texture_CreateFrameTarget();
void GR_Texture_FreeBuiltins();
void GR_Texture_RecreateBuiltins();
void GR_Texture_RecreateFrameTarget();
GPUTexture* GR_Texture_White();
GPUTexture* GR_Texture_FrameTarget();
void GR_Texture_UpdateMaxSize();
int32_t GR_Texture_MaxSize();

// Counted stage bindings (frame statistics).
extern int32_t g_TextureSwaps;
