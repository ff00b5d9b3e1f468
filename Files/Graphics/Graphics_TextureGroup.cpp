// Texture groups and embedded images (see Graphics_TextureGroup.h).
#include "Files/Graphics/Graphics_TextureGroup.h"

#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Run/GameData.h"

// Reads the table of texture groups and the table of embedded images out of the data file, and
// answers queries on them. Both loaders check every table against its bounds, build a local vector
// and move it into place only when it is complete. Group pages start as TXTR indices, so
// TextureGroup_AssignTextures has to run before the calls that look pages up by texture id. Group
// status lives in stored flags that TextureGroup_UpdateStatus refreshes from the pages; the status
// query and the debug rows combine them with the load manager's pending requests. Names and
// entries point into the data file's buffer, which must outlive both tables.
void (*g_pfnDebugDrawTextOutlined)(float x, float y, uint32_t outline, uint32_t colour, const char* text) = nullptr;
float (*g_pfnDebugTextWidth)(const char* text) = nullptr;
int32_t g_DebugOverlayLineHeight = 14;

namespace {

// A group's position here is its index everywhere else, including in the textureGroup field of the
// pages.
std::vector<TextureGroup> g_groups;
std::vector<EmbeddedImage> g_images;
// Points into g_images, so whatever clears or replaces that vector must reset this as well.
EmbeddedImage* g_fallback = nullptr;

// Copies the bytes instead of casting the pointer, so p needs no alignment.
inline uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A counted list {u32 count, count u32} at a file offset; 0 is an empty list. False when it
// does not lie inside the data file.
bool ReadList(uint32_t offset, std::vector<int32_t>& out)
{
    out.clear();
    if (offset == 0) return true;
    uint32_t count = 0;
    // The range is checked before the resize, so a damaged count cannot ask for a huge list. The
    // 64-bit sizes matter: a count of 0x40000000 would wrap to 0 bytes in 32 bits.
    if (!GameData_ReadU32(offset, count) || !GameData_Range(offset + 4ull, 4ull * count)) return false;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(Rd32(g_pGameFileBuffer + offset + 4 + 4ull * i));
    return true;
}

// Six is the length of the prefix, so the rest of the name is free. A group without a name is not
// an engine group.
bool IsEngineGroup(const TextureGroup& g) { return g.name && std::strncmp(g.name, "__ZK__", 6) == 0; }

bool HasPendingRequest(int32_t index) { return TextureLoadManager_Get()->FindGroupRequest(index, false, false) >= 0; }

}  // namespace

bool TextureGroup_Load(const uint8_t* body, uint32_t size)
{
    // The old groups go first, so after any failure below the table is empty and not a mix of old
    // and new.
    g_groups.clear();
    if (!body || size < 8) return false;
    const uint32_t version = Rd32(body), count = Rd32(body + 4);
    if (version > 1) return false;
    // Tables and lists that do not lie inside the file are refused: they would be read past it.
    if (8ull + 4ull * count > size) return false;
    std::vector<TextureGroup> groups(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The body holds file offsets, not offsets within the chunk. Each one leads to a record of
        // eight 32-bit fields, hence the 32 bytes checked below.
        const uint32_t at = Rd32(body + 8 + 4ull * i);
        TextureGroup& g = groups[i];
        if (!GameData_Range(at, 32)) return false;
        const uint8_t* e = g_pGameFileBuffer + at;
        g.name = GameData_Text(Rd32(e));
        g.directory = GameData_Text(Rd32(e + 4));
        g.extension = GameData_Text(Rd32(e + 8));
        g.loadType = Rd32(e + 12);
        // Groups inside the data file start as loaded, and the others wait for an update.
        g.loaded = g.loadType == 0;
        g.fetched = g.failed = 0;
        if (!ReadList(Rd32(e + 16), g.pages) || !ReadList(Rd32(e + 20), g.sprites) || !ReadList(Rd32(e + 24), g.fonts) ||
            !ReadList(Rd32(e + 28), g.tileSets))
            return false;
    }
    g_groups = std::move(groups);
    return true;
}

// Run this once per load: a second pass would take the new ids for indices and translate them
// again. Values outside the TXTR range stay as they are.
void TextureGroup_AssignTextures()
{
    const int32_t count = Texture_TXTRCount();
    for (TextureGroup& g : g_groups)
        for (int32_t& p : g.pages)
            if (p >= 0 && p < count) p = Texture_IdOfTXTRIndex(p);
}

void TextureGroup_MarkBuiltin()
{
    for (size_t i = 0; i < g_groups.size(); ++i) {
        const TextureGroup& g = g_groups[i];
        for (int32_t id : g.pages)
            if (CTexturePage* e = Texture_GetEntry(id)) {
                // A page listed by several groups ends up with the last of them, for both fields,
                // while TextureGroup_FindByTexture returns the first.
                e->textureGroup = static_cast<int32_t>(i);
                e->builtIn = IsEngineGroup(g) ? 1 : 0;
            }
    }
}

int32_t TextureGroup_Count() { return static_cast<int32_t>(g_groups.size()); }

// The pointer leads into the table and is valid until the groups are loaded again or freed.
TextureGroup* TextureGroup_Get(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < g_groups.size() ? &g_groups[static_cast<size_t>(index)] : nullptr;
}

// The match is exact, case included, and the first group wins. The index is written only when a
// group is found, and may be null.
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index)
{
    if (!name) return nullptr;
    for (size_t i = 0; i < g_groups.size(); ++i)
        if (g_groups[i].name && std::strcmp(g_groups[i].name, name) == 0) {
            if (index) *index = static_cast<int32_t>(i);
            return &g_groups[i];
        }
    return nullptr;
}

TextureGroup* TextureGroup_FindByTexture(int32_t textureId)
{
    for (TextureGroup& g : g_groups)
        if (std::find(g.pages.begin(), g.pages.end(), textureId) != g.pages.end()) return &g;
    return nullptr;
}

void TextureGroup_UpdateStatus(int32_t index)
{
    TextureGroup* g = TextureGroup_Get(index);
    if (!g) return;
    // Starts from the best state and lets the pages take it back, so a group without pages counts
    // as loaded and fetched.
    g->loaded = g->fetched = 1;
    g->failed = 0;
    for (int32_t id : g->pages) {
        const CTexturePage* e = Texture_GetEntry(id);
        if (!e) {
            g->loaded = g->fetched = 0;
            return;
        }
        // Checked before the texture test, so the page that ends the scan can still mark the group
        // as failed. Pages after it are not looked at.
        if (e->loadError) g->failed = 1;
        // A borrowed texture does not belong to the page, so the group does not count as loaded.
        if (!e->texture || e->borrowed) {
            g->loaded = g->fetched = 0;
            return;
        }
        // A texture not yet uploaded clears only fetched, and the scan goes on because a later
        // page may still lack a texture.
        if (!(e->texture->flags & GPUTEX_UPLOADED)) g->fetched = 0;
    }
}

int32_t TextureGroup_GetStatus(int32_t index)
{
    const TextureGroup* g = TextureGroup_Get(index);
    if (!g) return TEXTUREGROUP_NONE;
    // Fetched wins even while a request is pending. After that a request matters only for a group
    // that is not loaded, turning unloaded into loading.
    if (g->fetched) return TEXTUREGROUP_FETCHED;
    if (HasPendingRequest(index)) return g->loaded ? TEXTUREGROUP_LOADED : TEXTUREGROUP_LOADING;
    return g->loaded ? TEXTUREGROUP_LOADED : TEXTUREGROUP_UNLOADED;
}

std::vector<std::pair<std::string, std::string>> TextureGroup_DebugRows()
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (size_t i = 0; i < g_groups.size(); ++i) {
        const TextureGroup& g = g_groups[i];
        if (IsEngineGroup(g)) continue;
        const char* status;
        // The same order of tests as TextureGroup_GetStatus, so keep the two in step.
        if (g.fetched) status = "Fetched";
        else if (HasPendingRequest(static_cast<int32_t>(i))) status = g.loaded ? "Loaded" : "Loading";
        else status = g.loaded ? "Loaded" : "Unloaded";
        rows.emplace_back(g.name ? g.name : "", status);
    }
    return rows;
}

void TextureGroup_DebugView()
{
    if (!g_pfnDebugDrawTextOutlined) return;
    const auto rows = TextureGroup_DebugRows();
    // The column fits the widest name of every group, the engine's own too.
    float column = 0;
    for (const TextureGroup& g : g_groups) {
        const char* name = g.name ? g.name : "";
        // Without a measuring function a character counts as 8 pixels: a 30-letter name gives 240,
        // and 260 with the gap added below. Short names fall back to the minimum of 200.
        column = std::max(column, g_pfnDebugTextWidth ? g_pfnDebugTextWidth(name) : 8.0f * std::strlen(name));
    }
    column = std::max(column + 20.0f, 200.0f);
    const float line = static_cast<float>(g_DebugOverlayLineHeight);
    g_pfnDebugDrawTextOutlined(10, 100, 0xFF000000u, 0xFFFFFFFFu, "Texture Group Info");
    g_pfnDebugDrawTextOutlined(10, 100 + 2 * line, 0xFF000000u, 0xFFFFFFFFu, "Name:");
    g_pfnDebugDrawTextOutlined(column + 10, 100 + 2 * line, 0xFF000000u, 0xFFFFFFFFu, "Status:");
    // With the default line height of 14 the headings sit at 128 and the first row at 142.
    float y = 100 + 3 * line;
    for (const auto& r : rows) {
        g_pfnDebugDrawTextOutlined(10, y, 0xFF000000u, 0xFFFFFFFFu, r.first.c_str());
        g_pfnDebugDrawTextOutlined(column + 10, y, 0xFF000000u, 0xFFFFFFFFu, r.second.c_str());
        y += line;
    }
}

// Pointers handed out by the lookups above are invalid after this.
void TextureGroup_FreeAll() { g_groups.clear(); }

// ---- embedded images --------------------------------------------------------------------------

bool EmbeddedImage_Load(const uint8_t* body, uint32_t size)
{
    g_images.clear();
    // The fallback pointed into the cleared table, so EmbeddedImage_FindFallback must run again
    // after each load.
    g_fallback = nullptr;
    if (!body || size < 8 || Rd32(body) != 1) return false;
    const uint32_t count = Rd32(body + 4);
    // A table that does not lie inside its chunk is refused: it would be read past it.
    if (8ull + 8ull * count > size) return false;
    std::vector<EmbeddedImage> images(count);
    for (uint32_t i = 0; i < count; ++i) {
        images[i].name = GameData_Text(Rd32(body + 8 + 8ull * i));
        const uint32_t tpe = Rd32(body + 12 + 8ull * i);
        // An offset of 0 or one outside the file leaves the image without an entry and does not
        // fail the load, so users of tpe have to expect null.
        images[i].tpe = tpe && GameData_Range(tpe, sizeof(TPE)) ? reinterpret_cast<const TPE*>(g_pGameFileBuffer + tpe) : nullptr;
        if (images[i].tpe) TPE_Register(images[i].tpe);
    }
    g_images = std::move(images);
    return true;
}

int32_t EmbeddedImage_Count() { return static_cast<int32_t>(g_images.size()); }

EmbeddedImage* EmbeddedImage_Get(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < g_images.size() ? &g_images[static_cast<size_t>(index)] : nullptr;
}

// Images without a name are skipped. With several matches the first in table order is returned.
EmbeddedImage* EmbeddedImage_Find(const char* name, bool byPart)
{
    if (!name) return nullptr;
    for (EmbeddedImage& e : g_images) {
        if (!e.name) continue;
        if (byPart ? std::strstr(e.name, name) != nullptr : std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

// Stores null when no name matches.
void EmbeddedImage_FindFallback() { g_fallback = EmbeddedImage_Find("fallbacktexture", true); }

EmbeddedImage* EmbeddedImage_GetFallback() { return g_fallback; }

void EmbeddedImage_FreeAll()
{
    g_images.clear();
    g_fallback = nullptr;
}
