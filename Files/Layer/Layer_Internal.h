// Helpers shared by the layer sources (not for other subsystems).
#pragma once

#include <cstdint>

#include "Files/Layer/Layer_Room.h"

// A layer from the pool with its defaults and no id.
CLayer* Layer_NewLayer();
// Frees what a layer owns and returns it to the pool.
void Layer_ReleaseLayer(CLayer* layer);
// Inserts a layer after every layer of smaller or equal depth.
void RoomInsertLayer(RoomLayers& rl, CLayer* layer);
// Inserts a layer after another (null: at the head).
void RoomInsertLayer(RoomLayers& rl, CLayer* layer, CLayer* after);
// Raises the highest layer id the game data uses.
void Layer_RaiseLastDataId(int32_t id);
