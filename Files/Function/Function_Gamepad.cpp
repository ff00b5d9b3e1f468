// The gamepad built-ins and their registration, which also fills the mapping database.
#include "Files/Function/Function_Gamepad.h"

#include <cstdlib>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Internal.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/LoadSave.h"
#include "Host/Input/Host_Input.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Reads script arguments, finds the pad in the slot that argument 0 names, hands the work to the
// gamepad device and mapping layers and writes the answer into the result value. Gamepad_Register
// ties the handlers to their script names, fills the mapping database and then loads the
// game-controller layer. Many handlers preset a neutral result before they look up the pad, so an
// empty slot yields that value and not an error. This flag is the state kept here: the handlers
// that call WarnOnce share it, so the missing-layer message is printed at most once.
bool g_warned = false;

// Built-ins that talk to pads warn once when the game-controller layer is missing.
void WarnOnce()
{
    // While the layer is loaded the flag stays false, so a later call can still warn; once the
    // flag is set nothing more is printed.
    if (XInput_IsLoaded() || g_warned) return;
    g_warned = true;
    DebugConsole_Printf("!!!!! %s not found. Gamepad support disabled", "xinput1_3.dll");
}

// Gives null when Gamepad_Get finds no device for the slot. Callers test the pointer before they
// read a field, or pass it on to a device function.
GamepadDevice* PadArg(int argc, RValue* args) { return Gamepad_Get(Arg_GetInt32(argc, args, 0)); }

void Real(RValue& result, double v) { RValue_AssignReal(&result, v); }

// Tells whether the layer is loaded, not whether a pad is plugged in.
void F_IsSupported(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, XInput_IsLoaded() ? 1 : 0); }
// The count is passed on as it is; whether one slot holds a live pad is for F_IsConnected to say.
void F_DeviceCount(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Gamepad_GetCount()); }

void F_IsConnected(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    // Both tests are needed: a slot can have a device whose connected flag is false, and a null
    // pad must not be dereferenced.
    Real(result, pad && pad->connected ? 1 : 0);
}

void F_GetDescription(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    // An empty slot gives an empty string, unlike the GUID and mapping queries, which answer with
    // a message.
    Builtins_SetString(result, pad ? pad->description : std::string());
}

void F_GetGuid(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    // Failures come back as ordinary text, so a script has to compare strings to tell "device
    // index out of range" or "none" from a real GUID.
    if (!pad) Builtins_SetString(result, "device index out of range");
    else Builtins_SetString(result, pad->guid.empty() ? std::string("none") : pad->guid);
}

void F_GetMapping(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    // There are three outcomes: no pad, a pad without a mapping, and a mapping turned into text.
    // The pointer test keeps GamepadDevice_GetMappingText from being asked about a pad that has
    // none.
    if (!pad) Builtins_SetString(result, "device index out of range");
    else Builtins_SetString(result, pad->mapping ? GamepadDevice_GetMappingText(pad) : std::string("no mapping"));
}

void F_GetButtonThreshold(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    // A missing pad gives 0, which is also an accepted threshold, so the number alone does not
    // show that the slot is empty.
    Real(result, pad ? pad->buttonThreshold : 0.0);
}

void F_SetButtonThreshold(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Set before the early returns, so a missing pad, a refused value and a stored value all leave
    // 0.
    Real(result, 0);
    GamepadDevice* pad = PadArg(argc, args);
    if (!pad) return;
    const float v = Arg_GetFloat(argc, args, 1);
    // Both ends are accepted: 0 and 1 pass, while -0.1 or 1.01 raises the error and leaves the
    // stored threshold as it was.
    if (v < 0.0f || v > 1.0f) {
        Runtime_Error("Button threshold is outside the accepted range");
        return;
    }
    pad->buttonThreshold = v;
}

void F_GetAxisDeadzone(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    Real(result, pad ? pad->axisDeadZone : 0.0);
}

void F_SetAxisDeadzone(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, 0);
    GamepadDevice* pad = PadArg(argc, args);
    if (!pad) return;
    const float v = Arg_GetFloat(argc, args, 1);
    // The same closed range as for the button threshold: 0.2 is stored, 1.5 is refused before the
    // assignment and the old dead zone stays.
    if (v < 0.0f || v > 1.0f) {
        Runtime_Error("Axis dead zone is outside the accepted range");
        return;
    }
    pad->axisDeadZone = v;
}

void F_ButtonCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The pointer goes on without a null test, so the answer for an empty slot is decided in the
    // device function. The axis and hat counts below work the same way.
    Real(result, GamepadDevice_GetButtonCount(PadArg(argc, args)));
}

void F_AxisCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, GamepadDevice_GetAxisCount(PadArg(argc, args)));
}

void F_HatCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, GamepadDevice_GetHatCount(PadArg(argc, args)));
}

// The button built-ins: pad, then a button constant or raw index.
template <typename Test>
void ButtonBuiltin(RValue& result, int argc, RValue* args, Test test)
{
    // Comes before the slot lookup, so the warning is also given when the slot turns out to be
    // empty.
    WarnOnce();
    // Stays as the answer for an empty slot; when a pad is found the callback overwrites it.
    Real(result, 0);
    const int32_t slot = Arg_GetInt32(argc, args, 0);
    GamepadDevice* pad = Gamepad_Get(slot);
    if (!pad) return;
    // The slot goes along with the constant, so the translation can depend on the pad. The
    // callback gets a plain index and need not know the script constants.
    test(pad, Gamepad_ButtonConstantToIndex(slot, Arg_GetInt32(argc, args, 1)));
}

void F_ButtonCheck(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The lambda captures result by reference, which is sound because ButtonBuiltin runs it before
    // it returns and does not keep it.
    ButtonBuiltin(result, argc, args, [&](GamepadDevice* p, int32_t i) { Real(result, GamepadDevice_ButtonDown(p, i) ? 1 : 0); });
}

void F_ButtonCheckPressed(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Differs from F_ButtonCheck only in the device test; slot lookup, preset and constant
    // translation are shared.
    ButtonBuiltin(result, argc, args, [&](GamepadDevice* p, int32_t i) { Real(result, GamepadDevice_ButtonPressed(p, i) ? 1 : 0); });
}

void F_ButtonCheckReleased(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ButtonBuiltin(result, argc, args, [&](GamepadDevice* p, int32_t i) { Real(result, GamepadDevice_ButtonReleased(p, i) ? 1 : 0); });
}

void F_ButtonValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Passes the device's value on as a number and does not reduce it to 1 or 0 as the three
    // checks do.
    ButtonBuiltin(result, argc, args, [&](GamepadDevice* p, int32_t i) { Real(result, GamepadDevice_ButtonValue(p, i)); });
}

void F_AxisValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    WarnOnce();
    Real(result, 0);
    const int32_t slot = Arg_GetInt32(argc, args, 0);
    GamepadDevice* pad = Gamepad_Get(slot);
    if (!pad) return;
    // Axis constants have a translation of their own, so this handler repeats the steps of
    // ButtonBuiltin and does not call it.
    Real(result, GamepadDevice_AxisValue(pad, Gamepad_AxisConstantToIndex(slot, Arg_GetInt32(argc, args, 1))));
}

void F_HatValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    WarnOnce();
    GamepadDevice* pad = PadArg(argc, args);
    // The hat index is used as given, with no constant translation, and is read only when the pad
    // exists.
    Real(result, pad ? GamepadDevice_GetHatValue(pad, Arg_GetInt32(argc, args, 1)) : 0);
}

void F_SetVibration(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    WarnOnce();
    Real(result, 0);
    GamepadDevice* pad = PadArg(argc, args);
    // Both strengths are passed on without a range check here, and the result is 0 with or without
    // a pad.
    if (pad) GamepadDevice_SetVibration(pad, Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2));
}

void F_SetColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    WarnOnce();
    Real(result, 0);
    // The colour still goes through the argument conversion; the cast to void marks the dropped
    // value as intended.
    if (PadArg(argc, args)) (void)Arg_GetInt32(argc, args, 1);  // no light bar on this platform
}

void F_TestMapping(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    // Acts on this one pad, where F_AddMappingFromString goes to the database. The result
    // parameter is unnamed because it is not written.
    if (pad) GamepadDevice_SetMappingFromString(pad, Arg_GetString(argc, args, 1));
}

void F_RemoveMapping(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    GamepadDevice* pad = PadArg(argc, args);
    if (pad) GamepadDevice_ClearMapping(pad);
}

void F_AddMappingFromString(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* text = Arg_GetString(argc, args, 0);
    // A null from the parser is the failure signal: the text is printed and the database is not
    // touched. On success the mapping is handed over and not freed here.
    if (GamepadMapping* m = GamepadMapping_Parse(text)) GamepadMapping_AddToDatabase(m);
    else ErrorConsole_Printf("Unable to parse mapping string - %s\n", text);
}

void F_AddMappingFromFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, GamepadMapping_LoadFile(Arg_GetString(argc, args, 0)));
}

void F_GetHardwareMappings(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    std::string all;
    // Walks the linked list from its first entry. Every mapping ends with a newline, the last one
    // too, and an empty list gives an empty string.
    for (GamepadMapping* m = GamepadMapping_First(); m; m = m->next) all += GamepadMapping_ToText(m) + "\n";
    Builtins_SetString(result, all);
}

const char* OptionName(int argc, RValue* args)
{
    // Null means that the name is missing or is not a string; a number is not converted to text.
    // Callers pass the null on and print an empty name in its place.
    if (argc < 2 || RValue_Kind(&args[1]) != VALUE_STRING) return nullptr;
    return RValue_GetStringText(&args[1]);
}

void F_SetOption(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    WarnOnce();
    // Failure is the preset. An empty slot returns it silently, while a refused option also prints
    // a message.
    RValue_AssignBool(&result, false);
    const int32_t slot = Arg_GetInt32(argc, args, 0);
    GamepadDevice* pad = Gamepad_Get(slot);
    if (!pad) return;
    const char* name = OptionName(argc, args);
    // The count test keeps args[2] from being read when the value was left out; the device
    // function gets null then.
    if (GamepadDevice_SetOption(pad, name, argc > 2 ? &args[2] : nullptr)) {
        RValue_AssignBool(&result, true);
        return;
    }
    ErrorConsole_Printf("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
}

void F_GetOption(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    WarnOnce();
    // Releases what the result held, because the copy below constructs over it without looking at
    // the old content. A missing pad or option leaves the released value.
    RValue_Free(&result);
    const int32_t slot = Arg_GetInt32(argc, args, 0);
    GamepadDevice* pad = Gamepad_Get(slot);
    if (!pad) return;
    const char* name = OptionName(argc, args);
    if (GamepadOption* o = GamepadDevice_FindOption(pad, name)) {
        RValue_CopyConstruct(&result, &o->value);
        return;
    }
    ErrorConsole_Printf("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
}

// The database at start-up: the platform's built-in mappings, then gamecontrollerdb.txt (save
// area first, then the program folder), then the SDL_GAMECONTROLLERCONFIG mapping; later ones
// are found first.
void FillDatabase()
{
    // Starts from an empty database, so running the registration again does not pile new entries
    // on the old ones.
    GamepadMapping_FreeAll();
    GamepadMapping_SetBaseSource([] {
        // Joins the host's lines into one text under a "# Linux" line, each ended by a newline;
        // with no host mappings that line stands alone.
        std::string builtin = "# Linux\n";
        for (const std::string& line : HostInput_BuiltinMappings()) builtin += line + "\n";
        return builtin;
    });
    // Must stay ahead of the environment step: swapped, the file would win over
    // SDL_GAMECONTROLLERCONFIG where both describe the same pad.
    GamepadMapping_LoadFile("gamecontrollerdb.txt");
    // An unset variable gives null and is skipped. Text that cannot be parsed is dropped without a
    // message, unlike in F_AddMappingFromString.
    if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG")) {
        if (GamepadMapping* m = GamepadMapping_Parse(env)) GamepadMapping_AddToDatabase(m);
    }
}

}  // namespace

// The number in each entry is the argument count and has to match what the handler reads:
// F_SetOption uses arguments 0 to 2, hence 3.
void Gamepad_Register()
{
    Function_Add("gamepad_is_supported", F_IsSupported, 0, false);
    Function_Add("gamepad_get_device_count", F_DeviceCount, 0, false);
    Function_Add("gamepad_is_connected", F_IsConnected, 1, false);
    Function_Add("gamepad_get_description", F_GetDescription, 1, false);
    Function_Add("gamepad_get_guid", F_GetGuid, 1, false);
    Function_Add("gamepad_get_mapping", F_GetMapping, 1, false);
    Function_Add("gamepad_get_button_threshold", F_GetButtonThreshold, 1, false);
    Function_Add("gamepad_set_button_threshold", F_SetButtonThreshold, 2, false);
    Function_Add("gamepad_get_axis_deadzone", F_GetAxisDeadzone, 1, false);
    Function_Add("gamepad_set_axis_deadzone", F_SetAxisDeadzone, 2, false);
    Function_Add("gamepad_button_count", F_ButtonCount, 1, false);
    Function_Add("gamepad_button_check", F_ButtonCheck, 2, false);
    Function_Add("gamepad_button_check_pressed", F_ButtonCheckPressed, 2, false);
    Function_Add("gamepad_button_check_released", F_ButtonCheckReleased, 2, false);
    Function_Add("gamepad_button_value", F_ButtonValue, 2, false);
    Function_Add("gamepad_axis_count", F_AxisCount, 1, false);
    Function_Add("gamepad_axis_value", F_AxisValue, 2, false);
    Function_Add("gamepad_hat_count", F_HatCount, 1, false);
    Function_Add("gamepad_hat_value", F_HatValue, 2, false);
    Function_Add("gamepad_set_vibration", F_SetVibration, 3, false);
    // Both spellings lead to one handler, so a change to F_SetColour reaches both names.
    Function_Add("gamepad_set_color", F_SetColour, 2, false);
    Function_Add("gamepad_set_colour", F_SetColour, 2, false);
    Function_Add("gamepad_test_mapping", F_TestMapping, 2, false);
    Function_Add("gamepad_remove_mapping", F_RemoveMapping, 1, false);
    Function_Add("gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1, false);
    Function_Add("gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1, false);
    Function_Add("gamepad_get_hardware_mappings", F_GetHardwareMappings, 0, false);
    Function_Add("gamepad_set_option", F_SetOption, 3, false);
    Function_Add("gamepad_get_option", F_GetOption, 2, false);
    // The built-in mappings are read from the game-controller layer when the database is first
    // looked at, beneath the mappings added here.
    FillDatabase();
    // Comes after FillDatabase, so the base source and the added mappings are in place when the
    // layer is loaded.
    XInput_Load();
}
