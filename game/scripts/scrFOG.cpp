// Global script scrFOG: the global functions AddToFoW and RemoveFromFoW that keep the list of
// light-emitting instances (FoW_List, made by whoever registers lights; nothing in the game does).
#include "game/Support/Ksl.h"

using ksl::Value;

// AddToFoW(light_size, light_strength): on the calling instance.
KSL_SCRIPT(AddToFoW)
{
    ksl::Set(self, "light_size", args[0]);
    ksl::Set(self, "light_strength", args[1]);
    ksl::Call("ds_list_add", ksl::Global("FoW_List"), ksl::Get(self, "id"));
    return Value();
}

// RemoveFromFoW(): an instance that never registered finds position -1, which deletes nothing.
KSL_SCRIPT(RemoveFromFoW)
{
    Value list = ksl::Global("FoW_List");
    Value at = ksl::Call("ds_list_find_index", list, ksl::Get(self, "id"));
    ksl::Call("ds_list_delete", list, at);
    return Value();
}

KSL_GLOBAL_SCRIPT(scrFOG)
{
    // Global functions run with the caller as self: unbound methods.
    ksl::SetGlobal("AddToFoW", ksl::Method(&ksl_Script_AddToFoW, nullptr));
    ksl::SetGlobal("RemoveFromFoW", ksl::Method(&ksl_Script_RemoveFromFoW, nullptr));
}
