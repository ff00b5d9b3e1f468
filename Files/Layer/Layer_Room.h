// Room layers (least form): a depth-ordered list of layers per room, each holding elements; the
// only element kind filled in here is the instance element. Rooms without layers from their data
// get one "Instances" layer on first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CRoom;
class ZKObjectBase;

constexpr int LAYER_ELEMENT_BACKGROUND = 1;
constexpr int LAYER_ELEMENT_INSTANCE = 2;
constexpr int LAYER_ELEMENT_SPRITE = 4;
constexpr int LAYER_ELEMENT_TILEMAP = 5;

struct CLayerElement {
    int32_t m_type = LAYER_ELEMENT_INSTANCE;
    int32_t m_id = 0;
    int32_t m_instanceId = -1;     // instance elements: the instance's id
    CInstance* m_pInstance = nullptr;
};

class CLayer {
public:
    int32_t m_id = 0;
    std::string m_name;
    int32_t m_depth = 0;
    float m_xoffset = 0, m_yoffset = 0, m_hspeed = 0, m_vspeed = 0;
    bool m_visible = true;
    bool m_dynamic = false;  // made at run time for a depth
    std::vector<CLayerElement> m_elements;
};

// The layers of one room (depth order: smaller depth last, larger depth first).
struct RoomLayers {
    std::vector<CLayer*> layers;
    int32_t nextLayerId = 0;
    int32_t nextElementId = 0;
};

RoomLayers& Room_Layers(CRoom* room);
// Frees a room's layers and forgets the room (its destruction).
void Room_LayersFree(CRoom* room);

CLayer* Room_GetLayerById(CRoom* room, int32_t id);
CLayer* Room_GetLayerByName(CRoom* room, const char* name);
CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name);
// Puts the instance on its layer id, else the first dynamic layer at its depth, else a new
// dynamic layer at that depth; nothing when it is already on a layer.
void Room_AddInstanceToLayer(CRoom* room, CInstance* instance);
void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance);
void Room_AddInstanceElement(CRoom* room, CLayer* layer, CInstance* instance);
void Room_RemoveElement(CRoom* room, int32_t elementId);
int32_t Room_GetElementLayerId(CRoom* room, int32_t instanceId);
// After a depth change: moves an instance on a dynamic layer whose depth no longer matches.
void Room_UpdateInstanceDepth(CRoom* room, CInstance* instance);
void Room_FreeLayerElements(CRoom* room);
void Room_ClearLayers(CRoom* room);
void Room_CopyLayers(CRoom* destination, CRoom* source);
// Room start: every instance of the room goes on its layer.
void Room_StartLayers(CRoom* room);
// Makes the "Instances" layer of a room that has none (depth 0); returns the layer.
CLayer* Room_EnsureInstancesLayer(CRoom* room);
// The layer's instance ids in element order (tests and diagnostics).
std::vector<int32_t> Layer_InstanceIds(const CLayer* layer);

void Layer_RegisterFunctions();
extern ZKObjectBase* Layer_CollectorRoot;
bool TAGS_Load(const uint8_t* body, uint32_t size);
