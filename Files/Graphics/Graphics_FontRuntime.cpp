// Run-time fonts: font files rendered through FreeType at 96 dpi, their glyph cache (one texture
// of uniform cells reused in least-recently-used order) and distance-field rendering with the
// engine's distance-field shader.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Host/Fonts/Host_Fonts.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Turns font files into fonts whose glyphs are rendered on demand into one cache texture per font,
// and switches the distance-field shader around runs that need it. LoadFreeType opens the face,
// measures the mapped characters and creates an empty cache; CacheGlyph later renders a character
// into the least recently used cell. ResetGlyphCache evicts everything and rebuilds the grid when
// cells must grow or distance-field settings change. The fonts share one FreeType library and its
// one spread value, so Font_BeginSDF must run before a run's glyphs are rendered. Cell pixels may
// be overwritten only after queued quads that read them are flushed.
CShader* (*g_pfnFontFindShader)(const char* name) = nullptr;

namespace {

FT_Library g_library = nullptr;
// Mirrors the spread last read from or set in FreeType, so Font_BeginSDF touches the library only
// when a font needs another value.
int32_t g_engineSpread = 8;
CShader* g_sdfShader = nullptr;
bool g_sdfActive = false;
uint32_t g_savedFilter[2] = {0, 0};
// Copied into a font by CreateFromFile, so a change affects only fonts created afterwards.
bool g_addAntiAlias = true;

// Turns FreeType's 26.6 fixed point into whole pixels, rounding towards plus infinity: 64 gives 1,
// 65 gives 2 and -32 gives 0.
inline int32_t Ceil64(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

FT_Library Library()
{
    // After a failed start the handle stays null, so the next call tries again.
    if (!g_library) {
        const FT_Error e = FT_Init_FreeType(&g_library);
        if (e) {
            DebugConsole_Printf("Error while initialising FreeType %d\n", e);
            g_library = nullptr;
        }
    }
    return g_library;
}

FT_Face Face(const CFontKS& f) { return static_cast<FT_Face>(f.face); }

// The texture of a cache, flushed out of the batch first when queued quads may still use it.
GPUTexture* CacheTexture(const GlyphCache& c) { return c.textureId >= 0 ? Texture_GetGPUTexture(c.textureId) : nullptr; }

// Clips to the texture and writes transparent white, so filtering at a glyph's edge blends only
// alpha and does not darken the colour. It changes the pixels in memory only; uploading is the
// caller's part.
void FillArea(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!t || !t->pixels) return;
    const int32_t x0 = std::max(0, x), y0 = std::max(0, y), x1 = std::min(t->width, x + w), y1 = std::min(t->height, y + h);
    for (int32_t r = y0; r < y1; ++r) {
        uint8_t* p = t->pixels + (static_cast<size_t>(r) * t->width + x0) * 4;
        for (int32_t c = x0; c < x1; ++c, p += 4) {
            p[0] = p[1] = p[2] = 255;
            p[3] = 0;
        }
    }
}

}  // namespace

int64_t Font_CurrentFrame() { return g_VertexBuilder.frame; }
int32_t Font_GetEngineSpread() { return g_engineSpread; }
void Font_SetAddAntiAlias(bool on) { g_addAntiAlias = on; }
bool Font_GetAddAntiAlias() { return g_addAntiAlias; }

void Font_InitFreeType()
{
    if (FT_Library lib = Library()) {
        // The property belongs to the bsdf module, which makes distance fields from bitmaps. That
        // is the one in use, because CacheGlyph renders a bitmap before the distance field.
        FT_UInt spread = 0;
        const FT_Error e = FT_Property_Get(lib, "bsdf", "spread", &spread);
        if (e) DebugConsole_Printf("Couldn't get SDF spread value from FreeType %d\n", e);
        else g_engineSpread = static_cast<int32_t>(spread);
    }
    Font_FreeAll();
}

// The finder must be installed before this runs; without it the shader stays null and
// Font_BeginSDF leaves shader and filters alone.
void Font_InitSDFShader() { g_sdfShader = g_pfnFontFindShader ? g_pfnFontFindShader("__zk_sdf_shader") : nullptr; }

void Font_BeginSDF(CFontKS* font)
{
    // The spread is library-wide: after a font with spread 8, one with 16 must set it again before
    // its glyphs render. If setting fails, the mirror keeps its old value and the next run
    // retries.
    if (font && font->IsFreeType() && font->sdfSpread != g_engineSpread && Library()) {
        FT_UInt spread = static_cast<FT_UInt>(font->sdfSpread);
        if (FT_Property_Set(g_library, "bsdf", "spread", &spread) == 0) g_engineSpread = font->sdfSpread;
        else
            DebugConsole_Printf("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                                font->name.empty() ? "unknown" : font->name.c_str());
    }
    // A shader already in force is left in place, and the filters with it. The g_sdfActive test
    // keeps a nested call from saving the changed filters over the original ones.
    if (!Shader_Current && g_sdfShader && !g_sdfActive) {
        Shader_SetPending(g_sdfShader);
        Shader_ApplyPending();
        const int stage = Shader_BaseTextureStage;
        g_savedFilter[0] = g_RenderStateManager.GetSamplerState(stage, SS_MAGFILTER);
        g_savedFilter[1] = g_RenderStateManager.GetSamplerState(stage, SS_MINFILTER);
        g_RenderStateManager.SetSamplerState(stage, SS_MAGFILTER, 1);
        g_RenderStateManager.SetSamplerState(stage, SS_MINFILTER, 1);
        g_sdfActive = true;
    }
}

void Font_EndSDF()
{
    if (!g_sdfActive) return;
    // Going back to no shader is right because Font_BeginSDF switches only when none was current.
    Shader_SetPending(nullptr);
    Shader_ApplyPending();
    const int stage = Shader_BaseTextureStage;
    g_RenderStateManager.SetSamplerState(stage, SS_MAGFILTER, g_savedFilter[0]);
    g_RenderStateManager.SetSamplerState(stage, SS_MINFILTER, g_savedFilter[1]);
    g_sdfActive = false;
}

bool FontFile_Exists(const char* name) { return name && !HostFonts_Find(name).empty(); }

// The caller owns the buffer and releases it with MemoryManager_Free. When no path is found, size
// is not written, so it needs a starting value.
uint8_t* FontFile_Read(const char* name, int32_t* size)
{
    const std::string path = name ? HostFonts_Find(name) : std::string();
    return path.empty() ? nullptr : File_ReadAll(path.c_str(), size);
}

// ---- creating a run-time font ----------------------------------------------------------------------

CFontKS* CFontKS::CreateFromFile(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    auto* f = new CFontKS();
    f->name = fileName ? fileName : "";
    f->size = size;
    f->bold = bold;
    f->italic = italic;
    // The range is clamped to 0 to 255. In LoadFreeType it limits only which characters get
    // kerning pairs, not which get glyphs.
    f->first = std::max(first, 0);
    f->last = std::min(last, 255);
    f->charset = 0;
    f->antiAlias = g_addAntiAlias ? 3 : 0;
    f->LoadFreeType();
    return f;
}

void CFontKS::LoadFreeType()
{
    const char* file = name.c_str();
    // 1. The file: save area, program folder, then the system's font folders.
    uint8_t* bytes = nullptr;
    // The first source that yields bytes wins, so a file that exists but cannot be read falls
    // through to the next place.
    int32_t length = 0;
    if (!name.empty() && LoadSave_SaveFileExists(file)) bytes = LoadSave_ReadSaveFile(file, &length);
    if (!bytes && !name.empty() && LoadSave_BundleFileExists(file)) bytes = LoadSave_ReadBundleFile(file, &length);
    if (!bytes && FontFile_Exists(file)) bytes = FontFile_Read(file, &length);
    if (!bytes) {
        DebugConsole_Printf("FreeType :: unable to find font file %s\n", file);
        valid = false;
        return;
    }
    // FreeType does not copy the memory of a face, so the bytes must stay in place and unchanged
    // until FreeRunTime has closed it.
    fileBytes.assign(bytes, bytes + std::max(0, length));
    MemoryManager_Free(bytes);

    FT_Library lib = Library();
    if (!lib) {
        valid = false;
        return;
    }
    // 2. The face, from the bytes the font keeps.
    FT_Face ft = nullptr;
    FT_Error e = FT_New_Memory_Face(lib, fileBytes.data(), static_cast<FT_Long>(fileBytes.size()), 0, &ft);
    if (e) {
        DebugConsole_Printf("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, file);
        valid = false;
        return;
    }
    // Stored before the remaining steps, so FreeRunTime can close the face even if one of them
    // fails.
    face = ft;
    // 3. Size at 96 dpi: a 12-point font renders a 16-pixel em.
    e = FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(size * 64), 96, 96);
    if (e) {
        DebugConsole_Printf("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        valid = false;
        return;
    }
    // 4. The Unicode map.
    e = FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
    if (e) {
        DebugConsole_Printf("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
        valid = false;
        return;
    }
    // 5. The mapped codes below 65536.
    std::vector<std::pair<uint32_t, FT_UInt>> codes;
    // Glyph index 0 marks the end of the map. Codes arrive in ascending order, which the kerning
    // loop below relies on to stop early.
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(ft, &index); index != 0; c = FT_Get_Next_Char(ft, c, &index))
        if (c < 65536) codes.emplace_back(static_cast<uint32_t>(c), index);
    glyphs.clear();
    glyphs.reserve(codes.size() + 1);
    // 6. Slot 0: a space that never draws.
    {
        // If the font has no space, the index lookup gives 0 and the advance of the
        // missing-character glyph is used.
        FontGlyph space;
        space.ch = 32;
        if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, 32), FT_LOAD_DEFAULT) == 0) space.shift = static_cast<int16_t>(Ceil64(ft->glyph->advance.x));
        glyphs.push_back(space);
    }
    // 7. Every mapped code, with kerning against the codes of the first..last range.
    const int32_t ascent = static_cast<int32_t>(ft->size->metrics.ascender);
    const bool kerning = FT_HAS_KERNING(ft);
    for (const auto& [c, gi] : codes) {
        FontGlyph g;
        g.ch = static_cast<uint16_t>(c);
        // A position of -1 marks a glyph that has no cell yet.
        g.x = g.y = -1;
        if (FT_Load_Glyph(ft, gi, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = ft->glyph->metrics;
            g.w = static_cast<int16_t>(Ceil64(m.width));
            // The height counts from the ascender line: an ascender of 15 pixels, a bearing of 12
            // and a glyph 10 high give 13, that is 3 blank rows and 10 of glyph.
            g.h = static_cast<int16_t>(Ceil64(ascent + m.height - m.horiBearingY));
            g.shift = static_cast<int16_t>(Ceil64(m.horiAdvance));
            g.offset = static_cast<int16_t>(Ceil64(m.horiBearingX));
        }
        // Both characters of a pair must lie in the range, which keeps this squared loop to at
        // most 256 x 256 lookups.
        if (kerning && static_cast<int32_t>(c) >= first && static_cast<int32_t>(c) <= last) {
            for (const auto& [p, pi] : codes) {
                if (static_cast<int32_t>(p) < first) continue;
                if (static_cast<int32_t>(p) > last) break;
                FT_Vector k{0, 0};
                if (FT_Get_Kerning(ft, pi, gi, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
                    g.kerning.push_back(FontKerning{static_cast<int16_t>(p), static_cast<int16_t>(Ceil64(k.x))});
            }
        }
        glyphs.push_back(std::move(g));
    }
    // 8. Character order (the space of slot 0 stays ahead of a mapped space).
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.ch < b.ch; });
    lineHeight = Ceil64(ft->size->metrics.height);
    // 9. The cache texture's side.
    int64_t side = g_GameGlobals.fontTexturePageSize;
    const int64_t cw = Ceil64(ft->size->metrics.max_advance) + 4, ch = Ceil64(ft->size->metrics.height) + 4;
    // The side halves while the estimated cells exceed this number. For 100 codes it is 404: with
    // 20 x 24 cells a side of 512 still holds 546 and is halved, and 256 holds 136 and stays. That
    // is still more than one cell per glyph.
    const int64_t want = 4 * (static_cast<int64_t>(codes.size()) + 1);
    // A damaged face's metrics can make the cell estimate 0.
    while (cw * ch != 0 && (side * side) / (cw * ch) > want) side /= 2;
    // The cells are laid out over the texture the device can make: a larger side would lay out
    // cells (billions for a page size near the int range) where the texture has no pixels.
    side = std::min<int64_t>(side, GR_Texture_MaxSize());
    // 10. The cache.
    cache = new GlyphCache();
    cache->spread = sdfSpread;
    cache->textureWidth = cache->textureHeight = static_cast<int32_t>(side);
    cache->textureId = Texture_CreateSurfaceTexture(static_cast<int32_t>(side), static_cast<int32_t>(side), false, 6);
    GPUTexture* t = CacheTexture(*cache);
    if (!t || !t->pixels) {
        DebugConsole_Printf("Couldn't initialise glyph cache due to missing texture\n");
    } else {
        FillArea(t, 0, 0, t->width, t->height);
    }
    // Runs parallel to glyphs by index, so it is set up after the sort; reordering glyphs later
    // would break the match.
    cells.assign(glyphs.size(), nullptr);
    textureId = cache->textureId;
    texelEdge = 0.0f;
}

void CFontKS::FreeRunTime()
{
    // The face must close before its bytes go, since it still reads from them.
    if (face) {
        FT_Done_Face(static_cast<FT_Face>(face));
        face = nullptr;
    }
    fileBytes.clear();
    fileBytes.shrink_to_fit();
}

void CFontKS::FreeTexture()
{
    if (textureId < 0) return;
    Texture_Free(textureId);
    textureId = -1;
    if (cache) cache->textureId = -1;
}

void CFontKS::FreeGlyphCells()
{
    // Deletes the list only. The matching entries in cells must be cleared first, as
    // ResetGlyphCache does, or they would point to deleted cells.
    if (!cache) return;
    for (GlyphCacheCell* c = cache->head; c;) {
        GlyphCacheCell* next = c->next;
        delete c;
        c = next;
    }
    cache->head = cache->tail = nullptr;
    cache->cellCount = 0;
}

void CFontKS::ResetGlyphCache()
{
    if (!cache) return;
    // Queued quads still refer to the old cell positions, so they are drawn before the grid
    // changes.
    VertexBuilder_Flush();
    for (GlyphCacheCell* c = cache->head; c; c = c->next)
        if (c->glyph >= 0 && static_cast<size_t>(c->glyph) < glyphs.size()) {
            glyphs[static_cast<size_t>(c->glyph)].x = glyphs[static_cast<size_t>(c->glyph)].y = -1;
            cells[static_cast<size_t>(c->glyph)] = nullptr;
        }
    FreeGlyphCells();
    ++cache->resets;
    GlyphCache& k = *cache;
    if (k.cellWidth <= 0 || k.cellHeight <= 0) return;
    const int32_t stepX = k.cellWidth + 2 * k.marginX, stepY = k.cellHeight + 2 * k.marginY;
    // A 256 x 256 texture with 20 x 24 cells and margins of 2 gives steps of 24 x 28, so 9 rows of
    // 10 cells. A cell too large for the texture still gets one place, and CacheGlyph clips its
    // pixels.
    const int32_t count = std::max(1, (k.textureHeight / stepY) * (k.textureWidth / stepX));
    int32_t x = k.marginX, y = k.marginY;
    for (int32_t i = 0; i < count; ++i) {
        auto* c = new GlyphCacheCell();
        c->x = x;
        c->y = y;
        c->prev = k.tail;
        if (k.tail) k.tail->next = c;
        else k.head = c;
        k.tail = c;
        ++k.cellCount;
        x += stepX;
        if (x > k.textureWidth - k.cellWidth) {
            x = k.marginX;
            y += stepY;
        }
    }
}

// Gives the glyph a cell without checking whether it already has one, and leaves entering the
// returned cell in cells to the caller. A glyph that fails to render still takes a cleared cell.
// Returns null without a cache or face, or for an index out of range.
GlyphCacheCell* CFontKS::CacheGlyph(int32_t glyphIndex, int64_t frame)
{
    if (!cache || !face || glyphIndex < 0 || static_cast<size_t>(glyphIndex) >= glyphs.size()) return nullptr;
    FT_Face ft = Face(*this);
    GlyphCache& k = *cache;
    // 1. Render; a glyph larger than the cells grows them (every cached glyph is evicted).
    FT_Error e = FT_Load_Glyph(ft, FT_Get_Char_Index(ft, glyphs[static_cast<size_t>(glyphIndex)].ch), FT_LOAD_DEFAULT);
    if (e == 0) e = FT_Render_Glyph(ft->glyph, antiAlias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
    if (e == 0 && k.sdf) e = FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_SDF);
    const bool rendered = e == 0;
    int32_t top = 0, rows = 0, width = 0;
    if (rendered) {
        // Blank rows between the ascender line and the glyph's top; a glyph rising above that line
        // is clamped to 0.
        top = std::max(0, Ceil64(ft->size->metrics.ascender - ft->glyph->metrics.horiBearingY));
        rows = static_cast<int32_t>(ft->glyph->bitmap.rows);
        width = static_cast<int32_t>(ft->glyph->bitmap.width);
        // Must come before a cell is picked, as the reset deletes the whole list. Each side only
        // grows: 20 x 24 cells and a glyph needing 22 x 23 give 22 x 24.
        if (width > k.cellWidth || rows + top > k.cellHeight) {
            k.cellWidth = std::max(k.cellWidth, width);
            k.cellHeight = std::max(k.cellHeight, rows + top);
            ResetGlyphCache();
        }
    }
    if (!k.tail) {
        // Not even one glyph has a size yet: a one-pixel cell grid holds the empty glyph.
        k.cellWidth = std::max(k.cellWidth, 1);
        k.cellHeight = std::max(k.cellHeight, 1);
        ResetGlyphCache();
        if (!k.tail) return nullptr;
    }
    // 2. The least recently used cell moves to the front.
    GlyphCacheCell* c = k.tail;
    if (c != k.head) {
        k.tail = c->prev;
        k.tail->next = nullptr;
        c->prev = nullptr;
        c->next = k.head;
        k.head->prev = c;
        k.head = c;
    }
    if (c->glyph >= 0) {
        // Quads queued this frame may still read the old glyph's pixels.
        if (c->lastUse == frame) VertexBuilder_Flush();
        // The evicted glyph goes back to the uncached state, so it does not point at pixels that
        // now belong to another.
        FontGlyph& old = glyphs[static_cast<size_t>(c->glyph)];
        old.x = old.y = -1;
        cells[static_cast<size_t>(c->glyph)] = nullptr;
    }
    // 3. The cell takes the glyph.
    FontGlyph& g = glyphs[static_cast<size_t>(glyphIndex)];
    c->glyph = glyphIndex;
    c->lastUse = frame;
    g.x = static_cast<int16_t>(c->x);
    g.y = static_cast<int16_t>(c->y);
    // 4. Clear the cell with its margins.
    GPUTexture* t = CacheTexture(k);
    const int32_t ax = c->x - k.marginX, ay = c->y - k.marginY;
    const int32_t aw = k.cellWidth + 2 * k.marginX, ah = k.cellHeight + 2 * k.marginX;
    FillArea(t, ax, ay, aw, ah);
    // 5. Metrics and pixels of the rendered glyph.
    if (rendered) {
        const FT_GlyphSlot s = ft->glyph;
        // The rendered width replaces the one measured at load, because a distance-field bitmap
        // also includes its border.
        g.w = static_cast<int16_t>(width);
        g.shift = static_cast<int16_t>(Ceil64(s->advance.x));
        g.offset = static_cast<int16_t>(Ceil64(s->metrics.horiBearingX));
        g.h = static_cast<int16_t>(top + rows);
        const FT_Bitmap& b = s->bitmap;
        const int32_t copyRows = std::min(rows, k.cellHeight - top);
        for (int32_t r = 0; t && t->pixels && r < copyRows; ++r) {
            const int32_t py = c->y + top + r;
            if (py < 0 || py >= t->height) continue;
            // The pitch can be negative for bitmaps stored bottom-up, hence the signed offset.
            const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
            for (int32_t col = 0; col < width; ++col) {
                const int32_t px = c->x + col;
                if (px < 0 || px >= t->width) continue;
                uint8_t a;
                switch (b.pixel_mode) {
                // Pixels are packed from the highest bit down: column 10 is byte 1, mask 0x20. In
                // the 2-bit case below, a value of 2 becomes 170.
                case FT_PIXEL_MODE_MONO: a = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0; break;
                case FT_PIXEL_MODE_GRAY2: a = static_cast<uint8_t>(((src[col >> 2] >> (6 - 2 * (col & 3))) & 3) * 255 / 3); break;
                case FT_PIXEL_MODE_GRAY4: a = static_cast<uint8_t>(((src[col >> 1] >> (4 - 4 * (col & 1))) & 15) * 255 / 15); break;
                default: a = src[col]; break;
                }
                uint8_t* p = t->pixels + (static_cast<size_t>(py) * t->width + px) * 4;
                p[0] = p[1] = p[2] = 255;
                // Coverage or distance goes into alpha over white, so the quad's corner colours
                // set the text's colour.
                p[3] = a;
            }
        }
    }
    // 6. Upload the cell.
    if (t) GR_Texture_UpdateRect(t, ax, ay, aw, ah);
    return c;
}

void CFontKS::SetSDFEnabled(bool enable)
{
    if (!cache) return;
    sdfEnabled = enable;
    // Cached pixels hold either coverage or distances, so changing the mode makes them all
    // invalid. Cells keep their size and glyphs are rendered again on demand.
    if (cache->sdf != enable) {
        cache->sdf = enable;
        ResetGlyphCache();
    }
}

void CFontKS::SetSDFSpread(int32_t spread)
{
    if (!cache) return;
    sdfSpread = spread;
    if (cache->spread != spread) {
        cache->spread = spread;
        // With distance fields off, cached pixels do not depend on the spread, so it is only
        // recorded; turning them on resets the cache anyway. FreeType gets the new value at the
        // next Font_BeginSDF.
        if (cache->sdf) ResetGlyphCache();
    }
}
