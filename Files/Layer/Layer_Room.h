// Room layers: the layer and element records, their pools, the per-room lookup maps, layer and
// element ids, dynamic layers, depth moves with the merge of dynamic layers, instances on
// layers, building layers from room data, copying rooms' layers and the layer save records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Layer/Layer_IntHashMap.h"
#include "Files/Variable/ZKObjectBase.h"

class CInstance;
class CRoom;
class ZKObjectBase;
class IBufferLike;

// Element kinds.
constexpr int LAYER_ELEMENT_BACKGROUND = 1;
constexpr int LAYER_ELEMENT_INSTANCE = 2;
constexpr int LAYER_ELEMENT_OLDTILEMAP = 3;  // tile batches: nothing here creates one
constexpr int LAYER_ELEMENT_SPRITE = 4;
constexpr int LAYER_ELEMENT_TILEMAP = 5;
constexpr int LAYER_ELEMENT_PARTICLESYSTEM = 6;
constexpr int LAYER_ELEMENT_TILE = 7;
constexpr int LAYER_ELEMENT_SEQUENCE = 8;

constexpr uint32_t TILE_INDEX_MASK = 0x0007FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;

class CLayer;

// The head every element record begins with.
struct CLayerElement {
    int32_t m_type = 0;                  // kind 1..8
    int32_t m_id = -1;                   // element id, unique for the run (-1 in the pool)
    bool m_started = false;              // run-time parts exist (Layer_StartElement done)
    const char* m_pName = nullptr;       // borrowed, interned text (Layer_InternName) or null
    CLayer* m_pLayer = nullptr;          // the layer holding the element
    CLayerElement* m_pNext = nullptr;    // neighbours in the layer's list (or the pool's free list)
    CLayerElement* m_pPrev = nullptr;
};

// The drawing settings of a background element.
struct CLayerBackground {
    bool visible = true;
    bool foreground = false;
    int32_t spriteIndex = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1.0f, yscale = 1.0f;
    bool stretch = false;
    uint32_t blend = 0xFFFFFFFF;          // Colour; the drawer uses the low 24 bits
    float alpha = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement {
    CLayerBackground* m_pBackground = nullptr;  // owned
};

struct CLayerInstanceElement : CLayerElement {
    int32_t m_instanceID = -1;
    CInstance* m_pInstance = nullptr;     // null until the instance is created / started
};

struct CLayerSpriteElement : CLayerElement {
    int32_t m_spriteIndex = -1;
    float m_frameTime = 0.0f;             // position in a sequence-driven sprite's frame track
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    int32_t m_speedType = 0;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
};

struct CLayerTilemapElement : CLayerElement {
    int32_t m_tilesetIndex = -1;
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_mapWidth = 0, m_mapHeight = 0;  // cells
    float m_animationFrame = 0.0f;
    uint32_t* m_pTiles = nullptr;         // width x height tile words, row by row
    bool m_tilesOwned = false;            // false: inside the game data image (never freed)
    uint32_t m_tileMask = 0x7FFFFFFF;

    // Resizes the grid; sizes below 2 become 1; the overlap is kept, new cells are 0. False
    // (grid unchanged) when width x height cells cannot be allocated.
    bool Resize(int32_t width, int32_t height);
};

// A zeroed grid of count tile words, owned by the caller (delete[]); null when the memory cannot
// give it.
uint32_t* Layer_NewTileGrid(size_t count);

struct CLayerParticleSystemElement : CLayerElement {
    int32_t m_systemID = -1;              // the live system made from the asset
    int32_t m_psIndex = -1;               // particle system asset
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
};

struct CLayerTileElement : CLayerElement {
    bool m_visible = false;
    int32_t m_index = -1;                 // sprite or background index
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_w = 0, m_h = 0;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    int32_t m_xo = 0, m_yo = 0;           // source left, top
};

struct CLayerSequenceElement : CLayerElement {
    int32_t m_sequenceIndex = -1;
    int32_t m_instanceIndex = -1;         // sequence instance id
    float m_speedScale = 1.0f;
    int32_t m_speedType = 0;
    float m_xscale = 1.0f, m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
    float m_headPosition = 0.0f;
    uint32_t m_changeFlags = 0;           // 0x100 angle, 0x4000 position, 0x8000 scale, 0x4000000 head
};

// One effect parameter of a layer: kind 1 floats, 2 ints, 3 bytes, 4 texts.
struct LayerEffectParam {
    std::string name;
    int32_t kind = 1;
    std::vector<float> floats;
    std::vector<int32_t> ints;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts;
    int32_t Count() const;
};

struct LayerEffectInfo {
    std::string type;                     // effect type name
    std::vector<LayerEffectParam> params;
    bool singleLayerOnly = true;          // an effect of an ordinary layer (not an effect layer)
};

class CLayer {
public:
    int32_t m_id = -1;
    int32_t m_depth = 0;
    float m_xoffset = 0, m_yoffset = 0;
    float m_hspeed = 0, m_vspeed = 0;
    bool m_visible = true;
    bool m_deleting = false;              // being emptied by Room_DestroyLayer
    bool m_dynamic = false;               // made for an instance depth
    std::string m_name;                   // the name when m_named (which may be "")
    bool m_named = false;                 // a layer without a name is never found by name
    RValue m_beginScript;                 // real -1 = none
    RValue m_endScript;
    bool m_effectDrawn = true;
    bool m_effectEnabled = true;
    RValue m_effect;                      // undefined = none
    LayerEffectInfo* m_pEffectInfo = nullptr;  // owned
    int32_t m_shaderID = -1;
    CLayerElement* m_pFirst = nullptr;    // element list, drawing order
    CLayerElement* m_pLast = nullptr;
    int32_t m_count = 0;
    CLayer* m_pNext = nullptr;            // room list neighbours (depth order)
    CLayer* m_pPrev = nullptr;
    ZKObjectBase* m_pGCProxy = nullptr;   // Layer_GCProxy, made when an object value is stored

    CLayer();
    bool HasName() const { return m_named; }
    bool HasBeginScript() const;
    bool HasEndScript() const;
    // Store a copy of the value (checked as a script reference) and release the old one.
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
};

// The layer state of one room.
struct RoomLayers {
    CLayer* head = nullptr;               // smallest depth first
    CLayer* tail = nullptr;
    int32_t count = 0;
    IntHashMap layerMap{128};             // layer id -> CLayer
    IntHashMap elementMap{128};           // element id -> element
    IntHashMap instanceElementMap{128};   // instance id -> instance element
    CLayerElement* lastElementFound = nullptr;
    std::vector<int32_t> effectLayers;
    std::vector<int32_t> sequenceElements;
};

// ---- process-wide state ----
// Layers are enabled when the data file's major version is above 1 (or forced by tests).
bool Layer_Enabled();
void Layer_SetEnabledOverride(int enabled);  // -1 follow the header, 0 off, 1 on
void Layer_InitPools();
void Layer_SetLastDataId(int32_t id);
int32_t Layer_NextLayerId();
int32_t Layer_NextElementId();
CRoom* Layer_GetTargetRoom();
int32_t Layer_GetTargetRoomIndex();
void Layer_SetTargetRoomIndex(int32_t index);
bool Layer_IsDrawDepthForced();
float Layer_GetForcedDepth();
void Layer_ForceDrawDepth(bool force, float depth);
uint32_t Layer_GetGlobalTileMask();
void Layer_SetGlobalTileMask(uint32_t mask);
// An interned copy of a text (stable for the run); null for null.
const char* Layer_InternName(const char* text);
// The collector's handle of a layer: held by the engine, it marks the layer's begin script, end
// script and effect values. Made when an object value is first stored in the layer.
class Layer_GCProxy : public ZKObjectBase {
public:
    CLayer* m_pLayer;  // null once detached
    explicit Layer_GCProxy(CLayer* layer);
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};
// Clears the proxy's layer and lets the collector free it (the layer goes back to its pool).
void Layer_DetachGCProxy(CLayer* layer);
// Stores a copy of value into one of the layer's value slots, releasing the old value; an object
// value gives the layer its proxy first, and the store runs with the proxy on the root stack.
void Layer_StoreValue(CLayer* layer, RValue* slot, const RValue* value);
// The hidden instance that layer scripts run with (created on demand; null when none yet).
CInstance* Layer_GetScriptInstance(bool create);
// Forgets every room's layers and resets counters and the target room (game restart, tests).
void Layer_ResetAll();

// ---- pools ----
CLayerElement* Layer_NewElement(int kind);  // fresh record of the kind (1..8), from its pool
CLayerParticleSystemElement* Layer_NewParticleSystemElement();
CLayerSequenceElement* Layer_NewSequenceElement();
// Returns an element that is on no layer and in no map to its pool (frees what it owns).
void Layer_ReleaseElement(CLayerElement* element);

// ---- rooms ----
RoomLayers& Room_Layers(CRoom* room);
// Frees a room's layers and forgets the room (its destruction).
void Room_LayersFree(CRoom* room);

CLayer* Room_GetLayerById(CRoom* room, int32_t id);
CLayer* Room_GetLayerByName(CRoom* room, const char* name);
CLayerElement* Room_GetElementById(CRoom* room, int32_t id, CLayer** outLayer = nullptr);
int32_t Room_GetInstanceLayerId(CRoom* room, int32_t instanceId);
inline int32_t Room_GetElementLayerId(CRoom* room, int32_t instanceId) { return Room_GetInstanceLayerId(room, instanceId); }
CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name);
CLayer* Room_CreateDynamicLayer(CRoom* room, int32_t depth);
void Room_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool appendAtEnd);
int32_t Room_AddElementToLayer(CRoom* room, CLayer* layer, CLayerElement* element, bool start);
int32_t Room_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool start, bool makeLayer);
void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_StopElement(CRoom* room, CLayerElement* element);
void Room_FreeElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void Room_RemoveElement(CRoom* room, int32_t elementId, bool removeEmptyDynamicLayer = false, bool destroyInstance = false);
void Room_DestroyLayer(CRoom* room, int32_t layerId);
void Room_SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
// Takes an element out of its layer's list (maps untouched).
void Layer_UnlinkElement(CLayer* layer, CLayerElement* element);
void Room_FreeLayerElements(CRoom* room);
void Room_ClearLayers(CRoom* room);
void Room_CopyLayers(CRoom* destination, CRoom* source);
// Builds a room's layers from the layer list at a file offset of the loaded data file;
// false (with the data-file error set) when a record lies outside the file.
bool Room_BuildLayersFromData(CRoom* room, uint32_t listOffset);
// Room start: every element starts and every instance of the room goes on a layer.
void Room_StartLayers(CRoom* room);
// Once per frame: layers scroll by their speeds, backgrounds, sprites and tilemaps animate.
void Room_UpdateLayerAnimation(CRoom* room);

// ---- instances on layers ----
void Room_AddInstanceToLayer(CRoom* room, CInstance* instance);
void Room_AddInstanceElement(CRoom* room, CLayer* layer, CInstance* instance);
void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance);
void Room_UnlinkInstanceElement(CRoom* room, CLayer* layer, CInstance* instance);
// Takes an instance off its layer and puts it on the given one (layer_add_instance, the layer
// variable); the given layer stays even when it is a dynamic layer that the instance alone held.
void Room_MoveInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Room_UpdateInstanceDepth(CRoom* room, CInstance* instance);
void Layer_UpdateInstanceActive(CRoom* room, CInstance* instance);

// ---- diagnostics ----
// The layer's instance ids in element order.
std::vector<int32_t> Layer_InstanceIds(const CLayer* layer);
// The room's layers from the head (smallest depth first).
std::vector<CLayer*> Room_LayerList(CRoom* room);
// "depth:name[kinds...]" lines, one per layer, for tests.
std::string Room_DumpLayers(CRoom* room);

void Layer_RegisterFunctions();
