// The live-wallpaper configuration: definition parsing, merging of host updates, the
// wallpaper_set_config built-in and the wallpaper_config variable.
#include "wallpaper/wallpaper_config.h"

#include <cstdio>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Json.h"
#include "Files/Object/Object_Class.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "wallpaper/wallpaper_network.h"

namespace {

// The check is "greater than", so depths 0 to 128 pass and 129 is refused. A definition nested
// deeper fails as a whole, while an update loses only its deeper members, without a report.
constexpr int MERGE_DEPTH_LIMIT = 128;  // nesting of sections and updates

// This is a raw pointer, so replace it only through SetConfig, which moves the permanent root
// along with it. A struct assigned here directly would not be known to the collector as in use.
ZKObjectBase* g_config = nullptr;  // {"type": "config", "value": settings}; a permanent root
std::string g_definitionText;      // the "config_definition" message
// Written when a definition is accepted and left alone by updates, so Wallpaper_ResetConfig can
// always merge the declared values back.
std::string g_initialText;         // the JSON text of the declared values

// A value that releases itself.
struct Owned {
    RValue v;
    // Starts as a valid undefined value, so the destructor can run even when nothing was ever
    // stored.
    Owned() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    ~Owned() { RValue_Free(&v); }
    // Copying is forbidden because two holders would release the same value.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// Accepts null, so the result of Member can be passed straight in without a separate check.
bool IsStruct(const RValue* v) {
    return v && RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_STRUCT;
}
bool IsArray(const RValue* v) { return v && RValue_Kind(v) == VALUE_ARRAY && v->pArray; }

// An own member of a struct; null when absent or unset.
RValue* Member(ZKObjectBase* object, const char* name) {
    RValue* cell = object ? ZKObjectBase_FindVarByName(object, name) : nullptr;
    return cell && RValue_Kind(cell) != VALUE_UNSET ? cell : nullptr;
}

// The names of a struct's own members with a value.
std::vector<std::string> MemberNames(ZKObjectBase* object) {
    std::vector<std::string> names;
    if (!object || !object->m_vars) return names;
    object->m_vars->ForEach([&](const IntPtrMap::Entry& e) {
        if (!e.value || RValue_Kind(e.value) == VALUE_UNSET) return;
        const char* name = Variable_SlotName(e.key);
        if (name && !(name[0] == '[' && name[1] == '[')) names.emplace_back(name);
    });
    return names;
}

// The returned pointer is borrowed from the value in "into" and is good only while that value
// holds the struct.
ZKObjectBase* NewStruct(RValue* into) {
    RValue_NewStruct(*into);
    Object_SetupPrototype(into);
    return into->pObj;
}

void ScriptError(const char* text) { Runtime_Error("%s", text); }

// Reads definition entries into target; false with the reason in *error.
bool Wallpaper_ParseConfigDefinition(RefDynamicArrayOfRValue* entries, ZKObjectBase* target, int depth, std::string* error) {
    if (depth > MERGE_DEPTH_LIMIT) {
        *error = "Error in LiveWallpaper config definition. Sections are nested too deeply.";
        return false;
    }
    for (int32_t i = 0; i < entries->m_length; ++i) {
        const RValue* entry = &entries->m_items[i];
        if (!IsStruct(entry)) {
            *error = "Error in LiveWallpaper config definition. Array members should be objects.";
            return false;
        }
        ZKObjectBase* e = entry->pObj;
        RValue* typeCell = Member(e, "type");
        RValue* nameCell = Member(e, "name");
        const char* type = typeCell ? RValue_GetStringText(typeCell) : nullptr;
        const char* name = nameCell ? RValue_GetStringText(nameCell) : nullptr;
        RValue* value = Member(e, "value");
        RValue* children = Member(e, "children");
        // A section without children is not an error: it goes on to the name and value test below
        // and may be stored as a plain entry.
        if (type && std::string(type) == "section" && children) {
            if (!IsArray(children)) {
                *error = "Error in LiveWallpaper config definition. Expected array in children property in section.";
                return false;
            }
            Owned section;
            ZKObjectBase* s = NewStruct(&section.v);
            if (!Wallpaper_ParseConfigDefinition(children->pArray, s, depth + 1, error)) return false;
            // A section without a name is still parsed, so mistakes inside it are reported, but
            // its values are not stored.
            if (name) target->AddRValue(name, &section.v);
        } else if (name && value) {
            switch (RValue_Kind(value)) {
                case VALUE_REAL:
                // A bool default is stored as a real number, unlike a bool in an update, which
                // Wallpaper_MergeConfig stores as a bool.
                case VALUE_BOOL: target->AddReal(name, RValue_GetReal(value)); break;
                case VALUE_STRING:
                case VALUE_INT32:
                case VALUE_INT64: target->AddRValue(name, value); break;
                default: {
                    char text[512];
                    std::snprintf(text, sizeof text,
                                  "Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.",
                                  name, (int)RValue_Kind(value));
                    *error = text;
                    return false;
                }
            }
        }
    }
    return true;
}

// Merges an update struct into a target struct, member by member; a member that cannot be
// merged stops its own level only.
void Wallpaper_MergeConfig(ZKObjectBase* update, ZKObjectBase* target, int depth, WallpaperReport report) {
    // Levels beyond the limit are ignored without a report, and the levels above them go on
    // merging.
    if (depth > MERGE_DEPTH_LIMIT) return;
    for (const std::string& name : MemberNames(update)) {
        RValue* value = Member(update, name.c_str());
        if (!value) continue;
        switch (RValue_Kind(value)) {
            // Plain values are added whether or not the target already has the name, so an update
            // can bring in settings the definition did not declare.
            case VALUE_REAL:
            case VALUE_STRING:
            case VALUE_INT64: target->AddRValue(name.c_str(), value); break;
            // 32-bit integers are widened to reals, so an int32 of 5 is stored as 5.0.
            case VALUE_INT32: target->AddReal(name.c_str(), (double)value->v32); break;
            case VALUE_BOOL: target->AddBool(name.c_str(), value->val != 0); break;
            case VALUE_OBJECT:
                if (IsStruct(value)) {
                    RValue* current = Member(target, name.c_str());
                    // A section is merged only into an existing section of the same name. With no
                    // section "a" in the target, the update {"a": {"x": 1}, "b": 2} stops here
                    // when "a" comes first, and "b" is not applied. The caller's level continues.
                    if (!IsStruct(current)) return;
                    Wallpaper_MergeConfig(value->pObj, current->pObj, depth + 1, report);
                    break;
                }
                // Objects that are not structs are reported like the other unsupported kinds.
                [[fallthrough]];
            default: {
                char text[512];
                std::snprintf(text, sizeof text,
                              "Error in LiveWallpaper config update. Unsupported value of property '%s' of kind '%i'.",
                              name.c_str(), (int)RValue_Kind(value));
                report(text);
                return;
            }
        }
    }
}

void Changed() { Perform_Event_All(EVENT_OTHER, 79); }

RValue* ConfigValue() { return g_config ? Member(g_config, "value") : nullptr; }

// Both forms of update, struct and JSON text, end here. Without a configuration the update is
// dropped silently. Once the merge has run the event fires, even if a member was refused or no
// value differs.
void MergeAndFire(const RValue* update, WallpaperReport report) {
    if (!g_config) return;
    if (!IsStruct(update)) {
        report("Error in LiveWallpaper config update. Expected object as argument.");
        return;
    }
    RValue* target = ConfigValue();
    if (!IsStruct(target)) return;
    Wallpaper_MergeConfig(update->pObj, target->pObj, 0, report);
    Changed();
}

// The old struct loses its root before the new one gains its own, so at most one configuration is
// rooted. Null just releases the current one.
void SetConfig(ZKObjectBase* config) {
    if (g_config) GC_RemovePermanentRoot(g_config);
    g_config = config;
    if (g_config) GC_AddPermanentRoot(g_config);
}

// Everything is built in local values first. The globals change only after the whole definition
// has parsed, so a bad definition leaves the previous configuration in force.
void F_WallpaperSetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (argc < 1 || !IsArray(&args[0])) {
        ScriptError("Error in LiveWallpaper config definition. Expected array.");
        return;
    }
    Owned defaults;
    ZKObjectBase* settings = NewStruct(&defaults.v);
    std::string error;
    if (!Wallpaper_ParseConfigDefinition(args[0].pArray, settings, 0, &error)) {
        RValue_Free(&defaults.v);
        // Marked undefined after the release so that the destructor does not free the same value
        // again.
        RValue_SetUndefined(&defaults.v);
        ScriptError(error.c_str());
        ScriptError("Error parsing LiveWallpaper initial config.");
        return;
    }
    Owned message;
    ZKObjectBase* m = NewStruct(&message.v);
    m->AddString("type", "config_definition");
    m->AddRValue("value", &args[0]);
    // The message is kept as text, so later changes to the script's array do not alter what the
    // host is sent.
    g_definitionText = Json_Stringify(&message.v, JSON_PRINT_PLAIN);
    Owned config;
    ZKObjectBase* c = NewStruct(&config.v);
    c->AddString("type", "config");
    c->AddRValue("value", &defaults.v);
    SetConfig(c);
    // Taken before event 79 fires, so nothing an event handler does to the settings can get into
    // the reset values.
    g_initialText = Json_Stringify(&defaults.v, JSON_PRINT_PLAIN);
    Changed();
    if (g_Options.wallpaper) {
        Wallpaper_SendDefinition();
        // The definition goes first, then the values. The configuration text is built at this
        // moment, after the event has been performed.
        Wallpaper_SendConfig();
    }
}

bool Get_wallpaper_config(CInstance*, int32_t, RValue* out) { return Wallpaper_GetConfigValue(out); }

}  // namespace

void Wallpaper_Register() { Function_Add("wallpaper_set_config", F_WallpaperSetConfig, 1, true); }

void Wallpaper_RegisterVariables() { BuiltinVar_Register("wallpaper_config", Get_wallpaper_config, nullptr, 0); }

void Wallpaper_ApplyUpdate(const RValue* value, WallpaperReport report) { MergeAndFire(value, report); }

// Parses an update given as JSON text and applies it.
void Wallpaper_ApplyUpdateText(const char* text, WallpaperReport report) {
    Owned update;
    if (!Json_ParseToValue(&update.v, text)) {
        report("JSON parse error of LiveWallpaper config update.");
        return;
    }
    MergeAndFire(&update.v, report);
}

// This is a merge, not a replacement. With initial values {"speed": 1} and a later update that
// added "extra": 5, a reset puts speed back to 1 and leaves extra at 5.
void Wallpaper_ResetConfig(WallpaperReport report) {
    Wallpaper_ApplyUpdateText(g_initialText.c_str(), report);
    Wallpaper_SendConfig();
}

void Wallpaper_SendDefinition() {
    if (!g_Options.wallpaper || g_definitionText.empty()) return;
    if (NetworkManager* link = Wallpaper_GetNetwork()) link->Send(g_definitionText.data(), (int32_t)g_definitionText.size());
}

void Wallpaper_SendConfig() {
    if (!g_Options.wallpaper || !g_config) return;
    std::string text = Wallpaper_ConfigText();
    if (NetworkManager* link = Wallpaper_GetNetwork()) link->Send(text.data(), (int32_t)text.size());
}

std::string Wallpaper_DefinitionText() { return g_definitionText; }
std::string Wallpaper_InitialValuesText() { return g_initialText; }

// The struct in g_config already has the "type" and "value" members of a message, so its JSON is
// sent as it stands. The value here only lends the pointer to the serializer, and must be emptied
// before its destructor runs.
std::string Wallpaper_ConfigText() {
    if (!g_config) return "";
    Owned config;
    config.v.kind = VALUE_OBJECT;
    config.v.pObj = g_config;
    std::string text = Json_Stringify(&config.v, JSON_PRINT_PLAIN);
    config.v.kind = VALUE_UNDEFINED;  // borrowed: not released
    config.v.pObj = nullptr;
    return text;
}

// On false, out has not been written, so the caller must not read a result from it.
bool Wallpaper_GetConfigValue(RValue* out) {
    RValue* value = ConfigValue();
    if (!value) return false;
    RValue_CopyConstruct(out, value);
    return true;
}

// Afterwards reads of the variable fail, and host updates are ignored until a new definition is
// set.
void Wallpaper_ClearConfig() {
    SetConfig(nullptr);
    g_definitionText.clear();
    g_initialText.clear();
}
