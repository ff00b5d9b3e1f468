// The texture table: every texture the engine draws with, indexed by texture id, each entry a
// CTexturePage that records the texture's size and the GPUTexture holding its pixels. Entries of
// the data file's TXTR chunk stay for the whole game while their pixels come and go (loaded on
// first use through the texture load manager, flushed, unloaded with their group, shown with a
// borrowed substitute while missing); entries made at run time are freed and their ids reused.
//
// Also the texture-page entries (TPE) through which sprites, fonts and tile sets draw, the
// registry of the entries handed out as script values, and the one textured-quad primitive.
#pragma once

#include <cstddef>
#include <cstdint>

struct GPUTexture;
class CBitmap32;

// A texture-page entry: eleven 16-bit fields, in the data file and in entries made at run time.
// Packed: entries are read in place at whatever offset a data file gives them.
struct __attribute__((packed)) TPE {
    int16_t x, y, w, h;                  // source rectangle on the texture page
    int16_t xoffset, yoffset;            // where the stored pixels sit inside the full image
    int16_t cropWidth, cropHeight;       // size of the stored pixels
    int16_t ow, oh;                      // size of the full (uncropped) image
    int16_t tp;                          // texture id (read as unsigned)
};
static_assert(sizeof(TPE) == 22, "a texture-page entry is eleven 16-bit fields");
inline int32_t TPE_TextureId(const TPE* e) { return static_cast<uint16_t>(e->tp); }

// One texture of the table.
struct CTexturePage {
    GPUTexture* texture;        // holds the pixels, or null
    uint16_t width, height;     // the size the texture was made for
    float texelWidth;           // 1 / GPU width
    float texelHeight;          // 1 / GPU height
    uint16_t gpuWidth, gpuHeight;  // size of the GPU texture
    uint32_t mipLevels;         // the TXTR entry's mip value, 0 when none
    int32_t txtrIndex;          // position in the TXTR chunk, -1 for textures made at run time
    int32_t indexInGroup;       // number of this page within its texture group's files
    int32_t textureGroup;       // texture group index, -1 none
    int32_t loadError;          // -1 after a load of its file failed
    uint8_t inUse;
    uint8_t borrowed;           // the GPU texture is another entry's, shown in its place
    uint8_t builtIn;            // its group's name begins "__ZK__"
};

// ---- the table --------------------------------------------------------------------------------

int32_t Texture_Count();
// The entry of an id, without loading: null out of range or not in use.
CTexturePage* Texture_GetEntry(int32_t id);
// The first entry not in use (reset), else a new one at the end; returns its id.
int32_t Texture_AllocEntry();

// ---- creators (each returns the new texture id, or -1) ------------------------------------------

// A page of the data file: with a blob, a GPU texture to be decoded at upload (its size from the
// blob's header); without one (a page in a texture group file), a 1 x 1 entry with no GPU texture.
int32_t Texture_CreateFromTXTR(const uint8_t* blob, uint32_t size, bool scalable);
// An image blob given at run time (sprites, fonts); never scaled; the GPU texture keeps the blob.
int32_t Texture_CreateFromBlob(const uint8_t* blob, uint32_t size);
// Pixels of a format when size is exactly width x height x bytes per pixel (copied); otherwise
// the data is taken as an image blob that passes to the texture.
int32_t Texture_CreateFromPixels(int32_t width, int32_t height, const void* data, size_t size, int32_t format);
int32_t Texture_CreateFromBitmap(const CBitmap32* bitmap);
// A render target (with a depth buffer unless surface depth is disabled), or a plain texture.
int32_t Texture_CreateSurfaceTexture(int32_t width, int32_t height, bool renderTarget, int32_t format);
// White RGBA8 pixels with the given alpha bytes.
int32_t Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alpha);
int32_t Texture_CreateFromGPUTexture(GPUTexture* texture, int32_t width, int32_t height);
// Whether new surface textures get a depth buffer (surface_depth_disable turns it off).
extern bool g_SurfaceDepthEnabled;

// ---- looking up and loading -------------------------------------------------------------------

// report ready: the texture counts as ready once its entry exists; force: load even when
// automatic loading is off; now: load synchronously; whole group: load the entry's group when it
// loads as a whole.
bool Texture_EnsureLoaded(int32_t id, bool reportReady, bool force, bool now, bool wholeGroup);
// The entry, loaded or with a borrowed substitute; null when neither is possible.
CTexturePage* Texture_Get(int32_t id, bool reportReady, bool force, bool now, bool wholeGroup);
// The entry's own GPU texture (null when borrowed or missing).
GPUTexture* Texture_GetGPUTexture(int32_t id);
// Width x texel width (height x texel height) of a texture id or a texture-page entry handle;
// 1.0 for -1, an unknown id or a missing entry.
float Texture_GetUVWidth(int64_t handle);
float Texture_GetUVHeight(int64_t handle);
void Texture_Preload(int32_t id);
void Texture_SetPriority(int32_t id, double priority);
bool Texture_IsFormatSupported(int32_t format);
void Texture_UpdateGroupStatus(int32_t id);

// ---- freeing ----------------------------------------------------------------------------------

// Frees the entry's own GPU texture; data-file pages stay in use (and load again), others go.
void Texture_Free(int32_t id);
// Every entry and the table (game end).
void Texture_FreeAll();
// Forgets every entry without touching GPU textures (graphics start-up).
void Texture_ClearTable();
// The 1 x 1 white entry that graphics start-up puts first in the table (so data-file pages
// start at id 1), and its release at graphics shutdown.
int32_t Texture_CreateWhiteEntry();
void Texture_FreeWhiteEntry();

// ---- the data file ----------------------------------------------------------------------------

// One TXTR record as the loader read it.
struct TextureChunkEntry {
    uint32_t flags;        // bit 0: scalable
    uint32_t mip;          // 0 none, else the maximum mip level
    const uint8_t* blob;   // inside the data file, or null for a page in a group file
    uint32_t blobSize;
    uint32_t width, height;  // of a page in a group file
    uint32_t indexInGroup;
};
// Creates the entries of the TXTR chunk, rewrites the texture field of every TPAG entry from a
// TXTR index to its texture id ("what!!!!" for an index that does not exist), registers the
// entries as texture-page handles and assigns the pages to their groups.
void Texture_LoadTXTR(const TextureChunkEntry* entries, uint32_t count, TPE* const* pages, uint32_t pageCount);
// The texture id of a TXTR index (-1 outside the chunk).
int32_t Texture_IdOfTXTRIndex(int32_t index);
int32_t Texture_TXTRCount();

// ---- texture-page entry handles ---------------------------------------------------------------

// Entries handed out to scripts as values are registered; an unregistered number is never taken
// for one.
void TPE_Register(const TPE* entry);
void TPE_Unregister(const TPE* entry);
const TPE* TPE_FromHandle(int64_t handle);
// A script's texture value: an id in use (id set, entry null), a registered texture-page entry
// (entry set, id its texture), or neither (false).
bool Texture_ResolveHandle(int64_t handle, int32_t* id, const TPE** entry);
// The texture coordinates of an entry as texture_get_uvs gives them: left, top, right, bottom on
// its page, the stored pixels' offset inside the full image, and the source-to-full-size ratios;
// [0, 0, 1, 1, 0, 0, 1, 1] without an entry or a page.
void TPE_UVArray(const TPE* entry, double uv[8]);

// ---- drawing ----------------------------------------------------------------------------------

// Six vertices of the 24-byte textured format: corners 1, 2, 3 and 3, 4, 1 (1 top-left at
// (left, top), 2 top-right, 3 bottom-right, 4 bottom-left), at the current draw depth.
void Texture_DrawQuad(GPUTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float left,
                      float top, float right, float bottom, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4);

// ---- debug lines ------------------------------------------------------------------------------

// texture_debug_messages: while on, uploads and flushes each write a line.
extern int32_t g_TextureDebugMessages;
void Texture_LogUnpacked(const GPUTexture* texture);
void Texture_LogFlushed(const GPUTexture* texture);
