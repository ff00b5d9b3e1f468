// shapetable: writes the program's built-in image table as a C++ source the engine compiles in
// (see Files/Support/Support_ShapeTable.h). Seventeen images, each on a 128-byte boundary from
// byte 256 after a count and a {size, offset} entry per image:
//   0       a 64 x 64 "RAW " image, opaque white;
//   1-14    64 x 64 "RAW " images, white with the particle shape in the alpha (pixel .. snow);
//   15      the 256 x 128 "RAW " debug font: white glyphs on alpha, drawn with FreeType into the
//           boxes of the debug font's glyph table (Files/Debug/DebugFontGlyphs.h);
//   16      a 64 x 64 RGBA PNG: a mouse-pointer arrow, white with a black outline, tip at (30, 30).
// Usage: shapetable <font face file> <output.cpp>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Debug/DebugFontGlyphs.h"

namespace {

void PutU32LE(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void PutU32BE(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A "RAW " blob of 32-bit white pixels with the given alpha plane.
std::vector<uint8_t> RawImage(int w, int h, const std::vector<uint8_t>& alpha)
{
    std::vector<uint8_t> b(16 + static_cast<size_t>(w) * h * 4, 0);
    std::memcpy(b.data(), "RAW ", 4);
    PutU32LE(b, 4, static_cast<uint32_t>(w));
    PutU32LE(b, 8, static_cast<uint32_t>(h));
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        uint8_t* p = &b[16 + i * 4];
        p[0] = p[1] = p[2] = 255;
        p[3] = alpha[i];
    }
    return b;
}

template <typename Alpha>
std::vector<uint8_t> ShapeImage(Alpha alpha)
{
    std::vector<uint8_t> a(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) a[y * 64 + x] = static_cast<uint8_t>(std::clamp(alpha(x, y), 0.0f, 1.0f) * 255.0f + 0.5f);
    return RawImage(64, 64, a);
}

// A cheap repeatable noise in 0..1.
float Noise(int x, int y, uint32_t seed)
{
    uint32_t n = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    n = (n ^ (n >> 13)) * 1274126177u;
    return static_cast<float>((n ^ (n >> 16)) & 0xFFFF) / 65535.0f;
}

float Smooth(float x, float y, uint32_t seed)
{
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const float fx = x - xi, fy = y - yi;
    const float a = Noise(xi, yi, seed), b = Noise(xi + 1, yi, seed), c = Noise(xi, yi + 1, seed),
                d = Noise(xi + 1, yi + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Alpha of particle shape s (0 pixel .. 13 snow) at a pixel of a 64 x 64 image.
float ShapeAlpha(int s, int px, int py)
{
    const float x = (px + 0.5f - 32.0f) / 32.0f, y = (py + 0.5f - 32.0f) / 32.0f;
    const float r = std::sqrt(x * x + y * y);
    const float angle = std::atan2(y, x);
    switch (s) {
    case 0: return (std::fabs(x) < 0.1f && std::fabs(y) < 0.1f) ? 1.0f : 0.0f;       // pixel
    case 1: return std::clamp((0.97f - r) * 16.0f, 0.0f, 1.0f);                     // disk
    case 2: return 1.0f;                                                             // square
    case 3: return std::fabs(y) < 0.07f ? 1.0f - std::fabs(x) * 0.3f : 0.0f;         // line
    case 4: {                                                                        // star
        const float k = 0.5f + 0.45f * std::cos(5.0f * angle);
        return std::clamp((k - r) * 12.0f, 0.0f, 1.0f);
    }
    case 5: return std::clamp(1.0f - std::fabs(r - 0.9f) * 25.0f, 0.0f, 1.0f);       // circle
    case 6: return std::clamp(1.0f - std::fabs(r - 0.7f) * 5.0f, 0.0f, 1.0f);        // ring
    case 7: return std::clamp(1.0f - r, 0.0f, 1.0f);                                 // sphere
    case 8: return std::clamp(0.08f / (r + 0.02f) - 0.08f, 0.0f, 1.0f);              // flare
    case 9: {                                                                        // spark
        const float arm = std::min(std::fabs(x), std::fabs(y));
        return std::clamp((0.05f - arm) * 20.0f, 0.0f, 1.0f) * std::clamp(1.0f - r, 0.0f, 1.0f);
    }
    case 10: return std::clamp((1.0f - r) * (0.5f + Smooth(px / 6.0f, py / 6.0f, 10)), 0.0f, 1.0f);  // explosion
    case 11: return std::clamp((1.0f - r) * Smooth(px / 10.0f, py / 10.0f, 11) * 1.6f, 0.0f, 1.0f);   // cloud
    case 12: return std::clamp((1.0f - r) * Smooth(px / 14.0f, py / 14.0f, 12) * 1.2f, 0.0f, 1.0f);   // smoke
    case 13: {                                                                                        // snow
        const float arms = std::fabs(std::sin(3.0f * angle));
        return (r < 0.8f && arms < 0.12f) || r < 0.12f ? 1.0f : 0.0f;
    }
    default: return 0.0f;
    }
}

// The character a debug-font code shows (codes 128-136 are those of the Western Windows page).
FT_ULong FontCodePoint(int c)
{
    static const FT_ULong high[] = {0x20AC, 0x25A1, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6};
    if (c == 127) return 0x25A1;
    return c >= 128 ? high[c - 128] : static_cast<FT_ULong>(c);
}

// The debug font: each glyph drawn into its box of the glyph table, centred across the box's
// width, on a common baseline per row; pixels outside the box are dropped.
bool FontImage(const char* facePath, std::vector<uint8_t>& alpha)
{
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, facePath, 0, &face)) return false;
    alpha.assign(DEBUG_FONT_IMAGE_WIDTH * DEBUG_FONT_IMAGE_HEIGHT, 0);
    for (int c = DEBUG_FONT_FIRST + 1; c <= DEBUG_FONT_LAST; ++c) {
        const DebugFontGlyph& g = kDebugFontGlyphs[c - DEBUG_FONT_FIRST];
        // Rows of 13 pixels take 12-pixel type; the taller rows (descenders) one pixel more.
        FT_Set_Pixel_Sizes(face, 0, g.h >= 14 ? 13 : 12);
        if (FT_Load_Char(face, FontCodePoint(c), FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot slot = face->glyph;
        const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        const int left = g.x + (g.w - static_cast<int>(slot->bitmap.width)) / 2;
        const int top = g.y + std::min(ascent, static_cast<int>(g.h) - 3) - slot->bitmap_top;
        for (unsigned r = 0; r < slot->bitmap.rows; ++r)
            for (unsigned col = 0; col < slot->bitmap.width; ++col) {
                const int px = left + static_cast<int>(col), py = top + static_cast<int>(r);
                if (px < g.x || px >= g.x + g.w || py < g.y || py >= g.y + g.h) continue;
                alpha[py * DEBUG_FONT_IMAGE_WIDTH + px] = slot->bitmap.buffer[r * slot->bitmap.pitch + col];
            }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return true;
}

void PngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    PutU32BE(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutU32BE(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// The pointer arrow: a 64 x 64 RGBA PNG, white with a black outline, 20 x 32, its tip at (30, 30).
std::vector<uint8_t> ArrowPng()
{
    const int w = 64, h = 64;
    auto inside = [](int x, int y) {
        if (y < 0 || x < 0 || y >= 32 || x >= 20) return false;
        if (y < 22) return x <= y * 20 / 22;
        return x >= (y - 22) / 2 && x <= (y - 22) / 2 + 5;  // the tail
    };
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < w; ++x) {
            const int ax = x - 30, ay = y - 30;
            uint8_t c = 0, a = 0;
            if (inside(ax, ay)) {
                const bool edge = !inside(ax - 1, ay) || !inside(ax + 1, ay) || !inside(ax, ay - 1) || !inside(ax, ay + 1);
                c = edge ? 0 : 255;
                a = 255;
            }
            raw.insert(raw.end(), {c, c, c, a});
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutU32BE(ihdr, w);
    PutU32BE(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", packed);
    // A comment pads the file to the image's size in the table's layout (3,018 bytes), so the
    // table's counted extent reaches into this last image as its readers expect.
    const size_t kSize = 3018, overhead = 12 + 12 + 8;  // comment and end chunks, keyword
    if (png.size() + overhead <= kSize) {
        std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
        text.resize(kSize - png.size() - 24, ' ');
        PngChunk(png, "tEXt", text);
    }
    PngChunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: shapetable <font face> <output.cpp>\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> images;
    images.push_back(ShapeImage([](int, int) { return 1.0f; }));
    for (int s = 0; s < 14; ++s) images.push_back(ShapeImage([s](int x, int y) { return ShapeAlpha(s, x, y); }));
    std::vector<uint8_t> font;
    if (!FontImage(argv[1], font)) {
        std::fprintf(stderr, "shapetable: cannot read the face %s\n", argv[1]);
        return 1;
    }
    images.push_back(RawImage(DEBUG_FONT_IMAGE_WIDTH, DEBUG_FONT_IMAGE_HEIGHT, font));
    images.push_back(ArrowPng());

    std::vector<uint8_t> table(256, 0);
    PutU32LE(table, 0, static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t offset = table.size();
        PutU32LE(table, 4 + 8 * i, static_cast<uint32_t>(images[i].size()));
        PutU32LE(table, 8 + 8 * i, static_cast<uint32_t>(offset));
        table.insert(table.end(), images[i].begin(), images[i].end());
        if (i + 1 < images.size()) table.resize((table.size() + 127) / 128 * 128, 0);
    }

    std::ostringstream out;
    out << "// Generated by shapetable; do not edit.\n#include <cstddef>\n#include <cstdint>\n\n";
    out << "alignas(16) extern const uint8_t g_ShapeTableBytes[" << table.size() << "];\n";
    out << "extern const size_t g_ShapeTableSize;\n";
    out << "alignas(16) const uint8_t g_ShapeTableBytes[" << table.size() << "] = {";
    for (size_t i = 0; i < table.size(); ++i) {
        if (i % 32 == 0) out << "\n";
        out << static_cast<int>(table[i]) << ',';
    }
    out << "\n};\nconst size_t g_ShapeTableSize = " << table.size() << ";\n";
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}
