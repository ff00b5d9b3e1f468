// What the graphics built-ins call to draw and describe sprites: thin entry points by sprite index
// over CSprite's draw forms (Files/Sprite/Sprite_Class.h) and frame facts. An invalid index draws
// nothing and answers as stated. Angles are degrees, colours 0xBBGGRR, alpha 0 to 1.
#pragma once

#include <cstdint>

class CInstance;

// draw_sprite (the draw colour is not used: white at the draw alpha) and draw_sprite_ext.
void Graphics_DrawSprite(int32_t sprite, float frame, float x, float y);
void Graphics_DrawSpriteExt(int32_t sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                            float alpha);
// draw_self: the instance's sprite with its transform, blend and alpha.
void Graphics_DrawSelf(CInstance* instance);
void Graphics_DrawSpriteStretched(int32_t sprite, int32_t frame, float x, float y, float w, float h, uint32_t colour, float alpha);
void Graphics_DrawSpritePart(int32_t sprite, int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                             float yscale, uint32_t colour, float alpha);
// Corner colours top-left, top-right, bottom-right, bottom-left.
void Graphics_DrawSpriteGeneral(int32_t sprite, int32_t frame, float left, float top, float w, float h, float x, float y, float xscale,
                                float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
// Corners top-left, top-right, bottom-right, bottom-left.
void Graphics_DrawSpritePos(int32_t sprite, int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                            float alpha);
// The sprite's kind (0 bitmap, 1 vector, 2 skeletal), -1 when there is none.
int32_t Graphics_SpriteKind(int32_t sprite);
void Graphics_DrawSpriteTiled(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, uint32_t colour, float alpha,
                              float areaWidth, float areaHeight);

// sprite_get_texture: the frame's texture-page entry as a script handle (registered), or -1.
int64_t Graphics_SpriteTexture(int32_t sprite, int32_t frame);
// sprite_get_uvs: left, top, right, bottom UVs, trim left, trim top, width ratio, height ratio;
// false for an invalid sprite or frame entry.
bool Graphics_SpriteUVs(int32_t sprite, int32_t frame, double out[8]);

// Does nothing; calling it keeps this file's entry points in a program linked from the engine
// library (the graphics built-ins reach them only through weak references).
void Graphics_Sprite_Link();
