// The room drawer's background and tile elements: a background tiles (or stretches) its sprite
// from the layer's offset over the view, or fills the whole target with its colour when it has
// no sprite; a tile draws its part of frame 0 when its rectangle meets the view.
#include "Files/Layer/Layer_DrawElements.h"

#include <algorithm>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Table.h"

namespace {

struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

uint32_t PackColour(uint32_t blend, float alpha)
{
    return (blend & 0xFFFFFFu) | (static_cast<uint32_t>(Colour_AlphaByte(alpha, AlphaRounding::Truncate)) << 24);
}

// One strip over clip space at z 1 with every matrix at identity.
void FillTarget(uint32_t colour)
{
    RenderStateManager& rs = g_RenderStateManager;
    VertexBuilder_Flush();
    rs.PushStates();
    rs.SetRenderState(RS_CULLMODE, 0);
    rs.SetRenderState(RS_FOGENABLE, 0);
    float world[16], view[16], projection[16], identity[16];
    std::copy(g_MatrixSet.m[MATRIX_WORLD], g_MatrixSet.m[MATRIX_WORLD] + 16, world);
    std::copy(g_MatrixSet.m[MATRIX_VIEW], g_MatrixSet.m[MATRIX_VIEW] + 16, view);
    std::copy(g_MatrixSet.m[MATRIX_PROJECTION], g_MatrixSet.m[MATRIX_PROJECTION] + 16, projection);
    Matrix_Identity(identity);
    GR_SetViewProjection(identity, identity, identity);
    const float xs[4] = {-1, 1, -1, 1}, ys[4] = {-1, -1, 1, 1};
    if (Shader_Current) {
        if (auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, GR_Texture_White(), 24, 4)))
            for (int k = 0; k < 4; ++k) v[k] = {0, 0, colour, xs[k], ys[k], 1};
    } else if (auto* v = static_cast<Vertex16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, GR_Texture_White(), 16, 4))) {
        for (int k = 0; k < 4; ++k) v[k] = {xs[k], ys[k], 1, colour};
    }
    VertexBuilder_Flush();
    GR_SetViewProjection(world, view, projection);
    rs.PopStates(false);
}

// Whether (x, y)-(x + w, y + h) meets the view rectangle (left, top, right, bottom), edges included.
bool Overlaps(float x, float y, float w, float h, const float rect[4])
{
    const float l = std::min(x, x + w), r = std::max(x, x + w), t = std::min(y, y + h), b = std::max(y, y + h);
    return r >= rect[0] && l <= rect[2] && b >= rect[1] && t <= rect[3];
}

}  // namespace

void Layer_DrawBackgroundElement(CLayer* layer, CLayerElement* element, const float rect[4])
{
    const CLayerBackground* b = static_cast<CLayerBackgroundElement*>(element)->m_pBackground;
    if (!b || !b->visible) return;
    CSprite* s = Sprite_Get(b->spriteIndex);
    if (!s) {
        FillTarget(PackColour(b->blend, b->alpha));
        return;
    }
    // Reported, then handed to the tiled drawer all the same (which refuses it in its own words).
    if (s->kind == SPRITE_KIND_BITMAP && s->NineSliceActive()) Runtime_Error("Background can't draw sprites that have nine-slice drawing enabled\n");
    float xscale = b->xscale, yscale = b->yscale;
    // A sprite of no width or height keeps the element's scales: an endless stretch would reach
    // the whole-texture tiler's integer tile size, whose conversion is then undefined.
    if (b->stretch && g_RunRoom && s->width > 0 && s->height > 0) {
        xscale = static_cast<float>(g_RunRoom->width) / static_cast<float>(s->width);
        yscale = static_cast<float>(g_RunRoom->height) / static_cast<float>(s->height);
    }
    // A background is placed by its image's corner, whatever the sprite's origin.
    const int32_t xo = s->xOrigin, yo = s->yOrigin;
    s->xOrigin = s->yOrigin = 0;
    s->DrawTiled(static_cast<int32_t>(b->imageIndex), layer->m_xoffset, layer->m_yoffset, xscale, yscale, b->htiled, b->vtiled, rect[0],
                 rect[1], rect[2] - rect[0], rect[3] - rect[1], b->blend & 0xFFFFFFu, b->alpha);
    s->xOrigin = xo;
    s->yOrigin = yo;
}

void Layer_DrawTileElement(CLayer* layer, CLayerElement* element, const float rect[4])
{
    const auto* t = static_cast<CLayerTileElement*>(element);
    if (!t->m_visible) return;
    CSprite* s = Sprite_Get(t->m_index);
    if (!s) return;
    if (!Overlaps(t->m_x, t->m_y, static_cast<float>(t->m_w) * t->m_xscale, static_cast<float>(t->m_h) * t->m_yscale, rect)) return;
    s->DrawPart(0, static_cast<float>(t->m_xo), static_cast<float>(t->m_yo), static_cast<float>(t->m_w), static_cast<float>(t->m_h),
                layer->m_xoffset + t->m_x, layer->m_yoffset + t->m_y, t->m_xscale, t->m_yscale, t->m_blend & 0xFFFFFFu, t->m_alpha);
}

void Layer_InstallElementDrawers()
{
    if (!g_pfnDrawLayerElement[LAYER_ELEMENT_BACKGROUND]) g_pfnDrawLayerElement[LAYER_ELEMENT_BACKGROUND] = Layer_DrawBackgroundElement;
    if (!g_pfnDrawLayerElement[LAYER_ELEMENT_TILE]) g_pfnDrawLayerElement[LAYER_ELEMENT_TILE] = Layer_DrawTileElement;
}
