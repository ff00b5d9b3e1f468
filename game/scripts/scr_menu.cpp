// The window-script registry (global script scr_menu): every window script, menu_swap and the
// two status-effect scripts as global methods bound to the global object, by the names the
// scripts have, each looked up in the game's script table at start-up.
#include "Files/Code/Code_Function.h"
#include "Files/Script/Script_Main.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

namespace {

constexpr const char* kNames[] = {
    "menu_closed",          "menu_closed_draw",        "menu_shop_npc",           "menu_analyzer",
    "menu_analyzer_draw",   "menu_status",             "menu_status_draw",        "menu_ranking",
    "menu_minimap",         "menu_website",            "menu_website_draw",       "menu_offerts",
    "menu_offerts_draw",    "menu_minimap_draw",       "menu_ranking_draw",       "menu_shop_npc_draw",
    "menu_otherPlayer_closed", "menu_party_reply",     "menu_party_reply_draw",   "menu_otherPlayer",
    "other_player_offert",  "other_player_offert_draw", "menu_otherPlayer_draw", "menu_customize_draw",
    "menu_customize",       "menu_chat_draw",          "menu_chat",               "menu_depot",
    "menu_depot_draw",      "menu_inventory",          "change_name",             "menu_inventory_draw",
    "menu_options",         "menu_options_draw",       "menu_change_password",    "menu_change_password_draw",
    "menu_thessor_shop",    "menu_thessor_shop_draw",  "menu_thessor_store",      "menu_thessor_guild",
    "menu_thessor_guild_draw", "menu_thessor_store_draw", "menu_swap",            "menu_equipment",
    "menu_equipment_draw",  "buff_exist",              "buff_set",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == 47);

}  // namespace

KSL_GLOBAL_SCRIPT(scr_menu)
{
    for (const char* name : kNames) {
        const Value id = game::ScriptId(name);
        if (!id.IsNumber() || id.Real() < FUNCTION_ID_SCRIPT_BASE) continue;
        const CScript* record = Script_Get(id.Int() - FUNCTION_ID_SCRIPT_BASE);
        if (CompiledScriptPtr function = record ? Script_CompiledFunction(record) : nullptr)
            ksl::SetGlobal(name, ksl::Method(function, self));
    }
}
