// Sprite entry points of the graphics built-ins (see Graphics_Sprite.h).
#include "Files/Graphics/Graphics_Sprite.h"

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"

// Turns sprite indices into calls on the CSprite behind them. Each draw entry looks its index up
// through Sprite_Get on every call and forwards its arguments to the matching draw form, or does
// nothing when the lookup gives null. The query entries make the same lookup but must answer
// something, so they return -1 or false instead. No sprite pointer or other state is kept here
// between calls, so the entries need no particular order.
void Graphics_Sprite_Link() {}

void Graphics_DrawSprite(int32_t sprite, float frame, float x, float y)
{
    if (CSprite* s = Sprite_Get(sprite)) s->DrawSimple(frame, x, y);
}

void Graphics_DrawSpriteExt(int32_t sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                            float alpha)
{
    if (CSprite* s = Sprite_Get(sprite)) s->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
}

// Sprite, frame and position come from the instance itself, while scale, angle, blend and alpha
// come from its m_state. image_index is narrowed to float because Draw takes its frame that way.
void Graphics_DrawSelf(CInstance* instance)
{
    if (!instance) return;
    const InstanceState& st = instance->m_state;
    if (CSprite* s = Sprite_Get(instance->sprite_index))
        s->Draw(static_cast<float>(instance->image_index), instance->x, instance->y, st.image_xscale, st.image_yscale, st.image_angle, st.image_blend,
                st.image_alpha);
}

void Graphics_DrawSpriteStretched(int32_t sprite, int32_t frame, float x, float y, float w, float h, uint32_t colour, float alpha)
{
    if (CSprite* s = Sprite_Get(sprite)) s->DrawStretched(frame, x, y, w, h, colour, alpha);
}

void Graphics_DrawSpritePart(int32_t sprite, int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                             float yscale, uint32_t colour, float alpha)
{
    if (CSprite* s = Sprite_Get(sprite)) s->DrawPart(frame, left, top, w, h, x, y, xscale, yscale, colour, alpha);
}

void Graphics_DrawSpriteGeneral(int32_t sprite, int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                                float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    if (CSprite* s = Sprite_Get(sprite)) s->DrawGeneral(frame, left, top, w, h, x, y, xscale, yscale, angle, c1, c2, c3, c4, alpha);
}

void Graphics_DrawSpritePos(int32_t sprite, int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            float alpha)
{
    // The colour is fixed at white, so only alpha changes how the frame's own colours come out.
    if (CSprite* s = Sprite_Get(sprite)) s->DrawPos(frame, x1, y1, x2, y2, x3, y3, x4, y4, 0xFFFFFF, alpha);
}

// The tiled area is 0, 0 to the room's size (a bitmap frame's entry tiles the culling rectangle itself).
void Graphics_DrawSpriteTiled(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, uint32_t colour, float alpha,
                              float areaWidth, float areaHeight)
{
    // The two true flags ask for tiling in both directions; x and y set where the pattern starts,
    // not where the area does.
    if (CSprite* s = Sprite_Get(sprite)) s->DrawTiled(frame, x, y, xscale, yscale, true, true, 0, 0, areaWidth, areaHeight, colour, alpha);
}

int32_t Graphics_SpriteKind(int32_t sprite)
{
    const CSprite* s = Sprite_Get(sprite);
    return s ? s->kind : -1;
}

int64_t Graphics_SpriteTexture(int32_t sprite, int32_t frame)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return -1;
    // A sprite with a frames array answers the frame's entry, 0 for a frame without one; a sprite
    // of no frames answers -1.
    if (s->frames && s->frameCount > 0) return static_cast<int64_t>(reinterpret_cast<intptr_t>(s->GetFrameTPE(frame)));
    return s->FrameTexture(frame);
}

// A missing sprite and a frame without an entry end in the same null test, and out is left
// untouched in both cases, so callers must check the result before reading it.
bool Graphics_SpriteUVs(int32_t sprite, int32_t frame, double out[8])
{
    const CSprite* s = Sprite_Get(sprite);
    const TPE* e = s ? s->GetFrameTPE(frame) : nullptr;
    if (!e) return false;
    TPE_UVArray(e, out);
    return true;
}
