// Script file scr_get_input: a text edited from the keyboard, the characters typed since the last
// call appended, or its last character (a whole UTF-8 character) removed on Backspace.
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scr_get_input);

KSL_SCRIPT(scr_get_input)
{
    const Value text = args[0];
    Value result;
    if (ksl::Call("keyboard_check_pressed", 8).Bool())
        result = ksl::Call("string_delete", text, ksl::Call("string_length", text), 1);
    else
        result = ksl::Call("string", text).Text() + ksl::Builtin("keyboard_string").Text();
    ksl::SetBuiltin("keyboard_string", "");
    return result;
}

KSL_GLOBAL_SCRIPT(scr_get_input) { ksl::SetGlobal("scr_get_input", ksl::Method(&ksl_Script_scr_get_input, nullptr)); }
