// Registration of the miscellaneous built-ins and the shutdown release of the loaded game data
// (see Function_Misc.h).
#include "Files/Function/Function_Misc.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Extension.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_Variable.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Script/Script_Main.h"
#include "Host/Window/Host_Window.h"

namespace {

// With these defaults the version and flag gates are both open: unless Function_Misc_SetGates says
// otherwise, the external_ and gc_ families are registered.
int g_gateMajorVersion = 2;
uint32_t g_gateInfoFlags = 0;
// Filled by Function_Misc_SetGifBuiltins in the order add surface, save, save buffer, open.
// Registration reads the slots by position, so both places must keep that order.
BuiltinFunctionPtr g_gif[4] = {nullptr, nullptr, nullptr, nullptr};

// A static inside the function is built on first use, so a release can be added even during static
// initialisation of another source file.
std::vector<void (*)()>& LoadDataReleases() {
    static std::vector<void (*)()> releases;
    return releases;
}

// Least forms of the runtime core's window and clipboard built-ins, over the window layer.
void F_WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Whatever result held is released before its fields are overwritten by hand; the handle is
    // then stored as a plain pointer value.
    RValue_Free(&result);
    result.ptr = HostWindow_Handle();
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// The graphics device, the handle that os_get_info gives as its device; null before it exists.
void F_WindowDevice(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_Free(&result);
    // Result is of pointer kind in both cases, so a script sees a null pointer and not undefined
    // while there is no device.
    result.ptr = g_GpuDevice ? g_GpuDevice->native(0) : nullptr;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void F_ClipboardHasText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The answer is a real, 1.0 or 0.0, not a value of bool kind.
    RValue_AssignReal(&result, HostWindow_HasClipboard() ? 1.0 : 0.0);
}

void F_ClipboardSetText(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Nothing is written to result, so a script learns nothing from it about whether the text was
    // stored.
    HostWindow_SetClipboard(Arg_GetString(argc, args, 0));
}

void F_ClipboardGetText(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The local string keeps the characters valid while the result is assigned. They are passed as
    // a C string, so text after an embedded zero character would not be carried over.
    std::string text = HostWindow_GetClipboard();
    RValue_AssignString(&result, text.c_str());
}

}  // namespace

// Only stores the two values. They are read when Function_Misc_Register runs, so a call made after
// that does not add or remove any built-in.
void Function_Misc_SetGates(int majorVersion, uint32_t infoFlags) {
    g_gateMajorVersion = majorVersion;
    g_gateInfoFlags = infoFlags;
}

// Takes the GIF functions as pointers, so this file needs no header for them. It must run before
// Function_Misc_Register, and all four must be non-null for any of the names to be registered.
void Function_Misc_SetGifBuiltins(BuiltinFunctionPtr addSurface, BuiltinFunctionPtr save, BuiltinFunctionPtr saveBuffer,
                                  BuiltinFunctionPtr open) {
    g_gif[0] = addSurface;
    g_gif[1] = save;
    g_gif[2] = saveBuffer;
    g_gif[3] = open;
}

// Enters the names one by one, each with its handler and argument count, where -1 stands in place
// of a fixed count. The gates and the GIF slots must be set beforehand, because they are looked at
// only here. A name left out by a gate is not entered by this function at all.
void Function_Misc_Register() {
    bool major2 = g_gateMajorVersion >= 2;
    Function_Add("event_inherited", F_EventInherited, 0, false);
    Function_Add("event_perform", F_EventPerform, 2, false);
    Function_Add("event_perform_async", F_EventPerformAsync, 2, false);
    Function_Add("event_user", F_EventUser, 1, false);
    Function_Add("event_perform_object", F_EventPerformObject, 3, false);
    // Bit 0x1000 of the info flags leaves out the external_ family. Flags of 0x1800 skip these
    // three names, while 0x0800 keeps them.
    if ((g_gateInfoFlags & 0x1000u) == 0) {
        Function_Add("external_define", F_ExternalDefine, -1, true);
        Function_Add("external_call", F_ExternalCall, -1, true);
        Function_Add("external_free", F_ExternalFree, 1, true);
    }
    Function_Add("window_handle", F_WindowHandle, 0, false);
    Function_Add("window_device", F_WindowDevice, 0, false);
    Function_Add("show_debug_message", F_ShowDebugMessage, -1, false);
    Function_Add("show_debug_message_ext", F_ShowDebugMessageExt, 2, false);
    Function_Add("show_debug_overlay", F_ShowDebugOverlay, 1, false);
    Function_Add("debug_event", F_DebugEvent, -1, false);
    Function_Add("debug_get_callstack", F_DebugGetCallstack, 0, false);
    // The family is entered whole or not at all: major version 2 or higher and four non-null
    // pointers are required, so a single null slot leaves out all four names.
    if (major2 && g_gif[0] && g_gif[1] && g_gif[2] && g_gif[3]) {
        Function_Add("gif_add_surface", g_gif[0], 3, false);
        Function_Add("gif_save", g_gif[1], 2, false);
        Function_Add("gif_save_buffer", g_gif[2], 1, false);
        Function_Add("gif_open", g_gif[3], -1, false);
    }
    Function_Add("alarm_set", F_AlarmSet, 2, false);
    Function_Add("alarm_get", F_AlarmGet, 1, false);
    Function_Add("variable_global_exists", F_VariableGlobalExists, 1, false);
    Function_Add("variable_global_get", F_VariableGlobalGet, 1, false);
    Function_Add("variable_global_set", F_VariableGlobalSet, 2, false);
    // The variable_instance_, variable_struct_ and struct_ names largely share handlers.
    // F_VariableGet, for one, serves variable_instance_get, variable_struct_get and struct_get, so
    // a change to it shows under all three names and it must cope with instances as well as
    // structs.
    Function_Add("variable_instance_exists", F_VariableInstanceExists, 2, false);
    Function_Add("variable_instance_get", F_VariableGet, 2, false);
    Function_Add("variable_instance_set", F_VariableSet, 3, false);
    Function_Add("variable_instance_get_names", F_VariableGetNames, 1, false);
    Function_Add("variable_instance_names_count", F_VariableNamesCount, 1, false);
    Function_Add("variable_struct_exists", F_VariableInstanceExists, 2, false);
    Function_Add("variable_struct_get", F_VariableGet, 2, false);
    Function_Add("variable_struct_set", F_VariableSet, 3, false);
    // The pre and post forms have handlers of their own and do not go through F_VariableSet, so a
    // change to the plain setter has to be weighed for these two separately.
    Function_Add("variable_struct_set_pre", F_VariableStructSetPre, 3, false);
    Function_Add("variable_struct_set_post", F_VariableStructSetPost, 3, false);
    Function_Add("variable_struct_get_names", F_VariableGetNames, 1, false);
    Function_Add("variable_struct_names_count", F_VariableNamesCount, 1, false);
    Function_Add("variable_struct_remove", F_VariableStructRemove, 2, false);
    Function_Add("variable_clone", F_VariableClone, -1, false);
    Function_Add("variable_get_hash", F_VariableGetHash, 1, false);
    // Further names for handlers entered above, except the two from_hash forms and struct_foreach,
    // which have their own. Argument counts must stay equal to those of the matching
    // variable_struct_ names, since the same code reads the arguments.
    Function_Add("struct_exists", F_VariableInstanceExists, 2, false);
    Function_Add("struct_get", F_VariableGet, 2, false);
    Function_Add("struct_get_from_hash", F_StructGetFromHash, 2, false);
    Function_Add("struct_set", F_VariableSet, 3, false);
    Function_Add("struct_set_from_hash", F_StructSetFromHash, 3, false);
    Function_Add("struct_get_names", F_VariableGetNames, 1, false);
    Function_Add("struct_names_count", F_VariableNamesCount, 1, false);
    Function_Add("struct_remove", F_VariableStructRemove, 2, false);
    Function_Add("struct_foreach", F_StructForeach, 2, false);
    Function_Add("static_get", F_StaticGet, 1, false);
    Function_Add("static_set", F_StaticSet, 2, false);
    // The collector controls exist only from major version 2 on. With a gate value of 1, none of
    // these six names is entered.
    if (major2) {
        Function_Add("gc_collect", F_GCCollect, 0, false);
        Function_Add("gc_enable", F_GCEnable, 1, false);
        Function_Add("gc_is_enabled", F_GCIsEnabled, 0, false);
        Function_Add("gc_get_stats", F_GCGetStats, 0, false);
        Function_Add("gc_target_frame_time", F_GCTargetFrameTime, 1, false);
        Function_Add("gc_get_target_frame_time", F_GCGetTargetFrameTime, 1, false);
    }
    // These three use the handlers defined at the top of this file, which go straight to the
    // window layer.
    Function_Add("clipboard_has_text", F_ClipboardHasText, 0, false);
    Function_Add("clipboard_set_text", F_ClipboardSetText, 1, false);
    Function_Add("clipboard_get_text", F_ClipboardGetText, 0, false);
    Function_Add("date_current_datetime", F_DateCurrentDatetime, 0, false);
    // Creating and validating take the same six arguments, so a script can test a set of parts
    // with date_valid_datetime and then pass it on unchanged.
    Function_Add("date_create_datetime", F_DateCreateDatetime, 6, false);
    Function_Add("date_valid_datetime", F_DateValidDatetime, 6, false);
    Function_Add("date_inc_year", F_DateIncYear, 2, false);
    Function_Add("date_inc_month", F_DateIncMonth, 2, false);
    Function_Add("date_inc_week", F_DateIncWeek, 2, false);
    Function_Add("date_inc_day", F_DateIncDay, 2, false);
    Function_Add("date_inc_hour", F_DateIncHour, 2, false);
    Function_Add("date_inc_minute", F_DateIncMinute, 2, false);
    Function_Add("date_inc_second", F_DateIncSecond, 2, false);
    Function_Add("date_get_year", F_DateGetYear, 1, false);
    Function_Add("date_get_month", F_DateGetMonth, 1, false);
    Function_Add("date_get_week", F_DateGetWeek, 1, false);
    Function_Add("date_get_day", F_DateGetDay, 1, false);
    Function_Add("date_get_hour", F_DateGetHour, 1, false);
    Function_Add("date_get_minute", F_DateGetMinute, 1, false);
    Function_Add("date_get_second", F_DateGetSecond, 1, false);
    Function_Add("date_get_weekday", F_DateGetWeekday, 1, false);
    Function_Add("date_get_day_of_year", F_DateGetDayOfYear, 1, false);
    Function_Add("date_get_hour_of_year", F_DateGetHourOfYear, 1, false);
    Function_Add("date_get_minute_of_year", F_DateGetMinuteOfYear, 1, false);
    Function_Add("date_get_second_of_year", F_DateGetSecondOfYear, 1, false);
    // The span and compare functions take two dates each, while the calls that read one part of a
    // date take one.
    Function_Add("date_year_span", F_DateYearSpan, 2, false);
    Function_Add("date_month_span", F_DateMonthSpan, 2, false);
    Function_Add("date_week_span", F_DateWeekSpan, 2, false);
    Function_Add("date_day_span", F_DateDaySpan, 2, false);
    Function_Add("date_hour_span", F_DateHourSpan, 2, false);
    Function_Add("date_minute_span", F_DateMinuteSpan, 2, false);
    Function_Add("date_second_span", F_DateSecondSpan, 2, false);
    Function_Add("date_compare_datetime", F_DateCompareDatetime, 2, false);
    Function_Add("date_compare_date", F_DateCompareDate, 2, false);
    Function_Add("date_compare_time", F_DateCompareTime, 2, false);
    Function_Add("date_date_of", F_DateDateOf, 1, false);
    Function_Add("date_time_of", F_DateTimeOf, 1, false);
    Function_Add("date_datetime_string", F_DateDatetimeString, 1, false);
    Function_Add("date_date_string", F_DateDateString, 1, false);
    Function_Add("date_time_string", F_DateTimeString, 1, false);
    Function_Add("date_days_in_month", F_DateDaysInMonth, 1, false);
    Function_Add("date_days_in_year", F_DateDaysInYear, 1, false);
    Function_Add("date_leap_year", F_DateLeapYear, 1, false);
    Function_Add("date_is_today", F_DateIsToday, 1, false);
    Function_Add("date_set_timezone", F_DateSetTimezone, 1, false);
    Function_Add("date_get_timezone", F_DateGetTimezone, 0, false);
    // The last argument is true for these two, as for the external_ functions above; every other
    // entry in this function passes false. Keep that difference when copying a line.
    Function_Add("game_set_speed", F_GameSetSpeed, 2, true);
    Function_Add("game_get_speed", F_GameGetSpeed, 2, true);
    Function_Add("extension_exists", F_ExtensionExists, 1, false);
    Function_Add("extension_get_version", F_ExtensionGetVersion, 1, false);
    Function_Add("extension_get_options", F_ExtensionGetOptions, 1, false);
    Function_Add("extension_get_option_count", F_ExtensionGetOptionCount, 1, false);
    Function_Add("extension_get_option_names", F_ExtensionGetOptionNames, 1, false);
    Function_Add("extension_get_option_value", F_ExtensionGetOptionValue, 2, false);
}

// A null pointer is dropped here, which lets Game_FreeLoadData call each entry without a test.
// Duplicates are not filtered: a function added twice runs twice.
void Game_AddLoadDataRelease(void (*release)()) {
    if (release) LoadDataReleases().push_back(release);
}

// Runs the releases in the order they were added, so one that depends on data freed by another
// must be added first. The list is not emptied, and a second call runs them all again. A release
// must not add another while this loop runs, because growing the vector would invalidate the
// iteration.
void Game_FreeLoadData() {
    for (void (*release)() : LoadDataReleases()) release();
}
