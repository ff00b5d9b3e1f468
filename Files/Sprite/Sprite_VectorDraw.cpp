// Drawing vector sprites: a frame's display list with its stencil clip layers, each placed shape
// transformed, coloured through the colour transforms, textured for gradient and bitmap fills,
// with an optional anti-aliasing fringe, streamed into the vertex batch as triangle lists.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/Console.h"
#include "Win32/Win32_WindowServices.h"

namespace {

// Draws one frame of a vector sprite by walking its display list and turning placed shapes into
// triangle lists. DrawVector builds the frame matrix and tint, keeps the open stencil clip layers
// and passes objects to DrawVectorObject, which works out matrix, fringe width and colour
// transforms as a FrameSettings. DrawVectorFrame transforms the meshes into shared work buffers
// and an Emitter writes them out as vertices, so a mesh must be emitted before the next one
// overwrites the buffers. Render and sampler states change along the way and are put back at the
// end of DrawVector. DrawVectorTiled covers an area by repeated calls of DrawVector.
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};
// The textured layout. Its size must stay 24 bytes and that of the untextured one 16, because
// Emitter::Alloc passes those strides as plain numbers while Put writes through these structs.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Triangles per batch allocation: 16,384 vertices at most.
constexpr int32_t kTrianglesPerChunk = 5461;
// An edge becomes two triangles, so a full chunk is 2730 x 6 = 16,380 vertices and keeps within
// the same 16,384 limit.
constexpr int32_t kEdgesPerChunk = 2730;
constexpr uint32_t kStencilAlways = 8, kStencilEqual = 3, kStencilKeep = 1, kStencilIncrement = 7, kStencilDecrement = 8;
constexpr uint32_t kAddressWrap = 0, kAddressClamp = 1;

// A 2D affine map x' = a x + c y + e, y' = b x + d y + f (the row-vector matrix's m0, m1, m4, m5,
// m12, m13).
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    static Affine Of(const float m[16]) { return {m[0], m[1], m[4], m[5], m[12], m[13]}; }
    void Apply(float x, float y, float& ox, float& oy) const
    {
        ox = a * x + c * y + e;
        oy = b * x + d * y + f;
    }
    // This map first, then n.
    Affine Then(const Affine& n) const
    {
        // Row-vector order: the left map acts first. A scale by 2 followed by an offset of 5 gives
        // a = 2, e = 5, so x = 3 lands on 11; swapping the two would give 16.
        return {a * n.a + b * n.c, a * n.b + b * n.d, c * n.a + d * n.c, c * n.b + d * n.d, e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
    }
    static Affine ScaleOffset(float sx, float sy, float ox, float oy) { return {sx, 0, 0, sy, ox, oy}; }
};

// The colour transforms of one placed object (256 = 1.0 for multipliers).
struct ColourTransform {
    int32_t m[4], f[4], d[4], a[4], a2[4];
};

// Packs four channels with the first in bits 0-7. The clamp comes before the shift, so a sum above
// 255 or below 0 cannot spill into the neighbouring channel.
uint32_t Channels(const int64_t v[4])
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= static_cast<uint32_t>(std::clamp<int64_t>(v[k], 0, 255)) << (8 * k);
    return out;
}

// Applies the tint, then the object's multiplier, then its addition, dropping the fraction after
// both products. A channel of 200 with tint 128, multiplier 256 and addition 10 becomes 100, stays
// 100, and ends as 110.
uint32_t ShapeColour(uint32_t c, const int32_t mul[4], const int32_t d[4], const int32_t add[4])
{
    int64_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = (((static_cast<int64_t>((c >> (8 * k)) & 0xFF) * mul[k]) >> 8) * d[k] >> 8) + add[k];
    return Channels(v);
}

// The vertex colour for textured fills: the same transform without a base colour, since the
// texture supplies that. Tint 255 with multiplier 256 and addition 0 gives 255.
uint32_t TintColour(const int32_t mul[4], const int32_t d[4], const int32_t add[4])
{
    int64_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = ((static_cast<int64_t>(mul[k]) * d[k]) >> 8) + add[k];
    return Channels(v);
}

// Work buffers of transformed points, reused by every draw.
struct WorkBuffers {
    // Fixed at 65,536 points and written without bounds checks, so callers must reject or cut
    // larger meshes before transforming into them.
    std::vector<float> fill, fillFringe, line, lineFringe;
    std::vector<float> uvP, uvQ;  // texture coordinates of textured fills, grown once
    WorkBuffers()
    {
        for (auto* b : {&fill, &fillFringe, &line, &lineFringe}) b->resize(2 * static_cast<size_t>(VECTOR_MAX_MESH_POINTS));
    }
};
// Built on the first vector draw and shared from then on; the contents last just until the next
// mesh is transformed.
WorkBuffers& Work()
{
    static WorkBuffers w;
    return w;
}

// How one run of vertices is written: untextured, or textured with per-vertex coordinates
// (uv null: every coordinate is (tu, tv)).
struct Emitter {
    GPUTexture* texture = nullptr;  // null: untextured
    const float* uvP = nullptr;     // texture coordinates of the P points, pairs
    const float* uvQ = nullptr;     // and of the fringe points
    float tu = 0, tv = 0;
    float z = 0;

    // Writes slot n of a block from Alloc. Both choose the layout by the texture pointer, so the
    // texture must be set before Alloc and stay the same until the block is filled.
    void Put(void* out, int32_t n, float x, float y, uint32_t colour, const float* uv, int32_t index) const
    {
        if (!texture) {
            static_cast<Vertex16*>(out)[n] = {x, y, z, colour};
            return;
        }
        const float u = uv ? uv[2 * index] : tu, v = uv ? uv[2 * index + 1] : tv;
        static_cast<Vertex24*>(out)[n] = {u, v, colour, x, y, z};
    }
    void* Alloc(int32_t n) const
    {
        // The vertex layout follows from the texture: 24 bytes with coordinates, or 16 bytes drawn
        // with the white texture so that the vertex colour comes through unchanged.
        return texture ? VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, texture, 24, n)
                       : VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, GR_Texture_White(), 16, n);
    }
    // Index triples into P; those naming a point at or past count are left out.
    void Triangles(const std::vector<uint16_t>& tris, const float* p, int32_t count, uint32_t colour) const
    {
        const int32_t total = static_cast<int32_t>(tris.size() / 3);
        // Splits long lists into separate allocations: 6000 triangles go out as 5461 and then 539.
        // A failed allocation ends this list, leaving the chunks already written in place.
        for (int32_t start = 0; start < total; start += kTrianglesPerChunk) {
            const int32_t n = std::min(kTrianglesPerChunk, total - start);
            void* out = Alloc(3 * n);
            if (!out) return;
            int32_t w = 0;
            for (int32_t t = start; t < start + n; ++t) {
                const uint16_t* ix = &tris[3 * static_cast<size_t>(t)];
                // Points at or past count were not transformed for this mesh, so the buffer still
                // holds values of an earlier draw there.
                if (ix[0] >= count || ix[1] >= count || ix[2] >= count) continue;
                for (int k = 0; k < 3; ++k) Put(out, w++, p[2 * ix[k]], p[2 * ix[k] + 1], colour, uvP, ix[k]);
            }
            // Space was taken for the whole chunk, but skipped triangles do not advance w. The
            // unused tail is given back, otherwise unwritten vertices would be drawn.
            if (w < 3 * n) VertexBuilder_ReleaseVerts(3 * n - w);
        }
    }
    // For each edge (i, j): (P_i, P_j, Q_i) and (Q_i, P_j, Q_j).
    void Fringe(const std::vector<uint16_t>& edges, const float* p, const float* q, int32_t count, uint32_t inner, uint32_t outer) const
    {
        const int32_t total = static_cast<int32_t>(edges.size() / 2);
        for (int32_t start = 0; start < total; start += kEdgesPerChunk) {
            const int32_t n = std::min(kEdgesPerChunk, total - start);
            void* out = Alloc(6 * n);
            if (!out) return;
            int32_t w = 0;
            for (int32_t k = start; k < start + n; ++k) {
                const int32_t i = edges[2 * static_cast<size_t>(k)], j = edges[2 * static_cast<size_t>(k) + 1];
                // Here count is the number of points that have an offset, which may be smaller
                // than the number of vertices; beyond it Q was not computed.
                if (i >= count || j >= count) continue;
                Put(out, w++, p[2 * i], p[2 * i + 1], inner, uvP, i);
                Put(out, w++, p[2 * j], p[2 * j + 1], inner, uvP, j);
                // The inner colour sits on the shape's edge and the outer colour on the displaced
                // points, so interpolation across the strip makes the soft border.
                Put(out, w++, q[2 * i], q[2 * i + 1], outer, uvQ, i);
                Put(out, w++, q[2 * i], q[2 * i + 1], outer, uvQ, i);
                Put(out, w++, p[2 * j], p[2 * j + 1], inner, uvP, j);
                Put(out, w++, q[2 * j], q[2 * j + 1], outer, uvQ, j);
            }
            if (w < 6 * n) VertexBuilder_ReleaseVerts(6 * n - w);
        }
    }
};

// Transforms count points (pairs) by the map into out.
void TransformPoints(const Affine& m, const float* in, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i) m.Apply(in[2 * i], in[2 * i + 1], out[2 * i], out[2 * i + 1]);
}

// Fringe points Q = P + s x (the offset turned by the map's linear part).
void FringePoints(const Affine& m, float s, const float* p, const float* offsets, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i) {
        const float ox = offsets[2 * i], oy = offsets[2 * i + 1];
        // The translation is left out because an offset is a direction and p already holds
        // transformed points. The result equals the map applied to the vertex plus s times its
        // offset.
        out[2 * i] = p[2 * i] + s * (m.a * ox + m.c * oy);
        out[2 * i + 1] = p[2 * i + 1] + s * (m.b * ox + m.d * oy);
    }
}

// The texture page of a sprite frame entry, loaded (or with its substitute), or null.
CTexturePage* EntryPage(const TPE* e)
{
    // A null entry is allowed and gives a null page, so callers that find a page may use the entry
    // without testing it again.
    if (!e) return nullptr;
    CTexturePage* page = Texture_Get(TPE_TextureId(e), false, false, false, true);
    return page && page->texture ? page : nullptr;
}

CTexturePage* OwnPage(int32_t id)
{
    // The functions that make ramp and bitmap textures report failure as -1, which becomes a null
    // page here.
    if (id < 0) return nullptr;
    CTexturePage* page = Texture_Get(id, false, false, false, false);
    return page && page->texture ? page : nullptr;
}

struct FrameSettings {
    Affine matrix;         // shape space to the screen
    float fringe = 1;      // fringe width s
    bool antialias = false;
    // Solid fills and outlines then sample the single point (tu, tv) of solidTexture instead of
    // using the untextured layout.
    bool texturedSolids = false;
    Affine gradient;       // the caller's gradient matrix G
    ColourTransform colours;
    GPUTexture* solidTexture = nullptr;
    float tu = 0, tv = 0;
};

}  // namespace

// One shape item of a frame (the shapes of a placed object).
static void DrawVectorFrame(CSprite* sprite, VectorItem& item, const FrameSettings& fs)
{
    WorkBuffers& wb = Work();
    RenderStateManager& rs = g_RenderStateManager;
    const ColourTransform& ct = fs.colours;
    const float z = Draw_GetDepth();
    std::vector<float>& uvP = wb.uvP;
    std::vector<float>& uvQ = wb.uvQ;
    for (VectorStyleGroup& g : item.groups) {
        for (VectorMesh& m : g.meshes) {
            // ---- fill ----
            const int32_t fillCount = static_cast<int32_t>(m.fillVerts.size() / 2);
            // The indices are used to address the style arrays further down without another range
            // check; they must have been validated at load.
            if (m.fillStyle >= 0 && !m.fillTris.empty()) {
                if (fillCount > VECTOR_MAX_MESH_POINTS) {
                    DebugConsole.Output("SWF subshape has too many verts!!\n");
                    // Leaves the whole mesh, so its outline is not drawn either.
                    continue;
                }
                TransformPoints(fs.matrix, m.fillVerts.data(), fillCount, wb.fill.data());
                // The offset array may be shorter than the vertex array, so the fringe is limited
                // to points that have both.
                const int32_t fringeCount = std::min(fillCount, static_cast<int32_t>(m.fillAAOffsets.size() / 2));
                const bool fringe = fs.antialias && !m.fillAAOffsets.empty();
                if (fringe) {
                    if (m.fillAAOffsets.size() / 2 > static_cast<size_t>(VECTOR_MAX_MESH_POINTS)) {
                        DebugConsole.Output("SWF subshape has too many aa verts!!\n");
                        continue;
                    }
                    FringePoints(fs.matrix, fs.fringe, wb.fill.data(), m.fillAAOffsets.data(), fringeCount, wb.fillFringe.data());
                }
                VectorFillStyle& style = g.fills[static_cast<size_t>(m.fillStyle)];
                Emitter em;
                em.z = z;
                if (style.type != VECTOR_FILL_SOLID && style.type != VECTOR_FILL_GRADIENT && style.type != VECTOR_FILL_BITMAP) {
                    // An empty style fills nothing.
                } else if (style.type == VECTOR_FILL_SOLID) {
                    if (fs.texturedSolids) {
                        em.texture = fs.solidTexture;
                        em.tu = fs.tu;
                        em.tv = fs.tv;
                    }
                    const uint32_t inner = ShapeColour(style.colour, ct.m, ct.d, ct.a);
                    // The fringe goes out before the body, so the solid triangles are laid over
                    // the strip's inner edge. Its outer colour uses the fringe multipliers and
                    // additions.
                    if (fringe && !m.fillAAEdges.empty())
                        em.Fringe(m.fillAAEdges, wb.fill.data(), wb.fillFringe.data(), fringeCount,
                                  inner, ShapeColour(style.colour, ct.f, ct.d, ct.a2));
                    em.Triangles(m.fillTris, wb.fill.data(), fillCount, inner);
                } else if (style.type == VECTOR_FILL_BITMAP &&
                           (style.bitmapItem < 0 || style.bitmapItem >= static_cast<int32_t>(sprite->vectorData->items.size()))) {
                    // Without a bitmap item no fill is drawn; the outline still is.
                } else {
                    // Texture coordinates: T applied to the untransformed vertex.
                    Affine t = Affine::Of(style.matrix);
                    CTexturePage* page = nullptr;
                    if (style.type == VECTOR_FILL_GRADIENT) {
                        const TPE* e = style.pageIndex >= 0 && style.pageIndex < sprite->frameEntryCount && sprite->frames
                                           ? sprite->frames[style.pageIndex] : nullptr;
                        // Gradient coordinates are centred on 0. After the style matrix, G turns
                        // -16384 into 0, 0 into 0.5 and 16384 into 1.
                        t = t.Then(fs.gradient);
                        if (style.pageIndex >= 0) {
                            page = EntryPage(e);
                            // Maps 0..1 onto the entry's rectangle in the page. The factor w - 1
                            // puts coordinate 1 at x + w - 1, inside the entry rather than at the
                            // start of its neighbour.
                            if (page)
                                t = t.Then(Affine::ScaleOffset((e->w - 1) * page->texelWidth, (e->h - 1) * page->texelHeight,
                                                               e->x * page->texelWidth, e->y * page->texelHeight));
                        } else {
                            page = OwnPage(Vector_RampTexture(style));
                        }
                        rs.SetSamplerState(0, SS_ADDRESSU, kAddressClamp);
                        rs.SetSamplerState(0, SS_ADDRESSV, kAddressClamp);
                    } else {
                        VectorItem& bitmap = sprite->vectorData->items[static_cast<size_t>(style.bitmapItem)];
                        if (bitmap.pageIndex >= 0) {
                            const TPE* e = bitmap.pageIndex < sprite->frameEntryCount && sprite->frames ? sprite->frames[bitmap.pageIndex]
                                                                                                         : nullptr;
                            page = EntryPage(e);
                            if (page) {
                                // The style matrix yields coordinates in pixels of the original
                                // image, while the page may hold it at another size. With ow =
                                // 200, w = 100 and x = 10, pixel 40 samples texel 40 x 100 / 200 +
                                // 10 = 30.
                                const float bw = static_cast<float>(e->ow), bh = static_cast<float>(e->oh);
                                t = t.Then(Affine::ScaleOffset(e->w / bw * page->texelWidth, e->h / bh * page->texelHeight,
                                                               e->x * page->texelWidth, e->y * page->texelHeight));
                            }
                        } else {
                            page = OwnPage(Vector_BitmapTexture(bitmap));
                            // A texture of its own needs no rectangle offset; dividing by the
                            // bitmap's size is enough to reach 0..1.
                            if (page) t = t.Then(Affine::ScaleOffset(1.0f / static_cast<float>(bitmap.width), 1.0f / static_cast<float>(bitmap.height), 0, 0));
                        }
                        // Masking out bit 1 makes types 0 and 2 repeat, while 1 and 3 clamp.
                        const uint32_t address = (style.bitmapFillType & ~2) != 0 ? kAddressClamp : kAddressWrap;
                        rs.SetSamplerState(0, SS_ADDRESSU, address);
                        rs.SetSamplerState(0, SS_ADDRESSV, address);
                    }
                    // Without its texture the rest of this style group is not drawn.
                    if (!page) break;
                    // Resized before data() is taken, because growing the vector would invalidate
                    // the pointer held by the emitter. A smaller mesh keeps the capacity already
                    // reached.
                    uvP.resize(2 * static_cast<size_t>(fillCount));
                    TransformPoints(t, m.fillVerts.data(), fillCount, uvP.data());
                    em.texture = page->texture;
                    em.uvP = uvP.data();
                    const uint32_t tint = TintColour(ct.m, ct.d, ct.a);
                    if (fringe && !m.fillAAEdges.empty()) {
                        uvQ.resize(2 * static_cast<size_t>(fringeCount));
                        // Displaces the vertex in shape space by the same fringe width used for
                        // the screen points, so the texture runs on across the border without a
                        // jump.
                        for (int32_t i = 0; i < fringeCount; ++i)
                            t.Apply(m.fillVerts[2 * i] + fs.fringe * m.fillAAOffsets[2 * i],
                                    m.fillVerts[2 * i + 1] + fs.fringe * m.fillAAOffsets[2 * i + 1], uvQ[2 * i], uvQ[2 * i + 1]);
                        em.uvQ = uvQ.data();
                        em.Fringe(m.fillAAEdges, wb.fill.data(), wb.fillFringe.data(), fringeCount, tint, TintColour(ct.f, ct.d, ct.a2));
                    }
                    em.Triangles(m.fillTris, wb.fill.data(), fillCount, tint);
                }
            }
            // ---- line ----
            if (m.lineStyle >= 0 && !m.lineTris.empty()) {
                // Unlike a fill, an overlong outline is cut rather than skipped: the emitter drops
                // the triangles that name points beyond the limit.
                const int32_t lineCount = std::min(static_cast<int32_t>(m.lineVerts.size() / 2), VECTOR_MAX_MESH_POINTS);
                TransformPoints(fs.matrix, m.lineVerts.data(), lineCount, wb.line.data());
                const uint32_t colour = g.lineColours[static_cast<size_t>(m.lineStyle)];
                Emitter em;
                em.z = z;
                if (fs.texturedSolids) {
                    em.texture = fs.solidTexture;
                    em.tu = fs.tu;
                    em.tv = fs.tv;
                }
                const uint32_t inner = ShapeColour(colour, ct.m, ct.d, ct.a);
                const int32_t fringeCount = std::min(lineCount, static_cast<int32_t>(m.lineAAOffsets.size() / 2));
                if (fs.antialias && fringeCount > 0 && !m.lineAAEdges.empty()) {
                    FringePoints(fs.matrix, fs.fringe, wb.line.data(), m.lineAAOffsets.data(), fringeCount, wb.lineFringe.data());
                    em.Fringe(m.lineAAEdges, wb.line.data(), wb.lineFringe.data(), fringeCount, inner, ShapeColour(colour, ct.f, ct.d, ct.a2));
                }
                em.Triangles(m.lineTris, wb.line.data(), lineCount, inner);
            }
        }
    }
}

namespace {

// Draws one placed object with the frame matrix; clip layers are drawn without anti-aliasing.
void DrawVectorObject(CSprite* sprite, const VectorObject& o, const float frameMatrix[16], const int32_t tint[4], bool antialias)
{
    if (o.kind == 0) return;
    VectorItem& item = sprite->vectorData->items[static_cast<size_t>(o.item)];
    float combined[16];
    // The object's own matrix acts first, in shape units; the frame matrix then brings the result
    // to its place in the drawing.
    Matrix_Multiply(combined, o.matrix, frameMatrix);
    FrameSettings fs;
    fs.matrix = Affine::Of(combined);
    fs.antialias = antialias;
    if (antialias) {
        // Half the larger screen length (pixels) of the object's unit axes.
        float mvp[16], full[16];
        Matrix_Multiply(mvp, g_MatrixSet.m[MATRIX_WORLD_VIEW], g_MatrixSet.m[MATRIX_PROJECTION]);
        Matrix_Multiply(full, combined, mvp);
        const float z = Draw_GetDepth();
        float sx[3], sy[3];
        const float px[3] = {0, 1, 0}, py[3] = {0, 0, 1};
        // Projects the object's origin and the ends of its two unit axes, so that scaling,
        // rotation and the current view and projection all count towards the fringe width.
        for (int k = 0; k < 3; ++k) {
            const float x = px[k] * full[0] + py[k] * full[4] + z * full[8] + full[12];
            const float y = px[k] * full[1] + py[k] * full[5] + z * full[9] + full[13];
            float w = px[k] * full[3] + py[k] * full[7] + z * full[11] + full[15];
            // Avoids a division by zero for a point whose projected w vanishes.
            if (w == 0) w = 1;
            sx[k] = x / w * static_cast<float>(Window_GetClientWidth());
            sy[k] = y / w * static_cast<float>(Window_GetClientHeight());
        }
        const float l1 = std::hypot(sx[1] - sx[0], sy[1] - sy[0]), l2 = std::hypot(sx[2] - sx[0], sy[2] - sy[0]);
        // Projected coordinates run from -1 to 1, two units across the window, so the products
        // above are twice the pixel distance; halving gives pixels per shape unit.
        const float q = std::max(l1, l2) / 2;
        // The inverse is the number of shape units in one pixel: at 0.05 pixels per unit the
        // fringe is 20 units wide. The level, limited to 0..1, narrows it; an object collapsed to
        // a point falls back to 1 before that scaling.
        fs.fringe = (q > 0 ? 1.0f / q : 1.0f) * std::clamp(g_DrawState.swfAALevel, 0.0f, 1.0f);
    }
    fs.gradient = Affine::ScaleOffset(1.0f / 32768.0f, 1.0f / 32768.0f, 0.5f, 0.5f);
    if (sprite->frames && sprite->frameEntryCount > 0 && sprite->frames[0]) {
        const TPE* e = sprite->frames[0];
        if (CTexturePage* page = EntryPage(e)) {
            fs.tu = e->x * page->texelWidth;
            fs.tv = e->y * page->texelHeight;
            fs.solidTexture = page->texture;
            // Under a custom shader, solid areas are bound to the sprite's own page at the first
            // entry's corner. Without one they take the white texture.
            fs.texturedSolids = Shader_Current != nullptr;
        }
    }
    ColourTransform& ct = fs.colours;
    for (int k = 0; k < 4; ++k) {
        ct.m[k] = tint[k];
        // Alpha starts from 0 at the outer edge, so the border fades out and ends at just the
        // object's fringe addition for alpha.
        ct.f[k] = k == 3 ? 0 : tint[k];
        ct.d[k] = o.multiply[k];
        ct.a[k] = o.add[k];
        ct.a2[k] = o.fringeAdd[k];
    }
    DrawVectorFrame(sprite, item, fs);
}

}  // namespace

void CSprite::DrawVector(int32_t frame, float xo, float yo, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                         float alpha)
{
    if (!vectorData || vectorData->items.empty() || vectorData->frames.empty()) return;
    RenderStateManager& rs = g_RenderStateManager;
    // States are read before the first change and written back at the end, so any new early return
    // must come before the first change or restore them too.
    const uint32_t savedU = rs.GetSamplerState(0, SS_ADDRESSU), savedV = rs.GetSamplerState(0, SS_ADDRESSV);
    const uint32_t savedRef = rs.GetRenderState(RS_STENCILREF), savedEnable = rs.GetRenderState(RS_STENCILENABLE);
    const uint32_t savedFunc = rs.GetRenderState(RS_STENCILFUNC), savedPass = rs.GetRenderState(RS_STENCILPASS);
    const uint32_t savedWrite = rs.GetRenderState(RS_COLORWRITEENABLE), savedZWrite = rs.GetRenderState(RS_ZWRITEENABLE);

    // The blend colour and alpha (times 255, clamped) split into their four channels, taken as
    // multipliers where 256 is 1.0.
    const uint32_t a = Colour_AlphaByte(alpha, AlphaRounding::Truncate);
    const uint32_t channels[4] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, a};
    int32_t tint[4];
    for (int k = 0; k < 4; ++k) tint[k] = static_cast<int32_t>(channels[k]);
    // Shape space (twentieths of a pixel) less the origin, scaled, turned, then placed.
    float m[16], t[16], r[16];
    Matrix_Identity(m);
    // The origin is given in pixels and shapes in twentieths, so an origin of 16 moves the shape
    // by -320 units. This must precede scaling and turning, which then pivot on the origin.
    m[12] = -xo / 0.05f;
    m[13] = -yo / 0.05f;
    Matrix_Identity(t);
    t[0] = xscale * 0.05f;
    t[5] = yscale * 0.05f;
    Matrix_Multiply(r, m, t);
    Matrix_BuildRotationZ(t, angle);
    Matrix_Multiply(m, r, t);
    Matrix_Identity(t);
    t[12] = x;
    t[13] = y;
    float frameMatrix[16];
    Matrix_Multiply(frameMatrix, m, t);

    const int32_t n = static_cast<int32_t>(vectorData->frames.size());
    // The double remainder also wraps negative frames: with 4 frames, -1 gives -1, then 3, and
    // selects the last frame.
    const VectorFrame& fr = vectorData->frames[static_cast<size_t>(((frame % n) + n) % n)];
    const bool aa = g_DrawState.swfAntialias;
    // The open clip layers, as pointers into the frame's object list, which is not modified during
    // the draw. Its length and level stay equal.
    std::vector<const VectorObject*> clips;
    uint32_t level = 0;
    // Closes one layer by drawing its shape again with the stencil counting down. Matrix and
    // missing fringe are the same as when it was opened, so the marks it left are taken back from
    // the same shape.
    auto removeClip = [&](size_t at) {
        const VectorObject* c = clips[at];
        clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(at));
        rs.SetRenderState(RS_STENCILFUNC, kStencilAlways);
        rs.SetRenderState(RS_STENCILPASS, kStencilDecrement);
        rs.SetRenderState(RS_COLORWRITEENABLE, 0);
        rs.SetRenderState(RS_ZWRITEENABLE, 0);
        DrawVectorObject(this, *c, frameMatrix, tint, false);
        --level;
        // Objects now pass where the remaining layers overlap: after one of two layers has gone,
        // the reference is 1.
        rs.SetRenderState(RS_STENCILREF, level);
        rs.SetRenderState(RS_STENCILFUNC, kStencilEqual);
        rs.SetRenderState(RS_STENCILPASS, kStencilKeep);
        rs.SetRenderState(RS_COLORWRITEENABLE, savedWrite);
        rs.SetRenderState(RS_ZWRITEENABLE, savedZWrite);
        if (level == 0) rs.SetRenderState(RS_STENCILENABLE, 0);
    };
    // Objects are handled in list order. A layer with clipDepth 5 still masks an object at depth 5
    // and is closed by one at depth 6. The inner loop runs backwards so that erasing an entry does
    // not shift those still to be tested.
    for (const VectorObject& o : fr.objects) {
        // Every layer whose reach ends before this depth goes, nested or not: the stencil counts
        // layers, so one may leave while a later one stays.
        for (size_t k = clips.size(); k-- > 0;)
            if (clips[k]->clipDepth < o.depth) removeClip(k);
        if (o.clipDepth > 0) {
            clips.push_back(&o);
            rs.SetRenderState(RS_STENCILENABLE, 1);
            rs.SetRenderState(RS_STENCILFUNC, kStencilAlways);
            // Opening a layer adds 1 to the stencil wherever its shape lies, with colour and depth
            // writes off so that the shape itself stays invisible.
            rs.SetRenderState(RS_STENCILPASS, kStencilIncrement);
            rs.SetRenderState(RS_COLORWRITEENABLE, 0);
            rs.SetRenderState(RS_ZWRITEENABLE, 0);
            ++level;
            DrawVectorObject(this, o, frameMatrix, tint, false);
            // A pixel passes if it lies in as many layers as are open, counted from a stencil of
            // 0. A layer that draws nothing marks no pixel and therefore hides the objects within
            // its reach.
            rs.SetRenderState(RS_STENCILREF, level);
            rs.SetRenderState(RS_STENCILFUNC, kStencilEqual);
            rs.SetRenderState(RS_STENCILPASS, kStencilKeep);
            rs.SetRenderState(RS_COLORWRITEENABLE, savedWrite);
            rs.SetRenderState(RS_ZWRITEENABLE, savedZWrite);
            continue;
        }
        if (level == 0) rs.SetRenderState(RS_STENCILENABLE, 0);
        DrawVectorObject(this, o, frameMatrix, tint, aa);
    }
    while (!clips.empty()) removeClip(clips.size() - 1);
    rs.SetSamplerState(0, SS_ADDRESSU, savedU);
    rs.SetSamplerState(0, SS_ADDRESSV, savedV);
    rs.SetRenderState(RS_STENCILREF, savedRef);
    rs.SetRenderState(RS_STENCILENABLE, savedEnable);
    rs.SetRenderState(RS_STENCILFUNC, savedFunc);
    rs.SetRenderState(RS_STENCILPASS, savedPass);
    rs.SetRenderState(RS_COLORWRITEENABLE, savedWrite);
    rs.SetRenderState(RS_ZWRITEENABLE, savedZWrite);
}

void CSprite::DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft, float areaTop,
                              float areaWidth, float areaHeight, uint32_t colour, float alpha)
{
    if (xscale == 0 || yscale == 0) return;
    const float sw = std::fabs(xscale) * static_cast<float>(width), sh = std::fabs(yscale) * static_cast<float>(height);
    // Written as a negated comparison so that a size that is not a number is turned away along
    // with zero; both sizes are divisors below.
    if (!(sw > 0) || !(sh > 0)) return;
    // Distance from a copy's left or top edge to its origin. Mirroring puts the image on the other
    // side: with xscale -1, width 32 and xOrigin 8 it is -8 + 32 = 24, and the copy spans x - 24
    // to x + 8.
    const float ox = xOrigin * xscale + (xscale < 0 ? sw : 0), oy = yOrigin * yscale + (yscale < 0 ? sh : 0);
    if (!tileH) areaLeft = 0;
    if (!tileV) areaTop = 0;
    const float cx = Math_FWrap(x - areaLeft - ox, sw), cy = Math_FWrap(y - areaTop - oy, sh);
    // Steps back one copy when the wrapped start lies inside the area, so the first copy begins at
    // or before its edge. A remainder of 4 with copies 32 wide starts at -28.
    const float x0 = ox + areaLeft + (cx > 0 ? cx - sw : cx), y0 = oy + areaTop + (cy > 0 ? cy - sh : cy);
    // The extra copy makes up for that early start: an area 320 wide with copies of 32 takes 11,
    // which reach from -28 to 324.
    const double columnsWanted = tileH ? std::ceil(static_cast<double>(areaWidth) / sw) + 1 : 1;
    const double rowsWanted = tileV ? std::ceil(static_cast<double>(areaHeight) / sh) + 1 : 1;
    // A count that is no number, or has no int64 form (an endless region), could not be counted out.
    if (!(columnsWanted < 9.2e18) || !(rowsWanted < 9.2e18)) return;
    const int64_t columns = static_cast<int64_t>(columnsWanted), rows = static_cast<int64_t>(rowsWanted);
    // An axis that is not tiled draws its one copy at the wrapped start as well (region start 0).
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c)
            DrawVector(frame, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x0 + static_cast<float>(c) * sw, y0 + static_cast<float>(r) * sh,
                       xscale, yscale, 0, colour, alpha);
}
