// Room layers (least form).
#include "Files/Layer/Layer_Room.h"

#include <algorithm>
#include <strings.h>
#include <unordered_map>

#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/Console.h"

ZKObjectBase* Layer_CollectorRoot = nullptr;

namespace {
std::unordered_map<const CRoom*, RoomLayers> g_rooms;

void InsertByDepth(RoomLayers& rl, CLayer* layer)
{
    auto at = std::find_if(rl.layers.begin(), rl.layers.end(), [&](CLayer* l) { return l->m_depth < layer->m_depth; });
    rl.layers.insert(at, layer);
}

CLayer* LayerOf(CRoom* room, CInstance* instance)
{
    if (!(instance->m_flags & INSTANCE_ON_LAYER)) return nullptr;
    return Room_GetLayerById(room, Instance_State(instance).layer);
}
}  // namespace

RoomLayers& Room_Layers(CRoom* room) { return g_rooms[room]; }

void Room_LayersFree(CRoom* room)
{
    auto found = g_rooms.find(room);
    if (found == g_rooms.end()) return;
    for (CLayer* l : found->second.layers) delete l;
    g_rooms.erase(found);
}

CLayer* Room_GetLayerById(CRoom* room, int32_t id)
{
    if (!room) return nullptr;
    auto found = g_rooms.find(room);
    if (found == g_rooms.end()) return nullptr;
    for (CLayer* l : found->second.layers)
        if (l->m_id == id) return l;
    return nullptr;
}

CLayer* Room_GetLayerByName(CRoom* room, const char* name)
{
    if (!room || !name) return nullptr;
    for (CLayer* l : Room_Layers(room).layers)
        if (strcasecmp(l->m_name.c_str(), name) == 0) return l;
    return nullptr;
}

CLayer* Room_CreateLayer(CRoom* room, int32_t depth, const char* name)
{
    if (!room) return nullptr;
    RoomLayers& rl = Room_Layers(room);
    auto* layer = new CLayer();
    layer->m_id = rl.nextLayerId++;
    layer->m_depth = depth;
    layer->m_name = name ? name : "";
    InsertByDepth(rl, layer);
    return layer;
}

CLayer* Room_EnsureInstancesLayer(CRoom* room)
{
    if (!room) return nullptr;
    RoomLayers& rl = Room_Layers(room);
    if (!rl.layers.empty()) return rl.layers.front();
    return Room_CreateLayer(room, 0, "Instances");
}

void Room_AddInstanceElement(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (!room || !layer || !instance) return;
    for (const CLayerElement& e : layer->m_elements)
        if (e.m_type == LAYER_ELEMENT_INSTANCE && e.m_instanceId == instance->id) {
            DebugConsole_Printf("Attempting to add instance %d multiple times to a layer\n", instance->id);
            return;
        }
    CLayerElement e;
    e.m_type = LAYER_ELEMENT_INSTANCE;
    e.m_id = Room_Layers(room).nextElementId++;
    e.m_instanceId = instance->id;
    e.m_pInstance = instance;
    layer->m_elements.push_back(e);
    Instance_State(instance).layer = layer->m_id;
    instance->m_flags |= INSTANCE_ON_LAYER;
}

void Room_AddInstanceToLayer(CRoom* room, CInstance* instance)
{
    if (!room || !instance || (instance->m_flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = Room_GetLayerById(room, Instance_State(instance).layer);
    if (!layer) {
        const int32_t depth = static_cast<int32_t>(instance->depth);
        for (CLayer* l : Room_Layers(room).layers)
            if (l->m_dynamic && l->m_depth == depth) { layer = l; break; }
        if (!layer) {
            layer = Room_CreateLayer(room, depth, "");
            layer->m_dynamic = true;
        }
    }
    Room_AddInstanceElement(room, layer, instance);
}

void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance)
{
    if (!instance) return;
    CLayer* layer = room ? LayerOf(room, instance) : nullptr;
    if (layer) {
        auto& els = layer->m_elements;
        els.erase(std::remove_if(els.begin(), els.end(),
                                 [&](const CLayerElement& e) {
                                     return e.m_type == LAYER_ELEMENT_INSTANCE && e.m_instanceId == instance->id;
                                 }),
                  els.end());
    }
    instance->m_flags &= ~INSTANCE_ON_LAYER;
    if (!layer) Instance_State(instance).layer = -1;
}

void Room_RemoveElement(CRoom* room, int32_t elementId)
{
    if (!room) return;
    for (CLayer* l : Room_Layers(room).layers) {
        auto& els = l->m_elements;
        for (auto it = els.begin(); it != els.end(); ++it)
            if (it->m_id == elementId) {
                if (it->m_pInstance) it->m_pInstance->m_flags &= ~INSTANCE_ON_LAYER;
                els.erase(it);
                return;
            }
    }
}

int32_t Room_GetElementLayerId(CRoom* room, int32_t instanceId)
{
    if (!room) return -1;
    for (CLayer* l : Room_Layers(room).layers)
        for (const CLayerElement& e : l->m_elements)
            if (e.m_type == LAYER_ELEMENT_INSTANCE && e.m_instanceId == instanceId) return l->m_id;
    return -1;
}

void Room_UpdateInstanceDepth(CRoom* room, CInstance* instance)
{
    CLayer* layer = room ? LayerOf(room, instance) : nullptr;
    if (!layer || !layer->m_dynamic || layer->m_depth == static_cast<int32_t>(instance->depth)) return;
    Room_RemoveInstanceFromLayer(room, instance);
    Instance_State(instance).layer = -1;
    Room_AddInstanceToLayer(room, instance);
}

void Room_FreeLayerElements(CRoom* room)
{
    if (!room) return;
    for (CLayer* l : Room_Layers(room).layers) {
        for (CLayerElement& e : l->m_elements)
            if (e.m_pInstance) e.m_pInstance->m_flags &= ~INSTANCE_ON_LAYER;
        l->m_elements.clear();
    }
}

void Room_ClearLayers(CRoom* room)
{
    if (!room) return;
    Room_FreeLayerElements(room);
    RoomLayers& rl = Room_Layers(room);
    for (CLayer* l : rl.layers) delete l;
    rl.layers.clear();
}

void Room_CopyLayers(CRoom* destination, CRoom* source)
{
    if (!destination || !source || destination == source) return;
    Room_ClearLayers(destination);
    RoomLayers& from = Room_Layers(source);
    RoomLayers& to = Room_Layers(destination);
    for (const CLayer* l : from.layers) {
        auto* copy = new CLayer(*l);
        for (CLayerElement& e : copy->m_elements) e.m_pInstance = nullptr;  // instances are the source's
        to.layers.push_back(copy);
    }
    to.nextLayerId = from.nextLayerId;
    to.nextElementId = from.nextElementId;
}

void Room_StartLayers(CRoom* room)
{
    if (!room) return;
    Room_EnsureInstancesLayer(room);
    // Instance elements copied from a template name instances by id: bind them.
    for (CLayer* l : Room_Layers(room).layers) {
        auto& els = l->m_elements;
        for (auto it = els.begin(); it != els.end();) {
            if (it->m_type == LAYER_ELEMENT_INSTANCE && !it->m_pInstance) {
                CInstance* found = nullptr;
                for (CInstance* inst : room->active)
                    if (inst->id == it->m_instanceId) { found = inst; break; }
                if (!found) { it = els.erase(it); continue; }
                it->m_pInstance = found;
                Instance_State(found).layer = l->m_id;
                found->m_flags |= INSTANCE_ON_LAYER;
            }
            ++it;
        }
    }
    CLayer* instances = Room_GetLayerByName(room, "Instances");
    for (CInstance* inst : room->active) {
        if (inst->m_flags & INSTANCE_ON_LAYER) continue;
        if (!Room_GetLayerById(room, Instance_State(inst).layer) && instances)
            Room_AddInstanceElement(room, instances, inst);
        else
            Room_AddInstanceToLayer(room, inst);
    }
}

std::vector<int32_t> Layer_InstanceIds(const CLayer* layer)
{
    std::vector<int32_t> ids;
    if (!layer) return ids;
    for (const CLayerElement& e : layer->m_elements)
        if (e.m_type == LAYER_ELEMENT_INSTANCE) ids.push_back(e.m_instanceId);
    return ids;
}

void Layer_RegisterFunctions() {}

bool TAGS_Load(const uint8_t*, uint32_t) { return true; }
