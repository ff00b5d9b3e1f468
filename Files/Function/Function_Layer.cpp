// Layer built-ins: the target room, creating, finding and destroying layers, layer properties,
// elements and instances on layers, background elements and sequence elements.
#include <cmath>
#include <cstdio>
#include <strings.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_With.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_Layer_Common.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/Console.h"

using namespace layerfn;

namespace {

// Puts a new script array in result, with one slot per value made up front and then filled by
// index. Ids go in as reals, so an id of 7 reaches the script as 7.0. An empty vector gives an
// array with no entries, which layer_get_all and layer_get_all_elements can return.
void SetRealArray(RValue& result, const std::vector<double>& values)
{
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        RValue v;
        RValue_FromReal(&v, values[i]);
        Builtins_ArraySet(a, static_cast<int>(i), &v);
    }
}

// ---- target room ----

void layer_set_target_room(LAYER_ARGS)
{
    // A call without arguments leaves the target as it was. The index goes straight to
    // Layer_SetTargetRoomIndex, so a script passing -1 does the same as layer_reset_target_room.
    if (argc >= 1) Layer_SetTargetRoomIndex(Arg_GetInt32(argc, args, 0));
}
void layer_get_target_room(LAYER_ARGS) { Ret(result, Layer_GetTargetRoomIndex()); }
void layer_reset_target_room(LAYER_ARGS) { Layer_SetTargetRoomIndex(-1); }

// ---- layers ----

void layer_create(LAYER_ARGS)
{
    // The default is stored before the checks, so an early return needs no clean-up and the script
    // still gets a number. The same habit runs through the built-ins below, and a new return path
    // must come after it.
    Ret(result, -1);
    if (argc < 1) {
        Runtime_Error("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = Arg_GetInt32(argc, args, 0);
    // The name is optional. A null pointer here means that it was left out, and this is tested
    // again after the layer exists to decide whether a name has to be made up.
    const char* name = argc >= 2 ? Arg_GetString(argc, args, 1) : nullptr;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;  // no room to hold it: nothing is made
    CLayer* layer = Room_CreateLayer(room, depth, name);
    if (!name) {
        // The made-up name contains the layer's id, so it can only be built after Room_CreateLayer
        // has given one. An id of 26 gives "_layer_1a". The buffer fits the longest case exactly:
        // 7 characters of prefix, 8 hex digits and the final zero make 16.
        char text[16];
        std::snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(layer->m_id));
        layer->m_name = text;
        layer->m_named = true;
    }
    Ret(result, layer->m_id);
}

// The result is -1 on success as well as on failure, so a script can't learn from it whether a
// layer went. Only a room without the wanted layer prints a line.
void layer_destroy(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_destroy")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;  // no room at all: the default, and no line
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_destroy() - layer not found in current room\n");
        return;
    }
    Room_DestroyLayer(room, layer->m_id);
}

void layer_exists(LAYER_ARGS)
{
    Ret(result, 0);
    if (!Count(argc, 1, "layer_exists")) return;
    // The answer comes from the target room, which need not be the running one: after
    // layer_set_target_room, a layer of the running room can be reported as 0.
    Ret(result, LayerArg(Layer_GetTargetRoom(), argc, args, 0) ? 1 : 0);
}

void layer_get_id(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_get_id")) return;
    // The argument is read as a string and looked up by name only, unlike the built-ins that go
    // through LayerArg.
    CLayer* l = Room_GetLayerByName(Layer_GetTargetRoom(), Arg_GetString(argc, args, 0));
    if (l) Ret(result, l->m_id);
}

void layer_get_id_at_depth(LAYER_ARGS)
{
    // The default here is an array holding a single -1, not a plain number, so a script can index
    // the result whether or not anything matched. Layers 3 and 7 at depth 100 give [3, 7]; a depth
    // with no layer keeps [-1].
    SetRealArray(result, {-1});
    if (!CountText(argc, 1, "layer_get_id_at_depth() - takes a single argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    const int32_t depth = Arg_GetInt32(argc, args, 0);
    std::vector<double> ids;
    for (CLayer* l : Room_LayerList(room))
        if (l->m_depth == depth && !l->m_dynamic) ids.push_back(l->m_id);
    if (!ids.empty()) SetRealArray(result, ids);
}

// Dynamic layers are left out, as in layer_get_id_at_depth. A room without other layers gives an
// empty array here, while the plain number -1 is kept for a wrong argument count or no room.
void layer_get_all(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    std::vector<double> ids;
    for (CLayer* l : Room_LayerList(room))
        if (!l->m_dynamic) ids.push_back(l->m_id);
    SetRealArray(result, ids);
}

void layer_get_all_elements(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    std::vector<double> ids;
    for (CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext) {
        // Only instance elements need a closer look: one whose instance carries either destroyed
        // flag is still linked but must not be shown to the script. An instance element with no
        // instance pointer is listed, since layer_add_instance makes such records for rooms that
        // are not running.
        if (e->m_type == LAYER_ELEMENT_INSTANCE) {
            CInstance* i = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            if (i && (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED))) continue;
        }
        ids.push_back(e->m_id);
    }
    SetRealArray(result, ids);
}

void layer_get_name(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    // The text replaces the -1 only when a layer was found, so a script can tell a missing layer
    // by the type of the result.
    if (layer) Builtins_SetText(result, layer->m_name.c_str());
}

// Moves a layer to another depth and takes its instances along. The room is told first through
// Room_SetLayerDepth, then the instances are updated one by one. The result stays -1 even when the
// move succeeds.
void layer_depth(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_depth() - can't find specified layer\n");
        return;
    }
    const int32_t depth = Arg_GetInt32(argc, args, 1);
    // Nothing is to be done at an unchanged depth, and leaving here also keeps the instances out
    // of the depth-change queue.
    if (depth == layer->m_depth) return;
    Room_SetLayerDepth(room, layer, depth, false);
    for (CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext)
        if (CInstance* i = e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr) {
            // An instance carries its own depth beside that of its layer, so both must be written.
            // The whole-number layer depth becomes a float here, and Run_QueueDepthChange is
            // called after the new value is in place.
            i->depth = static_cast<float>(depth);
            Run_QueueDepthChange(i);
        }
}

void layer_get_depth(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_get_depth")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_get_depth() - layer not found in current room\n");
        return;
    }
    Ret(result, layer->m_depth);
}

// Float setters and getters of a layer.
template <float CLayer::*F>
void SetLayerFloat(RValue& result, int argc, RValue* args, const char* name)
{
    // The field is chosen at compile time by the member pointer F, so the four setters share this
    // body and differ only in field and name. The value argument is read only once a layer is
    // found, and the script gets -1 in either case.
    Ret(result, -1);
    if (!Count(argc, 2, name)) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) l->*F = Arg_GetFloat(argc, args, 1);
}
// Counterpart of SetLayerFloat. A wrong count or a missing layer reads as 0, the same as a layer
// with no offset or speed. Values are held as float, so a speed set to 0.1 reads back as about
// 0.1000000015.
template <float CLayer::*F>
void GetLayerFloat(RValue& result, int argc, RValue* args, const char* name)
{
    Ret(result, 0);
    if (!Count(argc, 1, name)) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) Ret(result, l->*F);
}
void layer_x(LAYER_ARGS) { SetLayerFloat<&CLayer::m_xoffset>(result, argc, args, "layer_x"); }
void layer_y(LAYER_ARGS) { SetLayerFloat<&CLayer::m_yoffset>(result, argc, args, "layer_y"); }
void layer_hspeed(LAYER_ARGS) { SetLayerFloat<&CLayer::m_hspeed>(result, argc, args, "layer_hspeed"); }
void layer_vspeed(LAYER_ARGS) { SetLayerFloat<&CLayer::m_vspeed>(result, argc, args, "layer_vspeed"); }
void layer_get_x(LAYER_ARGS) { GetLayerFloat<&CLayer::m_xoffset>(result, argc, args, "layer_get_x"); }
void layer_get_y(LAYER_ARGS) { GetLayerFloat<&CLayer::m_yoffset>(result, argc, args, "layer_get_y"); }
void layer_get_hspeed(LAYER_ARGS) { GetLayerFloat<&CLayer::m_hspeed>(result, argc, args, "layer_get_hspeed"); }
void layer_get_vspeed(LAYER_ARGS) { GetLayerFloat<&CLayer::m_vspeed>(result, argc, args, "layer_get_vspeed"); }

void layer_set_visible(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_set_visible")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* l = LayerArg(room, argc, args, 0);
    if (!l) {
        DebugConsole_Printf("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    l->m_visible = Arg_GetBool(argc, args, 1);
}

// The default is 0, so a missing room or layer looks hidden to the script; for a missing layer the
// console line tells the two apart.
void layer_get_visible(LAYER_ARGS)
{
    Ret(result, 0);
    if (!Count(argc, 1, "layer_get_visible")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* l = LayerArg(room, argc, args, 0);
    if (!l) {
        DebugConsole_Printf("layer_get_visible() - could not find specified layer in current room\n");
        return;
    }
    Ret(result, l->m_visible ? 1 : 0);
}

void layer_shader(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_shader")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) l->m_shaderID = Arg_GetInt32(argc, args, 1);
}

void layer_get_shader(LAYER_ARGS)
{
    // The default is -1 here, not 0 as in the float getters, so a shader index of 0 stays distinct
    // from a missing layer.
    Ret(result, -1);
    if (!Count(argc, 1, "layer_get_shader")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) Ret(result, l->m_shaderID);
}

void layer_script_begin(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_script_begin")) return;
    // The script argument is handed over as a whole RValue instead of being read as an integer
    // like the shader, so it keeps whatever kind of value the caller passed.
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) l->SetBeginScript(&args[1]);
}
void layer_script_end(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_script_end")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) l->SetEndScript(&args[1]);
}
void layer_get_script_begin(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_get_script_begin")) return;
    // Copies the stored value over the -1 default with its kind intact, so the script gets back
    // the same kind of value that the layer holds. RValue_Assign is used because a plain field
    // copy would bypass any reference counting.
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) RValue_Assign(&result, &l->m_beginScript);
}
void layer_get_script_end(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_get_script_end")) return;
    if (CLayer* l = LayerArg(Layer_GetTargetRoom(), argc, args, 0)) RValue_Assign(&result, &l->m_endScript);
}

void layer_force_draw_depth(LAYER_ARGS)
{
    // No default is stored in this built-in, so result stays as the caller prepared it.
    if (!CountText(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    const bool force = Arg_GetBool(argc, args, 0);
    // The depth is read as a whole number and only then made a float, so a fraction in the
    // argument does not reach the forced depth.
    Layer_ForceDrawDepth(force, static_cast<float>(Arg_GetInt32(argc, args, 1)));
}
void layer_is_draw_depth_forced(LAYER_ARGS) { Ret(result, Layer_IsDrawDepthForced() ? 1 : 0); }
void layer_get_forced_depth(LAYER_ARGS) { Ret(result, Layer_GetForcedDepth()); }

// ---- elements and instances ----

void layer_get_element_layer(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        DebugConsole_Printf("layer_get_element_layer() - room is invalid\n");
        return;
    }
    CLayer* layer = nullptr;
    // The third argument receives the layer that holds the element, so one search answers both
    // questions. It starts as null, which lets the later test tell an element without a layer from
    // an element that was not found.
    CLayerElement* e = Room_GetElementById(room, Arg_GetInt32(argc, args, 0), &layer);
    if (!e) {
        DebugConsole_Printf("layer_get_element_layer() - can't find specified element\n");
        return;
    }
    if (!layer) {
        DebugConsole_Printf("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    Ret(result, layer->m_id);
}

void layer_get_element_type(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        DebugConsole_Printf("layer_get_element_type() - room is invalid\n");
        return;
    }
    CLayerElement* e = Room_GetElementById(room, Arg_GetInt32(argc, args, 0));
    if (!e) {
        DebugConsole_Printf("layer_get_element_type() - can't find specified element\n");
        return;
    }
    // The number is the raw LAYER_ELEMENT_ value of the element, the same one the code here
    // compares with. Renumbering those constants would therefore change what scripts see.
    Ret(result, e->m_type);
}

// Moves an element of any kind between two layers of the target room. Both lookups come before the
// first change, so a wrong element or layer leaves the room as it was. The destination is read as
// an integer id, not through LayerArg.
void layer_element_move(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) {
        DebugConsole_Printf("layer_element_move() - room is invalid\n");
        return;
    }
    CLayerElement* e = Room_GetElementById(room, Arg_GetInt32(argc, args, 0));
    if (!e) {
        DebugConsole_Printf("layer_element_move() - can't find specified element\n");
        return;
    }
    CLayer* target = Room_GetLayerById(room, Arg_GetInt32(argc, args, 1));
    if (!target) {
        DebugConsole_Printf("layer_element_move() - can't find target layer\n");
        return;
    }
    // An element already on the target keeps its place in the list; going on would unlink it and
    // link it again, possibly at another position.
    if (e->m_pLayer == target) return;
    // The list links are stored in the element itself, so it can be in one layer's list at a time.
    // It must leave the old list before Room_LinkElement writes new links, or its old neighbours
    // would still point at it.
    if (e->m_pLayer) Layer_UnlinkElement(e->m_pLayer, e);
    CInstance* inst = e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
    if (inst) {
        // The instance keeps its own record of its layer, and layer_has_instance answers from that
        // record and the flag without walking the list. Both must follow the element, or it would
        // go on reporting the old layer.
        Instance_State(inst).layer = target->m_id;
        inst->m_flags |= INSTANCE_ON_LAYER;
    }
    Room_LinkElement(room, target, e, false);
    // Comes after linking, because the element has to be in the target's list before the
    // instance's active state is brought in line with it.
    if (inst) Layer_UpdateInstanceActive(room, inst);
}

// Works in two ways. In the running room the instance must exist and Room_MoveInstanceToLayer does
// the move. In another room only an element holding the instance id is made, after dropping the
// element that id had before. The result is -1 in both cases.
void layer_add_instance(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_add_instance")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        Runtime_Error("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = Arg_GetInt32(argc, args, 1);
    // Live instances are searched for only when the target is the running room. For another room
    // the id is taken as given and is not checked against existing instances.
    if (room == g_RunRoom) {
        CInstance* inst = Instance_Find(id);
        if (!inst) {
            Runtime_Error("layer_add_instance() - could not find specified instance");
            return;
        }
        Room_MoveInstanceToLayer(room, layer, inst);
        return;
    }
    RoomLayers& rl = Room_Layers(room);
    // The map goes from instance id to element and is how an instance is kept to one layer: an
    // older element for the same id is taken out before the new one is linked.
    if (auto* old = static_cast<CLayerElement*>(rl.instanceElementMap.Find(id))) {
        // The layer is looked up again by id to confirm that the pointer in the element is still a
        // layer of this room. Only then is its list changed.
        CLayer* named = old->m_pLayer ? Room_GetLayerById(room, old->m_pLayer->m_id) : nullptr;
        if (named && named == old->m_pLayer) {
            // Both maps are cleared while the old element is still alive, since its id is the key
            // for the first one. Releasing it earlier would mean reading freed memory and leaving
            // map entries that point to it.
            rl.elementMap.Remove(old->m_id);
            rl.instanceElementMap.Remove(id);
            Layer_UnlinkElement(named, old);
            // The room remembers the last element found. If that is the one about to be released,
            // the shortcut must be emptied, or a later lookup could return a dead pointer.
            if (rl.lastElementFound == old) rl.lastElementFound = nullptr;
            Layer_ReleaseElement(old);
            // The emptied dynamic layer is kept when it is the target: destroying it would leave the
            // new element to be linked into a freed layer.
            if (named->m_dynamic && named->m_count == 0 && named != layer) Room_DestroyLayer(room, named->m_id);
        } else {
            DebugConsole_Printf("Layer system integrity compromised, instance %d not on layer %d\n", id, layer->m_id);
        }
    }
    // The new element gets the instance id but no instance pointer here. Its own id comes from
    // Layer_NextElementId and is set before linking, so the element is complete when
    // Room_LinkElement receives it.
    auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
    e->m_instanceID = id;
    e->m_id = Layer_NextElementId();
    Room_LinkElement(room, layer, e, false);
}

void layer_has_instance(LAYER_ARGS)
{
    RetBool(result, false);
    if (!Count(argc, 2, "layer_has_instance")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int32_t target = Arg_GetInt32(argc, args, 1);
    // One argument serves two purposes, split by size: 100000 and above is looked up as an
    // instance id, anything lower is taken as an object index. So 100001 asks about one instance
    // and 12 asks about instances of object 12.
    if (target > 99999) {
        CInstance* inst = Instance_Find(target);
        if (!inst) {
            DebugConsole_Printf("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // Needs no walk, as the instance records its layer. The recorded id counts only while
        // INSTANCE_ON_LAYER is set, so both parts are tested.
        RetBool(result, (inst->m_flags & INSTANCE_ON_LAYER) && Instance_State(inst).layer == layer->m_id);
        return;
    }
    for (CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext) {
        if (e->m_type != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* i = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (!i) continue;
        // An instance matches through its own object or through an ancestor. If object 12 is the
        // parent of object 15, asking for 12 is also true for a layer that holds only an instance
        // of 15.
        if (i->object_index == target || Object_HasAncestor(i->m_pObject, target)) {
            RetBool(result, true);
            return;
        }
    }
}

// Destroys the instances on a layer and leaves the other elements where they are. Destroy events
// can run script code during the walk, so neither the element nor the layer can be relied on after
// a removal without checking again.
void layer_destroy_instances(LAYER_ARGS)
{
    Ret(result, -1);
    if (!CountText(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        DebugConsole_Printf("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Taken before the first removal, because the layer may be gone afterwards and its id could
    // then no longer be read from it.
    const int32_t layerId = layer->m_id;
    for (CLayerElement* e = layer->m_pFirst; e;) {
        if (e->m_type != LAYER_ELEMENT_INSTANCE) {
            e = e->m_pNext;
            continue;
        }
        // The removed element can't be asked for its successor, so the walk goes on from its
        // predecessor, or from the head if it had none. With instance A, background B and instance
        // C, removing A restarts at B; removing C then continues after B and ends.
        CLayerElement* prev = e->m_pPrev;
        Room_RemoveElement(room, e->m_id, false, true);
        // A destroy event destroyed the layer: its record may now be another layer's, whose
        // instances the walk would destroy.
        if (Room_GetLayerById(room, layerId) != layer) return;
        e = prev ? prev->m_pNext : layer->m_pFirst;
    }
}

void layer_instance_get_instance(LAYER_ARGS)
{
    // The default differs from the -1 used by most built-ins here: a missing element gives -4.
    Ret(result, -4);
    if (!Count(argc, 1, "layer_instance_get_instance")) return;
    auto* e = ElementArg<CLayerInstanceElement>(Layer_GetTargetRoom(), argc, args, 0, LAYER_ELEMENT_INSTANCE);
    if (!e) return;
    // The default is released properly because the fields are then written directly, which would
    // skip any clean-up of the old value.
    RValue_Free(&result);
    // Builds a reference by hand: the id fills the low 32 bits and the high half is 0x7FF80000, a
    // quiet NaN pattern when read as a double. Id 100001 gives 0x7FF80000000186A1. Going through
    // uint32_t first stops a negative id from spreading its sign into the high half.
    result.v64 = static_cast<int64_t>(0x7FF8000000000000ULL | static_cast<uint64_t>(static_cast<uint32_t>(e->m_instanceID)));
    result.flags = 0;
    result.kind = VALUE_REF;
}

void instance_deactivate_layer(LAYER_ARGS)
{
    Ret(result, 0);
    if (!Count(argc, 1, "instance_deactivate_layer")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    if (!layer) return;
    for (CLayerElement* e = layer->m_pFirst; e;) {
        // Read before the instance is changed and queued, so the walk does not depend on this
        // element's links afterwards.
        CLayerElement* next = e->m_pNext;
        CInstance* i = e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
        if (i) {
            // Stops at the first instance that is already off instead of skipping it, which relies
            // on active instances coming before deactivated ones in the list. With A and B active
            // and C off, A and B are handled and the walk ends at C.
            if (i->m_flags & INSTANCE_DEACTIVATED) break;
            i->m_flags |= INSTANCE_DEACTIVATED;
            Run_QueueActivation(i);
        }
        e = next;
    }
}

void instance_activate_layer(LAYER_ARGS)
{
    Ret(result, 0);
    if (!Count(argc, 1, "instance_activate_layer")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    if (!layer) return;
    // Runs from the tail, the mirror of instance_deactivate_layer: deactivated instances are
    // expected at the end, and the first active one ends the walk. Elements of other kinds are
    // passed over without stopping it.
    for (CLayerElement* e = layer->m_pLast; e;) {
        CLayerElement* prev = e->m_pPrev;
        CInstance* i = e->m_type == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
        if (i) {
            if (!(i->m_flags & INSTANCE_DEACTIVATED)) break;
            i->m_flags &= ~INSTANCE_DEACTIVATED;
            Run_QueueActivation(i);
            // Activation also marks the instance for the collision code, a step that deactivation
            // does not have.
            Collision_MarkDirty(i);
        }
        e = prev;
    }
}

// ---- background elements ----

CLayerBackground* BackgroundArg(int argc, RValue* args)
{
    auto* e = ElementArg<CLayerBackgroundElement>(Layer_GetTargetRoom(), argc, args, 0, LAYER_ELEMENT_BACKGROUND);
    return e ? e->m_pBackground : nullptr;
}

void layer_background_create(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_background_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        Runtime_Error("layer_background_create() - could not find specified layer in current room");
        return;
    }
    // Allocation starts only after the layer has been found, so a failed call leaves nothing to
    // release. The element and its background record are separate objects, and both are filled in
    // before AddToLayer links them and returns the id.
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
    e->m_pBackground = new CLayerBackground();
    e->m_pBackground->spriteIndex = Arg_GetInt32(argc, args, 1);
    Ret(result, AddToLayer(room, layer, e));
}

// Removes an element of any kind (the kind is not tested).
void RemoveAnyElement(RValue& result, int argc, RValue* args, const char* name)
{
    // The script gets -1 whether or not something was removed.
    Ret(result, -1);
    if (!Count(argc, 1, name)) return;
    Room_RemoveElement(Layer_GetTargetRoom(), Arg_GetInt32(argc, args, 0), true, false);
}
void layer_background_destroy(LAYER_ARGS) { RemoveAnyElement(result, argc, args, "layer_background_destroy"); }

// 1 when the layer's element with the id is of the kind; the walk stops at the first match.
void ExistsOnLayer(RValue& result, int argc, RValue* args, const char* name, int kind)
{
    Ret(result, 0);
    if (!Count(argc, 2, name)) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), argc, args, 0);
    // The search covers the given layer only. An element of the right kind that sits on another
    // layer gives 0.
    CLayerElement* e = FindInLayer(layer, Arg_GetInt32(argc, args, 1));
    Ret(result, e && e->m_type == kind ? 1 : 0);
}
void layer_background_exists(LAYER_ARGS) { ExistsOnLayer(result, argc, args, "layer_background_exists", LAYER_ELEMENT_BACKGROUND); }

// The first element named as the layer, when it has the kind.
int32_t ElementNamedAsLayer(CLayer* layer, int kind)
{
    // Names are compared without regard to case, and the first match settles the answer. On a
    // layer "Sky" with a tile element "sky" ahead of a background "SKY", asking for a background
    // gives -1: the walk does not go on to the second one. Unnamed layers and unnamed elements
    // never match.
    if (!layer || !layer->HasName()) return -1;
    for (CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext)
        if (e->m_pName && strcasecmp(e->m_pName, layer->m_name.c_str()) == 0) return e->m_type == kind ? e->m_id : -1;
    return -1;
}
void layer_background_get_id(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 1, "layer_background_get_id")) return;
    Ret(result, ElementNamedAsLayer(LayerArg(Layer_GetTargetRoom(), argc, args, 0), LAYER_ELEMENT_BACKGROUND));
}

// Makes one setter per background field. The text of fn serves as both function name and message
// name. The read expression is pasted after the lookup, so the value argument is read only when
// the background exists, and it can use argc and args directly.
#define BG_SET(fn, field, read)                                  \
    void fn(LAYER_ARGS)                                          \
    {                                                            \
        Ret(result, -1);                                         \
        if (!Count(argc, 2, #fn)) return;                        \
        if (CLayerBackground* b = BackgroundArg(argc, args)) b->field = read; \
    }
// A new property needs a line here and a REG line with count 2 in Function_Layer_Register. Blend
// is cast to unsigned so that its 32 bits are kept as they are.
BG_SET(layer_background_visible, visible, Arg_GetBool(argc, args, 1))
BG_SET(layer_background_htiled, htiled, Arg_GetBool(argc, args, 1))
BG_SET(layer_background_vtiled, vtiled, Arg_GetBool(argc, args, 1))
BG_SET(layer_background_stretch, stretch, Arg_GetBool(argc, args, 1))
BG_SET(layer_background_xscale, xscale, Arg_GetFloat(argc, args, 1))
BG_SET(layer_background_yscale, yscale, Arg_GetFloat(argc, args, 1))
BG_SET(layer_background_blend, blend, static_cast<uint32_t>(Arg_GetInt32(argc, args, 1)))
BG_SET(layer_background_alpha, alpha, Arg_GetFloat(argc, args, 1))
BG_SET(layer_background_speed, imageSpeed, Arg_GetFloat(argc, args, 1))
BG_SET(layer_background_sprite, spriteIndex, Arg_GetInt32(argc, args, 1))

void layer_background_index(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 2, "layer_background_index")) return;
    CLayerBackground* b = BackgroundArg(argc, args);
    if (!b) return;
    // The frame is wrapped when it is set: 5.5 on a sprite with 4 frames is stored as 1.5.
    // std::fmod keeps the sign, so -1 stays -1 and does not become 3.
    const float value = Arg_GetFloat(argc, args, 1);
    SpriteInfo info{};
    // The frame count comes through a hook. With no hook set, or when it does not know the sprite,
    // the count is 0, which also keeps the next step from dividing by zero.
    const int32_t frames = g_pfnSpriteInfo && g_pfnSpriteInfo(b->spriteIndex, &info) ? info.frames : 0;
    // Without frames the value is kept (drawing wraps it again).
    b->imageIndex = frames > 0 ? std::fmod(value, static_cast<float>(frames)) : value;
}

// Makes one getter per field, with two defaults: -1 for a wrong argument count, then the value of
// missing once the count is right but no background is found. So layer_background_get_xscale gives
// -1 when called without arguments and 1 for an unknown element.
#define BG_GET(fn, expr, missing)                                \
    void fn(LAYER_ARGS)                                          \
    {                                                            \
        Ret(result, -1);                                         \
        if (!Count(argc, 1, #fn)) return;                        \
        Ret(result, missing);                                    \
        if (CLayerBackground* b = BackgroundArg(argc, args)) Ret(result, expr); \
    }
// The last argument is what an unknown element reads as, and it differs by field. Blend goes
// through double so that its unsigned value survives: 0xFFFFFFFF reads as 4294967295, not -1.
BG_GET(layer_background_get_visible, b->visible ? 1 : 0, 1)
BG_GET(layer_background_get_htiled, b->htiled ? 1 : 0, 0)
BG_GET(layer_background_get_vtiled, b->vtiled ? 1 : 0, 0)
BG_GET(layer_background_get_stretch, b->stretch ? 1 : 0, 0)
BG_GET(layer_background_get_xscale, b->xscale, 1)
BG_GET(layer_background_get_yscale, b->yscale, 1)
BG_GET(layer_background_get_blend, static_cast<double>(b->blend), 0)
BG_GET(layer_background_get_alpha, b->alpha, 0)
BG_GET(layer_background_get_index, b->imageIndex, -1)
BG_GET(layer_background_get_speed, b->imageSpeed, 0)
BG_GET(layer_background_get_sprite, b->spriteIndex, -1)

// ---- sequence elements (records only; playback belongs to the sequence subsystem) ----

CLayerSequenceElement* SequenceArg(int argc, RValue* args)
{
    return ElementArg<CLayerSequenceElement>(Layer_GetTargetRoom(), argc, args, 0, LAYER_ELEMENT_SEQUENCE);
}

void layer_sequence_create(LAYER_ARGS)
{
    Ret(result, -1);
    if (!Count(argc, 4, "layer_sequence_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, argc, args, 0);
    if (!layer) {
        Runtime_Error("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    // The sequence is resolved from the raw argument before anything is allocated. Without the
    // hook the index is -1, so creation ends in the error below and no element is made.
    const int32_t sequence = g_pfnLayerSequenceFromValue ? g_pfnLayerSequenceFromValue(&args[3]) : -1;
    if (sequence < 0) {
        Runtime_Error("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    // Position is read as a real and narrowed to the float the element stores. The fields are
    // filled in before AddToLayer, so the element is complete when it joins the layer.
    e->m_x = static_cast<float>(Arg_GetReal(argc, args, 1));
    e->m_y = static_cast<float>(Arg_GetReal(argc, args, 2));
    e->m_sequenceIndex = sequence;
    Ret(result, AddToLayer(room, layer, e));
}

// The count is tested directly because RemoveAnyElement does its own Count check at the end. The
// notification needs a real sequence element and a hook; the removal runs without either, so an
// element of another kind is still removed.
void layer_sequence_destroy(LAYER_ARGS)
{
    // The instance's destroy event runs before the element goes (its clean-up event follows).
    if (argc == 1 && g_pfnLayerSequenceInstanceCall)
        if (CLayerSequenceElement* e = SequenceArg(argc, args)) {
            // A scratch result, so that what the hook returns does not reach the script. It starts
            // as undefined to give the hook a valid value to overwrite, and it is freed afterwards
            // in case something that owns memory was stored.
            RValue ignored;
            ignored.v64 = 0;
            ignored.flags = 0;
            ignored.kind = VALUE_UNDEFINED;
            g_pfnLayerSequenceInstanceCall("layer_sequence_destroy", e, ignored, argc, args);
            RValue_Free(&ignored);
        }
    RemoveAnyElement(result, argc, args, "layer_sequence_destroy");
}
void layer_sequence_exists(LAYER_ARGS) { ExistsOnLayer(result, argc, args, "layer_sequence_exists", LAYER_ELEMENT_SEQUENCE); }

// Makes one setter per sequence field. Besides storing the value it adds a bit to m_changeFlags,
// and the OR keeps bits from earlier setters: changing x and then the angle leaves 0x4000 | 0x100
// = 0x4100. Assigning the field alone would leave no mark of the change.
#define SEQ_SET(fn, field, bit)                                              \
    void fn(LAYER_ARGS)                                                      \
    {                                                                        \
        Ret(result, -1);                                                     \
        if (!Count(argc, 2, #fn)) return;                                    \
        CLayerSequenceElement* e = SequenceArg(argc, args);                  \
        if (!e) {                                                            \
            DebugConsole_Printf(#fn "() - invalid sequence element specified"); \
            return;                                                          \
        }                                                                    \
        e->field = Arg_GetFloat(argc, args, 1);                              \
        e->m_changeFlags |= bit;                                             \
    }
// Fields that belong together share a bit: x and y both use 0x4000, and the two scales both use
// 0x8000. The flags therefore tell that the position changed, but not which coordinate.
SEQ_SET(layer_sequence_x, m_x, 0x4000u)
SEQ_SET(layer_sequence_y, m_y, 0x4000u)
SEQ_SET(layer_sequence_angle, m_angle, 0x100u)
SEQ_SET(layer_sequence_xscale, m_xscale, 0x8000u)
SEQ_SET(layer_sequence_yscale, m_yscale, 0x8000u)

#define SEQ_GET(fn, field)                                                   \
    void fn(LAYER_ARGS)                                                      \
    {                                                                        \
        Ret(result, -1);                                                     \
        if (!Count(argc, 1, #fn)) return;                                    \
        if (CLayerSequenceElement* e = SequenceArg(argc, args)) Ret(result, e->field); \
    }
SEQ_GET(layer_sequence_get_x, m_x)
SEQ_GET(layer_sequence_get_y, m_y)
SEQ_GET(layer_sequence_get_angle, m_angle)
SEQ_GET(layer_sequence_get_xscale, m_xscale)
SEQ_GET(layer_sequence_get_yscale, m_yscale)

// Built-ins that act on the element's sequence instance: without the sequence subsystem no
// element has one, so they keep their defaults.
#define SEQ_INSTANCE(fn, n, dflt)                                            \
    void fn(LAYER_ARGS)                                                      \
    {                                                                        \
        Ret(result, dflt);                                                   \
        if (!Count(argc, n, #fn)) return;                                    \
        CLayerSequenceElement* e = SequenceArg(argc, args);                  \
        if (e && g_pfnLayerSequenceInstanceCall) g_pfnLayerSequenceInstanceCall(#fn, e, result, argc, args); \
    }
SEQ_INSTANCE(layer_sequence_headpos, 2, -1)
SEQ_INSTANCE(layer_sequence_get_headpos, 1, -1)
SEQ_INSTANCE(layer_sequence_headdir, 2, -1)
SEQ_INSTANCE(layer_sequence_get_headdir, 1, 1)
SEQ_INSTANCE(layer_sequence_speedscale, 2, -1)
SEQ_INSTANCE(layer_sequence_get_speedscale, 1, -1)
SEQ_INSTANCE(layer_sequence_pause, 1, -1)
SEQ_INSTANCE(layer_sequence_play, 1, -1)
SEQ_INSTANCE(layer_sequence_is_paused, 1, -1)
SEQ_INSTANCE(layer_sequence_is_finished, 1, -1)
SEQ_INSTANCE(layer_sequence_get_length, 1, -1)
SEQ_INSTANCE(layer_sequence_get_sequence, 1, -1)
SEQ_INSTANCE(layer_sequence_get_instance, 1, -1)

void sequence_instance_exists(LAYER_ARGS)
{
    // Returns a boolean value, not a number. The argument is compared with each element's sequence
    // index, not with its element id, so it is true when at least one element in the target room
    // uses that sequence.
    RetBool(result, false);
    if (!Count(argc, 1, "sequence_instance_exists")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    const int32_t index = Arg_GetInt32(argc, args, 0);
    // Works on a copy of the id list, so the loop does not depend on the room's own list staying
    // unchanged. Each id is looked up again, and one that no longer leads to a sequence element is
    // passed over.
    const std::vector<int32_t> ids = Room_Layers(room).sequenceElements;
    for (int32_t id : ids) {
        CLayerElement* e = Room_GetElementById(room, id);
        if (e && e->m_type == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->m_sequenceIndex == index) {
            RetBool(result, true);
            return;
        }
    }
}

}  // namespace

// Turns a script value into a sequence index, with a negative number for no match. It stands
// outside the unnamed namespace so that other code can set it; until then it is null and
// layer_sequence_create fails with its error.
int32_t (*g_pfnLayerSequenceFromValue)(const RValue* value) = nullptr;
// One entry point for the built-ins that need a live sequence instance, told apart by name.
// Callers here pass a non-null element, and result already holds the default, so a hook that does
// not know a name can leave it alone.
void (*g_pfnLayerSequenceInstanceCall)(const char* name, CLayerSequenceElement* element, RValue& result, int argc,
                                       RValue* args) = nullptr;

// Ties script names to the functions above. A built-in that is not listed here is not registered
// by this function, even though it compiles.
void Function_Layer_Register()
{
// Uses one token as both the script name and the function, so the two can't drift apart. The
// number is the argument count given to Function_Add and should agree with the check inside the
// function.
#define REG(name, n) Function_Add(#name, name, n)
    REG(layer_set_target_room, 1);
    REG(layer_get_target_room, 0);
    REG(layer_reset_target_room, 0);
    // Registered with the larger count; the function itself accepts a single argument and makes up
    // the name.
    REG(layer_create, 2);
    REG(layer_destroy, 1);
    REG(layer_exists, 1);
    REG(layer_get_id, 1);
    REG(layer_get_id_at_depth, 1);
    REG(layer_get_all, 0);
    REG(layer_get_all_elements, 1);
    REG(layer_get_name, 1);
    REG(layer_depth, 2);
    REG(layer_get_depth, 1);
    REG(layer_x, 2);
    REG(layer_y, 2);
    REG(layer_hspeed, 2);
    REG(layer_vspeed, 2);
    REG(layer_get_x, 1);
    REG(layer_get_y, 1);
    REG(layer_get_hspeed, 1);
    REG(layer_get_vspeed, 1);
    REG(layer_set_visible, 2);
    REG(layer_get_visible, 1);
    REG(layer_shader, 2);
    REG(layer_get_shader, 1);
    REG(layer_script_begin, 2);
    REG(layer_script_end, 2);
    REG(layer_get_script_begin, 1);
    REG(layer_get_script_end, 1);
    REG(layer_force_draw_depth, 2);
    REG(layer_is_draw_depth_forced, 0);
    REG(layer_get_forced_depth, 0);
    REG(layer_get_element_layer, 1);
    REG(layer_get_element_type, 1);
    REG(layer_element_move, 2);
    REG(layer_add_instance, 2);
    REG(layer_has_instance, 2);
    REG(layer_destroy_instances, 1);
    REG(layer_instance_get_instance, 1);
    REG(instance_deactivate_layer, 1);
    REG(instance_activate_layer, 1);
    REG(layer_background_create, 2);
    REG(layer_background_destroy, 1);
    REG(layer_background_exists, 2);
    REG(layer_background_get_id, 1);
    REG(layer_background_visible, 2);
    REG(layer_background_htiled, 2);
    REG(layer_background_vtiled, 2);
    REG(layer_background_stretch, 2);
    REG(layer_background_xscale, 2);
    REG(layer_background_yscale, 2);
    REG(layer_background_blend, 2);
    REG(layer_background_alpha, 2);
    REG(layer_background_index, 2);
    REG(layer_background_speed, 2);
    REG(layer_background_sprite, 2);
    // A second script name for layer_background_sprite. It is written out because REG can only
    // register a function under its own name.
    Function_Add("layer_background_change", layer_background_sprite, 2);
    REG(layer_background_get_visible, 1);
    REG(layer_background_get_htiled, 1);
    REG(layer_background_get_vtiled, 1);
    REG(layer_background_get_stretch, 1);
    REG(layer_background_get_xscale, 1);
    REG(layer_background_get_yscale, 1);
    REG(layer_background_get_blend, 1);
    REG(layer_background_get_alpha, 1);
    REG(layer_background_get_index, 1);
    REG(layer_background_get_speed, 1);
    REG(layer_background_get_sprite, 1);
    REG(layer_sequence_create, 4);
    REG(layer_sequence_destroy, 1);
    REG(layer_sequence_exists, 2);
    REG(layer_sequence_x, 2);
    REG(layer_sequence_y, 2);
    REG(layer_sequence_angle, 2);
    REG(layer_sequence_xscale, 2);
    REG(layer_sequence_yscale, 2);
    REG(layer_sequence_get_x, 1);
    REG(layer_sequence_get_y, 1);
    REG(layer_sequence_get_angle, 1);
    REG(layer_sequence_get_xscale, 1);
    REG(layer_sequence_get_yscale, 1);
    REG(layer_sequence_headpos, 2);
    REG(layer_sequence_get_headpos, 1);
    REG(layer_sequence_headdir, 2);
    REG(layer_sequence_get_headdir, 1);
    REG(layer_sequence_speedscale, 2);
    REG(layer_sequence_get_speedscale, 1);
    REG(layer_sequence_pause, 1);
    REG(layer_sequence_play, 1);
    REG(layer_sequence_is_paused, 1);
    REG(layer_sequence_is_finished, 1);
    REG(layer_sequence_get_length, 1);
    REG(layer_sequence_get_sequence, 1);
    REG(layer_sequence_get_instance, 1);
    REG(sequence_instance_exists, 1);
#undef REG
}

// Single entry point for the layer built-ins: the ones in this unit, then the element group and
// the tilemap group, which have their own register functions.
void Layer_RegisterFunctions()
{
    Function_Layer_Register();
    Function_LayerElements_Register();
    Function_LayerTilemap_Register();
}
