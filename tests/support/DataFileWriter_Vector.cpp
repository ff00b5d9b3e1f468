// Vector sprite data for tests (see DataFileWriter_Vector.h).
#include "tests/support/DataFileWriter_Vector.h"

#include <cstring>

namespace datafile {

namespace {

// Encodes a vector sprite into a byte buffer: the header with JPEG tables, then items, frames and
// masks. Out collects the bytes, Mesh adds one mesh of a shape item, and EncodeVectorBlock runs
// through the whole spec in order. VectorSpriteData wraps that in a callback that writes the block
// into a chunk, and the small builders at the end fill in common fills and a rectangle. The spec's
// version decides which fields appear.
struct Out {
    std::vector<uint8_t> b;
    void U32(uint32_t v)
    {
        // Lowest byte first whatever the host: 0x12345678 becomes 78 56 34 12.
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    // Pads relative to the start of the block, not to its place in the chunk.
    void Pad4()
    {
        while (b.size() % 4) b.push_back(0);
    }
    void Matrix(const float m[6])
    {
        for (int k = 0; k < 6; ++k) F32(m[k]);
    }
};

void Mesh(Out& o, int32_t version, const VectorMeshSpec& m)
{
    o.U32(0);
    o.I32(m.fillStyle);
    o.I32(m.lineStyle);
    // Counts are in elements, not array entries: 8 fill floats are 4 vertices and 6 indices are 2
    // triangles. The second count has no list behind it.
    const size_t counts[9] = {m.fillVerts.size() / 2, 0, m.fillTris.size() / 3, m.lineVerts.size() / 2, m.lineTris.size() / 3,
                              m.fillAAEdges.size() / 2, m.fillAAOffsets.size() / 2, m.lineAAEdges.size() / 2, m.lineAAOffsets.size() / 2};
    // Version 5 adds the two fill edge counts and version 6 the two line edge counts. The lists
    // further down test the same number, so counts and data stay matched.
    const int written = version >= 6 ? 9 : version >= 5 ? 7 : 5;
    for (int k = 0; k < written; ++k) o.U32(static_cast<uint32_t>(m.countOverride[k] >= 0 ? m.countOverride[k] : static_cast<int64_t>(counts[k])));
    auto floats = [&](const std::vector<float>& v) {
        for (float f : v) o.F32(f);
    };
    auto shorts = [&](const std::vector<uint16_t>& v) {
        // Indices are held as 16 bits but each is written as a full 32-bit word.
        for (uint16_t s : v) o.U32(s);
    };
    floats(m.fillVerts);
    shorts(m.fillTris);
    floats(m.lineVerts);
    shorts(m.lineTris);
    if (written >= 7) {
        shorts(m.fillAAEdges);
        floats(m.fillAAOffsets);
    }
    if (written >= 9) {
        shorts(m.lineAAEdges);
        floats(m.lineAAOffsets);
    }
}

}  // namespace

std::vector<uint8_t> EncodeVectorBlock(const VectorSpriteSpec& s)
{
    Out o;
    if (s.version == 4) {
        o.I32(static_cast<int32_t>(s.jpegTables.size()));
    } else {
        // The top bit marks a header with a version word after the size. Version 7 with 10 bytes
        // of tables writes 0x8000000A, then 7, while version 4 writes just 10.
        o.U32(static_cast<uint32_t>(s.jpegTables.size()) | 0x80000000u);
        o.I32(s.version);
    }
    o.Bytes(s.jpegTables);
    // After that 8-byte header, 10 bytes of tables end at 18, so two zero bytes follow.
    o.Pad4();
    o.U32(static_cast<uint32_t>(s.itemCountOverride >= 0 ? s.itemCountOverride : static_cast<int64_t>(s.items.size())));
    for (const VectorItemSpec& it : s.items) {
        o.I32(it.type);
        o.U32(it.id);
        // An item of a type other than 1 or 2 consists of its type and id alone.
        if (it.type == 1) {
            for (int32_t b : it.bounds) o.I32(b);
            o.U32(static_cast<uint32_t>(it.groups.size()));
            for (const VectorGroupSpec& g : it.groups) {
                // All three counts precede the lists, which then follow in the same order.
                o.U32(static_cast<uint32_t>(g.fills.size()));
                o.U32(static_cast<uint32_t>(g.lineColours.size()));
                o.U32(static_cast<uint32_t>(g.meshes.size()));
                for (const VectorFillSpec& f : g.fills) {
                    o.I32(f.type);
                    if (f.type == 1) {
                        o.U32(f.colour);
                    } else if (f.type == 2) {
                        o.I32(f.gradientKind);
                        if (s.version >= 8) o.I32(f.pageIndex);
                        o.Matrix(f.matrix);
                        // Three zero words bring the six matrix floats to nine words; the bitmap
                        // fill and the frame objects do the same.
                        for (int k = 0; k < 3; ++k) o.U32(0);
                        o.U32(static_cast<uint32_t>(f.stops.size()));
                        for (const auto& [ratio, colour] : f.stops) {
                            o.I32(ratio);
                            o.U32(colour);
                        }
                    } else if (f.type == 3) {
                        o.I32(f.bitmapFillType);
                        o.U32(f.bitmapId);
                        o.Matrix(f.matrix);
                        for (int k = 0; k < 3; ++k) o.U32(0);
                    }
                }
                for (uint32_t c : g.lineColours) o.U32(c);
                for (const VectorMeshSpec& m : g.meshes) Mesh(o, s.version, m);
            }
        } else if (it.type == 2) {
            o.I32(it.format);
            o.I32(it.width);
            o.I32(it.height);
            // From version 8 the bitmap is named by page index, and any data, alpha or palette in
            // the spec is left out.
            if (s.version >= 8) {
                o.I32(it.pageIndex);
            } else {
                o.U32(static_cast<uint32_t>(it.data.size()));
                o.U32(static_cast<uint32_t>(it.alpha.size()));
                o.U32(static_cast<uint32_t>(it.palette.size()));
                o.Bytes(it.data);
                o.Bytes(it.alpha);
                o.Bytes(it.palette);
                // One padding serves all three arrays: lengths of 5, 3 and 2 make 10 bytes and get
                // two zeros.
                o.Pad4();
            }
        }
    }
    o.U32(0);
    o.U32(static_cast<uint32_t>(s.frames.size()));
    for (float b : s.bounds) o.F32(b);
    // Only the mask count and dimensions go here; the mask bytes come after all frames.
    o.U32(static_cast<uint32_t>(s.masks.size()));
    o.I32(s.maskWidth);
    o.I32(s.maskHeight);
    for (const VectorFrameSpec& f : s.frames) {
        o.U32(static_cast<uint32_t>(f.objects.size()));
        for (float b : f.bounds) o.F32(b);
        for (const VectorObjectSpec& ob : f.objects) {
            o.I32(ob.kind);
            o.I32(ob.item);
            o.I32(ob.depth);
            o.I32(ob.clipDepth);
            for (int32_t v : ob.multiply) o.I32(v);
            for (int32_t v : ob.add) o.I32(v);
            for (float v : ob.bounds) o.F32(v);
            o.Matrix(ob.matrix);
            for (int k = 0; k < 3; ++k) o.U32(0);
        }
    }
    for (const auto& m : s.masks) {
        // The length leaves out the padding: a 5-byte mask writes 5, then 8 bytes.
        o.U32(static_cast<uint32_t>(m.size()));
        o.Bytes(m);
        o.Pad4();
    }
    return o.b;
}

std::function<void(ChunkWriter&)> VectorSpriteData(uint32_t formatVersion, std::vector<Label> pages, VectorSpriteSpec spec)
{
    // The callback owns its pages and spec, so it can run after the caller's copies are gone.
    return [formatVersion, pages = std::move(pages), spec = std::move(spec)](ChunkWriter& c) {
        c.U32(formatVersion);
        // The page table depends on formatVersion, but page indices inside the block depend on
        // spec.version; a test that needs both must set both to 8 or more.
        if (formatVersion >= 8) {
            c.U32(static_cast<uint32_t>(pages.size()));
            for (const Label& l : pages) c.Ref(l);
        }
        const std::vector<uint8_t> block = EncodeVectorBlock(spec);
        c.Bytes(block.data(), block.size());
    };
}

// The type stays at the struct's default, and the encoder writes the colour only if that is 1.
VectorFillSpec VectorSolid(uint32_t colour)
{
    VectorFillSpec f;
    f.colour = colour;
    return f;
}

VectorFillSpec VectorGradient(int32_t kind, const float matrix[6], std::vector<std::pair<int32_t, uint32_t>> stops)
{
    VectorFillSpec f;
    f.type = 2;
    f.gradientKind = kind;
    // The parameter is really a pointer, so the size is taken from the member; the caller must
    // supply that many floats.
    std::memcpy(f.matrix, matrix, sizeof f.matrix);
    f.stops = std::move(stops);
    return f;
}

VectorFillSpec VectorBitmapFill(int32_t type, uint32_t bitmapId, const float matrix[6])
{
    VectorFillSpec f;
    f.type = 3;
    f.bitmapFillType = type;
    f.bitmapId = bitmapId;
    std::memcpy(f.matrix, matrix, sizeof f.matrix);
    return f;
}

VectorMeshSpec VectorRectangle(float x0, float y0, float x1, float y1, int32_t fillStyle)
{
    VectorMeshSpec m;
    m.fillStyle = fillStyle;
    m.fillVerts = {x0, y0, x1, y0, x1, y1, x0, y1};
    // Two triangles share the diagonal between corners 0 and 2.
    m.fillTris = {0, 1, 2, 2, 3, 0};
    // Pairs of corner indices that go round the outline and close it at corner 0.
    m.fillAAEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    // One x, y offset per corner, pointing outwards when x0 < x1 and y0 < y1.
    m.fillAAOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    return m;
}

}  // namespace datafile
