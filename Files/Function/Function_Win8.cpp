// Windows 8 and UWP names bound to stubs that answer 0 and say the feature is missing.
#include "Files/Function/Function_Win8.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Platform/Console.h"

namespace {

// Shared by every kWin8 name. The parameters are unnamed because no argument is read, so the call
// has no effect beyond the result and the console line, and nothing here can tell which name the
// script used.
void Win8_Stub(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // A real 0 gives the script a defined number; a query such as
    // win8_device_touchscreen_available therefore reads as false.
    RValue_AssignReal(&result, 0);
    // Printed on each call with no once-only guard, so a script that calls one of these every
    // frame repeats the line every frame.
    DebugConsole_Printf("Windows8 functionality not supported\n");
}

// Works like Win8_Stub and is kept separate only by its message, which tells the log reader which
// family of names was called.
void UWP_Stub(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, 0);
    DebugConsole_Printf("Windows UWP functionality not supported\n");
}

struct Name {
    const char* name;
    // Handed to Function_Add at registration; the stubs themselves never look at it.
    int argc;
};

const Name kWin8[] = {
    {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0}, {"win8_livetile_badge_notification", 1},
    {"win8_livetile_badge_clear", 0}, {"win8_livetile_queue_enable", 1}, {"win8_appbar_enable", 1},
    {"win8_appbar_add_element", 6}, {"win8_appbar_remove_element", 1}, {"win8_share_image", 3},
    {"win8_share_screenshot", 2}, {"win8_share_file", 3}, {"win8_share_url", 3}, {"win8_share_text", 3},
    {"win8_settingscharm_add_entry", 2}, {"win8_settingscharm_add_html_entry", 3},
    {"win8_settingscharm_add_xaml_entry", 4}, {"win8_settingscharm_set_xaml_property", 4},
    {"win8_settingscharm_get_xaml_property", 3}, {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1},
    {"win8_search_disable", 0}, {"win8_search_add_suggestions", 1}, {"win8_device_touchscreen_available", 0},
    {"win8_secondarytile_pin", 8}, {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};

// Not a renamed copy of kWin8: uwp_appbar_add_element takes 7 arguments where the win8 form takes
// 6, and uwp_livetile_notification_template_add has no win8 counterpart, so keep the counts
// separate.
const Name kUwp[] = {
    {"uwp_livetile_tile_clear", 0}, {"uwp_livetile_badge_notification", 1}, {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1}, {"uwp_secondarytile_pin", 8}, {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2}, {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1}, {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2}, {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1}, {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1}, {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1}, {"uwp_appbar_enable", 1}, {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1}, {"uwp_device_touchscreen_available", 0},
};

}  // namespace

void Win8_Register()
{
    // The names are string literals, so the pointers stay valid after the loop. A new row in
    // either table is registered without further changes here.
    for (const Name& n : kWin8) Function_Add(n.name, Win8_Stub, n.argc, false);
    for (const Name& n : kUwp) Function_Add(n.name, UWP_Stub, n.argc, false);
}
