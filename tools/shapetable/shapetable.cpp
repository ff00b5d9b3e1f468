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
#include <utility>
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

// A 64 x 64 "RAW " image whose alpha bytes a function of the pixel gives.
template <typename Alpha>
std::vector<uint8_t> ShapeImage(Alpha alpha)
{
    std::vector<uint8_t> a(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) a[y * 64 + x] = static_cast<uint8_t>(std::clamp(alpha(x, y), 0.0f, 255.0f) + 0.5f);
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

// The radius of a pixel: its distance from (31.5, 31.5), the middle of the four central pixels.
float Radius(int px, int py) { return std::hypot(static_cast<float>(px) - 31.5f, static_cast<float>(py) - 31.5f); }

// A radial profile: alpha given at radii, straight between them, held before the first and
// after the last.
struct Stop {
    float r, a;
};
float Profile(const std::vector<Stop>& stops, float r)
{
    if (r <= stops.front().r) return stops.front().a;
    for (size_t i = 1; i < stops.size(); ++i)
        if (r <= stops[i].r) {
            const Stop &p = stops[i - 1], &q = stops[i];
            return p.a + (q.a - p.a) * (r - p.r) / (q.r - p.r);
        }
    return stops.back().a;
}

// A profile made irregular by a factor per pixel whose mean over each ring of whole radii is 1,
// so the profile stays the ring's average (before values are held to 255).
std::vector<float> RingNormalised(const std::vector<float>& factor)
{
    std::vector<double> sum(64, 0.0);
    std::vector<int> count(64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int ring = static_cast<int>(std::lround(Radius(x, y)));
            sum[ring] += factor[y * 64 + x];
            ++count[ring];
        }
    std::vector<float> out(factor.size());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int ring = static_cast<int>(std::lround(Radius(x, y)));
            out[y * 64 + x] = factor[y * 64 + x] * static_cast<float>(count[ring] / sum[ring]);
        }
    return out;
}

std::vector<float> NoiseFactor(float scale, uint32_t seed, float amplitude)
{
    std::vector<float> f(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float n = 0.6f * Smooth(x / scale, y / scale, seed) + 0.4f * Smooth(x / (scale * 0.4f), y / (scale * 0.4f), seed + 97);
            f[y * 64 + x] = 1.0f + amplitude * (2.0f * n - 1.0f);
        }
    return RingNormalised(f);
}

// Thin rays from the centre at irregular angles: a factor of mean 1 on every ring.
std::vector<float> RayFactor()
{
    static const float angles[] = {0.21f, 1.02f, 1.71f, 2.66f, 3.37f, 4.05f, 4.96f, 5.71f};
    static const float strength[] = {1.0f, 0.7f, 0.9f, 0.55f, 1.0f, 0.65f, 0.85f, 0.6f};
    std::vector<float> f(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float dx = x - 31.5f, dy = y - 31.5f, r = std::hypot(dx, dy);
            float v = 0.3f;
            for (int k = 0; k < 8; ++k) {
                // Distance from the ray's line, on its own side of the centre only.
                const float c = std::cos(angles[k]), s = std::sin(angles[k]);
                const float along = dx * c + dy * s, across = std::fabs(-dx * s + dy * c);
                if (along > 0) v += strength[k] * std::exp(-(across * across) / 1.2f);
            }
            f[y * 64 + x] = r < 2.5f ? 1.0f : v;
        }
    return RingNormalised(f);
}

// Signed distance (positive inside) from a point to a closed polygon.
float PolygonInside(const std::vector<std::pair<float, float>>& poly, float x, float y)
{
    bool inside = false;
    float best = 1e9f;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const auto [xi, yi] = poly[i];
        const auto [xj, yj] = poly[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
        const float ex = xj - xi, ey = yj - yi;
        const float t = std::clamp(((x - xi) * ex + (y - yi) * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
        best = std::min(best, std::hypot(x - (xi + t * ex), y - (yi + t * ey)));
    }
    return inside ? best : -best;
}

// A soft line segment from the centre outwards: 1 inside its half-width, fading over a pixel.
float Arm(float dx, float dy, float ax, float ay, float bx, float by, float halfWidth)
{
    const float ex = bx - ax, ey = by - ay;
    const float t = std::clamp(((dx - ax) * ex + (dy - ay) * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
    const float d = std::hypot(dx - (ax + t * ex), dy - (ay + t * ey));
    return std::clamp(halfWidth + 0.5f - d, 0.0f, 1.0f);
}

// Alpha bytes of particle shape s (0 pixel .. 13 snow) for every pixel of a 64 x 64 image.
std::vector<float> ShapeAlphas(int s)
{
    std::vector<float> out(64 * 64, 0.0f);
    std::vector<float> factor;
    if (s == 9) factor = RayFactor();
    if (s == 10) factor = NoiseFactor(6.0f, 10, 0.7f);
    if (s == 11) factor = NoiseFactor(9.0f, 11, 0.6f);
    if (s == 12) factor = NoiseFactor(12.0f, 12, 0.15f);
    std::vector<std::pair<float, float>> star;
    for (int k = 0; k < 10; ++k) {
        const float a = -1.5707963f + k * 0.62831853f, r = k % 2 ? 26.0f * 0.382f : 26.0f;
        star.push_back({33.0f + r * std::cos(a), 32.0f + r * std::sin(a)});
    }
    for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 64; ++px) {
            const float r = Radius(px, py), dx = px - 31.5f, dy = py - 31.5f;
            const float ring = std::round(r);  // the outlines take their alpha ring by ring
            const float f = factor.empty() ? 1.0f : factor[py * 64 + px];
            float a = 0.0f;
            switch (s) {
            case 0: {  // pixel: one opaque pixel at (32, 32) and a small falloff
                const int ax = std::abs(px - 32), ay = std::abs(py - 32);
                if (ax + ay == 0) a = 255;
                else if (ax + ay == 1) a = 118;
                else if (ax == 1 && ay == 1) a = 45;
                else if ((ax == 2 && ay == 0) || (ax == 0 && ay == 2)) a = 26;
                break;
            }
            case 1: a = Profile({{24, 255}, {25, 244}, {26, 197}, {27, 114}, {28, 30}, {29, 0}}, ring); break;  // disk
            case 2: {  // square: opaque 4..59 with a one-pixel border at 3 and 60
                auto edge = [](int v) { return v >= 4 && v <= 59 ? 255.0f : v == 3 || v == 60 ? 105.0f : 0.0f; };
                a = std::min(edge(px), edge(py));
                break;
            }
            case 3: {  // line: a horizontal bar
                auto along = [](int v) {
                    static const float fade[] = {36, 80, 132, 191};
                    if (v >= 8 && v <= 55) return 255.0f;
                    if (v >= 4 && v <= 7) return fade[v - 4];
                    if (v >= 56 && v <= 59) return fade[59 - v];
                    return 0.0f;
                };
                auto across = [](int v) {
                    static const float rows[] = {56, 160, 255, 255, 255, 255, 255, 255, 221, 105, 18};  // rows 27 .. 37
                    return v >= 27 && v <= 37 ? rows[v - 27] : 0.0f;
                };
                a = along(px) * across(py) / 255.0f;
                break;
            }
            case 4: a = 222.0f * std::clamp(0.5f + PolygonInside(star, px + 0.5f, py + 0.5f), 0.0f, 1.0f); break;  // star
            case 5: a = Profile({{21, 0}, {22, 16}, {23, 81}, {24, 177}, {25, 181}, {26, 88}, {27, 18}, {28, 0}}, ring); break;  // circle
            case 6: a = Profile({{8, 0}, {16, 53}, {20, 117}, {24, 228}, {25, 188}, {26, 89}, {27, 15}, {28, 0}}, ring); break;  // ring
            case 7: a = Profile({{0, 238}, {12, 128}, {20, 64}, {30, 0}}, r); break;                                       // sphere
            case 8: a = Profile({{3, 255}, {4, 235}, {8, 129}, {12, 70}, {16, 38}, {24, 18}, {32, 10}}, r); break;           // flare
            case 9: a = Profile({{1, 255}, {5, 142}, {12, 38}, {20, 7}, {26, 0}}, r) * f; break;                             // spark
            case 10: a = Profile({{0, 164}, {3, 199}, {20, 154}, {30, 22}, {34, 0}}, r) * f; break;                          // explosion
            case 11: a = std::min(92.0f, Profile({{0, 36}, {20, 32}, {24, 20}, {32, 5}}, r) * f); break;                    // cloud
            case 12: a = Profile({{0, 205}, {14, 152}, {22, 99}, {28, 38}, {32, 0}}, r) * f; break;                          // smoke
            case 13: {  // snow: an opaque core and six arms with side branches
                float v = std::clamp(13.0f - r, 0.0f, 1.0f);
                for (int k = 0; k < 6; ++k) {
                    const float ang = 1.5707963f + k * 1.0471976f, c = std::cos(ang), sn = std::sin(ang);
                    v = std::max(v, Arm(dx, dy, 0, 0, 26.0f * c, 26.0f * sn, 1.5f));
                    for (float side : {1.0471976f, -1.0471976f}) {
                        const float bx = 17.0f * c, by = 17.0f * sn;
                        v = std::max(v, Arm(dx, dy, bx, by, bx + 6.0f * std::cos(ang + side), by + 6.0f * std::sin(ang + side), 1.0f));
                    }
                }
                a = 255.0f * v;
                break;
            }
            default: break;
            }
            out[py * 64 + px] = a;
        }
    return out;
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
    images.push_back(ShapeImage([](int, int) { return 255.0f; }));
    for (int s = 0; s < 14; ++s) {
        const std::vector<float> alpha = ShapeAlphas(s);
        images.push_back(ShapeImage([&alpha](int x, int y) { return alpha[y * 64 + x]; }));
    }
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
