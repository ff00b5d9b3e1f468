// Vector sprite data: the vector block read into shapes, bitmaps and the timeline (every count,
// index and length checked against the block), gradient ramps, bitmap decoding, run-length
// collision masks, and vector sprite files.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

namespace {

// Bounds-checked reader over a vector block; the first failure is kept as the reason.
struct BlockReader {
    // The block is borrowed, so pointers handed out by Bytes() are good only while the caller
    // keeps the block alive.
    const uint8_t* base;
    size_t size;
    size_t at = 0;
    // Once set, this makes Has() refuse further reads, so callers may read several values in a row
    // and test the error once afterwards. It points at a literal and needs no freeing.
    const char* error = nullptr;

    // Testing at <= size first keeps size - at from wrapping, and comparing against the remainder
    // avoids an overflow that at + bytes could have with a huge length.
    bool Has(size_t bytes) const { return !error && at <= size && bytes <= size - at; }
    bool Fail(const char* why)
    {
        if (!error) error = why;
        return false;
    }
    uint32_t U32(const char* what)
    {
        if (!Has(4)) {
            Fail(what);
            return 0;
        }
        uint32_t v;
        // Copied rather than read through a cast pointer, because the position need not be aligned
        // for a uint32_t.
        std::memcpy(&v, base + at, 4);
        at += 4;
        return v;
    }
    int32_t I32(const char* what) { return static_cast<int32_t>(U32(what)); }
    float F32(const char* what)
    {
        const uint32_t bits = U32(what);
        float f;
        std::memcpy(&f, &bits, 4);
        // Infinities and NaNs become 0 without raising an error, so later bounds and matrix
        // arithmetic starts from finite values.
        return std::isfinite(f) ? f : 0.0f;
    }
    // A count of records of recordBytes each that must fit in what is left.
    uint32_t Count(size_t recordBytes, const char* what)
    {
        const uint32_t n = U32(what);
        // The product is taken in 64 bits so a large count cannot wrap past the test. With 40
        // bytes left and 8-byte records, a count of 5 passes and 6 fails. Callers size vectors
        // from the result, so this also limits what a damaged count can allocate.
        if (!error && static_cast<uint64_t>(n) * recordBytes > size - at) {
            Fail(what);
            return 0;
        }
        return n;
    }
    const uint8_t* Bytes(size_t n, const char* what)
    {
        if (!Has(n)) {
            Fail(what);
            return nullptr;
        }
        const uint8_t* p = base + at;
        at += n;
        return p;
    }
    // Rounds the position, counted from the start of the block, up to a multiple of 4: 13 becomes
    // 16. The clamp to size lets a block end without its padding bytes and keeps at <= size true.
    void Pad4() { at = std::min(size, (at + 3) & ~static_cast<size_t>(3)); }
};

// The 6-float 2D matrix (a, c, tx, b, d, ty) as the row-vector 4 x 4 matrix.
void ReadMatrix(BlockReader& r, float m[16])
{
    float v[6];
    for (float& f : v) f = r.F32("a matrix runs past the end of the vector data");
    // With row vectors a point becomes x' = a*x + c*y + tx and y' = b*x + d*y + ty, so the
    // translation lands in m[12] and m[13], and b and c sit at m[1] and m[4]. The z axis is left
    // unchanged.
    std::fill(m, m + 16, 0.0f);
    m[0] = v[0];
    m[1] = v[3];
    m[4] = v[1];
    m[5] = v[4];
    m[10] = 1;
    m[12] = v[2];
    m[13] = v[5];
    m[15] = 1;
}

void ReadFloats(BlockReader& r, uint32_t pairs, std::vector<float>& out)
{
    // The size is allocated before anything is read, so the caller must already have checked the
    // count against the block, as ReadMesh does.
    out.resize(static_cast<size_t>(pairs) * 2);
    for (float& f : out) f = r.F32("a mesh runs past the end of the vector data");
}

void ReadShorts(BlockReader& r, uint32_t records, int per, std::vector<uint16_t>& out)
{
    out.resize(static_cast<size_t>(records) * per);
    // Values are stored as 32-bit words and only the low 16 bits are kept. The index checks in
    // ReadMesh run on the shortened values, which are the ones stored in the mesh.
    for (uint16_t& s : out) s = static_cast<uint16_t>(r.U32("a mesh runs past the end of the vector data") & 0xFFFF);
}

bool IndicesBelow(const std::vector<uint16_t>& indices, size_t limit)
{
    // An empty list passes, so a mesh without triangles is accepted even when it has no vertices.
    return std::all_of(indices.begin(), indices.end(), [&](uint16_t i) { return i < limit; });
}

// Reads one mesh in the order header, counts, arrays, and checks style numbers and indices at the
// end. The group's fills and line colours must be read before this is called, since the style
// numbers are tested against their sizes.
bool ReadMesh(BlockReader& r, int32_t version, const VectorStyleGroup& group, VectorMesh& m)
{
    r.U32("a mesh header runs past the end of the vector data");  // not used
    m.fillStyle = r.I32("a mesh header runs past the end of the vector data");
    m.lineStyle = r.I32("a mesh header runs past the end of the vector data");
    uint32_t n[9] = {};
    // Older versions store fewer counts: 5 below version 5, 7 for version 5 and 9 from version 6.
    // The counts that are not stored stay 0, so their arrays come out empty and the same reading
    // code serves every version.
    const int counts = version >= 6 ? 9 : version >= 5 ? 7 : 5;
    for (int k = 0; k < counts; ++k) n[k] = r.U32("a mesh header runs past the end of the vector data");
    if (r.error) return false;
    // Every element takes 4 bytes a value: pairs 8, triples 12.
    static const int kPer[9] = {2, 2, 3, 2, 3, 2, 2, 2, 2};
    uint64_t need = 0;
    // The whole mesh is measured before any array is resized. Four fill vertices and two fill
    // triangles, for example, need 4 * 8 + 2 * 12 = 56 bytes. The 64-bit sum cannot wrap with nine
    // 32-bit counts.
    for (int k = 0; k < 9; ++k) need += static_cast<uint64_t>(n[k]) * kPer[k] * 4;
    if (need > r.size - r.at) return r.Fail("a mesh's counts exceed the vector data");
    ReadFloats(r, n[0], m.fillVerts);
    // Moving the position directly is allowed because these bytes were included in the total
    // checked above.
    r.at += static_cast<size_t>(n[1]) * 8;  // pairs the drawer does not use
    ReadShorts(r, n[2], 3, m.fillTris);
    ReadFloats(r, n[3], m.lineVerts);
    ReadShorts(r, n[4], 3, m.lineTris);
    ReadShorts(r, n[5], 2, m.fillAAEdges);
    ReadFloats(r, n[6], m.fillAAOffsets);
    ReadShorts(r, n[7], 2, m.lineAAEdges);
    ReadFloats(r, n[8], m.lineAAOffsets);
    if (r.error) return false;
    // A style of -1 is accepted and means the mesh has no style of that sort; other values must
    // index the group's list.
    if (m.fillStyle < -1 || m.fillStyle >= static_cast<int32_t>(group.fills.size()))
        return r.Fail("a mesh names a fill style that does not exist");
    if (m.lineStyle < -1 || m.lineStyle >= static_cast<int32_t>(group.lineColours.size()))
        return r.Fail("a mesh names a line style that does not exist");
    const size_t fillVerts = m.fillVerts.size() / 2, lineVerts = m.lineVerts.size() / 2;
    if (!IndicesBelow(m.fillTris, fillVerts) || !IndicesBelow(m.lineTris, lineVerts))
        return r.Fail("a mesh triangle names a vertex that does not exist");
    // Fringe edges pair vertices that also have a fringe offset.
    const size_t fillFringe = std::min(fillVerts, m.fillAAOffsets.size() / 2), lineFringe = std::min(lineVerts, m.lineAAOffsets.size() / 2);
    if ((!m.fillAAOffsets.empty() && !IndicesBelow(m.fillAAEdges, fillFringe)) ||
        (!m.lineAAOffsets.empty() && !IndicesBelow(m.lineAAEdges, lineFringe)))
        return r.Fail("a mesh fringe edge names a vertex that does not exist");
    return true;
}

// Reads one fill style, whose length depends on its type. Words that are not kept must still be
// consumed, or the styles and meshes after it would be read from the wrong position.
bool ReadFill(BlockReader& r, int32_t version, VectorFillStyle& f)
{
    const char* eof = "a fill style runs past the end of the vector data";
    f.type = r.I32(eof);
    switch (f.type) {
    case VECTOR_FILL_SOLID:
        f.colour = r.U32(eof);
        break;
    case VECTOR_FILL_GRADIENT: {
        f.gradientKind = r.I32(eof);
        // This word is present only from version 8 on; reading it for an older block would shift
        // the matrix and stops by 4 bytes.
        if (version >= 8) f.pageIndex = r.I32(eof);
        ReadMatrix(r, f.matrix);
        for (int k = 0; k < 3; ++k) r.U32(eof);
        const uint32_t stops = r.Count(8, "a gradient's stop count exceeds the vector data");
        // Both vectors get the same length, which Vector_GradientColour relies on when it tests
        // only the ratio count and then indexes the colours.
        f.stopRatios.resize(stops);
        f.stopColours.resize(stops);
        for (uint32_t s = 0; s < stops; ++s) {
            f.stopRatios[s] = r.I32(eof);
            f.stopColours[s] = r.U32(eof);
        }
        break;
    }
    case VECTOR_FILL_BITMAP:
        f.bitmapFillType = r.I32(eof);
        // Only the id is known here. LoadVectorData turns it into an item index once the whole
        // shape has been read.
        f.bitmapId = r.U32(eof);
        ReadMatrix(r, f.matrix);
        for (int k = 0; k < 3; ++k) r.U32(eof);
        break;
    default:
        break;  // an empty style
    }
    return !r.error;
}

bool ReadShape(BlockReader& r, int32_t version, VectorItem& item)
{
    const char* eof = "a shape runs past the end of the vector data";
    for (int32_t& b : item.bounds) b = r.I32(eof);
    // A style group has at least its three counts.
    const uint32_t groups = r.Count(12, "a shape's style group count exceeds the vector data");
    item.groups.resize(groups);
    for (VectorStyleGroup& g : item.groups) {
        // Declarators in one statement are evaluated left to right, so the three counts come off
        // the block in this order. Passing the same reads as function arguments would not
        // guarantee that.
        const uint32_t fills = r.U32(eof), lines = r.U32(eof), meshes = r.U32(eof);
        if (r.error) return false;
        // Fill styles take at least 4 bytes, line colours 4, meshes 20.
        if ((static_cast<uint64_t>(fills) + lines) * 4 + static_cast<uint64_t>(meshes) * 20 > r.size - r.at)
            return r.Fail("a style group's counts exceed the vector data");
        // Fills, line colours and meshes follow one another in the block, and ReadMesh needs the
        // first two complete to check its style numbers.
        g.fills.resize(fills);
        for (VectorFillStyle& f : g.fills)
            if (!ReadFill(r, version, f)) return false;
        g.lineColours.resize(lines);
        for (uint32_t& c : g.lineColours) c = r.U32(eof);
        g.meshes.resize(meshes);
        for (VectorMesh& m : g.meshes)
            if (!ReadMesh(r, version, g, m)) return false;
    }
    return !r.error;
}

// Drops the fraction toward zero, so 99.6 gives 99. Values outside the int32 range give 0, because
// converting them directly is undefined behaviour; a NaN fails both comparisons and gives 0 as
// well.
int32_t Truncate(float v) { return v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0; }

}  // namespace

int32_t Vector_RampTexture(VectorFillStyle& f)
{
    // The ramp is built on first use and its id kept in the style, where FreeVectorData finds it.
    // A negative id means there is no texture yet, so a style whose kind is neither 0 nor 1 keeps
    // returning its negative value.
    if (f.rampTexture >= 0) return f.rampTexture;
    if (f.gradientKind == 0) {
        uint32_t px[256];
        for (int i = 0; i < 256; ++i) px[i] = Vector_GradientColour(f, i);
        f.rampTexture = Texture_CreateFromPixels(256, 1, px, sizeof px, 6);
    } else if (f.gradientKind == 1) {
        std::vector<uint32_t> px(64 * 64);
        // Offsets from -31 to 32 cover 64 columns and rows, with the centre at column 31, row 31.
        // A distance of 31 gives ratio 31 / 31 * 255 = 255; texels farther out, such as the
        // corners, exceed 255 and are clamped to it by Vector_GradientColour.
        for (int y = -31; y <= 32; ++y)
            for (int x = -31; x <= 32; ++x)
                px[static_cast<size_t>((y + 31) * 64 + x + 31)] =
                    Vector_GradientColour(f, static_cast<int32_t>(std::sqrt(static_cast<float>(x * x + y * y)) / 31.0f * 255.0f));
        f.rampTexture = Texture_CreateFromPixels(64, 64, px.data(), px.size() * 4, 6);
    }
    return f.rampTexture;
}

int32_t Vector_BitmapTexture(VectorItem& item)
{
    // Created on the first request and then reused. An item whose bitmap was not decoded has no
    // pixels and returns its negative id. The pixel count matches width * height because
    // DecodeVectorBitmap sets all three together.
    if (item.texture < 0 && !item.pixels.empty())
        item.texture = Texture_CreateFromPixels(item.width, item.height, item.pixels.data(), item.pixels.size() * 4, 6);
    return item.texture;
}

// Blends the two stops around the ratio, one 8-bit channel at a time. The ratio is clamped to
// 0..255; before the first stop or past the last, the nearest stop's colour is returned, and no
// stops at all gives 0.
uint32_t Vector_GradientColour(const VectorFillStyle& f, int32_t ratio)
{
    const size_t n = f.stopRatios.size();
    if (n == 0) return 0;
    ratio = std::clamp(ratio, 0, 255);
    if (ratio < f.stopRatios[0]) return f.stopColours[0];
    // After the search, stop i - 1 is at or below the ratio and stop i at or above it, so the span
    // is not negative. It is zero only when the first two stops both equal the ratio, and then
    // stop 0 supplies the colour.
    size_t i = 1;
    while (i < n && f.stopRatios[i] < ratio) ++i;
    if (i >= n) return f.stopColours[n - 1];
    const int64_t span = static_cast<int64_t>(f.stopRatios[i]) - f.stopRatios[i - 1];
    // The weight of the upper stop runs from 0 to 256. With stops at 0 and 255 and a ratio of 128,
    // t is 128 * 256 / 255 = 128, so a channel going from 0 to 255 comes out as (128 * 255) >> 8 =
    // 127.
    const int64_t t = span == 0 ? 0 : ((static_cast<int64_t>(ratio) - f.stopRatios[i - 1]) * 256) / span;
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const int64_t a = (f.stopColours[i] >> (8 * c)) & 0xFF, b = (f.stopColours[i - 1] >> (8 * c)) & 0xFF;
        const int64_t v = ((t * a) >> 8) + (((256 - t) * b) >> 8);
        out |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << (8 * c);
    }
    return out;
}

// Expands runs into a mask of one bit per pixel, highest bit leftmost, with rows padded to whole
// bytes. Bits are only ever set, so the caller must pass zeroed memory of stride * height bytes. A
// short block leaves the remaining pixels clear, and runs past the last pixel are cut off.
void Vector_DecodeMask(const uint8_t* block, size_t length, int32_t width, int32_t height, uint8_t* mask)
{
    const int64_t total = static_cast<int64_t>(width) * height;
    const int32_t stride = (width + 7) / 8;
    int64_t pixel = 0;
    for (size_t k = 0; k < length && pixel < total; ++k) {
        const bool solid = (block[k] & 0x80) != 0;
        // The top bit marks a solid run and the low seven bits hold its length less one, so 0x82
        // is three solid pixels. Runs may continue onto the next row: at width 10, pixel 12 is x
        // 2, y 1, which is bit 0x20 of byte 2.
        for (int run = (block[k] & 0x7F) + 1; run > 0 && pixel < total; --run, ++pixel) {
            if (!solid) continue;
            const int64_t x = pixel % width, y = pixel / width;
            mask[y * stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
}

// Turns one stored bitmap into 32-bit pixels. Failure is reported as an empty vector with both
// output sizes 0. Formats 0 to 4 take their size from the decoded image, while 5 to 9 hold raw
// pixels and depend on the width and height passed in.
std::vector<uint32_t> Vector_DecodeBitmap(int32_t format, int32_t width, int32_t height, const uint8_t* data, size_t size,
                                          const uint8_t* alpha, size_t alphaSize, const uint8_t* palette, size_t paletteSize,
                                          const uint8_t* tables, size_t tablesSize, int32_t* outWidth, int32_t* outHeight)
{
    std::vector<uint32_t> out;
    *outWidth = *outHeight = 0;
    auto decode = [&](const uint8_t* bytes, size_t n) {
        int32_t w = -1, h = -1;
        uint8_t* px = n ? Image_Decode(bytes, n, &w, &h, false) : nullptr;
        if (px && w > 0 && h > 0) {
            // The pixels are copied into the vector so the decoder's own buffer can be released
            // right after.
            out.resize(static_cast<size_t>(w) * h);
            std::memcpy(out.data(), px, out.size() * 4);
            *outWidth = w;
            *outHeight = h;
        }
        MemoryManager_Free(px);
    };
    const bool own = format >= 5 && format <= 9;
    // Raw formats multiply these sizes to index and allocate, so they must be positive and within
    // the pixel limit before the switch is reached.
    if (own && (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height > IMAGE_MAX_PIXELS)) return out;
    switch (format) {
    case 0: {
        // The shared tables come first; the end marker of the tables and the start marker of the
        // image meet in the middle and are dropped, leaving one stream.
        std::vector<uint8_t> joined(tables, tables + tablesSize);
        size_t skip = 0;
        if (tablesSize >= 2 && tables[tablesSize - 2] == 0xFF && tables[tablesSize - 1] == 0xD9 && size >= 2 && data[0] == 0xFF &&
            data[1] == 0xD8) {
            joined.resize(tablesSize - 2);
            skip = 2;
        }
        // When either marker is absent, skip stays 0 and the two parts are simply joined whole;
        // with no tables the image data goes through unchanged.
        joined.insert(joined.end(), data + skip, data + size);
        decode(joined.data(), joined.size());
        break;
    }
    case 1:
    case 3:
    case 4:
        decode(data, size);
        break;
    case 2: {
        decode(data, size);
        if (out.empty()) break;
        std::vector<uint8_t> a(out.size());
        uLongf got = static_cast<uLongf>(a.size());
        // The alpha plane is a separate zlib stream with one byte per decoded pixel. uncompress
        // leaves the number of bytes written in got; if it fails, got is set to 0 and the image
        // becomes fully opaque. A plane that is too short leaves only the pixels beyond it opaque.
        if (!alpha || alphaSize == 0 || uncompress(a.data(), &got, alpha, static_cast<uLong>(alphaSize)) != Z_OK) got = 0;
        for (size_t i = 0; i < out.size(); ++i) out[i] = (out[i] & 0xFFFFFFu) | (static_cast<uint32_t>(i < got ? a[i] : 255) << 24);
        break;
    }
    case 5:
    case 8: {
        // Rows of palette indices are padded to a multiple of 4 bytes, though the last row may
        // omit its padding. A 5 by 3 image has a stride of 8 and needs at least 8 * 2 + 5 = 21
        // bytes.
        const size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
        if (size < stride * (height - 1) + width) break;
        out.resize(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const size_t e = static_cast<size_t>(data[y * stride + x]) * 4;
                uint32_t c = 0;
                // Palette entries take 4 bytes. An index past the end of the palette, or a missing
                // palette, leaves the pixel at 0.
                if (palette && e + 4 <= paletteSize)
                    c = palette[e + 2] | (palette[e + 1] << 8) | (palette[e] << 16) | (static_cast<uint32_t>(palette[e + 3]) << 24);
                out[static_cast<size_t>(y) * width + x] = c;
            }
        *outWidth = width;
        *outHeight = height;
        break;
    }
    case 6:
    case 7:
    case 9: {
        const size_t n = static_cast<size_t>(width) * height;
        if (size < n * 4) break;
        out.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = data + 4 * i;
            // The first and third bytes trade places: byte 0 goes to bits 16 to 23 and byte 2 to
            // the lowest bits. The palette case above packs its entries the same way. Rows here
            // have no padding.
            out[i] = p[2] | (p[1] << 8) | (p[0] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        }
        *outWidth = width;
        *outHeight = height;
        break;
    }
    default:
        break;
    }
    return out;
}

bool CSprite::LoadVectorData(const uint8_t* block, size_t size, int32_t xo, int32_t yo, const char** error)
{
    // Releases the data of an earlier load first, since vectorData is overwritten below.
    FreeVectorData();
    if (!block) return false;
    BlockReader r{block, size};
    auto* v = new VectorData();
    // Stored in the sprite at once so that fail() can release a half-read load through
    // FreeVectorData. After fail() runs, v points at freed memory and must not be used.
    vectorData = v;
    auto fail = [&](const char* why) {
        FreeVectorData();
        if (error) *error = why ? why : "the vector data is damaged";
        return false;
    };
    const char* eof = "the vector data is cut short";
    int32_t tablesLength = r.I32(eof);
    v->version = 4;
    // The top bit of the first word says a version word follows. 0x80000010 means 16 bytes of
    // tables with the version next, while a plain 0x10 means 16 bytes of tables and version 4.
    if (tablesLength < 0) {
        tablesLength &= 0x7FFFFFFF;
        v->version = static_cast<int32_t>(r.U32(eof));
    }
    const uint8_t* tables = r.Bytes(static_cast<size_t>(tablesLength), "the JPEG tables run past the end of the vector data");
    r.Pad4();
    // An item takes at least its type and id.
    const uint32_t itemCount = r.Count(8, "the item count exceeds the vector data");
    if (r.error) return fail(r.error);
    // Sized once and not grown afterwards, so references to items stay valid through the loop.
    v->items.resize(itemCount);
    for (uint32_t i = 0; i < itemCount; ++i) {
        VectorItem& item = v->items[i];
        item.type = r.I32(eof);
        item.id = r.U32(eof);
        if (item.type == VECTOR_ITEM_SHAPE) {
            if (!ReadShape(r, v->version, item)) return fail(r.error);
            // A bitmap fill finds the first earlier item with its bitmap's id.
            for (VectorStyleGroup& g : item.groups)
                for (VectorFillStyle& f : g.fills) {
                    if (f.type != VECTOR_FILL_BITMAP) continue;
                    // Searching only below i means a fill is not linked to a bitmap stored later
                    // in the block; its bitmapItem then keeps its initial value.
                    for (uint32_t k = 0; k < i; ++k)
                        if (v->items[k].id == f.bitmapId) {
                            f.bitmapItem = static_cast<int32_t>(k);
                            break;
                        }
                }
        } else if (item.type == VECTOR_ITEM_BITMAP) {
            const int32_t format = r.I32(eof);
            item.width = r.I32(eof);
            item.height = r.I32(eof);
            // From version 8 the item carries a page index in place of pixel data, so nothing is
            // decoded here. Earlier versions store three lengths, then the three byte runs back to
            // back, padded once after the last.
            if (v->version >= 8) {
                item.pageIndex = r.I32(eof);
            } else {
                const uint32_t dataSize = r.U32(eof), alphaSize = r.U32(eof), paletteSize = r.U32(eof);
                const char* big = "a bitmap's data runs past the end of the vector data";
                const uint8_t* data = r.Bytes(dataSize, big);
                const uint8_t* alpha = r.Bytes(alphaSize, big);
                const uint8_t* palette = r.Bytes(paletteSize, big);
                r.Pad4();
                if (r.error) return fail(r.error);
                // The tables are shared by the block's bitmaps. The decoded pixels are owned by
                // the item, so no pointer into the block is kept.
                DecodeVectorBitmap(item, format, item.width, item.height, data, dataSize, alpha, alphaSize, palette, paletteSize, tables,
                                   static_cast<size_t>(tablesLength));
            }
        }
        if (r.error) return fail(r.error);
    }

    // Timeline.
    r.U32(eof);  // not used
    const uint32_t frameCountRead = r.U32(eof);
    // Bounds are stored in twentieths, so 11000 becomes 550. The order is left, right, top,
    // bottom, as the bounding box assignments below show.
    for (float& b : v->bounds) b = r.F32(eof) * 0.05f;
    const uint32_t maskCountRead = r.U32(eof);
    const int32_t maskWidth = r.I32(eof), maskHeight = r.I32(eof);
    if (r.error) return fail(r.error);
    // A frame takes at least its count and bounds.
    if (static_cast<uint64_t>(frameCountRead) * 20 > r.size - r.at) return fail("the frame count exceeds the vector data");
    v->frames.resize(frameCountRead);
    for (VectorFrame& f : v->frames) {
        const uint32_t objects = r.U32(eof);
        for (float& b : f.bounds) b = r.F32(eof) * 0.05f;
        if (r.error) return fail(r.error);
        // An object takes 100 bytes: four words, eight colour words, four bounds, six matrix
        // floats and three unused words, or 16 + 32 + 16 + 24 + 12.
        if (static_cast<uint64_t>(objects) * 100 > r.size - r.at) return fail("a frame's object count exceeds the vector data");
        f.objects.resize(objects);
        for (VectorObject& o : f.objects) {
            o.kind = r.I32(eof);
            o.item = r.I32(eof);
            o.depth = r.I32(eof);
            o.clipDepth = r.I32(eof);
            int32_t m[4], a[4];
            for (int32_t& x : m) x = r.I32(eof);
            for (int32_t& x : a) x = r.I32(eof);
            // Held with the first and third channels swapped.
            const int32_t mul[4] = {m[2], m[1], m[0], m[3]}, add[4] = {a[2], a[1], a[0], a[3]}, fringe[4] = {0, a[1], a[0], a[3]};
            std::copy(mul, mul + 4, o.multiply);
            std::copy(add, add + 4, o.add);
            std::copy(fringe, fringe + 4, o.fringeAdd);
            for (float& b : o.bounds) b = r.F32(eof) * 0.05f;
            ReadMatrix(r, o.matrix);
            for (int k = 0; k < 3; ++k) r.U32(eof);
            if (r.error) return fail(r.error);
            // Objects of kind 0 are exempt from this check, so their item number must not be used
            // as an index without testing the kind first.
            if (o.kind != 0 && (o.item < 0 || o.item >= static_cast<int32_t>(itemCount)))
                return fail("a frame places an item that does not exist");
        }
    }

    // Collision masks.
    const bool fromFile = fromDataFile;
    FreeMasks();
    if (maskCountRead > 0) {
        if (maskWidth <= 0 || maskHeight <= 0) return fail("the vector sprite's mask size is not valid");
        // Matches the row padding in Vector_DecodeMask: a 10 by 4 mask takes 2 * 4 = 8 bytes.
        const uint64_t maskBytes = (static_cast<uint64_t>(maskWidth) + 7) / 8 * static_cast<uint64_t>(maskHeight);
        if (static_cast<uint64_t>(maskCountRead) * 4 > r.size - r.at) return fail("the vector sprite's mask count exceeds the vector data");
        width = maskWidth;
        height = maskHeight;
        if (!fromFile) collisionKind = 1;
        // All block lengths are checked before any mask is allocated, so a truncated block fails
        // without leaving a partial set of masks. The blocks are walked even when the sprite does
        // not use them.
        std::vector<std::pair<const uint8_t*, size_t>> blocks(maskCountRead);
        for (auto& b : blocks) {
            const uint32_t length = r.U32(eof);
            b = {r.Bytes(length, "a vector sprite mask runs past the end of the vector data"), length};
            r.Pad4();
            if (r.error) return fail(r.error);
        }
        if (collisionKind == 1) {
            // Run-length blocks a few bytes long can claim masks past what the system can still give,
            // which would end the program in the allocator, or past a mask's int32 byte count: damage.
            if (maskBytes > INT32_MAX || !MemoryManager_CanGive(maskCountRead, maskBytes + sizeof(SpriteMask)))
                return fail("the vector sprite's masks do not fit in memory");
            masks = new SpriteMask[maskCountRead];
            maskCount = static_cast<int32_t>(maskCountRead);
            for (uint32_t k = 0; k < maskCountRead; ++k) {
                masks[k].size = static_cast<int32_t>(maskBytes);
                // The trailing parentheses zero the bytes, which Vector_DecodeMask needs because
                // it only sets bits.
                masks[k].bytes = new uint8_t[maskBytes]();
                Vector_DecodeMask(blocks[k].first, blocks[k].second, width, height, masks[k].bytes);
            }
            masksBuilt = true;
        }
        if (!fromFile) {
            preload = true;
            bboxMode = 0;
        }
    } else {
        // Without masks the size comes from the right and bottom bounds alone, not from their
        // distance to the left and top; negative values become 0.
        width = std::max(0, Truncate(v->bounds[1]));
        height = std::max(0, Truncate(v->bounds[3]));
        if (!fromFile) {
            collisionKind = 0;
            bboxMode = 0;
            preload = true;
        }
    }
    // A data-file sprite whose collision kind is not 1 keeps its existing box and origin. The
    // radius below uses whichever values are in place after this step.
    if (!fromFile || collisionKind == 1) {
        bboxLeft = v->bounds[0];
        bboxTop = v->bounds[2];
        bboxRight = v->bounds[1];
        bboxBottom = v->bounds[3];
        xOrigin = xo;
        yOrigin = yo;
    }
    frameCount = static_cast<int32_t>(std::min<uint32_t>(frameCountRead, INT32_MAX));
    transparent = true;
    // The culling radius reaches the box's farthest corner from the origin.
    float best = 0;
    const float cx[2] = {bboxLeft, bboxRight}, cy[2] = {bboxTop, bboxBottom};
    // With a box from 0 to 30 by 0 to 40 and the origin at 0, 0, the farthest corner is 30, 40 and
    // the radius is 50.
    for (float x : cx)
        for (float y : cy) best = std::max(best, std::sqrt((x - xOrigin) * (x - xOrigin) + (y - yOrigin) * (y - yOrigin)));
    maxRadius = Truncate(best);
    return true;
}

void CSprite::DecodeVectorBitmap(VectorItem& item, int32_t format, int32_t w, int32_t h, const uint8_t* data, size_t size,
                                 const uint8_t* alpha, size_t alphaSize, const uint8_t* palette, size_t paletteSize, const uint8_t* tables,
                                 size_t tablesSize)
{
    int32_t dw = 0, dh = 0;
    std::vector<uint32_t> px = Vector_DecodeBitmap(format, w, h, data, size, alpha, alphaSize, palette, paletteSize, tables, tablesSize, &dw, &dh);
    // Returning here leaves the declared width and height in the item and its pixels empty, which
    // Vector_BitmapTexture takes as nothing to upload.
    if (px.empty()) return;  // an undecodable bitmap keeps no texture
    item.pixels = std::move(px);
    // The decoded size replaces the declared one, because the two can differ for encoded images
    // and the texture is created from these fields.
    item.width = dw;
    item.height = dh;
}

// Texture ids are held only in the items and their fill styles, so the textures must be freed
// before the data is deleted. Clearing the pointer makes a second call do nothing.
void CSprite::FreeVectorData()
{
    if (!vectorData) return;
    for (VectorItem& item : vectorData->items) {
        if (item.texture >= 0) Texture_Free(item.texture);
        for (VectorStyleGroup& g : item.groups)
            for (VectorFillStyle& f : g.fills)
                if (f.rampTexture >= 0) Texture_Free(f.rampTexture);
    }
    delete vectorData;
    vectorData = nullptr;
}

bool CSprite::LoadVectorFromFile(const char* fileName, int32_t xo, int32_t yo, const char** error)
{
    int32_t length = 0;
    uint8_t* data = nullptr;
    // A file in the save area takes precedence over one of the same name in the bundle.
    if (LoadSave_SaveFileExists(fileName)) data = LoadSave_ReadSaveFile(fileName, &length);
    else if (LoadSave_BundleFileExists(fileName)) data = LoadSave_ReadBundleFile(fileName, &length);
    if (!data) {
        if (error) *error = "the file cannot be read";
        return false;
    }
    // The sprite is cleared only once the file has been read, so a missing file leaves it as it
    // was. A file that is read but does not load leaves the sprite cleared, not restored.
    Clear();
    // Must be set before LoadVectorData, which uses it to decide whether to fill in the collision
    // and preload settings itself.
    fromDataFile = false;
    const bool ok = length > 0 && LoadVectorData(data, static_cast<size_t>(length), xo, yo, error);
    // The buffer can go whether or not loading worked, because shapes, pixels and masks are all
    // copied or decoded out of it.
    MemoryManager_Free(data);
    if (!ok) {
        Clear();
        return false;
    }
    kind = SPRITE_KIND_VECTOR;
    return true;
}
