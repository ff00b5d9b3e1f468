// Backgrounds and the BGND chunk (see Graphics_Background.h).
#include "Files/Graphics/Graphics_Background.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Run/GameData.h"

namespace {

// Keeps the loaded backgrounds in two parallel vectors, records and names, that share one index.
// Background_Load empties both, sizes them to the chunk's count and fills a slot for each non-zero
// offset, while LoadFromChunk decodes the entry out of the whole file image. The lookups go
// through Background_Get or test the slot themselves, so an empty slot is a normal state. Records
// point into the file image for page entries and tile frames instead of copying them, so that
// image must outlive the table.
struct BackgroundTable {
    std::vector<CBackground*> items;
    std::vector<std::string*> names;
};
BackgroundTable g_backgrounds;

// Copies the bytes because an offset taken from the file need not be aligned for a direct 32-bit
// read.
uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

CBackground::~CBackground() { Clear(); }

void CBackground::Clear()
{
    width = height = 0;
    transparent = smooth = preload = false;
    // A page entry normally lies inside the file image and must not be deleted; only an owned one
    // is unregistered and then freed.
    if (entryOwned) {
        TPE_Unregister(entry);
        delete entry;
    }
    entry = nullptr;
    entryOwned = false;
    if (textureId >= 0) Texture_Free(textureId);
    textureId = -1;
    tileWidth = tileHeight = separatorX = separatorY = tileColumns = framesPerTile = tileCount = 0;
    frameLength = 0;
    tileFrames = nullptr;
}

// Reads a fixed head of 24 bytes, then an optional tile block. Every refusal goes through fail,
// which clears again, so no half-filled record is left behind.
bool CBackground::LoadFromChunk(uint64_t at, const uint8_t* image, uint64_t size, int32_t major, const char** error)
{
    Clear();
    auto fail = [&](const char* why) {
        Clear();
        if (error) *error = why;
        return false;
    };
    // Testing at > size first keeps the unsigned subtraction from wrapping. With size 100 and at
    // 80 only 20 bytes remain, so the entry is refused.
    if (at > size || size - at < 24) return fail("the entry runs past the end of the file");
    const uint8_t* e = image + at;
    transparent = Rd32(e + 4) != 0;
    smooth = Rd32(e + 8) != 0;
    preload = Rd32(e + 12) != 0;
    const uint32_t page = Rd32(e + 16);
    // A zero page offset is accepted: the background then has no page entry and keeps size 0 x 0.
    if (page != 0) {
        if (static_cast<uint64_t>(page) + sizeof(TPE) > size) return fail("the texture-page entry lies outside the file");
        entry = reinterpret_cast<TPE*>(const_cast<uint8_t*>(image) + page);
        width = entry->ow;
        height = entry->oh;
    }
    const uint32_t version = Rd32(e + 20);
    // Both conditions must hold, otherwise the tile fields keep the zeros that Clear gave them.
    if (version > 1 && major > 1) {
        if (size - at < 64) return fail("the tile-set block runs past the end of the file");
        tileWidth = static_cast<int32_t>(Rd32(e + 24));
        tileHeight = static_cast<int32_t>(Rd32(e + 28));
        separatorX = static_cast<int32_t>(Rd32(e + 32));
        separatorY = static_cast<int32_t>(Rd32(e + 36));
        tileColumns = static_cast<int32_t>(Rd32(e + 40));
        const uint32_t frames = Rd32(e + 44), tiles = Rd32(e + 48);
        std::memcpy(&frameLength, e + 56, 8);
        const uint64_t cells = static_cast<uint64_t>(frames) * tiles;
        // Each cell takes 4 bytes after the 64-byte head. With 464 bytes left there is room for
        // 100 cells: 4 frames x 25 tiles fit, 4 x 26 do not.
        if (frames > 0x7FFFFFFF || tiles > 0x7FFFFFFF || cells > (size - at - 64) / 4) return fail("the tile frames do not fit the file");
        framesPerTile = static_cast<int32_t>(frames);
        tileCount = static_cast<int32_t>(tiles);
        tileFrames = reinterpret_cast<const int32_t*>(e + 64);
    }
    return true;
}

int64_t CBackground::GetTPE() const
{
    if (entry) return static_cast<int64_t>(reinterpret_cast<intptr_t>(entry));
    return textureId;
}

void CBackground::DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale, float angle, uint32_t c1,
                              uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const
{
    const float rad = angle * 3.1415927f / 180.0f;
    if (entry) TPE_DrawGeneral(entry, left, top, w, h, x, y, xscale, yscale, rad, c1, c2, c3, c4, alpha);
    else Texture_DrawGeneral(textureId, left, top, w, h, x, y, xscale, yscale, rad, c1, c2, c3, c4, alpha);
}

void Background_Init()
{
    for (CBackground* b : g_backgrounds.items) delete b;
    for (std::string* n : g_backgrounds.names) delete n;
    g_backgrounds.items.clear();
    g_backgrounds.names.clear();
}

void Background_FreeAll() { Background_Init(); }

bool Background_Load(const uint8_t* body, uint32_t size)
{
    Background_Init();
    if (size < 4) return GameData_Fail("BGND", "the chunk is too short for its count");
    const uint32_t count = Rd32(body);
    // The sum is made in 64 bits so that a huge count cannot wrap: 3 entries need 16 bytes.
    if (static_cast<uint64_t>(count) * 4 + 4 > size) return GameData_Fail("BGND", "%u entries do not fit a body of %u bytes", count, size);
    g_backgrounds.items.assign(count, nullptr);
    g_backgrounds.names.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = Rd32(body + 4 + 4 * i);
        // The slot stays null, so later backgrounds keep their numbers.
        if (off == 0) continue;
        auto* b = new CBackground();
        const char* why = nullptr;
        if (!b->LoadFromChunk(off, g_pGameFileBuffer, g_GameFileLength, g_GameHeader.major, &why)) {
            // The record is not in the table yet, so it must be freed here.
            delete b;
            return GameData_Fail("BGND", "background %u: %s", i, why ? why : "the entry is damaged");
        }
        const char* name = GameData_Text(Rd32(g_pGameFileBuffer + off));
        g_backgrounds.items[i] = b;
        g_backgrounds.names[i] = new std::string(name ? name : "");
    }
    return true;
}

CBackground* Background_Get(int32_t index)
{
    return index >= 0 && index < static_cast<int32_t>(g_backgrounds.items.size()) ? g_backgrounds.items[static_cast<size_t>(index)] : nullptr;
}

bool Background_Exists(int32_t index) { return Background_Get(index) != nullptr; }

const char* Background_GetName(int32_t index)
{
    // Background_Get checks the range before the names are indexed.
    if (!Background_Get(index) || !g_backgrounds.names[static_cast<size_t>(index)]) return "<undefined>";
    return g_backgrounds.names[static_cast<size_t>(index)]->c_str();
}

int32_t Background_FindByName(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_backgrounds.items.size(); ++i)
        if (g_backgrounds.items[i] && g_backgrounds.names[i] && *g_backgrounds.names[i] == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t Background_Count() { return static_cast<int32_t>(g_backgrounds.items.size()); }
