// The texture built-ins (see Graphics_TextureBuiltins.h).
#include "Files/Graphics/Graphics_TextureBuiltins.h"

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Platform/Console.h"

// The engine's debug-flags word (bit 7: the overlay's texture-group window).
uint32_t& g_DebugOverlayFlags = g_Options.debugOverlayBits;

namespace {

bool IsString(const RValue* v) { return RValue_Kind(v) == VALUE_STRING; }

// Accepts null, so the result of Texture_GetEntry can be passed straight in.
bool HasOwnTexture(const CTexturePage* e) { return e && e->texture && !e->borrowed; }

// Prepares a texture's GPU side when it is its own (placeholders are skipped); the entry, or null
// when there is none or it is a placeholder.
CTexturePage* Prefetch(int32_t id)
{
    // Forced, so prefetching works with automatic loading off, and one page can bring in its whole
    // group. An entry whose load is still pending comes back too, with a null texture, hence the
    // test before the GPU call.
    CTexturePage* e = Texture_Get(id, true, true, false, true);
    if (!e || e->borrowed) return nullptr;
    if (e->texture) GR_Texture_PrepareDefault(e->texture);
    return e;
}

void Flush(int32_t id)
{
    // Looks the entry up without loading, since Texture_Get could start a load of the texture
    // being flushed. The entry and its GPUTexture object stay in place.
    CTexturePage* e = Texture_GetEntry(id);
    if (HasOwnTexture(e) && e->texture->device) GR_Texture_Evict(e->texture);
}

bool Ready(int32_t id)
{
    // Asking never starts a load. A texture that exists but has no device object or has not been
    // uploaded is not ready, and neither is a borrowed substitute.
    const CTexturePage* e = Texture_GetEntry(id);
    return HasOwnTexture(e) && e->texture->device && (e->texture->flags & GPUTEX_UPLOADED);
}

void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The result stays -1 on success as well as failure, so a script cannot tell the two apart by
    // it.
    RValue_AssignReal(&result, -1);
    if (argc >= 1 && IsString(&args[0])) {
        const char* name = Arg_GetString(argc, args, 0);
        int32_t index = -1;
        TextureGroup* g = TextureGroup_FindByName(name, &index);
        if (!g) {
            DebugConsole.Output("texture_prefetch(): Texture group %s not found\n", name);
            return;
        }
        // A copy is walked, so a change to the group's page list during a load cannot invalidate
        // the loop.
        const std::vector<int32_t> pages = g->pages;
        for (int32_t id : pages) Prefetch(id);
        TextureGroup_UpdateStatus(index);
        return;
    }
    if (CTexturePage* e = Prefetch(Arg_GetInt32(argc, args, 0))) TextureGroup_UpdateStatus(e->textureGroup);
}

void F_TextureFlush(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    TextureLoadManager* m = TextureLoadManager_Get();
    if (argc >= 1 && IsString(&args[0])) {
        const char* name = Arg_GetString(argc, args, 0);
        int32_t index = -1;
        TextureGroup* g = TextureGroup_FindByName(name, &index);
        if (!g) {
            DebugConsole.Output("texture_flush(): Texture group %s not found\n", name);
            return;
        }
        // Requests are cancelled before the pages are evicted; in the other order a pending load
        // could bring back pages just flushed.
        m->CancelGroupRequests(index, true);
        for (int32_t id : g->pages) Flush(id);
        return;
    }
    const int32_t id = Arg_GetInt32(argc, args, 0);
    m->CancelTextureRequests(id, false);
    Flush(id);
}

void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, 0);
    if (argc >= 1 && IsString(&args[0])) {
        const char* name = Arg_GetString(argc, args, 0);
        TextureGroup* g = TextureGroup_FindByName(name, nullptr);
        if (!g) {
            DebugConsole.Output("texture_is_ready(): Texture group %s not found\n", name);
            return;
        }
        // The first page that is not ready ends the call with the 0 set above. A group with no
        // pages counts as ready and gives 1.
        for (int32_t id : g->pages)
            if (!Ready(id)) return;
        RValue_AssignReal(&result, 1);
        return;
    }
    RValue_AssignReal(&result, Ready(Arg_GetInt32(argc, args, 0)) ? 1 : 0);
}

// Four built-ins share this body. Which selects both the name in the error text and the list, so
// the order of kNames must match the choice made below: 0 pages, 1 sprites, 2 fonts, 3 tile sets.
template <int Which>
void F_GroupList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    static const char* const kNames[] = {"texturegroup_get_textures", "texturegroup_get_sprites", "texturegroup_get_fonts",
                                         "texturegroup_get_tilesets"};
    RValue_AssignReal(&result, -1);
    if (argc != 1) {
        Runtime_Error("%s() - needs the name of the texture group", kNames[Which]);
        return;
    }
    const TextureGroup* g = IsString(&args[0]) ? TextureGroup_FindByName(Arg_GetString(argc, args, 0), nullptr) : nullptr;
    const std::vector<int32_t>* list = nullptr;
    if (g) list = Which == 0 ? &g->pages : Which == 1 ? &g->sprites : Which == 2 ? &g->fonts : &g->tileSets;
    // An unknown group or an argument that is not a string gives an empty array; -1 is left only
    // for a wrong argument count.
    const int n = list ? static_cast<int>(list->size()) : 0;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, n);
    for (int i = 0; i < n && a; ++i) RValue_AssignReal(Array_ElementAt(a, i), (*list)[static_cast<size_t>(i)]);
}

void F_GroupGetStatus(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc < 1 || !IsString(&args[0])) return;
    const char* name = Arg_GetString(argc, args, 0);
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index)) {
        DebugConsole.Output("texturegroup_load(): Texture group %s not found\n", name);
        return;
    }
    const int32_t status = TextureGroup_GetStatus(index);
    // A negative status is turned into a message and the result -1, so scripts see status values
    // from 0 up.
    if (status < 0) {
        DebugConsole.Output("texturegroup_load(): Texture group %s status can't be determined\n", name);
        return;
    }
    RValue_AssignReal(&result, status);
}

void F_GroupLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc < 1 || !IsString(&args[0])) return;
    const char* name = Arg_GetString(argc, args, 0);
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index)) {
        DebugConsole.Output("texturegroup_load(): Texture group %s not found\n", name);
        return;
    }
    // Prefetching is on when the second argument is left out.
    const bool prefetch = argc >= 2 ? Arg_GetBool(argc, args, 1) : true;
    TextureLoadManager* m = TextureLoadManager_Get();
    // 0 reports that LoadGroup accepted the call, -1 that it did not. Whether the load runs
    // asynchronously is the manager's setting and not the script's choice.
    if (m->LoadGroup(index, prefetch, m->asynchronous)) RValue_AssignReal(&result, 0);
}

void F_GroupUnload(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    const char* name = Arg_GetString(argc, args, 0);
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index)) {
        DebugConsole.Output("texturegroup_load(): Texture group %s not found\n", name);
        return;
    }
    if (TextureLoadManager_Get()->UnloadGroup(index)) RValue_AssignReal(&result, 0);
}

void F_GroupSetMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    TextureLoadManager* m = TextureLoadManager_Get();
    // The argument means explicit loading, so it is stored inverted: true turns automatic loading
    // off. Each setting changes only when its argument is given, which lets a script pass the
    // first one alone.
    if (argc >= 1) m->automaticLoading = !Arg_GetBool(argc, args, 0);
    if (argc >= 2) {
        m->debug = Arg_GetBool(argc, args, 1);
        // Switching the view on also turns the overlay itself on; switching it off clears the view's
        // bit alone.
        if (m->debug) g_DebugOverlayFlags |= 0x80u | 0x40000000u;
        else g_DebugOverlayFlags &= ~0x80u;
    }
    if (argc >= 3) {
        int32_t sprite = Arg_GetInt32(argc, args, 2);
        if (!(g_pfnSpriteExists && g_pfnSpriteExists(sprite))) {
            DebugConsole.Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
            // With -1 Texture_Get skips the sprite and goes straight to the embedded fallback
            // image. The same happens when no sprite lookup is installed.
            sprite = -1;
        }
        m->defaultSprite = sprite;
    }
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    // The number is a level and not just a switch: 0 is silent, 1 logs textures that belong to a
    // group, and 2 or more adds those without one.
    g_TextureDebugMessages = Arg_GetInt32(argc, args, 0);
}

}  // namespace

void Texture_RegisterBuiltins(int majorVersion)
{
    // Below major version 2 none of these names is registered.
    if (majorVersion >= 2) {
        Function_Add("texture_is_ready", F_TextureIsReady, 1);
        Function_Add("texture_prefetch", F_TexturePrefetch, 1);
        Function_Add("texture_flush", F_TextureFlush, 1);
        Function_Add("texturegroup_get_textures", F_GroupList<0>, 1);
        Function_Add("texturegroup_get_sprites", F_GroupList<1>, 1);
        Function_Add("texturegroup_get_fonts", F_GroupList<2>, 1);
        Function_Add("texturegroup_get_tilesets", F_GroupList<3>, 1);
        // Registered with -1 in place of a fixed count because the second argument is optional;
        // the function checks argc itself, as texturegroup_set_mode does.
        Function_Add("texturegroup_load", F_GroupLoad, -1);
        Function_Add("texturegroup_unload", F_GroupUnload, 1);
        Function_Add("texturegroup_get_status", F_GroupGetStatus, 1);
        Function_Add("texturegroup_set_mode", F_GroupSetMode, -1);
        Function_Add("texture_debug_messages", F_TextureDebugMessages, 1);
    }
}
