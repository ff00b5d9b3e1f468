// The interaction built-ins: dialogs (modal and asynchronous, show_error), file dialogs, and the
// keyboard and mouse built-ins over the input state.
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Interaction.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Run/GameData.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Console.h"
#include "Win32/Win32_Window.h"

namespace {

// Asked for at each dialog rather than stored, so a caption changed later shows up in the next
// dialog.
const char* Caption() { return Common_GetMessageCaption(); }

// ---- modal dialogs ----

void F_ShowMessage(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    (void)result;
    Debug_ModalScope debugger(true);
    Common_ShowMessage(Arg_GetString(argc, args, 0));
    // Input gathered around the dialog is dropped, so that the key or click that closed it does
    // not also act in the game.
    IO_Clear();
}

void F_ShowQuestion(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Debug_ModalScope debugger(true);
    const bool yes = Question_Modal(Caption(), Arg_GetString(argc, args, 0));
    RValue_AssignBool(&result, yes);
    IO_Clear();
}

void F_GetString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string prompt = Arg_GetString(argc, args, 0);
    const std::string def = Arg_GetString(argc, args, 1);
    std::string answer;
    Debug_ModalScope debugger(false);
    // The return value is not tested, unlike in F_GetInteger: the result is set from answer
    // whichever way the dialog ends.
    InputQuery_Modal(Caption(), prompt.c_str(), def.c_str(), &answer);
    Builtins_SetString(result, answer);
    IO_Clear();
}

void F_GetInteger(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string prompt = Arg_GetString(argc, args, 0);
    // The default is passed as text even for a number, since the dialog edits text; only the
    // answer is parsed.
    const std::string def = Arg_GetString(argc, args, 1);
    std::string answer;
    Debug_ModalScope debugger(false);
    // Cancelled: the result is left as it was.
    if (InputQuery_Modal(Caption(), prompt.c_str(), def.c_str(), &answer))
        RValue_AssignReal(&result, Dialog_ParseNumber(answer.c_str()));
    IO_Clear();
}

// ---- asynchronous dialogs ----

void F_ShowMessageAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The script gets the request's number back at once, not the user's answer.
    RValue_AssignReal(&result, DialogRequest_Message(Caption(), Arg_GetString(argc, args, 0)));
    IO_Clear();
}

void F_ShowQuestionAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, DialogRequest_Question(Caption(), Arg_GetString(argc, args, 0)));
    IO_Clear();
}

// Also serves get_integer_async, so the answer is requested as text in both cases and nothing is
// parsed here.
void F_GetStringAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string prompt = Arg_GetString(argc, args, 0);
    const std::string def = Arg_GetString(argc, args, 1);
    RValue_AssignReal(&result, DialogRequest_Input(Caption(), prompt.c_str(), def.c_str()));
}

void F_GetLoginAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string user = Arg_GetString(argc, args, 0);
    const std::string password = Arg_GetString(argc, args, 1);
    RValue_AssignReal(&result, DialogRequest_Login(user.c_str(), password.c_str()));
}

void F_ShowError(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Abort false only reports (hook and error line, nothing thrown): the game calls it on server records and NPCs, and a server message must not end the game.
    const std::string message = Arg_GetString(argc, args, 0);
    // Leaving out the second argument means abort.
    const bool abort = argc < 2 || Arg_GetBool(argc, args, 1);
    Debug_PostMessage(1, "Show error");
    if (abort) {
        // The message goes through "%s" so that a percent sign in the script's text is not taken
        // as a format directive.
        Runtime_Error("%s", message.c_str());
        return;
    }
    // The hook is optional; the console line below is printed with or without it.
    if (g_pRuntimeErrorHook) g_pRuntimeErrorHook(message.c_str());
    ErrorConsole_Printf("ERROR!!! :: %s\n", message.c_str());
}

void F_ShowInfo(RValue&, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole_Printf("show_info(str) not supported\n");
    IO_Clear();
}

// ---- file dialogs ----

// "description|masks|description|masks": masks separated by ';'.
std::vector<HostFileFilter> ParseFilter(const std::string& text)
{
    std::vector<HostFileFilter> filters;
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that the empty part after a trailing '|' is kept: "a|" gives "a" and "".
    // For "Text|*.txt" (10 characters) start goes 0, 5, 11, and 11 ends the loop after two parts.
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    // Parts are taken in pairs, so a last description without masks is dropped: "A|*.a|B" gives
    // one filter.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        HostFileFilter f;
        f.description = parts[i];
        size_t m = 0;
        while (m <= parts[i + 1].size()) {
            size_t semi = parts[i + 1].find(';', m);
            if (semi == std::string::npos) semi = parts[i + 1].size();
            std::string mask = parts[i + 1].substr(m, semi - m);
            // Empty masks are skipped, so "*.png;;*.jpg" gives two. A filter whose masks are all
            // empty is still added, with an empty list.
            if (!mask.empty()) f.masks.push_back(mask);
            m = semi + 1;
        }
        filters.push_back(f);
    }
    return filters;
}

// The text after the first '.' past the first '|', to the end of that pattern ("*.txt" gives
// "txt"); empty when there is none.
std::string DefaultExtension(const std::string& filter)
{
    const size_t bar = filter.find('|');
    if (bar == std::string::npos) return std::string();
    const size_t dot = filter.find('.', bar + 1);
    if (dot == std::string::npos) return std::string();
    const size_t end = filter.find('|', dot + 1);
    // For "Text|*.txt|All|*.*" the bar is at 4, the dot at 6 and the next bar at 10, so 3
    // characters from position 7 are taken: "txt".
    return filter.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
}

// The common body of the four file dialog built-ins. It builds the request, runs the dialog,
// restores the working directory, records the chosen path as allowed and returns it; an empty
// string means that nothing was chosen.
void FileDialog(RValue& result, int argc, RValue* args, bool save, bool extended)
{
    HostFileDialogRequest r;
    r.save = save;
    const std::string filter = Arg_GetString(argc, args, 0);
    // Uses the same limit of 259 as the chosen path below, but an overlong proposal is shortened
    // while an overlong choice is refused.
    r.proposedName = Dialog_CutUtf8(Arg_GetString(argc, args, 1), 259);
    // The plain forms are registered with two arguments, so the start directory and title are read
    // only for the extended ones.
    if (extended) {
        r.startDirectory = Arg_GetString(argc, args, 2);
        r.title = Arg_GetString(argc, args, 3);
    }
    r.filters = ParseFilter(filter);
    if (save) r.defaultExtension = DefaultExtension(filter);
    char cwd[4096];
    // The directory is remembered because a dialog may change it, and the game's relative paths
    // would then point elsewhere. If getcwd fails there is nothing to go back to and chdir is
    // skipped.
    const bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr;
    std::string chosen;
    const bool ok = HostDialog_File(r, &chosen);
    [[maybe_unused]] const int restored = haveCwd ? chdir(cwd) : 0;  // whatever the outcome
    // A path longer than the file-name buffer would name another file when cut: none is taken.
    if (!ok || chosen.size() > 259) chosen.clear();
    // Choosing a file is what grants access to it: a save dialog adds the path to the write list
    // only, an open dialog to the read list only. A cancelled dialog adds nothing.
    if (!chosen.empty()) AllowedPaths_Add(save ? &g_AllowedWritePaths : &g_AllowedReadPaths, chosen.c_str(), 0);
    Builtins_SetString(result, chosen);
    IO_Clear();
}

// The two flags are save and extended, in that order.
void F_GetOpenFilename(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { FileDialog(result, argc, args, false, false); }
void F_GetOpenFilenameExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { FileDialog(result, argc, args, false, true); }
void F_GetSaveFilename(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { FileDialog(result, argc, args, true, false); }
void F_GetSaveFilenameExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { FileDialog(result, argc, args, true, true); }

// ---- keyboard ----

bool g_doubleClickEnabled = true;  // device_mouse_dbclick_enable; nothing else reads it

// The tests of keyboard_check and its pressed and released forms: 0 none, 1 any, 2-255 one key.
bool KeyTest(const uint8_t* keys, int32_t key)
{
    // Key 0 is the exact opposite of key 1, so both share one scan, which stops at the first key
    // that is set.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < IO_KEYS && !any; ++k) any = keys[k] != 0;
        return key == 0 ? !any : any;
    }
    // The range test must stay before the array access: the key comes straight from the script,
    // and -1 or a value of IO_KEYS or more has to give false without reading outside the array.
    return key >= 2 && key < IO_KEYS && keys[key] != 0;
}

// Gives the script a real 1 or 0, not a bool value as show_question does.
void SetFlag(RValue& result, bool on) { RValue_AssignReal(&result, on ? 1.0 : 0.0); }

void F_KeyboardCheck(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The three checks differ only in the array of the current input step they read: held, pressed
    // or released. They see the state recorded for the step, whereas F_KeyboardCheckDirect asks
    // the system at the time of the call.
    SetFlag(result, KeyTest(g_InputStep.keyHeld, Arg_GetInt32(argc, args, 0)));
}

void F_KeyboardCheckPressed(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetFlag(result, KeyTest(g_InputStep.keyPressed, Arg_GetInt32(argc, args, 0)));
}

void F_KeyboardCheckReleased(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetFlag(result, KeyTest(g_InputStep.keyReleased, Arg_GetInt32(argc, args, 0)));
}

void F_KeyboardCheckDirect(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t key = Arg_GetInt32(argc, args, 0);
    bool down = false;
    // Key 1 asks for the codes 8 to 254 in turn and stops at the first that is down. Any other
    // number, 0 included, is passed on as a single code, so 0 does not mean "no key" here as it
    // does in KeyTest. With no system hook set the answer is false.
    if (key == 1) {
        for (int k = 8; k < 255 && !down; ++k) down = g_pfnSystemKeyDown && g_pfnSystemKeyDown(k);
    } else {
        down = g_pfnSystemKeyDown && g_pfnSystemKeyDown(key);
    }
    SetFlag(result, down);
}

void F_KeyboardClear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    (void)result;
    const int32_t key = Arg_GetInt32(argc, args, 0);
    // Waiting messages are handled before the clear; otherwise a key message still in the queue
    // would set the key again right afterwards.
    ProcessMessages();
    IO_ClearKey(key);
}

void F_KeyboardSetMap(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    IO_SetKeyMap(Arg_GetInt32(argc, args, 0), Arg_GetInt32(argc, args, 1));
}

void F_KeyboardGetMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, IO_MapKey(Arg_GetInt32(argc, args, 0)));
}

void F_KeyboardUnsetMap(RValue&, CInstance*, CInstance*, int, RValue*) { IO_ResetKeyMap(); }

// A key message sent to our own window: it comes back through the window procedure.
void PostKey(int32_t kind, int32_t key)
{
    HostMessage m;
    m.kind = kind;
    // The cast through uint32_t prevents sign extension: -1 becomes 0xFFFFFFFF and not a value
    // with all 64 bits set.
    m.wparam = static_cast<uint64_t>(static_cast<uint32_t>(key));
    HostWindow_PostMessage(m);
}

void F_KeyboardKeyPress(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // This only queues the message, so the key checks do not change until the window has handled
    // it. No release follows by itself; the script has to call keyboard_key_release.
    PostKey(HOSTMSG_KEYDOWN, Arg_GetInt32(argc, args, 0));
}

void F_KeyboardKeyRelease(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    PostKey(HOSTMSG_KEYUP, Arg_GetInt32(argc, args, 0));
}

void F_KeyboardGetNumlock(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetFlag(result, HostWindow_NumLockOn());
}

void F_KeyboardSetNumlock(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const bool want = Arg_GetBool(argc, args, 0);
    // When the lock is already as wanted, nothing is switched and no key messages are sent.
    if (want == HostWindow_NumLockOn()) return;
    HostWindow_SetNumLock(want);
    // The press is followed by its release, so the input state sees a complete keystroke and the
    // key does not stay held.
    PostKey(HOSTMSG_KEYDOWN, 0x90);
    PostKey(HOSTMSG_KEYUP, 0x90);
}

// ---- mouse ----

void F_MouseCheckButton(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Self and other are handed on here, unlike in the keyboard built-ins, and the callee fills in
    // the result itself.
    Mouse_CheckButton(result, self, other, Arg_GetInt32(argc, args, 0), 0);
}

void F_MouseCheckButtonPressed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Mouse_CheckButtonPressed(result, self, other, Arg_GetInt32(argc, args, 0), 0);
}

void F_MouseCheckButtonReleased(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Mouse_CheckButtonReleased(result, self, other, Arg_GetInt32(argc, args, 0), 0);
}

void F_MouseWheelUp(RValue& result, CInstance*, CInstance*, int, RValue*) { SetFlag(result, IO_MouseWheelUp(0)); }
void F_MouseWheelDown(RValue& result, CInstance*, CInstance*, int, RValue*) { SetFlag(result, IO_MouseWheelDown(0)); }

void F_MouseClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t button = Arg_GetInt32(argc, args, 0);
    // As in F_KeyboardClear, button messages still waiting must be handled first, or they would
    // undo the clear.
    ProcessMessages();
    // Buttons are numbered from 1, so the loop runs up to and including IO_MOUSE_BUTTONS. Other
    // numbers are passed on as they are.
    if (button == -1) {
        for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) IO_ClearMouseButton(b, 0);
    } else {
        IO_ClearMouseButton(button, 0);
    }
}

void F_IoClear(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Handling the queue first turns waiting messages into input state, which the clear then
    // removes along with the rest.
    ProcessMessages();
    IO_Clear();
}

void F_DoubleClickEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    g_doubleClickEnabled = Arg_GetBool(argc, args, 0);
}

void F_LoadInfo(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole_Printf("load_info(str) not supported\n");
    // Unlike show_info, this sets a result, so the script receives 0.
    RValue_AssignReal(&result, 0);
}

// Shared by the virtual keyboard and browser_input_capture names: scripts that use them can still
// call them, and the result is left as it was.
void F_Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

}  // namespace

void Function_Interaction_Register()
{
    // Every dialog and message box takes its title from this caption until the window's
    // caption is set (the window takes the game's display name when it is made).
    Common_SetMessageCaption("Made with Kestrune");

    // The number after each function is its argument count. Names that take an optional argument
    // are registered with the full count, as show_error is with 2, and the function itself copes
    // with a shorter call.
    Function_Add("show_message", F_ShowMessage, 1, false);
    Function_Add("show_question", F_ShowQuestion, 1, false);
    Function_Add("get_string", F_GetString, 2, false);
    Function_Add("get_integer", F_GetInteger, 2, false);
    Function_Add("show_message_async", F_ShowMessageAsync, 1, false);
    Function_Add("show_question_async", F_ShowQuestionAsync, 1, false);
    Function_Add("get_string_async", F_GetStringAsync, 2, false);
    // Deliberately the same function as get_string_async; a change to F_GetStringAsync affects
    // both names.
    Function_Add("get_integer_async", F_GetStringAsync, 2, false);
    Function_Add("get_login_async", F_GetLoginAsync, 2, false);
    Function_Add("show_error", F_ShowError, 2, false);
    Function_Add("show_info", F_ShowInfo, 0, false);
    Function_Add("get_open_filename", F_GetOpenFilename, 2, false);
    Function_Add("get_open_filename_ext", F_GetOpenFilenameExt, 4, false);
    Function_Add("get_save_filename", F_GetSaveFilename, 2, false);
    Function_Add("get_save_filename_ext", F_GetSaveFilenameExt, 4, false);

    Function_Add("keyboard_check", F_KeyboardCheck, 1, false);
    Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1, false);
    Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1, false);
    Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1, false);
    Function_Add("keyboard_clear", F_KeyboardClear, 1, false);
    Function_Add("keyboard_set_map", F_KeyboardSetMap, 2, false);
    Function_Add("keyboard_get_map", F_KeyboardGetMap, 1, false);
    Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0, false);
    Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1, false);
    Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1, false);
    Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0, false);
    Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1, false);
    Function_Add("mouse_check_button", F_MouseCheckButton, 1, false);
    Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1, false);
    Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1, false);
    Function_Add("mouse_wheel_up", F_MouseWheelUp, 0, false);
    Function_Add("mouse_wheel_down", F_MouseWheelDown, 0, false);
    Function_Add("mouse_clear", F_MouseClear, 1, false);
    Function_Add("io_clear", F_IoClear, 0, false);
    Function_Add("device_mouse_dbclick_enable", F_DoubleClickEnable, 0, false);
    Function_Add("load_info", F_LoadInfo, 1, false);
    Function_Add("keyboard_virtual_show", F_Nothing, 4, false);
    Function_Add("keyboard_virtual_hide", F_Nothing, 0, false);
    Function_Add("keyboard_virtual_status", F_Nothing, 0, false);
    Function_Add("keyboard_virtual_height", F_Nothing, 0, false);
    Function_Add("browser_input_capture", F_Nothing, 1, false);
    // The gesture built-ins are registered along with this family, so they need no registration
    // call of their own.
    Gesture_RegisterBuiltins();
}
