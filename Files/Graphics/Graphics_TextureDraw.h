// Quad drawing of textures and texture-page entries: one image as one textured quad (or, for the
// tiled forms, a grid of quads) in the shared vertex batch. The Texture_Draw* family draws a
// whole texture of the table by id; the TPE_Draw* family draws a texture-page entry and honours
// its crop offsets. Angles are radians; a positive angle turns counter-clockwise on the screen.
// Every drawer returns false and draws nothing for a missing entry or texture.
#pragma once

#include <cstdint>

struct TPE;

bool TPE_Draw(const TPE* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
              float alpha);
bool Texture_Draw(int32_t id, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                  float alpha);
bool TPE_DrawSimple(const TPE* entry, float x, float y);
bool Texture_DrawSimple(int32_t id, float x, float y);
// A rectangle of the full image (left, top, width, height), clipped to the stored pixels.
bool TPE_DrawPart(const TPE* entry, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                  float angle, uint32_t colour, float alpha);
bool Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                      float angle, uint32_t colour, float alpha);
// Corner colours top-left, top-right, bottom-right, bottom-left.
bool TPE_DrawGeneral(const TPE* entry, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                     float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                         float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
// The entry's whole source rectangle onto four corners (top-left, top-right, bottom-right,
// bottom-left).
bool TPE_DrawPos(const TPE* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t colour,
                 float alpha);
// Tiles over the culling rectangle.
bool TPE_DrawTiled(const TPE* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, bool tileH, bool tileV,
                   uint32_t colour, float alpha);
// Tiles over the given area.
bool Texture_DrawTiled(int32_t id, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, bool tileH, bool tileV,
                       float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour, float alpha);

// Whether the current camera projects in perspective (tiling then draws a single image); set by
// the camera work, null while there are no cameras.
extern bool (*g_pfnCameraIsPerspective)();
