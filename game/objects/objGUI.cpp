// objGUI: the HUD controller of a game room. Its Create event sets every variable that its other
// events, the in-game windows and the message dispatcher use (layout records, prompt slots, the
// window host, targeting and drag state, the minimap); its methods setTarget and selectTarget
// are the only way the attack target changes, each change told to the server; refreshMapBG draws
// the room's tile layers shrunk by 16 into the minimap background.
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Script/Script_Main.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(setTarget_ksl_Object_objGUI_Create_0);
KSL_DECLARE_SCRIPT(selectTarget_ksl_Object_objGUI_Create_0);
KSL_DECLARE_SCRIPT(refreshMapBG_ksl_Object_objGUI_Create_0);
KSL_DECLARE_SCRIPT(menu_closed);
KSL_DECLARE_SCRIPT(menu_closed_draw);
KSL_DECLARE_SCRIPT(menu_swap);

namespace {

const Value kNoone(ksl::kNoone);

Value Strings(std::initializer_list<const char*> texts)
{
    Value a = ksl::Array();
    for (const char* t : texts) a.Push(Value(t));
    return a;
}

double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

Value Button(const char* txt, int spr, double x, double y)
{
    return ksl::Struct({{"txt", txt}, {"spr", spr}, {"x", x}, {"y", y}});
}

// A HudBox given by its centre; the centring pass turns it into its top-left corner and size.
Value Box(int sprite, double cx, double cy)
{
    return ksl::Struct({{"sprite", sprite}, {"x", cx}, {"y", cy}, {"width", 0}, {"height", 0}, {"xscale", 1}, {"yscale", 1}});
}

void Centre(const Value& box)
{
    const Value sprite = box.Get("sprite");
    const double w = ksl::Call("sprite_get_width", sprite).Real() * box.Get("xscale").Real();
    const double h = ksl::Call("sprite_get_height", sprite).Real() * box.Get("yscale").Real();
    box.Set("width", w);
    box.Set("height", h);
    box.Set("x", box.Get("x").Real() - w / 2);
    box.Set("y", box.Get("y").Real() - h / 2);
}

// A member of the local player, or the fallback while there is none: a server batch that moves the
// local player into another world and deletes it would otherwise abandon Create half made, and
// every later HUD event of that room would fail on the variables it never set.
Value PlayerVar(const Value& player, const char* name, const Value& fallback)
{
    CInstance* inst = ksl::Call("instance_exists", player).Bool() ? player.Instance() : nullptr;
    return inst ? ksl::GetOr(inst, name, fallback) : fallback;
}

}  // namespace

KSL_EVENT(objGUI, Create, 0)
{
    const Value player = ksl::Global("playerIns");
    const Value camH = ksl::Global("__cam_h");
    auto set = [&](const char* name, const Value& v) { ksl::Set(self, name, v); };

    // NPC window state.
    set("forgeItemSelected", "");
    set("optionDaily", Strings({"Task", "Forge", "Improve"}));
    set("optionDailySelected", -1);
    set("optionTaskType", Strings({"Easy", "Medium", "Difficult"}));
    set("optionTaskBoss", Strings({"Easy", "Medium", "Hardcore"}));
    set("attributeSkills", ksl::Array({ksl::Array({"Life", 243}), ksl::Array({"Mana", 972}), ksl::Array({"Attack", 949}),
                                       ksl::Array({"Fatal", 1201}), ksl::Array({"Defense", 949})}));
    set("citySelected", -1);
    set("taskSelected", -1);
    set("toChangePwd", "");
    set("toChangeName", "");

    // Drag and targeting.
    set("xxx", 0);
    set("yyy", 0);
    set("newX", 0);
    set("newY", 0);
    set("canDrag", false);
    set("entityPushed", kNoone);
    set("owner", kNoone);
    set("attackTarget", kNoone);
    set("viewTarget", kNoone);

    // Prompt slots and window state.
    for (const char* name : {"toKickGuild", "toInviteGuild", "toCreateGuild", "toWar"}) set(name, "");
    set("toFrags", 0);
    set("toDrop", 1);
    set("toBank", 1);
    set("toOffert", 1);
    set("toAddDepot", 1);
    set("start", 0);
    set("toGetDepot", 1);
    set("optStoreSelected", kNoone);
    set("storeStruct", ksl::Array());
    set("selectedMenuStore", false);
    set("itemPrice", 0);
    set("toOffertAmt", 0);
    set("subActionMenu", ksl::Array());
    set("trade_text", "");
    set("itemInvDepotSelected", "");
    set("itemDepotInvSelected", "");

    set("setTarget", ksl::Method(&ksl_Script_setTarget_ksl_Object_objGUI_Create_0, self));
    set("msgStore", "");
    set("idSeller", kNoone);
    set("toBuy", 0);
    set("buyOffert", kNoone);
    set("viewOfferts", false);
    set("selectTarget", ksl::Method(&ksl_Script_selectTarget_ksl_Object_objGUI_Create_0, self));

    ksl::Call("device_mouse_dbclick_enable", false);
    set("menu_clicked", false);

    // The direction pad (3 by 3, pitch 32) and the menu-bar buttons, in the order Create builds them.
    Value pad = ksl::Array();
    for (int i = 0; i < 13; ++i) pad.Push(kNoone);
    pad.SetAt(1, Button("", 612, -1, 133));
    pad.SetAt(6, Button("", 793, 31, 133));
    pad.SetAt(2, Button("", 492, 63, 133));
    pad.SetAt(7, Button("", 27, -1, 165));
    pad.SetAt(0, Button("", 1126, 31, 165));
    pad.SetAt(5, Button("", 247, 63, 165));
    pad.SetAt(3, Button("", 472, -1, 197));
    pad.SetAt(8, Button("", 1453, 31, 197));
    pad.SetAt(4, Button("", 321, 63, 197));
    pad.SetAt(10, Button("Options", 741, 12, 6));
    pad.SetAt(12, Button("[c_lime]Get Coins[/c]", 741, 12, 20));
    pad.SetAt(9, Button("", 1251, 400 - Width(1251) - 25, 45));
    pad.SetAt(11, Button("", 1323, 400 - Width(1251), 40));
    set("pad", pad);

    set("optionsMenu", Strings({"Store Shop", "Character's Status", "Global Ranking", "Customization", "Thessor's Website",
                                "Hunting Analyzer", "Change Password", "Guild Management", "Disconnect"}));
    const Value boxes[] = {Box(1212, 200, 108), Box(741, 200, 123), Box(741, 200, 138),
                           Box(284, 200, 166),  Box(768, 172, 178), Box(768, 228, 178)};
    const char* boxNames[] = {"party_bg_pos", "party_btn_invite", "tradeOfferts", "party_spr_rply_bg", "party_btn_rply_acpt",
                              "party_btn_rply_deny"};
    for (int i = 0; i < 6; ++i) set(boxNames[i], boxes[i]);
    set("options_bg_pos", ksl::Struct({{"x", 125}, {"y", 58}}));
    for (const Value& box : boxes) Centre(box);

    // Inventory grid and the window host.
    set("tagCount", 0);
    set("cOff", 9);
    set("rows", 2);
    set("cols", 8);
    set("slot_size", 24);
    set("slot_grab", kNoone);
    set("slot_over", kNoone);
    set("inv_x", 200 - 5 * Width(667) + 18);
    set("inv_y", 163);
    set("slot_selected", kNoone);
    set("slot_drop_amt", 1);
    for (const char* name : {"slot_drop_input_ins", "change_pwd_ins_old", "change_pwd_ins_new1", "change_pwd_ins_new2"})
        set(name, kNoone);
    set("menu_state", game::hud::WindowScript("menu_closed"));
    set("menu_state_draw", game::hud::WindowScript("menu_closed_draw"));
    set("inv_page", 0);
    set("optDepotSelection", "");
    set("item_list", -1);
    set("spell_list", -1);
    set("hotkeyTarget", -1);

    ksl::Call("randomize");

    const int equipPos[9][2] = {{0, 9}, {21, 0}, {0, 30}, {21, 21}, {43, 30}, {0, 51}, {21, 42}, {21, 63}, {43, 51}};
    Value equip = ksl::Array();
    for (const auto& p : equipPos) equip.Push(ksl::Array({p[0], p[1]}));
    set("equip_pos", equip);

    // Hotkey bar and chooser origins; the chooser's rows fit between its origin and 48 pixels
    // above the view's bottom, 1 to 4 of them.
    set("hotkeys_start", ksl::Struct({{"x", 400 - Width(1562) - 63}, {"y", 125}, {"i", 24}}));
    const Value menuStart = ksl::Struct({{"x", 400 - Width(667) - 96 - 10}, {"y", 45}, {"i", Height(667)}});
    set("hotkeys_menu_start", menuStart);
    set("hotkeys_size", 12);
    const Value ratio = rules::Div(rules::Sub(rules::Sub(camH, menuStart.Get("y")), Value(48)), menuStart.Get("i"));
    set("hotkeys_menu_size", ksl::Call("ceil", ksl::Call("clamp", ratio, 1, 4)));

    Value hotkeys = PlayerVar(player, "hotkeys", Value());
    if (!hotkeys.IsArray()) {
        hotkeys = ksl::Array();
        for (int i = 0; i < 12; ++i) hotkeys.Push(kNoone);
    }
    set("hotkeys", hotkeys);
    set("hotkey_press", kNoone);
    set("hotkey_menu", false);
    set("hotkey_scroll", 0);
    set("htk_speed", 0.025);
    if (ksl::Call("instance_exists", player).Bool()) ksl::CallScript(&ksl_Script_hotkey_count);

    // Minimap: one background pixel per 16 by 16 pixel tile of the room.
    set("map_width", ksl::Builtin("room_width").Real() / 16);
    set("map_height", ksl::Builtin("room_height").Real() / 16);
    set("map_x", 8);
    set("map_y", 52);
    set("refreshMapBG", ksl::Method(&ksl_Script_refreshMapBG_ksl_Object_objGUI_Create_0, self));
    ksl::CallScript(&ksl_Script_refreshMapBG_ksl_Object_objGUI_Create_0);

    set("COLOR_LIST", ksl::Struct({{"sprWhite", 16777215},
                                   {"sprGray", 10000536},
                                   {"sprBlack", 2434341},
                                   {"sprYellow", 65535},
                                   {"sprLightOrange", 6603263},
                                   {"sprOrange", 39423},
                                   {"sprLightRed", 9934847},
                                   {"sprRed", 255},
                                   {"sprDarkRed", 101},
                                   {"sprLightBlue", 16759040},
                                   {"sprBlue", 16711680},
                                   {"sprDarkBlue", 7874304},
                                   {"sprLightGreen", 65280},
                                   {"sprGreen", 46690},
                                   {"sprDarkGreen", 23296},
                                   {"sprLightViolet", 16711935},
                                   {"sprViolet", 10682531},
                                   {"sprDarkViolet", 6357089}}));

    set("textWrite", "");
    set("textToSend", "");
    set("chatMessages", ksl::Array());
    set("itemPrice", "");
    set("itemVoc", "");
    set("npcSelected", kNoone);
    set("itemSelected", "");
    set("actionDecided", "");
    set("rankList", "");
    set("optionRank", "");

    set("optFactor", PlayerVar(player, "factor", 0));
    const Value pvp = PlayerVar(player, "pvp", Value());
    set("optPvp", pvp.IsStruct() ? rules::Member(pvp, "enabled") : Value(0));
}

// setTarget(target): the new attack target, told to the server on every call.
KSL_SCRIPT(setTarget_ksl_Object_objGUI_Create_0)
{
    const Value target = args[0];
    ksl::Set(self, "attackTarget", target);
    const Value current = ksl::Get(self, "attackTarget");
    Value id = Value::NullPointer();
    if (ksl::Call("instance_exists", current).Bool()) id = ksl::Get(current.Instance(), "entityId");
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "AttackUpdate"}, {"id", id}}), Value());
    return Value();
}

// selectTarget(inst): a visible existing instance becomes the target, or is dropped when it is
// the target already; true then. Anything else (noone included) changes nothing: false.
KSL_SCRIPT(selectTarget_ksl_Object_objGUI_Create_0)
{
    const Value inst = args[0];
    if (!ksl::Call("instance_exists", inst).Bool()) return Value(false);
    CInstance* target = inst.Instance();
    if (!target || !ksl::Get(target, "visible").Bool()) return Value(false);
    const Value current = ksl::Get(self, "attackTarget");
    const bool same = ksl::Call("instance_exists", current).Bool() && current.Instance() == target;
    ksl::CallMethod(ksl::Get(self, "setTarget"), same ? kNoone : inst);
    return Value(true);
}

// refreshMapBG(): the room's tile layers drawn into a room-sized surface and shrunk by 16 into
// surfMinimap. Only tiles go in; a layer the room lacks is left out.
KSL_SCRIPT(refreshMapBG_ksl_Object_objGUI_Create_0)
{
    const Value mw = ksl::Get(self, "map_width"), mh = ksl::Get(self, "map_height");
    const Value surf = ksl::Call("surface_create", mw, mh);
    ksl::Set(self, "surfMinimap", surf);
    const Value whole = ksl::Call("surface_create", ksl::Builtin("room_width"), ksl::Builtin("room_height"));
    ksl::Call("surface_set_target", whole);
    ksl::Call("draw_clear", 0);
    for (const char* name : {"Base", "Ground1", "Ground2", "Walls1", "Walls2", "Decor1", "Decor2"}) {
        // A layer the room lacks (-1) draws nothing; the two look-ups note it on the debug output.
        ksl::Call("draw_tilemap", ksl::Call("layer_tilemap_get_id", ksl::Call("layer_get_id", name)), 0, 0);
    }
    ksl::Call("surface_reset_target");
    ksl::Call("surface_set_target", surf);
    ksl::Call("draw_surface_stretched", whole, 0, 0, mw, mh);
    ksl::Call("surface_reset_target");
    ksl::Call("surface_free", whole);
    return Value();
}

// A target whose instance is gone is dropped (and the server told) in the next room draw.
KSL_EVENT(objGUI, Draw, 0)
{
    const Value target = ksl::Get(self, "attackTarget");
    if (!ksl::Call("instance_exists", target).Bool() && target != kNoone) game::hud::SetTarget(self, kNoone);
}

// The minimap background is freed with its controller: every room switch the server sends
// (a teleport or death into another world) would otherwise leave one surface behind, without bound.
KSL_EVENT(objGUI, CleanUp, 0)
{
    const Value surf = ksl::GetOr(self, "surfMinimap", Value(-1));
    if (ksl::Call("surface_exists", surf).Bool()) ksl::Call("surface_free", surf);
}

KSL_EVENT(objGUI, Alarm, 1) {}
KSL_EVENT(objGUI, Alarm, 2) {}
KSL_EVENT(objGUI, Alarm, 3) { ksl::Set(self, "hotkey_menu", true); }
KSL_EVENT(objGUI, Alarm, 4) {}
KSL_EVENT(objGUI, Alarm, 5) {}
KSL_EVENT(objGUI, Alarm, 6) { ksl::Set(self, "hotkeyTarget", -1); }
KSL_EVENT(objGUI, Alarm, 7) {}
KSL_EVENT(objGUI, Alarm, 8) {}  // makes the push cooldown alarm[8] count down

// The pair that stands for no open window.
KSL_SCRIPT(menu_closed) { return Value(); }
KSL_SCRIPT(menu_closed_draw) { return Value(); }

// menu_swap(closedLogic, closedDraw, logic, draw): opens the pair, or closes it when it is open;
// the text fields of the window left are removed and the inventory selection cleared.
KSL_SCRIPT(menu_swap)
{
    if (ksl::Get(self, "menu_state") != args[2]) {
        ksl::Set(self, "menu_state", args[2]);
        ksl::Set(self, "menu_state_draw", args[3]);
    } else {
        ksl::Set(self, "menu_state", args[0]);
        ksl::Set(self, "menu_state_draw", args[1]);
    }
    CInstance* gui = self;
    if (ksl::Call("instance_exists", ksl::GetOr(gui, "change_pwd_ins_old", kNoone)).Bool()) {
        // All three go first (each with its destroy event), then the three variables are reset.
        const char* fields[] = {"change_pwd_ins_old", "change_pwd_ins_new1", "change_pwd_ins_new2"};
        for (const char* name : fields) ksl::Call("instance_destroy", ksl::Get(gui, name));
        for (const char* name : fields) ksl::Set(gui, name, kNoone);
    }
    ksl::Set(gui, "slot_selected", kNoone);
    const Value field = ksl::GetOr(gui, "slot_drop_input_ins", kNoone);
    if (ksl::Call("instance_exists", field).Bool()) ksl::Call("instance_destroy", field);
    return Value();
}

namespace game::hud {

Value WindowScript(const char* name) { return game::ScriptId(name); }

void CallWindow(const Value& script, int argc, Value* args)
{
    // A window's scripts read what the server sent (items, tasks, offers, other players): a
    // runtime error one of them raises on a value of the wrong shape would end the game; it skips
    // that window's pass instead, reported once per script.
    try {
        if (ksl::Call("is_method", script).Bool()) {
            ksl::CallMethodArgs(script, argc, args);
            return;
        }
        // A script id runs its compiled function with the controller as self.
        if (!script.IsNumber() || script.Real() < FUNCTION_ID_SCRIPT_BASE) return;
        const CScript* record = Script_Get(script.Int() - FUNCTION_ID_SCRIPT_BASE);
        if (CompiledScriptPtr function = record ? Script_CompiledFunction(record) : nullptr)
            ksl::CallScriptArgs(function, argc, args);
    } catch (const ZKKSLException& e) {
        const Value caught = Value::Copy(e.m_value);
        std::string text = caught.IsStruct() && caught.Has("message") ? caught.Get("message").Text() : caught.Text();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const std::string name = script.IsNumber() ? ksl::Call("script_get_name", script).Text() : std::string("method");
        game::SkipServerValue("window " + name, text);
    }
}

void ToggleWindow(const char* name)
{
    const std::string draw = std::string(name) + "_draw";
    ksl::CallScript(&ksl_Script_menu_swap, WindowScript("menu_closed"), WindowScript("menu_closed_draw"), WindowScript(name),
              WindowScript(draw.c_str()));
}

bool NoWindowOpen(CInstance* gui) { return ksl::Get(gui, "menu_state") == WindowScript("menu_closed"); }

void SetTarget(CInstance* gui, const Value& target)
{
    ksl::With(Value(gui), [&](CInstance* g) { ksl::CallMethod(ksl::Get(g, "setTarget"), target); });
}

bool SelectTarget(CInstance* gui, const Value& inst)
{
    bool out = false;
    ksl::With(Value(gui), [&](CInstance* g) { out = ksl::CallMethod(ksl::Get(g, "selectTarget"), inst).Bool(); });
    return out;
}

}  // namespace game::hud
