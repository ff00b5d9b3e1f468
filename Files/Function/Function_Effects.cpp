// The effect built-ins (fx_*) and the layer effect built-ins (layer_*fx*): creating effects,
// reading and setting their parameters and single-layer switch, and giving layers effects.
// Registered by Effects_RegisterBuiltins.
#include "Files/Function/Function_Effects.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Layer/Layer_Effects.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Room/Room_Class.h"

// Gives scripts access to effect objects and to the effects attached to room layers. The built-ins
// put a default into result first and then check the argument count, so an early return leaves
// that default for the script. Effects are then resolved by Fx and layers by LayerArg; a wrong
// effect argument raises an error, while an unknown layer is passed over silently. Attaching or
// clearing an effect changes both the layer and the room's record of effect layers, and the two
// must stay in step. Effects_RegisterBuiltins ties the functions to their script names.
#define FX_BUILTIN(name) static void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
// Marks both parameters as used to keep the compiler quiet. The last line has no semicolon, so
// each use must supply one.
#define UNUSED_ARGS \
    (void)self;     \
    (void)other

namespace {

// Raises the error itself; the caller only has to return, which keeps the default it has already
// stored.
bool Count(int argc, int want, const char* name)
{
    if (argc == want) return true;
    Runtime_Error("%s() - wrong number of arguments", name);
    return false;
}

// The index is tested before args[n] is read, so a missing argument gives the same message as one
// of the wrong type. The returned pointer is borrowed from the argument, and no reference is taken
// here.
EffectInstance* Fx(int argc, RValue* args, int n, const char* message)
{
    if (n < argc && EffectInstance_IsValue(&args[n])) return static_cast<EffectInstance*>(args[n].pObj);
    // Passed through "%s" so that a percent sign in the message is not read as a format.
    Runtime_Error("%s", message);
    return nullptr;
}

// The shared prototype of parameter structs: its "toString" gives the struct's text form.
ZKObjectBase* ParameterObjectPrototype()
{
    // Built on the first call and shared by the parameter structs made afterwards.
    static ZKObjectBase* prototype = nullptr;
    if (!prototype) {
        prototype = JS_NewPrototypeObject();
        prototype->m_className = "[[EffectParameterObject]]";
        // The root keeps the prototype alive while no parameter struct refers to it.
        GC_AddPermanentRoot(prototype);
    }
    return prototype;
}

// Releases what v held before overwriting it, so v must already contain a valid value; the
// built-in passes a result that holds -1.
void SetObjectValue(RValue& v, ZKObjectBase* o)
{
    RValue_Free(&v);
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
}

// The layer a script names: a name (any case) or an id, in the target room.
CLayer* LayerArg(int argc, RValue* args, int n)
{
    // Without a target room or with the argument missing there is no layer. A value that is not a
    // string is converted to an int32 and looked up as an id.
    CRoom* room = Layer_GetTargetRoom();
    if (!room || n >= argc) return nullptr;
    if (RValue_Kind(&args[n]) == VALUE_STRING) return Room_GetLayerByName(room, Arg_GetString(argc, args, n));
    return Room_GetLayerById(room, Arg_GetInt32(argc, args, n));
}

}  // namespace

FX_BUILTIN(F_FxCreate)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 1, "fx_create")) return;
    // A null instance leaves the -1 in place; otherwise SetObjectValue replaces it with the new
    // effect.
    if (EffectInstance* e = Effects_CreateEffectInstance(Arg_GetString(argc, args, 0))) SetObjectValue(result, e);
}

FX_BUILTIN(F_FxGetName)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 1, "fx_get_name")) return;
    EffectInstance* e = Fx(argc, args, 0, "fx_get_name() - parameter should be an FX object");
    // An effect without a definition has no name to give, so the result stays -1.
    if (e && e->m_definition) RValue_AssignString(&result, e->m_definition->name.c_str());
}

FX_BUILTIN(F_FxGetParameterNames)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 1, "fx_get_parameter_names")) return;
    EffectInstance* e = Fx(argc, args, 0, "fx_get_parameter_names() - parameter should be an FX object");
    // Without a host, a definition or parameters there are no names: the result stays -1.
    if (!e || !e->m_host || !e->m_definition || e->m_definition->parameters.empty()) return;
    const auto& params = e->m_definition->parameters;
    // The default -1 is dropped first, so the array is assigned to an undefined value. The names
    // follow the order of the definition.
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, static_cast<int>(params.size()));
    for (size_t i = 0; i < params.size(); ++i) RValue_AssignString(&a->m_items[i], params[i].name.c_str());
}

FX_BUILTIN(F_FxGetParameter)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 2, "fx_get_parameter")) return;
    EffectInstance* e = Fx(argc, args, 0, "fx_get_parameter() - first parameter should be an FX object");
    if (!e) return;
    // A name the effect has no value for gives null, and the script gets -1.
    if (RValue* v = e->GetParameter(Arg_GetString(argc, args, 1))) RValue_Assign(&result, v);
}

FX_BUILTIN(F_FxGetParameters)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 1, "fx_get_parameters")) return;
    EffectInstance* e = Fx(argc, args, 0, "fx_get_parameters() - parameter should be an FX object");
    // The same conditions as in F_FxGetParameterNames: if one fails, the script gets -1 and not an
    // empty struct.
    if (!e || !e->m_host || !e->m_definition || e->m_definition->parameters.empty()) return;
    RValue_Free(&result);
    // The new object is placed in result at once and filled through o, so result already refers to
    // it while members are added. Parameters for which GetParameter returns null are left out of
    // the struct.
    JS_NewObject(&result);
    ZKObjectBase* o = result.pObj;
    if (!o) return;
    o->m_className = "EffectParameterObject";
    ZKObjectBase_SetPrototypeChain(o, ParameterObjectPrototype(), JS_ObjectPrototype());
    for (const EffectParameter& p : e->m_definition->parameters)
        if (RValue* v = e->GetParameter(p.name.c_str())) o->AddRValue(p.name.c_str(), v);
}

FX_BUILTIN(F_FxGetSingleLayer)
{
    UNUSED_ARGS;
    // The default is 0 here, so a failed call reads as "not limited to a single layer".
    RValue_AssignReal(&result, 0);
    if (!Count(argc, 1, "fx_get_single_layer")) return;
    EffectInstance* e = Fx(argc, args, 0, "fx_get_single_layer() - parameter should be an FX object");
    if (!e || !e->m_host) return;
    RValue* v = ZKObjectBase_FindVarByName(e->m_host, "ksAffectsSingleLayerOnly");
    // The variable is passed as an argument list of one entry to reuse the usual conversion to
    // bool. The null test comes first, so a host without the variable gives 0.
    RValue_AssignReal(&result, v && Arg_GetBool(1, v, 0) ? 1 : 0);
}

FX_BUILTIN(F_FxSetParameter)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (argc < 3) {
        Runtime_Error("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* e = Fx(argc, args, 0, "fx_set_parameter() - first parameter should be an FX object");
    if (!e) return;
    const char* name = Arg_GetString(argc, args, 1);
    // One value is passed on as it is. More are packed into an array: with argc 5, args[2] to
    // args[4] become items 0 to 2 of an array of 3.
    if (argc == 3) {
        e->SetParameter(name, args[2]);
        return;
    }
    RValue temp{};
    RValue_SetUndefined(&temp);
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&temp, argc - 2);
    for (int i = 2; i < argc; ++i) RValue_Assign(&a->m_items[i - 2], &args[i]);
    e->SetParameter(name, temp);
    // The temporary array is released only after SetParameter has returned, since it reads from
    // it.
    RValue_Free(&temp);
}

FX_BUILTIN(F_FxSetParameters)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 2, "fx_set_parameters")) return;
    EffectInstance* e = Fx(argc, args, 0, "fx_set_parameters() - first parameter should be an FX object");
    if (!e) return;
    // Both the kind and the pointer are tested, so SetParameters is not called with a null struct.
    if (RValue_Kind(&args[1]) != VALUE_OBJECT || !args[1].pObj) {
        Runtime_Error("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    e->SetParameters(args[1].pObj);
}

FX_BUILTIN(F_FxSetSingleLayer)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 2, "fx_set_single_layer")) return;
    EffectInstance* e = Fx(argc, args, 0, "fx_set_single_layer() - first parameter should be an FX object");
    if (!e || !e->m_host) return;
    if (RValue* v = ZKObjectBase_GetVarByName(e->m_host, "ksAffectsSingleLayerOnly")) {
        // Kept as an int32, as every effect's host holds it.
        RValue_Free(v);
        // Clears all 64 bits before the low 32 are written, so nothing of the former value remains
        // in the upper half.
        v->v64 = 0;
        v->v32 = Arg_GetBool(argc, args, 1) ? 1 : 0;
        v->kind = VALUE_INT32;
    }
}

FX_BUILTIN(F_LayerSetFx)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 2, "layer_set_fx")) return;
    // The effect is checked before the layer is looked up, so a wrong effect raises its error even
    // when the layer does not exist.
    if (!Fx(argc, args, 1, "layer_set_fx() - second parameter should be an FX object")) return;
    CLayer* layer = LayerArg(argc, args, 0);
    if (!layer) return;
    Layer_SetEffect(layer, &args[1]);
    // The room needs no null test: LayerArg returns a layer only when there is a target room.
    Layer_GetTargetRoom()->AddEffectLayer(layer->m_id);
}

FX_BUILTIN(F_LayerGetFx)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 1, "layer_get_fx")) return;
    CLayer* layer = LayerArg(argc, args, 0);
    // A layer without an effect, such as one cleared by layer_clear_fx, gives -1 and not its
    // undefined value.
    if (layer && EffectInstance_IsValue(&layer->m_effect)) RValue_Assign(&result, &layer->m_effect);
}

FX_BUILTIN(F_LayerClearFx)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 1, "layer_clear_fx")) return;
    CLayer* layer = LayerArg(argc, args, 0);
    if (!layer) return;
    RValue none{};
    RValue_SetUndefined(&none);
    // Storing undefined detaches the effect; the room's entry for the layer is removed right after
    // it.
    Layer_SetEffect(layer, &none);
    Layer_GetTargetRoom()->RemoveEffectLayer(layer->m_id);
}

FX_BUILTIN(F_LayerEnableFx)
{
    UNUSED_ARGS;
    RValue_AssignReal(&result, -1);
    if (!Count(argc, 2, "layer_enable_fx")) return;
    // Changes just the switch: the effect stays attached and can be enabled again without another
    // layer_set_fx.
    if (CLayer* layer = LayerArg(argc, args, 0)) layer->m_effectEnabled = Arg_GetBool(argc, args, 1);
}

FX_BUILTIN(F_LayerFxIsEnabled)
{
    UNUSED_ARGS;
    // The default is 1, so an unknown layer is reported as enabled.
    RValue_AssignReal(&result, 1);
    if (!Count(argc, 1, "layer_fx_is_enabled")) return;
    if (CLayer* layer = LayerArg(argc, args, 0)) RValue_AssignReal(&result, layer->m_effectEnabled ? 1 : 0);
}

// The last number is the argument count of the function; fx_set_parameter is given -1 because it
// accepts three or more arguments and checks them itself.
void Effects_RegisterBuiltins()
{
    Function_Add("fx_create", F_FxCreate, 1);
    Function_Add("fx_get_name", F_FxGetName, 1);
    Function_Add("fx_get_parameter_names", F_FxGetParameterNames, 1);
    Function_Add("fx_get_parameter", F_FxGetParameter, 2);
    Function_Add("fx_get_parameters", F_FxGetParameters, 1);
    Function_Add("fx_get_single_layer", F_FxGetSingleLayer, 1);
    Function_Add("fx_set_parameter", F_FxSetParameter, -1);
    Function_Add("fx_set_parameters", F_FxSetParameters, 2);
    Function_Add("fx_set_single_layer", F_FxSetSingleLayer, 2);
    Function_Add("layer_set_fx", F_LayerSetFx, 2);
    Function_Add("layer_get_fx", F_LayerGetFx, 1);
    Function_Add("layer_clear_fx", F_LayerClearFx, 1);
    Function_Add("layer_enable_fx", F_LayerEnableFx, 2);
    Function_Add("layer_fx_is_enabled", F_LayerFxIsEnabled, 1);
}
