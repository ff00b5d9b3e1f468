// The layer records of the game save image: writing a room's layers, reading them back with
// every count and size bounded by the bytes present, and rebuilding a room's layers from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Layer/Layer_Room.h"

class IBuffer;

struct LayerSaveTilemap {
    int32_t tileset = -1;
    std::string name;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float frame = 0;
    std::vector<uint32_t> cells;
    uint32_t mask = 0x7FFFFFFF;
};

struct LayerSaveRecord {
    int32_t id = -1;
    std::string name;
    int32_t depth = 0;
    float xoffset = 0, yoffset = 0, hspeed = 0, vspeed = 0;
    bool visible = true, dynamic = false;
    int32_t beginScript = -1, endScript = -1, effect = -1, shader = -1;
    std::vector<CLayerBackground> backgrounds;
    std::vector<LayerSaveTilemap> tilemaps;
    std::vector<CLayerSpriteElement> sprites;
    std::vector<CLayerTileElement> tiles;
};

// Writes the room's layer count and one record per layer, in list order.
void Layer_WriteSave(IBuffer* buffer, CRoom* room);
// Reads a layer count and the records from data at pos (advanced); false when anything does
// not fit the bytes present (out is then incomplete and must not be used).
bool Layer_ParseSave(const uint8_t* data, size_t length, size_t& pos, std::vector<LayerSaveRecord>& out);
// Replaces the room's layers by the records (new element ids; layer ids as saved, the id
// counters untouched); elements are started when the room is the current room.
void Room_BuildLayersFromSave(CRoom* room, const std::vector<LayerSaveRecord>& records);
