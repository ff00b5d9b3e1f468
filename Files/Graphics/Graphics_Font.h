// Fonts: the CFontKS record (glyphs sorted by character on one texture, a sprite's frames or a
// run-time glyph cache), the process-wide font table, the FONT chunk of the data file, the two
// built-in default fonts, glyph lookup, measuring and drawing one run of glyphs, run-time fonts
// rendered from font files through FreeType with their glyph cache and distance-field mode, and
// sprite fonts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TPE;
struct CShader;

constexpr uint32_t FONT_FALLBACK_CHAR = 9647;  // U+25AF, drawn for characters a font lacks

// A kerning pair of a glyph: keyed by the character drawn before it.
struct FontKerning {
    int16_t before;  // preceding character (compared as a signed 16-bit value)
    int16_t amount;  // added to the pen (times scale x) before the glyph is drawn
};

// One glyph: a rectangle on the font's texture (a sprite font: the frame index in w).
struct FontGlyph {
    uint16_t ch = 0;        // character code
    int16_t x = 0, y = 0;   // rectangle relative to the entry's source rectangle; -1, -1: not cached
    int16_t w = 0, h = 0;   // size (sprite fonts: w is the frame index)
    int16_t shift = 0;      // horizontal advance after the glyph
    int16_t offset = 0;     // pen to the glyph's left edge
    std::vector<FontKerning> kerning;  // ascending by preceding character
};

// A cell of a run-time font's glyph cache.
struct GlyphCacheCell {
    GlyphCacheCell* next = nullptr;   // towards the least recently used
    GlyphCacheCell* prev = nullptr;
    int32_t glyph = -1;               // index of the glyph it holds, -1 empty
    int32_t x = 0, y = 0;             // top-left of the glyph area in the texture
    int64_t lastUse = -1;             // frame number of its last use
};

struct GlyphCache {
    GlyphCacheCell* head = nullptr;   // most recently used
    GlyphCacheCell* tail = nullptr;   // least recently used
    int32_t textureId = -1;           // the cache texture (RGBA8, white with alpha coverage)
    int32_t cellCount = 0;
    int32_t cellWidth = -1, cellHeight = -1;  // grow to the largest glyph seen
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t marginX = 2, marginY = 2;         // free pixels around every cell
    bool sdf = false;                         // glyphs are rendered as distance fields
    int32_t spread = 8;                       // spread the cached glyphs were rendered with
    int64_t resets = 0;                       // times every glyph was evicted (diagnostics)
};

class CFontKS {
public:
    CFontKS();
    virtual ~CFontKS();
    CFontKS(const CFontKS&) = delete;
    CFontKS& operator=(const CFontKS&) = delete;

    std::string name;                  // face name
    bool hasName = true;               // false for a sprite font whose sprite has no name
    const TPE* entry = nullptr;        // texture-page entry of the glyphs (owned for built-in fonts)
    std::vector<FontGlyph> glyphs;     // sorted by character
    std::vector<uint8_t> fileBytes;    // the font file of a run-time font
    void* face = nullptr;              // FreeType face of a run-time font
    GlyphCache* cache = nullptr;       // run-time fonts only
    std::vector<GlyphCacheCell*> cells;  // run-time fonts: the cell holding each glyph, or null
    float size = 12.0f;                // point size
    int32_t ascenderOffset = 0;        // subtracted (times scale y) from every drawn line
    int32_t ascender = 0;
    int32_t sdfSpread;                 // distance-field spread in pixels
    int32_t charset = 0;
    int32_t antiAlias = 0;
    int32_t first = 32, last = 128;    // first and last character
    int32_t sprite = -1;               // sprite of a sprite font
    int32_t textureWidth = 0, textureHeight = 0;  // source size of the entry, 0 without one
    int32_t lineHeight = 0;            // pixels
    int32_t textureId = -1;            // own texture (the glyph cache), -1 otherwise
    float scaleX = 1.0f, scaleY = 1.0f;
    float texelEdge = 0.0f;            // margin around each glyph quad (legacy font 0.5)
    bool bold = false, italic = false;
    bool valid = true;                 // false when construction failed
    bool sdfEnabled = false;           // drawn through the distance-field shader
    bool ownsEntry = false;            // the entry was made for this font (built-in fonts)

    // Frees what the font owns and resets every field to the defaults of an empty font.
    void Clear();
    // Fills the font from a FONT entry at a file offset (either layout by the data's version);
    // false when the entry does not fit the file.
    bool LoadFromChunk(uint32_t entryOffset);
    bool LoadFromChunkOld(uint32_t entryOffset);

    float GetSize() const { return size; }
    bool IsBold() const { return bold; }
    bool IsItalic() const { return italic; }
    int32_t GetLast() const { return last; }
    bool GetSDFEnabled() const { return sdfEnabled; }
    bool IsFreeType() const { return cache != nullptr; }

    // ---- glyphs and measuring --------------------------------------------------------------
    // The glyph of a character, else of U+25AF, else null; a run-time font caches it on the way.
    FontGlyph* GetGlyph(uint32_t ch);
    static const FontKerning* FindKerning(int32_t before, const FontGlyph* glyph);
    int32_t GetGlyphShift(uint32_t ch);
    int32_t GetTextWidth(const uint32_t* text, float spacing);
    float GetRunWidth(const uint32_t* text, int32_t n, float spacing);
    int32_t GetLineHeight(const uint32_t* text = nullptr) const;
    static int CompareGlyphs(const FontGlyph* a, const FontGlyph* b) { return int(a->ch) - int(b->ch); }

    // ---- drawing one run (the characters before the first zero code) -------------------------
    void DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha);
    void DrawLineColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawLineSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing, float wordSpacing);
    void DrawLineTransformed(float x, float y, const uint32_t* text, float xs, float ys, float angle, uint32_t colour, float alpha);
    void DrawLineTransformedColour(float x, float y, const uint32_t* text, float xs, float ys, float angle, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, float alpha);

    // ---- run-time fonts -------------------------------------------------------------------------
    static CFontKS* CreateFromFile(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
    void LoadFreeType();
    // Places a glyph in the cache (rendering it) and returns its cell.
    GlyphCacheCell* CacheGlyph(int32_t glyphIndex, int64_t frame);
    void ResetGlyphCache();
    void FreeGlyphCells();
    void SetSDFEnabled(bool enable);
    void SetSDFSpread(int32_t spread);
    void FreeTexture();

    // ---- sprite fonts ---------------------------------------------------------------------------
    static CFontKS* CreateFromSprite(int32_t sprite, const char* map, bool proportional, int32_t separation);

    // ---- the built-in default fonts -------------------------------------------------------------
    bool CreateFromBuiltin();
    bool CreateFromTable();

private:
    int32_t FindGlyphIndex(uint32_t ch) const;
    void FreeRunTime();
};

// ---- the font table -------------------------------------------------------------------------------

// Fills the table from a FONT chunk body (entries checked against the file and the texture
// pages; a damaged entry fails the load with a message naming it).
bool Font_Load(const uint8_t* body, uint32_t size);
CFontKS* Font_Get(int32_t index);
bool Font_Exists(int32_t index);
// The slot's resource name, "<undefined>" without a font.
const char* Font_GetName(int32_t index);
int32_t Font_FindByName(const char* name);
int32_t Font_Count();
// Number of slots, free ones included (the highest index + 1).
int32_t Font_SlotCount();
int32_t Font_AddFile(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation);
bool Font_Delete(int32_t index);
// Frees every font and the table (shutdown and game end).
void Font_FreeAll();

// ---- run-time font services -----------------------------------------------------------------------

// FreeType start-up (before the FONT chunk is read): the library, the engine-wide spread, and an
// empty font table.
void Font_InitFreeType();
// Remembers the distance-field shader when the game has one (after the data file is loaded).
void Font_InitSDFShader();
void Font_BeginSDF(CFontKS* font);
void Font_EndSDF();
int32_t Font_GetEngineSpread();
// The anti-alias switch for new run-time fonts (on at start).
void Font_SetAddAntiAlias(bool on);
bool Font_GetAddAntiAlias();
// A font file of the system's font folders, found by file name or family through fontconfig.
bool FontFile_Exists(const char* name);
uint8_t* FontFile_Read(const char* name, int32_t* size);

// The shader lookup of the distance-field text: set by the shader work; while unset there is no
// distance-field shader and distance-field fonts draw with the current shader.
extern CShader* (*g_pfnFontFindShader)(const char* name);
// The current frame number the glyph cache stamps its cells with.
int64_t Font_CurrentFrame();

// ---- sprite facts sprite fonts need ---------------------------------------------------------------
// Set by the sprites work (g_pfnSpriteExists and g_pfnSpriteInfo of the texture and instance
// layers are used as well); while unset no sprite font can be made.
struct FontSpriteFrame {
    const TPE* entry;     // the frame's texture-page entry, or null
    bool vector;          // a vector sprite: its extent comes from the frame bounds below
    float left, right;    // the frame's horizontal extent when there is no usable entry
    bool entries;         // the sprite has an array of frame entries whose first one is set
};
extern const char* (*g_pfnFontSpriteName)(int32_t sprite);
extern bool (*g_pfnFontSpriteFrame)(int32_t sprite, int32_t frame, FontSpriteFrame* out);
// Draws frame of the sprite at (x, y) with the sprite's origin, scales, angle in degrees and
// colour; the general form takes four corner colours. Unset: frames are drawn from their
// texture-page entries.
extern void (*g_pfnFontSpriteDraw)(int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                                   float alpha);
extern void (*g_pfnFontSpriteDrawGeneral)(int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle,
                                          const uint32_t colours[4], float alpha);

// ---- text helpers --------------------------------------------------------------------------------
size_t Text_UTF32Length(const uint32_t* text);
// Decodes UTF-8 into code points followed by a zero.
std::vector<uint32_t> Text_DecodeUTF8(const char* text);
