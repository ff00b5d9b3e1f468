// Placeholder art: image primitives, digits, FreeType text, font lookup and PNG encoding.
#include "Art.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstring>

namespace gamedata {

namespace {

// 3 x 5 digits, one row per byte, bit 2 the left column.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Draws a colour over a straight-alpha pixel. The colours are weighted by their alphas and divided
// by the resulting alpha, because they are not stored premultiplied. White at alpha 128 over
// opaque black: outA = 128 + 255 * 127 / 255 = 255, and each channel becomes 255 * 128 / 255 =
// 128.
void Blend(uint8_t* p, uint32_t rgb, uint8_t alpha)
{
    if (alpha == 0) return;
    const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    const int a = alpha, da = p[3];
    const int outA = a + da * (255 - a) / 255;
    if (outA == 0) return;
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((c[k] * a + p[k] * da * (255 - a) / 255) / outA);
    p[3] = static_cast<uint8_t>(outA);
}

FT_Library Lib(void* p) { return static_cast<FT_Library>(p); }
FT_Face Face(void* p) { return static_cast<FT_Face>(p); }

}  // namespace

// Replaces the pixel, alpha included, instead of blending. Points outside the image are ignored,
// which lets Digits and GlyphFrame draw past an edge.
void Image::Put(int x, int y, uint32_t rgb, uint8_t alpha)
{
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = At(x, y);
    p[0] = uint8_t(rgb >> 16);
    p[1] = uint8_t(rgb >> 8);
    p[2] = uint8_t(rgb);
    p[3] = alpha;
}

void Image::Fill(int x, int y, int w, int h, uint32_t rgb, uint8_t alpha)
{
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
        for (int i = std::max(0, x); i < std::min(width, x + w); ++i) Put(i, j, rgb, alpha);
}

// The corners are written twice, which does no harm even at partial alpha because Put replaces.
void Image::Frame(int x, int y, int w, int h, uint32_t rgb, uint8_t alpha)
{
    Fill(x, y, w, 1, rgb, alpha);
    Fill(x, y + h - 1, w, 1, rgb, alpha);
    Fill(x, y, 1, h, rgb, alpha);
    Fill(x + w - 1, y, 1, h, rgb, alpha);
}

// Copies all four bytes, so clear source pixels also clear the target. Parts outside this image
// are cut off.
void Image::Blit(const Image& from, int x, int y)
{
    for (int j = 0; j < from.height; ++j) {
        if (y + j < 0 || y + j >= height) continue;
        for (int i = 0; i < from.width; ++i) {
            if (x + i < 0 || x + i >= width) continue;
            std::memcpy(At(x + i, y + j), from.At(i, j), 4);
        }
    }
}

// Each digit takes 3 columns and a gap, and the last gap is not counted: 1636 moves on by 16 and
// returns 15. The sign is dropped.
int Image::Digits(int x, int y, int value, uint32_t rgb)
{
    const std::string text = std::to_string(value < 0 ? -value : value);
    int at = x;
    for (char ch : text) {
        const uint8_t* rows = kDigits[ch - '0'];
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                if (rows[r] & (4 >> c)) Put(at + c, y + r, rgb);
        at += 4;
    }
    return at - x - 1;
}

void Image::OpaqueColumns(int& first, int& last) const
{
    first = last = -1;
    // Columns go left to right and one opaque pixel settles a column, so last ends at the
    // rightmost one; both ends are inclusive.
    for (int i = 0; i < width; ++i)
        for (int j = 0; j < height; ++j)
            if (At(i, j)[3] > 0) {
                if (first < 0) first = i;
                last = i;
                break;
            }
}

// The face goes first, since FT_Done_FreeType also destroys the faces of its library.
TextFace::~TextFace()
{
    if (face_) FT_Done_Face(Face(face_));
    if (library_) FT_Done_FreeType(Lib(library_));
}

// Call it once per object, as the handles are stored over earlier ones. The library is kept before
// the face is tried, so the destructor frees it even when the face cannot be opened.
bool TextFace::Open(const std::string& path, int pixelSize, std::string& error)
{
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) {
        error = "FreeType could not start";
        return false;
    }
    library_ = lib;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face)) {
        error = "cannot read the font file " + path;
        return false;
    }
    face_ = face;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    // FreeType gives these in 1/64 pixel and the shift rounds down: 608 is 9.5 pixels and becomes
    // 9.
    ascender_ = static_cast<int>(face->size->metrics.ascender >> 6);
    lineHeight_ = static_cast<int>(face->size->metrics.height >> 6);
    return true;
}

// Copies the result out of the face's single glyph slot, which the next load overwrites. A
// character the face lacks normally comes out as its missing-glyph box; false means no open face
// or a failed load.
bool TextFace::Render(uint32_t character, Glyph& out) const
{
    FT_Face face = Face(face_);
    if (!face || FT_Load_Char(face, character, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) return false;
    FT_GlyphSlot g = face->glyph;
    out.width = static_cast<int>(g->bitmap.width);
    out.height = static_cast<int>(g->bitmap.rows);
    out.left = g->bitmap_left;
    out.top = g->bitmap_top;
    out.advance = static_cast<int>(g->advance.x >> 6);
    // Rows are packed without gaps here, while FreeType's rows lie pitch bytes apart, so they are
    // copied one by one.
    out.coverage.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    for (int j = 0; j < out.height; ++j)
        std::memcpy(&out.coverage[static_cast<size_t>(j) * static_cast<size_t>(out.width)],
                    g->bitmap.buffer + static_cast<ptrdiff_t>(j) * g->bitmap.pitch, static_cast<size_t>(out.width));
    return true;
}

void TextFace::Draw(Image& image, int x, int y, const std::string& text, uint32_t rgb) const
{
    int pen = x;
    // Each byte is taken as one character code, so multi-byte UTF-8 sequences are not joined.
    for (unsigned char ch : text) {
        Glyph g;
        if (!Render(ch, g)) continue;
        for (int j = 0; j < g.height; ++j)
            for (int i = 0; i < g.width; ++i) {
                // top counts rows above the baseline: with y = 20 and top = 7 the first glyph row
                // lands on 13.
                const int px = pen + g.left + i, py = y - g.top + j;
                if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
                Blend(image.At(px, py), rgb, g.coverage[static_cast<size_t>(j) * static_cast<size_t>(g.width) + static_cast<size_t>(i)]);
            }
        pen += g.advance;
    }
}

// Adds the same advances as Draw and skips the same characters, so it equals the distance Draw's
// pen moves.
int TextFace::Measure(const std::string& text) const
{
    int w = 0;
    for (unsigned char ch : text) {
        Glyph g;
        if (Render(ch, g)) w += g.advance;
    }
    return w;
}

std::string FindFontFile(const std::string& fileName)
{
    std::string found;
    if (!FcInit()) return found;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* set = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, set);
    for (int i = 0; fonts && i < fonts->nfont && found.empty(); ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        // The pointer belongs to the font set, so the path is copied before the set is destroyed.
        // The name after the last slash must match exactly, including case; the first match wins.
        std::string path = reinterpret_cast<const char*>(file);
        const size_t slash = path.find_last_of('/');
        if ((slash == std::string::npos ? path : path.substr(slash + 1)) == fileName) found = path;
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(set);
    FcPatternDestroy(pattern);
    FcFini();
    return found;
}

std::vector<uint8_t> EncodePng(const Image& image)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        if (png) png_destroy_write_struct(&png, nullptr);
        return out;
    }
    // libpng errors jump back to here. The partial bytes are cleared, so an empty vector is the
    // caller's sign of failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(image.At(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace gamedata
