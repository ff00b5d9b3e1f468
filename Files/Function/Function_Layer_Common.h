// Helpers shared by the layer built-in families: default results, argument counts, the target
// room, layer and element arguments.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Room/Room_Main.h"

#define LAYER_ARGS [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, [[maybe_unused]] int argc, [[maybe_unused]] RValue *args

namespace layerfn {

inline void Ret(RValue& r, double d) { RValue_AssignReal(&r, d); }
inline void RetBool(RValue& r, bool b) { RValue_AssignBool(&r, b); }

// False (with the runtime error "<name>() - wrong number of arguments") when argc != n.
inline bool Count(int argc, int n, const char* name)
{
    if (argc == n) return true;
    Runtime_Error("%s() - wrong number of arguments", name);
    return false;
}
// The same with the name in double quotes.
inline bool CountQuoted(int argc, int n, const char* name)
{
    if (argc == n) return true;
    Runtime_Error("\"%s\"() - wrong number of arguments", name);
    return false;
}
// False with the given runtime error text when argc != n.
inline bool CountText(int argc, int n, const char* text)
{
    if (argc == n) return true;
    Runtime_Error("%s", text);
    return false;
}

// A string argument names a layer (ignoring case), anything else is a layer id.
inline CLayer* LayerArg(CRoom* room, int argc, RValue* args, int n)
{
    if (!room || n >= argc) return nullptr;
    if (RValue_Kind(&args[n]) == VALUE_STRING) {
        const char* t = RValue_GetStringText(&args[n]);
        return Room_GetLayerByName(room, t ? t : "");
    }
    return Room_GetLayerById(room, Arg_GetInt32(argc, args, n));
}

// The element of an id in a room, when it has the given kind (0: any kind).
template <typename T>
T* ElementArg(CRoom* room, int argc, RValue* args, int n, int kind)
{
    if (!room || n >= argc) return nullptr;
    CLayerElement* e = Room_GetElementById(room, Arg_GetInt32(argc, args, n));
    if (!e || (kind && e->m_type != kind)) return nullptr;
    return static_cast<T*>(e);
}

// Finds the element with an id in a layer's list.
inline CLayerElement* FindInLayer(CLayer* layer, int32_t id)
{
    for (CLayerElement* e = layer ? layer->m_pFirst : nullptr; e; e = e->m_pNext)
        if (e->m_id == id) return e;
    return nullptr;
}

// Adds a new element to a layer of the target room; started when that room is current.
inline int32_t AddToLayer(CRoom* room, CLayer* layer, CLayerElement* e)
{
    return Room_AddElementToLayer(room, layer, e, room == g_RunRoom);
}

}  // namespace layerfn

// Installed by the sequence subsystem: a sequence value (object, name or index) to its index,
// -1 when none; and the built-ins that act on an element's sequence instance (by name).
extern int32_t (*g_pfnLayerSequenceFromValue)(const RValue* value);
extern void (*g_pfnLayerSequenceInstanceCall)(const char* name, CLayerSequenceElement* element, RValue& result,
                                              int argc, RValue* args);

void Function_Layer_Register();
void Function_LayerElements_Register();
void Function_LayerTilemap_Register();
void Function_Tag_Register();
