// The font record, the font table, the FONT chunk, the built-in default fonts, glyph lookup and
// measuring. Drawing runs is Graphics_FontDraw.cpp, run-time fonts Graphics_FontRuntime.cpp and
// sprite fonts Graphics_FontSprite.cpp.
#include "Files/Graphics/Graphics_Font.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Files/Graphics/Graphics_FontBuiltin.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/GameData.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// One slot of the table, whose position is the font index callers hold. A slot with a null font is
// free but keeps its number. Font_Load fills slots by their index in the file, AddFont appends new
// ones, Replace swaps the font inside one, and lookups treat a free slot like an index outside the
// table.
struct FontSlot {
    std::unique_ptr<CFontKS> font;
    std::string name;
    bool hasName = false;
};
std::vector<FontSlot> g_fonts;   // the table; its size is the count (highest index + 1)

// These readers copy bytes instead of casting the pointer, because the file's fields need not be
// aligned for their type. They check no bounds, so the caller must have passed the range to
// GameData_Range first.
inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int16_t RdI16(const uint8_t* p) { int16_t v; std::memcpy(&v, p, 2); return v; }
inline float RdF32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }

// Reads the glyph records of a FONT entry (G offsets at file offset table) into the font; each
// record and its kerning pairs must lie inside the file; zero offsets are dropped.
bool ReadGlyphs(CFontKS& font, uint64_t table, uint32_t count, const char* fontName)
{
    // The product is taken in 64 bits: a count of 0x40000001 would wrap to 4 in 32 bits and pass.
    // The check also precedes reserve, so a damaged count cannot ask for more records than the
    // file has offsets for.
    if (!GameData_Range(table, 4ull * count))
        return GameData_Fail("FONT", "font %s: %u glyph offsets lie outside the file", fontName, count);
    const uint8_t* file = g_pGameFileBuffer;
    font.glyphs.clear();
    font.glyphs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(file + table + 4ull * i);
        if (at == 0) continue;  // no glyph behind a zero offset: lookup never meets a null slot
        if (!GameData_Range(at, 16)) return GameData_Fail("FONT", "font %s: glyph %u at offset %u lies outside the file", fontName, i, at);
        const uint8_t* g = file + at;
        FontGlyph glyph;
        // The code is read signed and turned back to unsigned, so the bytes of 65533, read as -3,
        // become 65533 again.
        glyph.ch = static_cast<uint16_t>(RdI16(g));
        glyph.x = RdI16(g + 2);
        glyph.y = RdI16(g + 4);
        glyph.w = RdI16(g + 6);
        glyph.h = RdI16(g + 8);
        glyph.shift = RdI16(g + 10);
        glyph.offset = RdI16(g + 12);
        // A negative pair count holds no pairs.
        const int16_t pairs = RdI16(g + 14);
        // A record is 16 bytes followed by 4 bytes per pair. The offset is widened before 16 is
        // added, so one near the 32-bit limit cannot wrap round to the start of the file.
        if (pairs > 0 && !GameData_Range(at + 16ull, 4ull * static_cast<uint32_t>(pairs)))
            return GameData_Fail("FONT", "font %s: the kerning pairs of glyph %u lie outside the file", fontName, i);
        // Pair k has its preceding character at 16 + 4k and its amount at 18 + 4k, so pair 1 is
        // read from 20 and 22.
        for (int16_t k = 0; k < pairs; ++k)
            glyph.kerning.push_back(FontKerning{RdI16(g + 16 + 4 * k), RdI16(g + 18 + 4 * k)});
        // The pairs stay in the file's order (ascending by preceding character), as font_get_info reports them.
        font.glyphs.push_back(std::move(glyph));
    }
    // The records keep the file's order: lookup is a binary search over them as the file sorts them.
    return true;
}

// Stands in for a line height where none is stored. It gives 0 for a font without glyphs, so it
// must run after the glyphs are filled in.
int16_t TallestGlyph(const CFontKS& font)
{
    int16_t tallest = 0;
    for (const FontGlyph& g : font.glyphs) tallest = std::max(tallest, g.h);
    return tallest;
}

// An owned texture-page entry covering a whole texture.
TPE* WholeTextureEntry(int32_t textureId, int32_t w, int32_t h)
{
    // The caller takes ownership and must set ownsEntry, since Clear deletes the entry only when
    // that flag is set.
    auto* e = new TPE{};
    e->w = e->cropWidth = e->ow = static_cast<int16_t>(w);
    e->h = e->cropHeight = e->oh = static_cast<int16_t>(h);
    e->tp = static_cast<int16_t>(textureId);
    return e;
}

// A texture from an image compiled into the program (the texture keeps its own copy).
int32_t TextureFromImage(const uint8_t* image, uint32_t size)
{
    auto* copy = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
    if (!copy) return -1;
    std::memcpy(copy, image, size);
    const int32_t id = Texture_CreateFromBlob(copy, size);
    // The copy is released here only when no texture was made; after a success it is left with the
    // texture.
    if (id < 0) MemoryManager_Free(copy);
    return id;
}

}  // namespace

// The character map of a sprite font from a first character (Graphics_FontSprite.cpp).
std::string FontSprite_FirstCharacterMap(int32_t sprite, int32_t first);

// ---- the record ----------------------------------------------------------------------------------

CFontKS::CFontKS() : sdfSpread(Font_GetEngineSpread()) {}

// The cache object goes last, after the calls that work on the font's members. Deleting a null
// pointer does nothing, so fonts without a cache need no test.
CFontKS::~CFontKS()
{
    Clear();
    FreeGlyphCells();
    delete cache;
}

// Each loader and built-in creator calls this first, so one record can be filled repeatedly, and
// the destructor calls it once more. Whatever it releases must therefore be left in a state that
// can be cleared again.
void CFontKS::Clear()
{
    FreeRunTime();
    name.clear();
    hasName = true;
    // An entry of a font from the data file points into the file buffer and must not be deleted.
    // Pointer and flag are reset together so that a second Clear does not delete the entry twice.
    if (ownsEntry) delete entry;
    entry = nullptr;
    ownsEntry = false;
    glyphs.clear();
    // Cells are indexed by glyph number, so the list is emptied together with glyphs. This drops
    // the pointers without deleting the cells.
    cells.clear();
    FreeTexture();
    size = 12.0f;
    ascenderOffset = ascender = 0;
    scaleX = scaleY = 1.0f;
    texelEdge = 0.0f;
    bold = italic = false;
    first = 32;
    last = 128;
    sprite = -1;
    lineHeight = 0;
    textureWidth = textureHeight = 0;
    valid = true;
}

bool CFontKS::LoadFromChunk(uint32_t at)
{
    // Data below version 17 has a 44-byte header with the glyph count at 40. The later one is 60
    // bytes, with ascender values, spread and line height at 40 to 52 and the count at 56.
    if (g_GameHeader.version < 17) return LoadFromChunkOld(at);
    Clear();
    // This one check covers the fixed fields read below, the last of which is the count in bytes
    // 56 to 59.
    if (!GameData_Range(at, 60)) return GameData_Fail("FONT", "entry at offset %u lies outside the file", at);
    const uint8_t* e = g_pGameFileBuffer + at;
    const char* display = GameData_Text(Rd32(e + 4));
    const char* label = display ? display : "?";
    const uint32_t page = Rd32(e + 28);
    if (page != 0) {
        if (!GameData_Range(page, sizeof(TPE))) return GameData_Fail("FONT", "font %s: its texture page lies outside the file", label);
        // The entry is used in place, so the file buffer must outlive the font. ownsEntry stays
        // false from Clear.
        entry = reinterpret_cast<const TPE*>(g_pGameFileBuffer + page);
        textureWidth = entry->w;
        textureHeight = entry->h;
    }
    // The stored size may be negative; only its magnitude is kept, so -12.5 becomes 12.5.
    size = std::fabs(RdF32(e + 8));
    ascenderOffset = static_cast<int32_t>(Rd32(e + 40));
    ascender = static_cast<int32_t>(Rd32(e + 44));
    sdfSpread = static_cast<int32_t>(Rd32(e + 48));
    // A spread of zero or less means an ordinary font, drawn without the distance-field shader.
    sdfEnabled = sdfSpread > 0;
    bold = Rd32(e + 12) != 0;
    italic = Rd32(e + 16) != 0;
    // Three values share this word: the first character in the low 16 bits, the charset in the
    // next 8 and the anti-alias level plus one in the top 8. For 0x02010020 they are first 32,
    // charset 1 and antiAlias 1. A zero byte leaves its field as it was.
    const uint32_t word = Rd32(e + 20);
    first = static_cast<int32_t>(word & 0xFFFF);
    if ((word >> 16) & 0xFF) charset = static_cast<int32_t>((word >> 16) & 0xFF);
    if (word >> 24) antiAlias = static_cast<int32_t>(word >> 24) - 1;
    last = static_cast<int32_t>(Rd32(e + 24));
    scaleX = RdF32(e + 32);
    scaleY = RdF32(e + 36);
    lineHeight = static_cast<int32_t>(Rd32(e + 52));
    const uint32_t count = Rd32(e + 56);
    // The glyph offsets start right behind the 60-byte header. The name is set only after this
    // succeeds, so a font that failed here keeps the empty name from Clear.
    if (!ReadGlyphs(*this, at + 60ull, count, label)) return false;
    name = display ? display : "";
    // A stored line height of 0 means none was given, and the tallest glyph decides.
    if (lineHeight == 0) lineHeight = TallestGlyph(*this);
    return true;
}

// Differs from the newer layout in that the size is an integer, the glyph offsets start at 44 and
// the line height is always taken from the tallest glyph.
bool CFontKS::LoadFromChunkOld(uint32_t at)
{
    Clear();
    if (!GameData_Range(at, 44)) return GameData_Fail("FONT", "entry at offset %u lies outside the file", at);
    const uint8_t* e = g_pGameFileBuffer + at;
    const char* display = GameData_Text(Rd32(e + 4));
    const char* label = display ? display : "?";
    const uint32_t page = Rd32(e + 28);
    if (page != 0) {
        if (!GameData_Range(page, sizeof(TPE))) return GameData_Fail("FONT", "font %s: its texture page lies outside the file", label);
        entry = reinterpret_cast<const TPE*>(g_pGameFileBuffer + page);
        textureWidth = entry->w;
        textureHeight = entry->h;
    }
    // Widened first: the size of the most negative int has no int magnitude.
    size = static_cast<float>(std::abs(static_cast<int64_t>(static_cast<int32_t>(Rd32(e + 8)))));
    bold = Rd32(e + 12) != 0;
    italic = Rd32(e + 16) != 0;
    const uint32_t word = Rd32(e + 20);
    first = static_cast<int32_t>(word & 0xFFFF);
    if ((word >> 16) & 0xFF) charset = static_cast<int32_t>((word >> 16) & 0xFF);
    if (word >> 24) antiAlias = static_cast<int32_t>(word >> 24) - 1;
    last = static_cast<int32_t>(Rd32(e + 24));
    scaleX = RdF32(e + 32);
    scaleY = RdF32(e + 36);
    const uint32_t count = Rd32(e + 40);
    if (!ReadGlyphs(*this, at + 44ull, count, label)) return false;
    name = display ? display : "";
    lineHeight = TallestGlyph(*this);
    return true;
}

// ---- built-in fonts ------------------------------------------------------------------------------

bool CFontKS::CreateFromBuiltin()
{
    Clear();
    const BuiltinFontRecord& r = g_BuiltinFontRecord;
    name = r.faceName;
    size = static_cast<float>(r.size);
    bold = r.bold != 0;
    italic = r.italic != 0;
    first = static_cast<int32_t>(r.firstWord & 0xFFFF);
    // The word is packed as in the FONT chunk: the charset in bits 16 to 23 and the anti-alias
    // level plus one above it, with zero leaving the field alone.
    if ((r.firstWord >> 16) & 0xFF) charset = static_cast<int32_t>((r.firstWord >> 16) & 0xFF);
    if (r.firstWord >> 24) antiAlias = static_cast<int32_t>(r.firstWord >> 24) - 1;
    last = static_cast<int32_t>(r.last);
    scaleX = r.scaleX;
    scaleY = r.scaleY;
    for (int32_t i = 0; i < r.glyphCount; ++i) {
        const BuiltinFontGlyph& b = r.glyphs[i];
        FontGlyph g;
        g.ch = static_cast<uint16_t>(b.ch);
        g.x = b.x;
        g.y = b.y;
        g.w = b.w;
        g.h = b.h;
        g.shift = b.shift;
        g.offset = b.offset;
        // The kerning array is flat, two numbers per pair: pair 1 is elements 2 and 3.
        for (int16_t k = 0; k < b.kerningCount; ++k) g.kerning.push_back(FontKerning{b.kerning[2 * k], b.kerning[2 * k + 1]});
        glyphs.push_back(std::move(g));
    }
    // FindGlyphIndex is a binary search and would miss glyphs if the codes were not ascending. The
    // stable sort keeps records with equal codes in their given order.
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.ch < b.ch; });
    lineHeight = TallestGlyph(*this);
    const int32_t id = TextureFromImage(r.image, static_cast<uint32_t>(r.imageSize));
    // The glyphs are already in place at this point, so valid is what tells a font without a
    // texture from a usable one.
    if (id < 0) {
        valid = false;
        return false;
    }
    entry = WholeTextureEntry(id, r.imageWidth, r.imageHeight);
    ownsEntry = true;
    textureWidth = r.imageWidth;
    textureHeight = r.imageHeight;
    return true;
}

// Builds the font from a plain table of four bytes per character: x, y, width and height. The
// advance equals the width, and offset and kerning keep their empty defaults.
bool CFontKS::CreateFromTable()
{
    Clear();
    const LegacyFontRecord& r = g_LegacyFontRecord;
    name = "debug";
    size = 10.0f;
    first = 32;
    last = 136;
    antiAlias = 3;
    charset = 0;
    texelEdge = 0.5f;
    for (int32_t c = first; c <= last; ++c) {
        // The table starts at the first character: for code 65 the record is at 4 * (65 - 32) =
        // 132. The range 32 to 136 needs 105 records, or 420 bytes.
        const uint8_t* t = r.table + 4 * (c - first);
        FontGlyph g;
        g.ch = static_cast<uint16_t>(c);
        g.x = t[0];
        g.y = t[1];
        g.w = t[2];
        g.h = t[3];
        g.shift = t[2];
        // The loop runs upwards through the codes, so the glyphs are already in the order the
        // lookup needs and no sort follows.
        glyphs.push_back(std::move(g));
    }
    lineHeight = TallestGlyph(*this);
    const int32_t id = TextureFromImage(r.image, static_cast<uint32_t>(r.imageSize));
    if (id < 0) {
        valid = false;
        return false;
    }
    entry = WholeTextureEntry(id, 256, 128);
    ownsEntry = true;
    textureWidth = 256;
    textureHeight = 128;
    return true;
}

// ---- glyph lookup and measuring --------------------------------------------------------------------

namespace {

// A measured length truncated to whole pixels: one that is no number counts 0 and one beyond the
// int range stops at its end, so a damaged scale or spacing never reaches an out-of-range cast.
int32_t TruncLength(double v)
{
    // This must come first: comparisons with a NaN are false, so it would pass both range tests
    // and reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    // The limit is 2 to the power 31, which a double holds exactly. A value such as 2147483647.5
    // is still below it and truncates to INT32_MAX.
    if (v >= 2147483648.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace

// Binary search over codes in ascending order. With codes 32, 65 and 97, looking for 97 tries
// index 1, moves lo to 2 and finds it there. An empty font starts with hi at -1 and returns -1 at
// once.
int32_t CFontKS::FindGlyphIndex(uint32_t ch) const
{
    int32_t lo = 0, hi = static_cast<int32_t>(glyphs.size()) - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint32_t c = glyphs[static_cast<size_t>(mid)].ch;
        if (c == ch) return mid;
        if (c < ch) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

// The pointer leads into the glyphs vector, so it is good only until that vector is changed or the
// font is destroyed.
FontGlyph* CFontKS::GetGlyph(uint32_t ch)
{
    int32_t i = FindGlyphIndex(ch);
    // The second search is skipped when the fallback character itself was asked for, as it would
    // fail the same way.
    if (i < 0 && ch != FONT_FALLBACK_CHAR) i = FindGlyphIndex(FONT_FALLBACK_CHAR);
    if (i < 0) return nullptr;
    FontGlyph* g = &glyphs[static_cast<size_t>(i)];
    // Glyphs without an area, such as a space, need no pixels and get no cell. Fonts without a
    // cache skip this block entirely.
    if (cache && g->w > 0 && g->h > 0 && static_cast<size_t>(i) < cells.size()) {
        const int64_t frame = Font_CurrentFrame();
        // A position of -1, -1 marks a glyph that is not in the cache now, so it is rendered
        // before the caller uses its rectangle.
        if (g->x == -1 && g->y == -1) cells[static_cast<size_t>(i)] = CacheGlyph(i, frame);
        // The stamp is renewed on every lookup, not just on rendering, so lastUse tells how
        // recently the glyph was needed. A null cell is passed over.
        if (GlyphCacheCell* cell = cells[static_cast<size_t>(i)]) cell->lastUse = frame;
    }
    return g;
}

const FontKerning* CFontKS::FindKerning(int32_t before, const FontGlyph* glyph)
{
    if (!glyph || glyph->kerning.empty()) return nullptr;
    // The key is narrowed to the signed type the pairs store, so a preceding character of 65533 is
    // looked up as -3. The pairs must ascend in that signed order.
    const int16_t key = static_cast<int16_t>(before);
    auto it = std::lower_bound(glyph->kerning.begin(), glyph->kerning.end(), key,
                               [](const FontKerning& k, int16_t v) { return k.before < v; });
    // lower_bound gives the first pair not below the key, which may belong to another character:
    // with pairs for 65 and 86, a key of 70 lands on 86 and must yield null.
    return it != glyph->kerning.end() && it->before == key ? &*it : nullptr;
}

int32_t CFontKS::GetGlyphShift(uint32_t ch)
{
    // Measuring needs no pixels: a run-time font's glyph is not cached for it.
    int32_t i = FindGlyphIndex(ch);
    // Uses the same fallback as GetGlyph, so a character the font lacks is measured by the glyph
    // that GetGlyph returns for it.
    if (i < 0 && ch != FONT_FALLBACK_CHAR) i = FindGlyphIndex(FONT_FALLBACK_CHAR);
    return i < 0 ? 0 : glyphs[static_cast<size_t>(i)].shift;
}

// Truncates to whole pixels after each step, unlike GetRunWidth. Two glyphs with shift 5, scale
// 1.5 and no spacing give 7 and then 14, where GetRunWidth gives 15. Kerning is not counted.
int32_t CFontKS::GetTextWidth(const uint32_t* text, float spacing)
{
    if (!text) return 0;
    int32_t w = 0;
    for (const uint32_t* p = text; *p; ++p) {
        w = TruncLength(GetGlyphShift(*p) * scaleX + w);
        // Spacing goes between characters only, so none follows the last one. Reading p[1] is
        // within the text because *p is not yet the terminator.
        if (p[1]) w = TruncLength(w + spacing);
    }
    return w;
}

// Measures at most n characters without rounding. Spacing depends on the text going on, not on n:
// for n = 1 over two characters the result is the first advance plus one spacing.
float CFontKS::GetRunWidth(const uint32_t* text, int32_t n, float spacing)
{
    if (!text) return 0.0f;
    float w = 0.0f;
    for (int32_t i = 0; i < n && text[i]; ++i) {
        w += GetGlyphShift(text[i]) * scaleX;
        if (text[i + 1]) w += spacing;
    }
    return w;
}

// The text is ignored: the height is the same for every string and is lineHeight times scaleY, cut
// to whole pixels.
int32_t CFontKS::GetLineHeight(const uint32_t*) const { return TruncLength(lineHeight * scaleY); }

// ---- the table -------------------------------------------------------------------------------------

bool Font_Load(const uint8_t* body, uint32_t size)
{
    if (size < 4) return GameData_Fail("FONT", "body of %u bytes is too short for its count", size);
    const uint32_t count = Rd32(body);
    // Widened so that a count of 0x40000000 gives 4 GiB rather than wrapping to 0 and passing.
    if (static_cast<uint64_t>(count) * 4 + 4 > size) return GameData_Fail("FONT", "count %u does not fit a body of %u bytes", count, size);
    // The old table is dropped only after the count has been checked, so a body with a bad count
    // leaves the current fonts in place.
    Font_FreeAll();
    g_fonts.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = Rd32(body + 4 + 4 * i);
        // A zero offset leaves the slot free but still numbered, so later fonts keep their
        // indexes.
        if (at == 0) continue;
        uint32_t nameOffset = 0;
        if (!GameData_ReadU32(at, nameOffset)) return GameData_Fail("FONT", "entry %u at offset %u lies outside the file", i, at);
        auto font = std::make_unique<CFontKS>();
        if (!font->LoadFromChunk(at)) {
            g_fonts.clear();
            return false;
        }
        // The entry's first word leads to the resource name, which Font_FindByName searches. The
        // face name at offset 4 is read by the loader and kept in the font itself.
        const char* resource = GameData_Text(nameOffset);
        g_fonts[i].name = resource ? resource : "";
        g_fonts[i].hasName = true;
        g_fonts[i].font = std::move(font);
    }
    return true;
}

// Returns null for a negative index, one past the end and a free slot alike. The table keeps
// ownership, so the pointer dies when the slot is replaced or deleted or the table is freed.
CFontKS* Font_Get(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_fonts.size())) return nullptr;
    return g_fonts[static_cast<size_t>(index)].font.get();
}

bool Font_Exists(int32_t index) { return Font_Get(index) != nullptr; }

// The text belongs to the slot. Copy it if it is needed after a font is added or deleted, since
// either can invalidate the pointer.
const char* Font_GetName(int32_t index)
{
    if (!Font_Exists(index)) return "<undefined>";
    return g_fonts[static_cast<size_t>(index)].name.c_str();
}

// A linear, case-sensitive search that returns the lowest matching index. The font test keeps
// deleted slots, whose names are empty, from matching an empty name.
int32_t Font_FindByName(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_fonts.size(); ++i)
        if (g_fonts[i].font && g_fonts[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

// Counts occupied slots only, so it can be lower than Font_SlotCount and is no upper bound for
// looping over indexes.
int32_t Font_Count()
{
    int32_t n = 0;
    for (const FontSlot& s : g_fonts) n += s.font ? 1 : 0;
    return n;
}

int32_t Font_SlotCount() { return static_cast<int32_t>(g_fonts.size()); }

namespace {

// Takes ownership and always appends, never reusing a freed slot, so an old index does not come to
// mean another font while the table lives. With three slots and slot 1 deleted, the next font gets
// index 3 and the name __newfont3. A null or invalid font is destroyed and gives -1.
int32_t AddFont(std::unique_ptr<CFontKS> font)
{
    if (!font || !font->valid) return -1;
    const int32_t index = static_cast<int32_t>(g_fonts.size());
    FontSlot slot;
    slot.font = std::move(font);
    char text[256];
    std::snprintf(text, sizeof text, "__newfont%d", index);
    slot.name = text;
    slot.hasName = true;
    g_fonts.push_back(std::move(slot));
    return index;
}

// Does not check the index, so callers must do it first. A failed new font leaves the old one in
// place; on success the old one is destroyed and the slot's name stays as it was.
bool Replace(int32_t index, std::unique_ptr<CFontKS> font)
{
    if (!font || !font->valid) return false;
    g_fonts[static_cast<size_t>(index)].font = std::move(font);
    return true;
}

}  // namespace

int32_t Font_AddFile(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    return AddFont(std::unique_ptr<CFontKS>(CFontKS::CreateFromFile(fileName, size, bold, italic, first, last)));
}

// Expands the first character into a map string, then follows the same path as Font_AddSpriteExt.
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    const std::string map = FontSprite_FirstCharacterMap(sprite, first);
    return AddFont(std::unique_ptr<CFontKS>(CFontKS::CreateFromSprite(sprite, map.c_str(), proportional, separation)));
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation)
{
    return AddFont(std::unique_ptr<CFontKS>(CFontKS::CreateFromSprite(sprite, map ? map : "", proportional, separation)));
}

bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    // Only the range is tested, not whether the slot holds a font, and this happens before any
    // font is built.
    if (index < 0 || index >= static_cast<int32_t>(g_fonts.size())) return false;
    const std::string map = FontSprite_FirstCharacterMap(sprite, first);
    return Replace(index, std::unique_ptr<CFontKS>(CFontKS::CreateFromSprite(sprite, map.c_str(), proportional, separation)));
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation)
{
    if (index < 0 || index >= static_cast<int32_t>(g_fonts.size())) return false;
    return Replace(index, std::unique_ptr<CFontKS>(CFontKS::CreateFromSprite(sprite, map ? map : "", proportional, separation)));
}

// Empties the slot without removing it from the vector, because erasing it would shift the index
// of every later font.
bool Font_Delete(int32_t index)
{
    if (!Font_Exists(index)) return false;
    FontSlot& s = g_fonts[static_cast<size_t>(index)];
    s.font.reset();
    s.name.clear();
    s.hasName = false;
    return true;
}

void Font_FreeAll()
{
    // Destroying a font reaches FreeTexture again through Clear, so that call must tolerate being
    // repeated on one font.
    for (FontSlot& s : g_fonts)
        if (s.font) s.font->FreeTexture();
    g_fonts.clear();
    g_fonts.shrink_to_fit();
}

// Counts code points before the terminating zero, which is not included. A null text counts as 0.
size_t Text_UTF32Length(const uint32_t* text)
{
    size_t n = 0;
    while (text && text[n]) ++n;
    return n;
}
