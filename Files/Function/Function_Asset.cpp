// Asset lookup by name and by index across the asset families, asset_get_index and
// asset_get_type, and the registration of the resource built-ins.
#include "Files/Function/Function_Asset.h"

#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Object.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Room.h"
#include "Files/Function/Function_Script.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Tags/TagManager.h"

void (*g_pfnResourceRegisterEffects)() = nullptr;

namespace {

struct InstalledFamily {
    AssetFindFn find = nullptr;
    AssetNameFn name = nullptr;
};
// Shader, sequence, animation curve and particle system (types 10 to 13).
InstalledFamily g_installed[4];

InstalledFamily* Installed(int32_t type)
{
    return type >= ASSET_SHADER && type <= ASSET_PARTICLESYSTEM ? &g_installed[type - ASSET_SHADER] : nullptr;
}

int32_t FindObject(const char* name) { return Object_FindByName(name); }

int32_t FindTimeLine(const char* name)
{
    const int n = TimeLine_Number();
    for (int i = 0; i < n; ++i) {
        const char* t = TimeLine_Exists(i) ? TimeLine_Name(i) : nullptr;
        if (t && std::strcmp(t, name) == 0) return i;
    }
    return -1;
}

int32_t FindInstalled(int32_t type, const char* name)
{
    InstalledFamily* f = Installed(type);
    return f && f->find ? f->find(name) : -1;
}

int32_t BackgroundType() { return g_bMajorVersion2 ? ASSET_TILESET : ASSET_BACKGROUND; }

void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int32_t type = ASSET_NONE;
    RValue_AssignReal(&result, Asset_FindByName(Arg_GetString(argc, args, 0), &type));
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    int32_t type = ASSET_NONE;
    Asset_FindByName(Arg_GetString(argc, args, 0), &type);
    RValue_AssignReal(&result, type);
}

}  // namespace

void Asset_SetFamilyLookup(int32_t type, AssetFindFn find, AssetNameFn name)
{
    if (InstalledFamily* f = Installed(type)) *f = {find, name};
}

int32_t Asset_FindByName(const char* name, int32_t* type)
{
    if (!name) return -1;
    struct Step {
        int32_t type;
        int32_t (*find)(const char*);
    };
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
            if (type) *type = s.type == ASSET_BACKGROUND ? BackgroundType() : s.type;
            return index;
        }
    }
    for (int32_t t = ASSET_SHADER; t <= ASSET_PARTICLESYSTEM; ++t) {
        const int32_t index = FindInstalled(t, name);
        if (index >= 0) {
            if (type) *type = t;
            return index;
        }
    }
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t type)
{
    switch (type) {
    case ASSET_OBJECT: return Object_Find(index) ? Object_Name(index) : nullptr;
    case ASSET_SPRITE: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case ASSET_SOUND: return Audio_SoundExists(index) ? Audio_GetSoundName(index) : nullptr;
    case ASSET_ROOM: return Room_Exists(index) ? Room_Name(index) : nullptr;
    case ASSET_BACKGROUND:
    case ASSET_TILESET: return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case ASSET_PATH: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case ASSET_SCRIPT: return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case ASSET_FONT: return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case ASSET_TIMELINE: return TimeLine_Exists(index) ? TimeLine_Name(index) : nullptr;
    default: break;
    }
    InstalledFamily* f = Installed(type);
    return f && f->name ? f->name(index) : nullptr;
}

void Function_Resource_Register()
{
    // The tag built-ins name and find assets through these.
    g_pfnAssetFindByName = Asset_FindByName;
    g_pfnAssetGetName = Asset_GetName;

    // The sprite, texture and font built-ins of the resource list are entered by the graphics
    // group, which runs earlier; the time-line, sequence and animation-curve names come with
    // their own subsystems, and the tag built-ins with the layer group.
    Function_Script_Register();
    Function_Path_Register();
    Function_Object_Register();
    Function_Room_Register(g_bMajorVersion2);
    Function_Add("asset_get_index", F_AssetGetIndex, 1);
    Function_Add("asset_get_type", F_AssetGetType, 1);
    if (g_bMajorVersion2 && g_pfnResourceRegisterEffects) g_pfnResourceRegisterEffects();
}
