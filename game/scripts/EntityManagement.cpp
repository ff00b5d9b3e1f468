// Global script EntityManagement: the entity registry. One map from the server's entity ids to
// the instances that show them, the functions that add, remove and find an entry, and a sweep
// (one entry per frame) that drops entries whose instance is gone.
#include <string>

#include "Files/Code/Code_With.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(EntityAdd);
KSL_DECLARE_SCRIPT(EntityRemove);
KSL_DECLARE_SCRIPT(EntityFind);
KSL_DECLARE_SCRIPT(anon__19848);

namespace {

Value Map() { return ksl::Global("entityIdToInstanceIdMap"); }

// object_get_name, also while the resource built-ins are not all there.
std::string ObjectName(const Value& objectIndex)
{
    if (ksl::FunctionExists("object_get_name")) return ksl::Call("object_get_name", objectIndex).Text();
    const char* name = Object_Name(objectIndex.Int());
    return name ? name : "<undefined>";
}

bool Exists(const Value& target) { return ksl::Call("instance_exists", target).Bool(); }

// The instance a registry entry holds, active or only deactivated; null once it is destroyed.
CInstance* Held(const Value& entry)
{
    if (CInstance* active = entry.Instance()) return active;
    if (!entry.IsNumber() && !entry.IsInstance()) return nullptr;
    CInstance* inst = Instance_Find(static_cast<int32_t>(entry.Real()));
    return inst && (inst->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)) == 0 ? inst : nullptr;
}

}  // namespace

// EntityAdd(id, instance): registers the instance under the id; another instance registered
// under it is destroyed (its Clean Up removes its entry).
KSL_SCRIPT(EntityAdd)
{
    const Value id = args[0], instance = args[1];
    const Value map = Map();
    if (ksl::Call("ds_map_exists", map, id).Bool()) {
        const Value old = ksl::Call("ds_map_find_value", map, id);
        // An entry whose instance no longer exists at all (destroyed without its Clean Up) is
        // taken as absent: its id cannot be read.
        if (CInstance* held = Held(old)) {
            if (Held(instance) == held) return Value();
            // A deactivated old instance is named too; the with below passes it by, so it stays.
            const Value objectIndex = ksl::Get(held, "object_index");
            ksl::Debug("Warning! Entity " + id.Text() + " already exists as instance " + ObjectName(objectIndex) + ":" +
                       old.Text());
            ksl::With(old, [](CInstance*) { ksl::Call("instance_destroy"); });
        }
    }
    ksl::Call("ds_map_set", map, id, instance);
    return Value();
}

// EntityRemove(id, instance): removes the entry of the id only while it holds this instance.
KSL_SCRIPT(EntityRemove)
{
    const Value id = args[0], instance = args[1];
    const Value map = Map();
    if (ksl::Call("ds_map_exists", map, id).Bool() && ksl::Call("ds_map_find_value", map, id) == instance)
        ksl::Call("ds_map_delete", map, id);
    return Value();
}

// EntityFind(id): the registered instance when it is active; else an active entity carrying the
// id; else the registered instance when it is only deactivated; else noone.
KSL_SCRIPT(EntityFind)
{
    const Value id = args[0];
    Value inst = ksl::Call("ds_map_find_value", Map(), id);
    if (inst.IsUndefined()) return Value(ksl::kNoone);
    if (!Exists(inst)) {
        ksl::Call("instance_activate_object", Value(inst.Real()));
        if (Exists(inst))
            ksl::Call("instance_deactivate_object", inst);
        else
            inst = Value(ksl::kNoone);
    }
    if (!Exists(inst)) {
        bool found = false;
        ksl::With(Value(game::obj::objEntity), [&](CInstance* entity) {
            if (found) return;
            // An entity placed without an entityId is passed over (comparing an unset value would raise).
            if (ksl::GetOr(entity, "entityId", Value()) == id) {
                inst = Value(entity);
                found = true;
            }
        });
    }
    return inst;
}

// The sweep: one entry per call, walking the map's keys and starting over at the end; an entry
// goes when no instance shows its id any more.
KSL_SCRIPT(anon__19848)
{
    // The sweep's cursor is the function's static variable _key, kept in the script's statics from
    // one call to the next for the whole run (where the collector sees the key it holds): a key of
    // the map, or undefined (a key the map no longer holds has no successor, and the walk starts
    // over).
    Value statics = ksl::Call("static_get", game::ScriptId("anon__19848"));
    if (!statics.IsStruct()) return Value();
    if (!statics.Has("_key")) statics.Set("_key", Value());
    Value key = statics.Get("_key");
    const Value map = Map();
    if (!key.IsUndefined()) key = ksl::Call("ds_map_find_next", map, key);
    if (key.IsUndefined()) key = ksl::Call("ds_map_find_first", map);
    statics.Set("_key", key);
    if (key.IsUndefined()) return Value();
    if (ksl::CallScript(&ksl_Script_EntityFind, key) == Value(ksl::kNoone)) ksl::Call("ds_map_delete", map, key);
    return Value();
}

namespace game {

Value EntityFind(const Value& entityId) { return ksl::CallScript(&ksl_Script_EntityFind, entityId); }

}  // namespace game

KSL_GLOBAL_SCRIPT(EntityManagement)
{
    ksl::SetGlobal("entityIdToInstanceIdMap", ksl::Call("ds_map_create"));
    const Value source = ksl::Call("time_source_create", 0, 1, 1, ksl::Method(&ksl_Script_anon__19848, self), ksl::Array(), -1);
    ksl::Call("time_source_start", source);
    ksl::SetGlobal("EntityAdd", ksl::Method(&ksl_Script_EntityAdd, nullptr));
    ksl::SetGlobal("EntityRemove", ksl::Method(&ksl_Script_EntityRemove, nullptr));
    ksl::SetGlobal("EntityFind", ksl::Method(&ksl_Script_EntityFind, nullptr));
}
