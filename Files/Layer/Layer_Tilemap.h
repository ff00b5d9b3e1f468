// Tilemap and tile drawing: tile words turned into quads of a tile set's image, with animated
// tiles, mirror, flip and rotation. The layer pass calls DrawTilemap for each tilemap element;
// draw_tile and draw_tilemap call them for scripts.
#pragma once

#include <cstdint>

class CLayer;
struct CLayerTilemapElement;

// rect: the culling rectangle {left, top, right, bottom} in room coordinates. With a layer the
// tilemap is drawn at (element x + layer x offset, element y + layer y offset) at the current
// draw depth and x, y, depth are ignored; without one at x, y and that depth. Cells whose
// masked tile index lies outside the tile set are skipped.
void DrawTilemap(const float rect[4], CLayer* layer, CLayerTilemapElement* element, float x, float y, float depth);
// One tile of a tile set with its top-left corner at x, y, in the current draw colour and alpha.
void DrawTile(int32_t tileset, uint32_t tile, int32_t frame, float x, float y, float depth);
