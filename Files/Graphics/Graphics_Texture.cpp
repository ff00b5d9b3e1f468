// The texture table, its creators, loading on demand with borrowed substitutes, the size
// queries, freeing, the TXTR chunk and the quad primitive (see Graphics_Texture.h).
#include "Files/Graphics/Graphics_Texture.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/Console.h"

// Keeps a table of texture entries addressed by id, fills them from blobs, pixels, surfaces or
// finished GPU textures, and hands them to drawing and script code. Each creator takes a slot from
// Texture_AllocEntry, marks it in use, stamps the id into the GPU texture and records sizes
// through TakeGPUSize. Lookups pass through Texture_EnsureLoaded, which asks the load manager for
// missing pixels, and Texture_Get falls back on a borrowed texture when that fails. Whether an
// entry owns its GPU texture is decided by the texture pointer and the borrowed flag together, and
// loading and freeing both depend on that test. Texture_FreeAll has to release GPU textures before
// Texture_ClearTable deletes the entries that point to them.
bool g_SurfaceDepthEnabled = true;
int32_t g_TextureDebugMessages = 0;

namespace {

// Growing the vector moves only the pointers, so a CTexturePage* held across Texture_AllocEntry
// stays valid until Texture_ClearTable deletes the entry.
std::vector<CTexturePage*> g_table;            // entries by texture id, never moved
std::vector<int32_t> g_txtrIds;                // TXTR index -> texture id
std::unordered_set<const TPE*> g_handles;      // texture-page entries handed out as values

// Zeroing alone would not do: 0 is a valid group index and a valid TXTR index. An entry left with
// txtrIndex 0 would pass for a data-file page, and Texture_Free would never release its slot.
void ResetEntry(CTexturePage* e)
{
    std::memset(e, 0, sizeof *e);
    e->textureGroup = -1;
    e->txtrIndex = -1;
}

// The sizes of an entry from its GPU texture.
void TakeGPUSize(CTexturePage* e, GPUTexture* t)
{
    e->texture = t;
    e->gpuWidth = static_cast<uint16_t>(t ? t->width : 1);
    e->gpuHeight = static_cast<uint16_t>(t ? t->height : 1);
    // A stored width of 0 gives 1.0 instead of a division by zero; a 1024 wide texture gives
    // 1/1024.
    e->texelWidth = e->gpuWidth > 0 ? 1.0f / e->gpuWidth : 1.0f;
    e->texelHeight = e->gpuHeight > 0 ? 1.0f / e->gpuHeight : 1.0f;
}

// A borrowed texture counts as missing here, so an entry showing a substitute still asks for its
// own pixels on later lookups.
bool OwnsTexture(const CTexturePage* e) { return e->texture && !e->borrowed; }

// Borrows the GPU texture of another texture id when that one is (or gets) loaded.
CTexturePage* Borrow(CTexturePage* e, int32_t from, bool reportReady)
{
    // Only the one page is requested, by force, so a substitute can load even in explicit mode.
    // With reportReady set, success may mean only that the entry exists, which is why ownership is
    // tested again below. That test also keeps borrowing one level deep: a texture that is itself
    // borrowed is never passed on.
    if (from < 0 || !Texture_EnsureLoaded(from, reportReady, true, false, false)) return nullptr;
    CTexturePage* src = Texture_GetEntry(from);
    if (!src || !OwnsTexture(src)) return nullptr;
    // The substitute's load was this entry's own: marking its own texture borrowed would leave it
    // never freed and loaded again over it.
    if (src == e) return e;
    // The pointer is shared without a reference count; Texture_Free finds borrowers by scanning
    // the table. The entry keeps its own width, height and texel sizes, so coordinates are still
    // computed for the missing page.
    e->texture = src->texture;
    e->borrowed = 1;
    return e;
}

// The field order and the size of 24 bytes must agree with the stride that Texture_DrawQuad passes
// to VertexBuilder_AllocVerts: 8 for u and v, 4 for the colour, 12 for the position.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The name of the texture's group (a group without a name reads as the empty name); null
// without a group.
const char* GroupNameOf(const GPUTexture* t)
{
    const TextureGroup* g = t ? TextureGroup_FindByTexture(t->textureId) : nullptr;
    if (!g) return nullptr;
    return g->name ? g->name : "";
}

// Level 1 reports the textures of texture groups; level 2 and above also those of none.
void LogTexture(const char* verb, const GPUTexture* t)
{
    if (!g_TextureDebugMessages || !t || t->textureId == -1) return;
    if (const char* group = GroupNameOf(t))
        DebugConsole.Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", verb, group, t->textureId, t->width, t->height);
    else if (g_TextureDebugMessages > 1)
        DebugConsole.Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", verb, t->textureId, t->width, t->height);
}

}  // namespace

// ---- the table --------------------------------------------------------------------------------

int32_t Texture_Count() { return static_cast<int32_t>(g_table.size()); }

CTexturePage* Texture_GetEntry(int32_t id)
{
    if (id < 0 || static_cast<size_t>(id) >= g_table.size()) return nullptr;
    CTexturePage* e = g_table[static_cast<size_t>(id)];
    return e && e->inUse ? e : nullptr;
}

// The slot is not marked in use here, so the caller must set inUse before anything else allocates,
// or the same id is given out twice. With ids 0 to 3 in the table and 2 freed, the result is 2;
// with none free it is 4.
int32_t Texture_AllocEntry()
{
    for (size_t i = 0; i < g_table.size(); ++i)
        if (!g_table[i]->inUse) {
            ResetEntry(g_table[i]);
            return static_cast<int32_t>(i);
        }
    auto* e = new CTexturePage;
    ResetEntry(e);
    g_table.push_back(e);
    return static_cast<int32_t>(g_table.size() - 1);
}

// ---- creators ---------------------------------------------------------------------------------

int32_t Texture_CreateFromTXTR(const uint8_t* blob, uint32_t size, bool scalable)
{
    // The slot is taken before the blob is looked at, so an id comes back even when no GPU texture
    // results. Texture_LoadTXTR relies on this, as it indexes the table with the result unchecked.
    const int32_t id = Texture_AllocEntry();
    CTexturePage* e = g_table[static_cast<size_t>(id)];
    e->inUse = 1;
    GPUTexture* t = blob ? GR_Texture_CreateFromBlob(blob, size, nullptr, 6, scalable) : nullptr;
    if (t) {
        t->textureId = id;
        e->width = static_cast<uint16_t>(t->width);
        e->height = static_cast<uint16_t>(t->height);
        TakeGPUSize(e, t);
    } else {
        // The placeholder size keeps width x texelWidth at 1.0; Texture_LoadTXTR replaces it with
        // the size from the record.
        e->width = e->height = 1;
        e->gpuWidth = e->gpuHeight = 1;
        e->texelWidth = e->texelHeight = 1.0f;
    }
    return id;
}

// txtrIndex stays -1 on this path, so Texture_Free gives the slot back for reuse.
int32_t Texture_CreateFromBlob(const uint8_t* blob, uint32_t size) { return Texture_CreateFromTXTR(blob, size, false); }

// The byte count alone decides how the data is read. At 4 bytes per pixel a 2 x 2 image needs
// exactly 16 bytes; 15 or 17 would send the same data down the blob path.
int32_t Texture_CreateFromPixels(int32_t width, int32_t height, const void* data, size_t size, int32_t format)
{
    // A negative side has no pixel array of any size: the data can only be a blob.
    const bool pixelArray = width >= 0 && height >= 0 &&
                            size == static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(GR_Texture_BytesPerPixel(format));
    GPUTexture* t = nullptr;
    if (pixelArray) {
        t = GR_Texture_CreateFromPixels(data, size, width, height, nullptr, format);
    } else {
        // Not a pixel array of that size: the data is an image blob, and passes to the texture.
        t = GR_Texture_CreateFromBlob(data, size, nullptr, format, false);
        // A blob that gives no texture returns before a slot is taken, so the table is unchanged.
        if (!t) return -1;
    }
    const int32_t id = Texture_AllocEntry();
    CTexturePage* e = g_table[static_cast<size_t>(id)];
    e->inUse = 1;
    t->textureId = id;
    e->width = static_cast<uint16_t>(width);
    e->height = static_cast<uint16_t>(height);
    TakeGPUSize(e, t);
    return id;
}

// The size test of Texture_CreateFromPixels applies here too: the byte count from GetData has to
// match the bitmap's dimensions for the data to be read as pixels.
int32_t Texture_CreateFromBitmap(const CBitmap32* bitmap)
{
    if (!bitmap || !bitmap->IsValid()) return -1;
    int32_t bytes = 0;
    uint32_t* pixels = nullptr;
    bitmap->GetData(&bytes, &pixels);
    return Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(), pixels, static_cast<size_t>(bytes), 6);
}

int32_t Texture_CreateSurfaceTexture(int32_t width, int32_t height, bool renderTarget, int32_t format)
{
    uint32_t flags = 0;
    // Depth is added only to render targets, and the setting is read once at creation, so changing
    // it later leaves existing surfaces as they are.
    if (renderTarget) flags = TEXCREATE_RENDER_TARGET | (g_SurfaceDepthEnabled ? TEXCREATE_DEPTH : 0);
    GPUTexture* t = GR_Texture_Create(width, height, 0, flags, format);
    const int32_t id = Texture_AllocEntry();
    CTexturePage* e = g_table[static_cast<size_t>(id)];
    e->inUse = 1;
    t->textureId = id;
    // Clamping comes before the cast, because -1 cast to 16 bits would be recorded as 65535.
    e->width = static_cast<uint16_t>(std::max(0, width));
    e->height = static_cast<uint16_t>(std::max(0, height));
    TakeGPUSize(e, t);
    return id;
}

int32_t Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alpha)
{
    if (width <= 0 || height <= 0 || !alpha) return -1;
    // Every byte starts at 0xFF, so only each fourth byte needs writing: an alpha of 0x40 gives
    // the pixel FF FF FF 40. The cast on width makes the product a size_t before it can overflow
    // an int.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0xFF);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) rgba[4 * i + 3] = alpha[i];
    GPUTexture* t = GR_Texture_Create(width, height, 0, 0, 6);
    const int32_t id = Texture_AllocEntry();
    CTexturePage* e = g_table[static_cast<size_t>(id)];
    e->inUse = 1;
    t->textureId = id;
    e->width = static_cast<uint16_t>(width);
    e->height = static_cast<uint16_t>(height);
    TakeGPUSize(e, t);
    // The entry already owns the GPU texture at this point, so on failure Texture_Free releases
    // both the texture and the slot.
    if (!Graphics::CopySurface(t, width, height, rgba.data(), rgba.size(), 6)) {
        Texture_Free(id);
        return -1;
    }
    return id;
}

// The entry becomes the owner, and Texture_Free will free the texture passed in. Registering one
// texture twice would overwrite its textureId and leave two entries that both free it.
int32_t Texture_CreateFromGPUTexture(GPUTexture* texture, int32_t width, int32_t height)
{
    if (!texture) return -1;
    const int32_t id = Texture_AllocEntry();
    CTexturePage* e = g_table[static_cast<size_t>(id)];
    e->inUse = 1;
    texture->textureId = id;
    e->width = static_cast<uint16_t>(width);
    e->height = static_cast<uint16_t>(height);
    TakeGPUSize(e, texture);
    return id;
}

// ---- looking up and loading -------------------------------------------------------------------

bool Texture_EnsureLoaded(int32_t id, bool reportReady, bool force, bool now, bool wholeGroup)
{
    CTexturePage* e = Texture_GetEntry(id);
    if (!e) return false;
    TextureLoadManager* m = TextureLoadManager_Get();
    // Explicit mode loads only what is forced or built in.
    if (!force && !e->builtIn && !m->automaticLoading) return reportReady || OwnsTexture(e);
    const bool async = m->asynchronous && !now;
    TextureGroup* group = TextureGroup_Get(e->textureGroup);
    // This comes before the ownership test, so a page that already has its pixels still starts the
    // load of a group that is not yet loaded.
    if (wholeGroup && group && group->loadType == 1) {
        if (group->loaded) return true;
        if (m->FindGroupRequest(e->textureGroup, true, true) >= 0) return reportReady || OwnsTexture(e);
        TextureGroupRequest* r = m->NewGroupRequest(e->textureGroup, true);
        m->StepGroupRequest(r, async);
        // An asynchronous request stays with the manager, where the FindGroupRequest test above
        // looks for it, so repeated calls do not pile up requests. A synchronous one is deleted
        // once its step returns.
        if (!async) m->DeleteGroupRequest(r);
        return reportReady || OwnsTexture(e);
    }
    if (OwnsTexture(e)) return true;
    // The entry was just found to own nothing, so while a request is pending only reportReady can
    // make this succeed.
    if (m->FindPageRequestFor(id, true)) return reportReady;
    TexturePageRequest* r = m->NewPageRequest(id, true);
    m->StepRequest(r, async);
    if (!async) m->DeletePageRequest(r);
    return reportReady || OwnsTexture(e);
}

// With reportReady set, the entry can come back with a null texture while its load is pending, so
// callers must test e->texture before using it.
CTexturePage* Texture_Get(int32_t id, bool reportReady, bool force, bool now, bool wholeGroup)
{
    CTexturePage* e = Texture_GetEntry(id);
    if (!e) return nullptr;
    if (Texture_EnsureLoaded(id, reportReady, force, now, wholeGroup)) return e;
    if (OwnsTexture(e)) {
        DebugConsole.Output("State error for texture %d\n", id);
        return e;
    }
    // A substitute while the texture is missing: the default sprite's texture, else the
    // embedded fallback image.
    TextureLoadManager* m = TextureLoadManager_Get();
    // The sprite is skipped when none is set or no lookup function is installed. If its texture
    // has no pixels of its own yet, Borrow returns null and the embedded image is tried in the
    // same call.
    if (m->defaultSprite >= 0 && g_pfnSpriteTextureId) {
        if (Borrow(e, g_pfnSpriteTextureId(m->defaultSprite), true)) return e;
    }
    if (const EmbeddedImage* f = EmbeddedImage_GetFallback(); f && f->tpe) {
        if (Borrow(e, TPE_TextureId(f->tpe), false)) return e;
    }
    return nullptr;
}

GPUTexture* Texture_GetGPUTexture(int32_t id)
{
    // The lookup can start a load, so a null result may turn into a texture on a later call.
    CTexturePage* e = Texture_Get(id, false, false, false, true);
    return e && OwnsTexture(e) ? e->texture : nullptr;
}

namespace {
float UVSize(int64_t handle, bool width)
{
    if (handle == -1) return 1.0f;
    int32_t id = -1;
    const TPE* entry = nullptr;
    if (!Texture_ResolveHandle(handle, &id, &entry)) return 1.0f;
    CTexturePage* e = Texture_Get(id, true, false, false, true);
    if (!e) return 1.0f;
    // Below 1.0 when the GPU texture is larger than the image: 100 pixels in a 128 wide texture
    // give 100/128 = 0.78125.
    return width ? e->width * e->texelWidth : e->height * e->texelHeight;
}
}  // namespace

float Texture_GetUVWidth(int64_t handle) { return UVSize(handle, true); }
float Texture_GetUVHeight(int64_t handle) { return UVSize(handle, false); }

void Texture_Preload(int32_t id)
{
    // The first call follows the automatic-loading rules, and the forced one runs only if that
    // succeeded. In explicit mode an unloaded page that is not built in is therefore left alone.
    if (Texture_EnsureLoaded(id, false, false, false, true)) Texture_Get(id, false, true, false, true);
}

void Texture_SetPriority(int32_t id, double) { Texture_Get(id, false, false, false, true); }

bool Texture_IsFormatSupported(int32_t format) { return GR_D3D_CheckFormatSupport(format); }

void Texture_UpdateGroupStatus(int32_t id)
{
    if (CTexturePage* e = Texture_GetEntry(id)) TextureGroup_UpdateStatus(e->textureGroup);
}

// ---- freeing ----------------------------------------------------------------------------------

void Texture_Free(int32_t id)
{
    if (id < 0 || static_cast<size_t>(id) >= g_table.size()) return;
    CTexturePage* e = g_table[static_cast<size_t>(id)];
    if (!e->inUse) return;
    // Remembered before the fields are cleared; an entry that only borrowed gets null here and
    // just drops the pointer.
    GPUTexture* own = OwnsTexture(e) ? e->texture : nullptr;
    e->texture = nullptr;
    e->borrowed = 0;
    // Borrowers of this texture lose it with it.
    if (own)
        for (CTexturePage* other : g_table)
            if (other->borrowed && other->texture == own) {
                other->texture = nullptr;
                other->borrowed = 0;
            }
    // Freed only after the loop above, so no entry is left pointing to a freed texture.
    if (own) GR_Texture_Free(own);
    // Texture_EnsureLoaded returns early for a loaded group, so without this reset the page would
    // not be requested again through its group.
    if (TextureGroup* g = TextureGroup_Get(e->textureGroup)) g->loaded = 0;
    // A data-file page keeps its slot because the tp fields rewritten by Texture_LoadTXTR still
    // hold its id.
    if (e->txtrIndex < 0) e->inUse = 0;
}

void Texture_FreeAll()
{
    // Surfaces draw through texture entries: they go first, so none is left naming a freed id.
    GR_Surface_FreeAll();
    TextureLoadManager_Shutdown();
    // GPU textures must go first: Texture_ClearTable deletes the entries without freeing what they
    // point to.
    for (size_t i = 0; i < g_table.size(); ++i) Texture_Free(static_cast<int32_t>(i));
    Texture_ClearTable();
}

namespace {
int32_t g_whiteEntry = -1;
}  // namespace

int32_t Texture_CreateWhiteEntry()
{
    if (g_whiteEntry >= 0 && Texture_GetEntry(g_whiteEntry)) return g_whiteEntry;
    const uint32_t white = 0xFFFFFFFFu;
    // The 4 bytes match a 1 x 1 image exactly, so the pixel path copies them and the local
    // variable may go out of scope.
    g_whiteEntry = Texture_CreateFromPixels(1, 1, &white, sizeof white, 6);
    return g_whiteEntry;
}

void Texture_FreeWhiteEntry()
{
    if (g_whiteEntry >= 0) Texture_Free(g_whiteEntry);
    g_whiteEntry = -1;
}

void Texture_ClearTable()
{
    // A stale id here could later match an unrelated entry in the same slot, and
    // Texture_CreateWhiteEntry would return that one as the white texture.
    g_whiteEntry = -1;
    for (CTexturePage* e : g_table) delete e;
    g_table.clear();
    g_txtrIds.clear();
    g_handles.clear();
}

// ---- the data file ----------------------------------------------------------------------------

void Texture_LoadTXTR(const TextureChunkEntry* entries, uint32_t count, TPE* const* pages, uint32_t pageCount)
{
    g_txtrIds.assign(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        const TextureChunkEntry& r = entries[i];
        const int32_t id = Texture_CreateFromTXTR(r.blob, r.blobSize, (r.flags & 1) != 0);
        g_txtrIds[i] = id;
        CTexturePage* e = g_table[static_cast<size_t>(id)];
        // From here on the entry counts as a data-file page, which Texture_Free keeps in use.
        e->txtrIndex = static_cast<int32_t>(i);
        e->indexInGroup = static_cast<int32_t>(r.indexInGroup);
        e->mipLevels = r.mip;
        if (!e->texture) {
            // A page in a texture group file: the record's size until the file is read.
            e->width = e->gpuWidth = static_cast<uint16_t>(r.width);
            e->height = e->gpuHeight = static_cast<uint16_t>(r.height);
            e->texelWidth = e->gpuWidth ? 1.0f / e->gpuWidth : 1.0f;
            e->texelHeight = e->gpuHeight ? 1.0f / e->gpuHeight : 1.0f;
        } else if (r.mip != 0) {
            e->texture->flags |= GPUTEX_MIPS_WANTED;
            e->texture->maxMipLevel = static_cast<int32_t>(r.mip);
        }
    }
    for (uint32_t p = 0; p < pageCount; ++p) {
        TPE* page = pages[p];
        if (!page) continue;
        // Until this pass tp holds a TXTR index, afterwards a texture id. The rewrite must
        // therefore happen once per page: with the white entry at id 0, index 0 becomes 1, and a
        // second pass would read that 1 as an index.
        const int32_t index = TPE_TextureId(page);
        if (index < 0 || static_cast<uint32_t>(index) >= count) {
            DebugConsole.Output("what!!!!\n");
        } else {
            // Ids above 32767 are stored as negative numbers and read back unsigned by
            // TPE_TextureId: 40000 is kept as -25536 and returns as 40000.
            page->tp = static_cast<int16_t>(static_cast<uint16_t>(g_txtrIds[static_cast<size_t>(index)]));
        }
        TPE_Register(page);
    }
    TextureGroup_AssignTextures();
    TextureGroup_MarkBuiltin();
}

int32_t Texture_IdOfTXTRIndex(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < g_txtrIds.size() ? g_txtrIds[static_cast<size_t>(index)] : -1;
}

int32_t Texture_TXTRCount() { return static_cast<int32_t>(g_txtrIds.size()); }

// ---- handles ----------------------------------------------------------------------------------

void TPE_Register(const TPE* entry)
{
    if (entry) g_handles.insert(entry);
}

void TPE_Unregister(const TPE* entry) { g_handles.erase(entry); }

// The number is only compared with registered addresses, never followed. An entry must be
// unregistered before its memory is released, or a later object at the same address would be
// accepted as that entry.
const TPE* TPE_FromHandle(int64_t handle)
{
    const auto* p = reinterpret_cast<const TPE*>(static_cast<intptr_t>(handle));
    return g_handles.count(p) ? p : nullptr;
}

bool Texture_ResolveHandle(int64_t handle, int32_t* id, const TPE** entry)
{
    if (entry) *entry = nullptr;
    // Numbers inside the table are read as ids and never as addresses, so a freed id fails at
    // once. With 50 entries, 12 is an id, while 50 and above or a negative number goes to the
    // handle lookup. On failure *id is left as it was.
    if (handle >= 0 && handle < static_cast<int64_t>(g_table.size())) {
        if (!Texture_GetEntry(static_cast<int32_t>(handle))) return false;
        if (id) *id = static_cast<int32_t>(handle);
        return true;
    }
    const TPE* e = TPE_FromHandle(handle);
    if (!e) return false;
    if (id) *id = TPE_TextureId(e);
    if (entry) *entry = e;
    return true;
}

void TPE_UVArray(const TPE* e, double uv[8])
{
    const double none[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    // Written first so that both early returns leave a complete result.
    std::memcpy(uv, none, sizeof none);
    if (!e) return;
    const CTexturePage* page = Texture_Get(TPE_TextureId(e), true, false, false, true);
    if (!page) return;
    // Coordinates are relative to the page's recorded size, not its GPU size: x = 64 with
    // cropWidth 32 on a 256 wide page gives left 0.25 and right 0.375. Elements 4 and 5 stay in
    // pixels.
    const float rw = 1.0f / page->width, rh = 1.0f / page->height;
    uv[0] = e->x * rw;
    uv[1] = e->y * rh;
    uv[2] = (e->x + e->cropWidth) * rw;
    uv[3] = (e->y + e->cropHeight) * rh;
    uv[4] = e->xoffset;
    uv[5] = e->yoffset;
    // An entry without a bounding size gives the quotient of IEEE floats (endless, or no number).
    uv[6] = static_cast<float>(e->w) / static_cast<float>(e->ow);
    uv[7] = static_cast<float>(e->h) / static_cast<float>(e->oh);
}

// ---- drawing ----------------------------------------------------------------------------------

void Texture_DrawQuad(GPUTexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float left,
                      float top, float right, float bottom, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4)
{
    auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, texture, 24, 6));
    // Without room in the batch the quad is dropped silently.
    if (!v) return;
    const float z = Draw_GetDepth();
    // The repeated corners are written from their values, not read back from the batch.
    const Vertex24 a{left, top, c1, x1, y1, z}, c{right, bottom, c3, x3, y3, z};
    v[0] = a;
    v[1] = {right, top, c2, x2, y2, z};
    v[2] = c;
    v[3] = c;
    v[4] = {left, bottom, c4, x4, y4, z};
    v[5] = a;
}

// ---- debug lines ------------------------------------------------------------------------------

void Texture_LogUnpacked(const GPUTexture* texture) { LogTexture("unpacked", texture); }
void Texture_LogFlushed(const GPUTexture* texture) { LogTexture("flushed", texture); }
