// Free-form primitives (see Graphics_Prim.h).
#include "Files/Graphics/Graphics_Prim.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

// Collects vertices in one global list and hands them to the vertex builder as a single primitive.
// Draw_PrimitiveBegin resets the list and settles the texture, the vertex calls append with the
// depth current at that moment, and Draw_PrimitiveEnd copies the result out. Texture coordinates
// are mapped while appending, so the texture must be chosen before the first vertex.
PrimitiveList g_PrimitiveList;

void Draw_PrimitiveBegin(int32_t type, int64_t texture)
{
    PrimitiveList& p = g_PrimitiveList;
    p.type = type;
    // The list is made valid and untextured first, so each early return below leaves it ready for
    // vertices.
    p.texture = -1;
    p.count = 0;
    p.tpe = nullptr;
    p.texWidth = p.texHeight = 1.0f;
    if (texture == -1) return;
    // Texture ids and the entries handed out to scripts are known; any other number is refused
    // rather than taken for the address of an entry.
    int32_t id = -1;
    const TPE* entry = nullptr;
    if (!Texture_ResolveHandle(texture, &id, &entry)) {
        Runtime_Error("Illegal texture supplied.");
        return;
    }
    if (!entry) {
        // A plain texture id is recorded only if it loads; otherwise the list stays untextured.
        if (Texture_EnsureLoaded(id, true, false, false, true)) p.texture = id;
        return;
    }
    p.texture = id;
    p.tpe = entry;
    if (const CTexturePage* page = Texture_GetEntry(id)) {
        // The size is a divisor in Append, so an empty page counts as 1.
        p.texWidth = page->width > 0 ? page->width : 1.0f;
        p.texHeight = page->height > 0 ? page->height : 1.0f;
    }
}

namespace {

void Append(float x, float y, float u, float v, uint32_t c)
{
    PrimitiveList& p = g_PrimitiveList;
    // Vertices past the limit are dropped silently and the earlier ones are kept.
    if (p.count >= PRIMITIVE_MAX_VERTICES) return;
    if (p.tpe) {
        // Maps 0..1 within the entry to 0..1 on its page: with x = 64, cropWidth = 32 and a page
        // 256 wide, u = 0.5 becomes (16 + 64) / 256 = 0.3125.
        u = (p.tpe->cropWidth * u + p.tpe->x) / p.texWidth;
        v = (p.tpe->cropHeight * v + p.tpe->y) / p.texHeight;
    }
    p.vertices[p.count++] = ShapeVertex24{u, v, c, x, y, Draw_GetDepth()};
}

// The top byte of c is discarded and replaced by the alpha made from a.
uint32_t VertexColour(uint32_t c, float a) { return (Colour_AlphaToByte(a) << 24) | (c & 0xFFFFFFu); }

}  // namespace

void Draw_Vertex(float x, float y)
{
    // Plain vertices take no texture mapping: u and v stay 0.
    PrimitiveList& p = g_PrimitiveList;
    if (p.count >= PRIMITIVE_MAX_VERTICES) return;
    p.vertices[p.count++] = ShapeVertex24{0.0f, 0.0f, g_DrawState.colour, x, y, Draw_GetDepth()};
}

void Draw_VertexColour(float x, float y, uint32_t c, float a)
{
    PrimitiveList& p = g_PrimitiveList;
    if (p.count >= PRIMITIVE_MAX_VERTICES) return;
    p.vertices[p.count++] = ShapeVertex24{0.0f, 0.0f, VertexColour(c, a), x, y, Draw_GetDepth()};
}

void Draw_VertexTexture(float x, float y, float u, float v) { Append(x, y, u, v, g_DrawState.colour); }

void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t c, float a) { Append(x, y, u, v, VertexColour(c, a)); }

void Draw_PrimitiveEnd()
{
    PrimitiveList& p = g_PrimitiveList;
    int32_t primitives;
    switch (p.type) {
    case PRIM_POINTLIST: primitives = p.count; break;
    case PRIM_LINELIST: primitives = p.count / 2; break;
    case PRIM_LINESTRIP: primitives = p.count - 1; break;
    case PRIM_TRIANGLELIST: primitives = p.count / 3; break;
    case PRIM_TRIANGLESTRIP:
    case PRIM_TRIANGLEFAN: primitives = p.count - 2; break;
    default: return;
    }
    // The primitive count only decides whether to draw: a fan of 5 vertices makes 3 triangles,
    // while one of 2 makes none and is skipped.
    if (primitives <= 0) return;
    // An untextured list draws with the white texture, so the vertex colours show as they are.
    GPUTexture* texture = nullptr;
    if (p.texture >= 0) {
        if (const CTexturePage* page = Texture_Get(p.texture, true, false, false, true)) texture = page->texture;
    } else {
        texture = GR_Texture_White();
    }
    // The stride of 24 must match sizeof(ShapeVertex24), which the copy below relies on.
    void* out = VertexBuilder_AllocVerts(p.type, texture, 24, p.count);
    if (out) std::memcpy(out, p.vertices, sizeof(ShapeVertex24) * static_cast<size_t>(p.count));
}
