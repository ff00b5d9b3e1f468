// Asset lookup by name and by index across the asset families, asset_get_index and
// asset_get_type, and the registration of the resource built-ins.
#include "Files/Function/Function_Asset.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Layer_Common.h"
#include "Files/Function/Function_Object.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Room.h"
#include "Files/Function/Function_Script.h"
#include "Files/Function/Function_Sequence.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_TimeLine.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Tags/TagManager.h"

// Resolves assets between name, index and type, and builds the block of resource built-ins in the
// function table. A name lookup asks the fixed asset families one after another and then four
// installable slots, and the first family that knows the name supplies both index and type; the
// reverse lookup switches on the type and reaches the same slots. Registration lets each family
// append its entries and then rewrites that stretch of the table in the order of a fixed list,
// since position decides the id. The effects hook is read during that registration, so it has to
// be set beforehand, and it is called only for major version 2.
void (*g_pfnResourceRegisterEffects)() = nullptr;

namespace {

// Lookup pair for a family whose code plugs itself in at run time. Either pointer may stay null: a
// missing find counts as "name not found" and a missing name function makes the reverse lookup
// return null.
struct InstalledFamily {
    AssetFindFn find = nullptr;
    AssetNameFn name = nullptr;
};
// Shader, sequence, animation curve and particle system (types 10 to 13).
InstalledFamily g_installed[4];

// Maps a type to its slot by distance from ASSET_SHADER, so type 10 gives slot 0 and type 13 gives
// slot 3. Types outside the range give null, which callers must test. The four type constants have
// to stay consecutive and match the size of g_installed.
InstalledFamily* Installed(int32_t type)
{
    return type >= ASSET_SHADER && type <= ASSET_PARTICLESYSTEM ? &g_installed[type - ASSET_SHADER] : nullptr;
}

// Gives the steps table in Asset_FindByName a function of exactly the signature it stores.
int32_t FindObject(const char* name) { return Object_FindByName(name); }

// Scans the timelines in index order and returns the first whose name matches exactly, case
// included, so with duplicate names the lowest index wins. The name must not be null, because it
// goes straight to strcmp; Asset_FindByName has already filtered that case.
int32_t FindTimeLine(const char* name)
{
    const int n = TimeLine_Number();
    for (int i = 0; i < n; ++i) {
        // Indices may have gaps, so existence is checked before the name is fetched; a gap or a
        // null name is skipped instead of ending the scan.
        const char* t = TimeLine_Exists(i) ? TimeLine_Name(i) : nullptr;
        if (t && std::strcmp(t, name) == 0) return i;
    }
    return -1;
}

// Treats an unknown type and a slot without a find function like a failed search, so the caller
// can loop over the whole range without knowing which families are present.
int32_t FindInstalled(int32_t type, const char* name)
{
    InstalledFamily* f = Installed(type);
    return f && f->find ? f->find(name) : -1;
}

// Backgrounds and tilesets share one table of assets; only the type reported to the caller depends
// on the version of the data file.
int32_t BackgroundType() { return g_bMajorVersion2 ? ASSET_TILESET : ASSET_BACKGROUND; }

// Returns the bare index, or -1 when no family knows the name. The index alone does not tell the
// family: a sprite and a sound can both have index 3.
void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int32_t type = ASSET_NONE;
    RValue_AssignReal(&result, Asset_FindByName(Arg_GetString(argc, args, 0), &type));
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Asset_FindByName writes the type only on a match, so this starting value is the result for
    // an unknown name.
    int32_t type = ASSET_NONE;
    Asset_FindByName(Arg_GetString(argc, args, 0), &type);
    RValue_AssignReal(&result, type);
}

}  // namespace

// Replaces both functions of a slot at once, so passing null for one of them removes the earlier
// one. A type outside the four installable families is ignored without any report.
void Asset_SetFamilyLookup(int32_t type, AssetFindFn find, AssetNameFn name)
{
    if (InstalledFamily* f = Installed(type)) *f = {find, name};
}

// Returns the index of the first match, or -1 with *type left untouched. Callers that read the
// type afterwards must therefore initialise it. The type pointer may be null when only the index
// is wanted.
int32_t Asset_FindByName(const char* name, int32_t* type)
{
    if (!name) return -1;
    struct Step {
        int32_t type;
        int32_t (*find)(const char*);
    };
    // The order decides which asset wins when families share a name: an object called "door" hides
    // a sprite called "door". Moving a row changes what such names resolve to.
    static const Step steps[] = {
        {ASSET_OBJECT, FindObject},
        {ASSET_SPRITE, Sprite_FindByName},
        {ASSET_SOUND, Audio_FindSoundByName},
        {ASSET_BACKGROUND, Background_FindByName},
        {ASSET_PATH, Path_FindByName},
        {ASSET_FONT, Font_FindByName},
        {ASSET_TIMELINE, FindTimeLine},
        {ASSET_SCRIPT, Script_FindId},
        {ASSET_ROOM, Room_Find},
    };
    for (const Step& s : steps) {
        const int32_t index = s.find(name);
        if (index >= 0) {
            // The version is applied here, at each match, because the static table is built once
            // and holds ASSET_BACKGROUND for both versions.
            if (type) *type = s.type == ASSET_BACKGROUND ? BackgroundType() : s.type;
            return index;
        }
    }
    // Installed families come last, so a name used by any fixed family above never reaches them.
    for (int32_t t = ASSET_SHADER; t <= ASSET_PARTICLESYSTEM; ++t) {
        const int32_t index = FindInstalled(t, name);
        if (index >= 0) {
            if (type) *type = t;
            return index;
        }
    }
    return -1;
}

// Reverse of Asset_FindByName, taking the type codes that it reports. Returns null for an index
// that does not exist, an unknown type or a slot without a name function, so callers have to
// handle null.
const char* Asset_GetName(int32_t index, int32_t type)
{
    switch (type) {
    case ASSET_OBJECT: return Object_Find(index) ? Object_Name(index) : nullptr;
    case ASSET_SPRITE: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case ASSET_SOUND: return Audio_SoundExists(index) ? Audio_GetSoundName(index) : nullptr;
    case ASSET_ROOM: return Room_Exists(index) ? Room_Name(index) : nullptr;
    case ASSET_BACKGROUND:
    // Both codes read the same table, so the lookup works whichever of the two BackgroundType
    // reports.
    case ASSET_TILESET: return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case ASSET_PATH: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case ASSET_SCRIPT: return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case ASSET_FONT: return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case ASSET_TIMELINE: return TimeLine_Exists(index) ? TimeLine_Name(index) : nullptr;
    default: break;
    }
    // Only types without a case arrive here. The existence check is left to the installed
    // function, which receives the index as it came.
    InstalledFamily* f = Installed(type);
    return f && f->name ? f->name(index) : nullptr;
}

namespace {

// The resource built-ins in the order of their registration, which gives them their ids, with
// their registered argument counts (-1: any) and whether only data files of major version 2 and
// later know them.
struct ResourceBuiltin {
    // Matched exactly against the names the families registered; a row whose name nobody
    // registered is skipped and takes up no position.
    const char* name;
    // Overrides the count the family gave when it registered the function.
    int32_t argc;
    bool version2;
};
// Inserting, removing or moving a row shifts the id of every placed entry after it, so the order
// is part of the contract with whatever refers to built-ins by id.
const ResourceBuiltin kResourceBuiltins[] = {
    {"sprite_exists", 1, false},
    {"sprite_get_name", 1, false},
    {"sprite_get_number", 1, false},
    {"sprite_get_width", 1, false},
    {"sprite_get_height", 1, false},
    {"sprite_get_xoffset", 1, false},
    {"sprite_get_yoffset", 1, false},
    {"sprite_get_bbox_mode", 1, false},
    {"sprite_get_bbox_left", 1, false},
    {"sprite_get_bbox_right", 1, false},
    {"sprite_get_bbox_top", 1, false},
    {"sprite_get_bbox_bottom", 1, false},
    {"sprite_collision_mask", 9, false},
    {"sprite_set_cache_size", 2, false},
    {"sprite_set_cache_size_ext", 3, false},
    {"font_set_cache_size", 2, false},
    {"sprite_get_tpe", 2, false},
    {"sprite_set_offset", 3, false},
    {"sprite_set_bbox_mode", 2, false},
    {"sprite_set_bbox", 5, false},
    {"sprite_set_alpha_from_sprite", 2, false},
    {"sprite_add", 6, false},
    {"sprite_add_ext", 5, false},
    {"sprite_create_from_surface", 9, false},
    {"sprite_add_from_surface", 8, false},
    {"sprite_replace", 7, false},
    {"sprite_save_strip", 2, false},
    {"sprite_delete", 1, false},
    {"sprite_duplicate", 1, false},
    {"sprite_assign", 2, false},
    {"sprite_merge", 2, false},
    {"sprite_save", 3, false},
    {"sprite_prefetch", 1, false},
    {"sprite_prefetch_multi", 1, false},
    {"sprite_flush", 1, false},
    {"sprite_flush_multi", 1, false},
    {"sprite_set_speed", 3, true},
    {"sprite_get_speed_type", 1, true},
    {"sprite_get_speed", 1, true},
    {"sprite_get_nineslice", 1, false},
    {"sprite_set_nineslice", 2, false},
    {"sprite_nineslice_create", 0, false},
    {"texture_is_ready", 1, true},
    {"texture_prefetch", 1, true},
    {"texture_flush", 1, true},
    {"texturegroup_get_textures", 1, true},
    {"texturegroup_get_sprites", 1, true},
    {"texturegroup_get_fonts", 1, true},
    {"texturegroup_get_tilesets", 1, true},
    {"texturegroup_load", -1, true},
    {"texturegroup_unload", 1, true},
    {"texturegroup_get_status", 1, true},
    {"texturegroup_set_mode", -1, true},
    {"texture_debug_messages", 1, true},
    {"font_exists", 1, false},
    {"font_get_name", 1, false},
    {"font_get_fontname", 1, false},
    {"font_get_size", 1, false},
    {"font_get_bold", 1, false},
    {"font_get_italic", 1, false},
    {"font_get_first", 1, false},
    {"font_get_last", 1, false},
    {"font_add_enable_aa", 1, false},
    {"font_add_get_enable_aa", 0, false},
    {"font_add", 6, false},
    {"font_add_sprite", 4, false},
    {"font_add_sprite_ext", 4, false},
    {"font_replace_sprite", 5, false},
    {"font_replace_sprite_ext", 5, false},
    {"font_delete", 1, false},
    {"script_exists", 1, false},
    {"script_get_name", 1, false},
    {"script_execute", -1, false},
    {"script_execute_ext", -1, false},
    {"path_exists", 1, false},
    {"path_get_name", 1, false},
    {"path_get_length", 1, false},
    {"path_get_kind", 1, false},
    {"path_get_closed", 1, false},
    {"path_get_precision", 1, false},
    {"path_get_number", 1, false},
    {"path_get_point_x", 2, false},
    {"path_get_point_y", 2, false},
    {"path_get_point_speed", 2, false},
    {"path_get_x", 2, false},
    {"path_get_y", 2, false},
    {"path_get_speed", 2, false},
    {"path_set_kind", 2, false},
    {"path_set_closed", 2, false},
    {"path_set_precision", 2, false},
    {"path_add", 0, false},
    {"path_duplicate", 1, false},
    {"path_assign", 2, false},
    {"path_append", 2, false},
    {"path_delete", 1, false},
    {"path_add_point", 4, false},
    {"path_insert_point", 5, false},
    {"path_change_point", 5, false},
    {"path_delete_point", 2, false},
    {"path_clear_points", 1, false},
    {"path_reverse", 1, false},
    {"path_mirror", 1, false},
    {"path_flip", 1, false},
    {"path_rotate", 2, false},
    {"path_rescale", 3, false},
    {"path_shift", 3, false},
    {"timeline_exists", 1, false},
    {"timeline_get_name", 1, false},
    {"timeline_add", 0, false},
    {"timeline_delete", 1, false},
    {"timeline_moment_clear", 2, false},
    {"timeline_clear", 1, false},
    {"timeline_moment_add", 3, false},
    {"timeline_moment_add_script", 3, false},
    {"timeline_size", 1, false},
    {"timeline_max_moment", 1, false},
    {"object_exists", 1, false},
    {"object_get_name", 1, false},
    {"object_get_sprite", 1, false},
    {"object_get_solid", 1, false},
    {"object_get_visible", 1, false},
    {"object_get_persistent", 1, false},
    {"object_get_mask", 1, false},
    {"object_get_parent", 1, false},
    {"object_get_physics", 1, false},
    {"object_is_ancestor", 2, false},
    {"object_set_sprite", 2, false},
    {"object_set_solid", 2, false},
    {"object_set_visible", 2, false},
    {"object_set_persistent", 2, false},
    {"object_set_mask", 2, false},
    {"object_set_parent", 2, false},
    {"object_add", 0, false},
    {"object_delete", 1, false},
    {"object_event_clear", 3, false},
    {"object_event_add", 4, false},
    {"room_exists", 1, false},
    {"room_get_name", 1, false},
    {"room_set_width", 2, false},
    {"room_set_height", 2, false},
    {"room_set_caption", 2, false},
    {"room_set_persistent", 2, false},
    {"room_set_background_color", 3, false},
    {"room_set_background_colour", 3, false},
    {"room_set_viewport", 7, true},
    {"room_get_viewport", 2, true},
    {"room_set_view_enabled", 2, false},
    {"room_add", 0, false},
    {"room_duplicate", 1, false},
    {"room_assign", 2, false},
    {"room_instance_add", 4, false},
    {"room_instance_clear", 1, false},
    {"room_get_camera", 2, true},
    {"room_set_camera", 3, true},
    {"asset_get_index", 1, false},
    {"asset_get_type", 1, false},
    {"sequence_length", 2, true},
    {"sequence_fps", 2, true},
    {"sequence_loopmode", 2, true},
    {"sequence_name", 2, true},
    {"sequence_get_length", 1, true},
    {"sequence_get_fps", 1, true},
    {"sequence_get_loopmode", 1, true},
    {"sequence_get_name", 1, true},
    {"sequence_get_tracks", 1, true},
    {"sequence_track_get_name", 1, true},
    {"sequence_track_get_type", 1, true},
    {"sequence_track_get_animcurves", 1, true},
    {"sequence_track_get_numkeyframes", 1, true},
    {"sequence_track_get_keyframe", 2, true},
    {"sequence_track_get_tracks", 1, true},
    {"animcurve_get", 1, true},
    {"animcurve_get_channel", 2, true},
    {"animcurve_get_channel_index", 2, true},
    {"animcurve_channel_evaluate", 2, true},
    {"sequence_create", 0, true},
    {"sequence_destroy", 1, true},
    {"sequence_get", 1, true},
    {"sequence_exists", 1, true},
    {"animcurve_create", 0, true},
    {"animcurve_destroy", 1, true},
    {"animcurve_exists", 1, true},
    {"animcurve_channel_new", 0, true},
    {"animcurve_point_new", 0, true},
    {"sequence_keyframe_new", 1, true},
    {"sequence_keyframedata_new", 1, true},
    {"sequence_track_new", 1, true},
    {"sequence_get_objects", 1, true},
    {"sequence_instance_override_object", 3, true},
    {"fx_create", 1, true},
    {"fx_get_name", 1, true},
    {"fx_get_parameter_names", 1, true},
    {"fx_get_parameter", 2, true},
    {"fx_get_parameters", 1, true},
    {"fx_get_single_layer", 1, true},
    {"fx_set_parameter", -1, true},
    {"fx_set_parameters", 2, true},
    {"fx_set_single_layer", 2, true},
    {"layer_set_fx", 2, true},
    {"layer_get_fx", 1, true},
    {"layer_clear_fx", 1, true},
    {"layer_enable_fx", 2, true},
    {"layer_fx_is_enabled", 1, true},
    {"tag_get_asset_ids", 2, false},
    {"tag_get_assets", 1, false},
    {"asset_get_tags", 1, false},
    {"asset_add_tags", 2, false},
    {"asset_remove_tags", 2, false},
    {"asset_has_tags", 2, false},
    {"asset_has_any_tag", 2, false},
    {"asset_clear_tags", 1, false},
};

}  // namespace

// Works in two passes: the families append their entries from base onwards, then the same stretch
// is overwritten in list order. The number of entries stays the same; only their order, and the
// argument counts of listed ones, change.
void Function_Resource_Register()
{
    // The tag built-ins name and find assets through these.
    g_pfnAssetFindByName = Asset_FindByName;
    g_pfnAssetGetName = Asset_GetName;

    // Each family enters its own built-ins; the entries they made are then laid out again in the
    // order of the list above (anything a family adds beyond the list follows it).
    const int base = Function_Count();
    // The order of these calls does not set the position of listed names, but it does set the
    // order of the unlisted ones and which of two equal names is found first.
    Texture_RegisterBuiltins(g_bMajorVersion2 ? 2 : 1);
    Function_Sprite_Register(g_bMajorVersion2 ? 2 : 1);
    Function_Font_Register();
    Function_Script_Register();
    Function_Path_Register();
    Function_TimeLine_Register();
    Function_Object_Register();
    Function_Room_Register(g_bMajorVersion2);
    Function_Add("asset_get_index", F_AssetGetIndex, 1);
    Function_Add("asset_get_type", F_AssetGetType, 1);
    if (g_bMajorVersion2) {
        Function_Sequence_Register();
        if (g_pfnResourceRegisterEffects) g_pfnResourceRegisterEffects();
    }
    Function_Tag_Register();

    std::vector<BuiltinFunction> made;
    // The entries are copied by value because the second pass writes over the very positions they
    // came from.
    for (int i = base; i < Function_Count(); ++i) made.push_back(*Function_Entry(i));
    std::vector<bool> placed(made.size(), false);
    // Next position to write. It advances once per placed entry, and each copied entry is placed
    // exactly once, so it finishes at the end of the block without a gap.
    int at = base;
    for (const ResourceBuiltin& r : kResourceBuiltins) {
        // A version 2 name that a family registers regardless is not dropped for older data; it
        // stays unplaced and moves to the tail with its own argument count.
        if (r.version2 && !g_bMajorVersion2) continue;
        for (size_t k = 0; k < made.size(); ++k) {
            // Takes the first unplaced entry with this name. For example, with base 300,
            // sprite_exists moves to 300 and sprite_get_name to 301, even though the texture
            // built-ins were registered before them. A second entry of the same name, or one with
            // a null name, is left for the tail.
            if (placed[k] || !made[k].name || std::strcmp(made[k].name, r.name) != 0) continue;
            *Function_Entry(at++) = BuiltinFunction{r.name, made[k].function, r.argc};
            placed[k] = true;
            break;
        }
    }
    // Appends what the list did not claim, unchanged and in the order of registration. Without
    // this step those functions would be lost and stale copies would remain at the end of the
    // block.
    for (size_t k = 0; k < made.size(); ++k)
        if (!placed[k]) *Function_Entry(at++) = made[k];
}
