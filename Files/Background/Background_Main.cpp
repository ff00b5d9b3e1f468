// Backgrounds and tile-set images.
#include "Files/Background/Background_Main.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/Variable_Global.h"

namespace {
// Keeps the table of backgrounds, filled from the game file's BGND chunk and extended at run time
// by Background_Add. A background's index is its position in the table, and an entry without a
// background is a gap that keeps later indices in place. Lookups by index go through
// Background_Get, which answers null for gaps and bad indices alike. Loaded backgrounds point into
// the game file buffer for their image, so that buffer must outlive them.
struct Entry {
    std::unique_ptr<CBackground> background;
    std::string name;
};
// Each background is a separate heap object, so pointers from Background_Get survive growth of the
// vector; clearing the table ends them.
std::vector<Entry> g_backgrounds;

// Copying the bytes allows reads from offsets that are not 4-byte aligned.
inline uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

void CBackground::DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale,
                              float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                              float alpha) const
{
    const float radians = angle * 3.1415927f / 180.0f;
    // The game file's image takes precedence over a texture id; with neither, nothing is drawn.
    if (m_pTPE)
        TPE_DrawGeneral(m_pTPE, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha);
    else if (m_textureId >= 0)
        Texture_DrawGeneral(m_textureId, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha);
}

bool Background_Load(const uint8_t* body, uint32_t size)
{
    // The old table goes first, so a failed load does not bring it back. Entries read before a
    // failure stay in the new one.
    g_backgrounds.clear();
    if (size < 4) return GameData_Fail("BGND", "body of %u bytes is too short", size);
    const uint32_t n = Rd32(body);
    // Computed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass the
    // test.
    if (static_cast<uint64_t>(n) * 4 + 4 > size) return GameData_Fail("BGND", "count %u does not fit the chunk", n);
    g_backgrounds.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = Rd32(body + 4 + 4 * i);
        // A zero offset leaves a gap, so the following entries keep their indices.
        if (e == 0) continue;
        // Covers the six 32-bit fields read below, the last at offset 20.
        if (!GameData_Range(e, 24)) return GameData_Fail("BGND", "entry %u lies outside the file", i);
        const uint8_t* p = g_pGameFileBuffer + e;
        auto b = std::make_unique<CBackground>();
        const char* name = GameData_Text(Rd32(p));
        b->m_transparent = Rd32(p + 4) != 0;
        b->m_smooth = Rd32(p + 8) != 0;
        b->m_preload = Rd32(p + 12) != 0;
        if (const uint32_t tpe = Rd32(p + 16)) {
            if (!GameData_Range(tpe, 22)) return GameData_Fail("BGND", "entry %u: its image lies outside the file", i);
            b->m_pTPE = reinterpret_cast<const TPE*>(g_pGameFileBuffer + tpe);
            b->m_width = b->m_pTPE->ow;
            b->m_height = b->m_pTPE->oh;
        }
        if (Rd32(p + 20) > 1 && g_GameHeader.major > 1) {
            // The frame list starts at offset 64, so the whole fixed part must lie inside the file
            // before its counts are read.
            if (!GameData_Range(e, 64)) return GameData_Fail("BGND", "entry %u: its tile block lies outside the file", i);
            b->m_tileWidth = static_cast<int32_t>(Rd32(p + 24));
            b->m_tileHeight = static_cast<int32_t>(Rd32(p + 28));
            b->m_borderX = static_cast<int32_t>(Rd32(p + 32));
            b->m_borderY = static_cast<int32_t>(Rd32(p + 36));
            b->m_columns = static_cast<int32_t>(Rd32(p + 40));
            b->m_framesPerTile = static_cast<int32_t>(Rd32(p + 44));
            b->m_tileCount = static_cast<int32_t>(Rd32(p + 48));
            std::memcpy(&b->m_frameLength, p + 56, 8);
            // A negative count is kept as read and lists no frame (the tile users test the counts).
            const uint64_t frames = static_cast<uint64_t>(std::max(b->m_tileCount, 0)) * static_cast<uint64_t>(std::max(b->m_framesPerTile, 0));
            // Frames past the end of the file would be read from outside it: refused.
            if (!GameData_Range(e + 64ull, frames * 4))
                return GameData_Fail("BGND", "entry %u: its tile frames lie outside the file", i);
            // One 32-bit value per frame of each tile: 10 tiles with 3 frames take 30 values, or
            // 120 bytes. The range check above comes first, so a huge count is refused before
            // memory is reserved for it.
            b->m_ownFrames.resize(frames);
            if (frames) std::memcpy(b->m_ownFrames.data(), p + 64, frames * 4);
            // Points into the background's own vector. Moving the unique_ptr into the table leaves
            // it valid, but copying the background does not carry it over; see Background_Add.
            b->m_pTileFrames = b->m_ownFrames.data();
        }
        g_backgrounds[i].background = std::move(b);
        g_backgrounds[i].name = name ? name : "";
    }
    return true;
}

namespace {
// The size the room's legacy background slots read (background_width, stretching); -1 when the
// index names no background.
double BackgroundSize(int32_t index, bool height)
{
    const CBackground* b = Background_Get(index);
    if (!b) return -1;
    return height ? b->GetHeight() : b->GetWidth();
}
}  // namespace

void Background_Init()
{
    g_backgrounds.clear();
    // Lets the room code ask for background sizes through a function pointer.
    g_pfnBackgroundSize = BackgroundSize;
}
void Background_FreeAll() { g_backgrounds.clear(); }

CBackground* Background_Get(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_backgrounds.size())) return nullptr;
    return g_backgrounds[static_cast<size_t>(index)].background.get();
}
bool Background_Exists(int32_t index) { return Background_Get(index) != nullptr; }
int32_t Background_Count() { return static_cast<int32_t>(g_backgrounds.size()); }
const char* Background_GetName(int32_t index)
{
    // The returned text belongs to the table entry, so it should not be kept across changes to the
    // table.
    return Background_Get(index) ? g_backgrounds[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}
// Case-sensitive search that skips gaps. With duplicate names the lowest index wins; -1 means null
// or not found.
int32_t Background_FindByName(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_backgrounds.size(); ++i)
        if (g_backgrounds[i].background && g_backgrounds[i].name == name) return static_cast<int32_t>(i);
    return -1;
}
int32_t Background_Add(const std::string& name, const CBackground& background)
{
    g_backgrounds.push_back({std::make_unique<CBackground>(background), name});
    Entry& e = g_backgrounds.back();
    // The copied pointer still refers to the source's frame vector, so it is redirected to the
    // copy's own. Without owned frames it stays as copied.
    if (!e.background->m_ownFrames.empty()) e.background->m_pTileFrames = e.background->m_ownFrames.data();
    // The new entry is last: with 5 entries before the call, the result is 5.
    return static_cast<int32_t>(g_backgrounds.size()) - 1;
}
