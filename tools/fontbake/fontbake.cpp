// fontbake: renders the engine's two built-in default fonts from TrueType faces with FreeType and
// writes them as a C++ source the engine compiles in (see Files/Graphics/Graphics_FontBuiltin.h):
//   the default font: characters 32-127 at 11 pixels, with a PNG of white glyphs on alpha;
//   the legacy font: characters 32-136 in fixed cells on a 256 x 128 PNG with its
//   {x, y, width, height} table.
// Usage: fontbake <default face file> <legacy face file> <output.cpp>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Image {
    int width, height;
    std::vector<uint8_t> alpha;
    Image(int w, int h) : width(w), height(h), alpha(static_cast<size_t>(w) * h, 0) {}
    void Put(int x, int y, uint8_t a)
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t& p = alpha[static_cast<size_t>(y) * width + x];
        p = std::max(p, a);
    }
};

void WriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

bool EncodePNG(const Image& img, std::vector<uint8_t>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteBytes, nullptr);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(img.width) * 4);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
            row[4 * x + 3] = img.alpha[static_cast<size_t>(y) * img.width + x];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Copies the rendered bitmap of the face's glyph slot with its top-left at (x, y).
void Blit(FT_GlyphSlot slot, Image& img, int x, int y)
{
    const FT_Bitmap& b = slot->bitmap;
    for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned c = 0; c < b.width; ++c) {
            uint8_t a;
            if (b.pixel_mode == FT_PIXEL_MODE_MONO) a = (b.buffer[r * b.pitch + c / 8] & (0x80 >> (c % 8))) ? 255 : 0;
            else a = b.buffer[r * b.pitch + c];
            img.Put(x + static_cast<int>(c), y + static_cast<int>(r), a);
        }
}

std::string ByteArray(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ostringstream s;
    s << "const uint8_t " << name << "[" << bytes.size() << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) s << "\n   ";
        s << ' ' << static_cast<int>(bytes[i]) << ',';
    }
    s << "\n};\n";
    return s.str();
}

struct Glyph {
    int ch, x, y, w, h, shift, offset;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: fontbake <default face> <legacy face> <output.cpp>\n");
        return 2;
    }
    FT_Library lib;
    FT_Face face, legacy;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face) || FT_New_Face(lib, argv[2], 0, &legacy)) {
        std::fprintf(stderr, "fontbake: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }

    // The default font: 11 pixels, glyph cells one line tall packed in rows with 2-pixel gaps
    // (drawing widens every rectangle by one texel).
    FT_Set_Pixel_Sizes(face, 0, 11);
    const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const int line = static_cast<int>((face->size->metrics.height + 63) >> 6);
    std::vector<Glyph> glyphs;
    const int side = 256;
    int x = 1, y = 1;
    for (int ch = 32; ch <= 127; ++ch) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_DEFAULT)) continue;
        const int w = static_cast<int>(face->glyph->metrics.width + 63) >> 6;
        if (x + w + 2 > side) {
            x = 1;
            y += line + 2;
        }
        glyphs.push_back(Glyph{ch, x, y, w, w > 0 ? line : 0, static_cast<int>((face->glyph->advance.x + 63) >> 6),
                               static_cast<int>(face->glyph->metrics.horiBearingX >> 6)});
        x += w + 2;
    }
    int height = 1;
    while (height < y + line + 1) height *= 2;
    Image image(side, height);
    for (const Glyph& g : glyphs) {
        if (g.w == 0 || FT_Load_Char(face, static_cast<FT_ULong>(g.ch), FT_LOAD_RENDER)) continue;
        const int top = g.y + ascent - face->glyph->bitmap_top;
        // Keep the glyph inside its cell: rows outside the line would be drawn by no quad.
        Image cell(g.w, line);
        Blit(face->glyph, cell, face->glyph->bitmap_left - g.offset, top - g.y);
        for (int r = 0; r < line; ++r)
            for (int c = 0; c < g.w; ++c) image.Put(g.x + c, g.y + r, cell.alpha[static_cast<size_t>(r) * g.w + c]);
    }
    std::vector<uint8_t> png;
    if (!EncodePNG(image, png)) return 1;

    // The legacy font: fixed cells of the advance width on a 256 x 128 bitmap.
    FT_Set_Pixel_Sizes(legacy, 0, 10);
    const int lAscent = static_cast<int>((legacy->size->metrics.ascender + 63) >> 6);
    const int lLine = static_cast<int>((legacy->size->metrics.height + 63) >> 6);
    Image bitmap(256, 128);
    std::vector<uint8_t> table;
    x = 1;
    y = 1;
    for (int ch = 32; ch <= 136; ++ch) {
        FT_Load_Char(legacy, static_cast<FT_ULong>(ch < 127 ? ch : '?'), FT_LOAD_RENDER);
        const int w = static_cast<int>((legacy->glyph->advance.x + 63) >> 6);
        if (x + w + 2 > 256) {
            x = 1;
            y += lLine + 2;
        }
        if (ch != 32 && ch < 127) Blit(legacy->glyph, bitmap, x + legacy->glyph->bitmap_left, y + lAscent - legacy->glyph->bitmap_top);
        table.insert(table.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w), static_cast<uint8_t>(lLine)});
        x += w + 2;
    }
    std::vector<uint8_t> legacyPng;
    if (y + lLine > 128 || !EncodePNG(bitmap, legacyPng)) return 1;

    std::ostringstream out;
    out << "// Generated by fontbake from " << face->family_name << " " << face->style_name << " and " << legacy->family_name << " "
        << legacy->style_name << "; do not edit.\n";
    out << "#include \"Files/Graphics/Graphics_FontBuiltin.h\"\n\nnamespace {\n";
    out << ByteArray("kImage", png) << ByteArray("kLegacyImage", legacyPng) << ByteArray("kLegacyTable", table);
    out << "const BuiltinFontGlyph kGlyphs[" << glyphs.size() << "] = {\n";
    for (const Glyph& g : glyphs)
        out << "    {" << g.ch << ", " << g.x << ", " << g.y << ", " << g.w << ", " << g.h << ", " << g.shift << ", " << g.offset
            << ", 0, nullptr},\n";
    out << "};\n}  // namespace\n\n";
    // The record keeps the face name the engine reports for its default font.
    out << "const BuiltinFontRecord g_BuiltinFontRecord = {\"builtin\", \"Roboto Mono\", 11, 1, 0, " << (32u | 1u << 16 | 3u << 24)
        << "u, 127u, 1.0f, 1.0f, " << glyphs.size() << ", kGlyphs, 0, " << png.size() << ", kImage, " << side << ", " << height << "};\n";
    out << "const LegacyFontRecord g_LegacyFontRecord = {kLegacyTable, " << legacyPng.size() << ", kLegacyImage};\n";
    std::ofstream file(argv[3], std::ios::binary);
    file << out.str();
    FT_Done_Face(face);
    FT_Done_Face(legacy);
    FT_Done_FreeType(lib);
    return file ? 0 : 1;
}
