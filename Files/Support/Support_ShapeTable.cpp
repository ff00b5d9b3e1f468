// The built-in image table, drawn by the program at start-up: white images whose alpha carries
// each particle shape, an empty image for the debug overlay's font, and a pointer arrow PNG.
#include "Files/Support/Support_ShapeTable.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const uint8_t* g_table = nullptr;
int32_t g_span = 0;

void PutU32LE(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

void PutU32BE(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A "RAW " blob of 32-bit pixels whose alpha the function gives (white everywhere).
template <typename Alpha>
std::vector<uint8_t> RawImage(int w, int h, Alpha alpha)
{
    std::vector<uint8_t> b(16 + static_cast<size_t>(w * h * 4), 0);
    std::memcpy(b.data(), "RAW ", 4);
    PutU32LE(b, 4, static_cast<uint32_t>(w));
    PutU32LE(b, 8, static_cast<uint32_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b[16 + static_cast<size_t>((y * w + x) * 4)];
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(std::clamp(alpha(x, y), 0.0f, 1.0f) * 255.0f + 0.5f);
        }
    return b;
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

void PngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    PutU32BE(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutU32BE(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// The pointer arrow: a 64 x 64 RGBA PNG, white with a black outline, its tip at (30, 30).
std::vector<uint8_t> ArrowPng()
{
    const int w = 64, h = 64;
    auto inside = [](int x, int y) {
        // The arrow's outline: tip at (0, 0), 20 wide and 32 tall.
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
    // Stored, not deflated: the image keeps the size the table's readers expect of it (its first
    // byte lies inside the table's extent, which counts the images' sizes only).
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 0);
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutU32BE(ihdr, w);
    PutU32BE(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> BuildTable()
{
    std::vector<std::vector<uint8_t>> images;
    images.push_back(RawImage(64, 64, [](int, int) { return 1.0f; }));
    for (int s = 0; s < 14; ++s) images.push_back(RawImage(64, 64, [s](int x, int y) { return ShapeAlpha(s, x, y); }));
    images.push_back(RawImage(256, 128, [](int, int) { return 0.0f; }));  // the overlay draws its font here
    images.push_back(ArrowPng());
    std::vector<uint8_t> table(256, 0);
    PutU32LE(table, 0, SHAPE_TABLE_IMAGES);
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t offset = table.size();
        PutU32LE(table, 4 + 8 * i, static_cast<uint32_t>(images[i].size()));
        PutU32LE(table, 8 + 8 * i, static_cast<uint32_t>(offset));
        table.insert(table.end(), images[i].begin(), images[i].end());
        if (i + 1 < images.size()) table.resize((table.size() + 127) / 128 * 128, 0);
    }
    return table;
}

const std::vector<uint8_t>& Table()
{
    static const std::vector<uint8_t> table = BuildTable();
    return table;
}

int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

const uint8_t* ParticleShapeTable_Data() { return Table().data(); }
size_t ParticleShapeTable_Size() { return Table().size(); }

void Particle_SetShapeTable(const uint8_t* table)
{
    g_table = table;
    g_span = 0;
    if (!table) return;
    const int32_t count = ReadI32(table);
    for (int32_t i = 0; i < count; ++i) g_span += ReadI32(table + 4 + 8 * i);
}

const uint8_t* Particle_GetShapeTable() { return g_table; }
int32_t Particle_GetShapeTableSpan() { return g_span; }

bool Particle_IsShapeTableData(const void* pointer)
{
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return g_table && p >= g_table && p < g_table + g_span;
}

bool Particle_GetShapeImage(int32_t index, const uint8_t** bytes, int32_t* size)
{
    if (!g_table || index < 0 || index >= ReadI32(g_table)) return false;
    *size = ReadI32(g_table + 4 + 8 * index);
    *bytes = g_table + ReadI32(g_table + 8 + 8 * index);
    return true;
}
