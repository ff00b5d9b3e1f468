// Built-in global variables: getters and setters over the game state, the current room, input
// state, clock and the event being dispatched.
#include "Files/Variable/Variable_Global.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_System.h"
#include "Files/Function/Function_UTF8.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Input.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Paths.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"
#include "Win32/Win32_WindowServices.h"
#include "multiplayer/Rollback_Register.h"
#include "wallpaper/wallpaper_config.h"

// Connects script-visible global variables to the state behind them: g_GameGlobals, the current
// room g_RunRoom, the input layer, the clock and the event being dispatched. Each variable has a
// getter that fills an RValue and, if writable, a setter that converts the script's value; both
// return false when the access fails. BuiltinVar_RegisterGlobals binds them to their names, and
// indexed variables receive the array index as a parameter. Room and view setters do nothing
// without a room, while their getters mostly answer -1. Function pointers let other modules supply
// mouse position, frame rate, background size and temporary directory.
GameGlobals g_GameGlobals;

namespace {
std::string g_workingDirectory;
// Kept apart from the string because an empty directory is a valid result: a path without a
// separator still counts as set.
bool g_workingDirectorySet = false;

// The mouse in room coordinates, through the view under it (the window position without a room).
int32_t DefaultMouseX(int device) { return IO_GetMouseX(device); }
int32_t DefaultMouseY(int device) { return IO_GetMouseY(device); }
const char* DefaultTemp() { return Directory_GetTemp().c_str(); }
}  // namespace

double (*g_pfnFpsReal)() = nullptr;
// Starts with a working default, yet the getters still test for null, so a module may clear the
// hook and the coordinate then reads as 0.
int32_t (*g_pfnMouseX)(int device) = DefaultMouseX;
int32_t (*g_pfnMouseY)(int device) = DefaultMouseY;
// While this is null, background_width and background_height read as 0.
double (*g_pfnBackgroundSize)(int32_t background, bool height) = nullptr;
void (*g_pfnViewsChanged)() = nullptr;
const char* (*g_pfnTempDirectory)() = DefaultTemp;

void Variable_ResetGameGlobals()
{
    // Assigning a fresh object returns every member to its initial value, so a field added to
    // GameGlobals is reset without a change here.
    g_GameGlobals = GameGlobals{};
    g_GameGlobals.viewCurrent = 0;
}

void WorkingDirectory_Init(const char* path)
{
    // The first call wins and later ones are ignored until WorkingDirectory_Free clears the flag.
    if (g_workingDirectorySet) return;
    g_workingDirectorySet = true;
    std::string p = path ? path : "";
    size_t cut = p.rfind('/');
    // Backslashes are looked for only when the path has no forward slash at all.
    if (cut == std::string::npos) cut = p.rfind('\\');
    // The separator is kept: "/games/demo/data.win" has its last slash at 11, so 12 characters
    // remain, "/games/demo/". GetProgramDirectory differs in leaving the separator out.
    g_workingDirectory = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
    if (!g_workingDirectory.empty()) {
        const std::string hashes(73, '#');
        DebugConsole_Printf("%s\n", hashes.c_str());
        DebugConsole_Printf("####!!!!$$$$$$ pwd - %s\n", g_workingDirectory.c_str());
        DebugConsole_Printf("%s\n", hashes.c_str());
    }
}

// The pointer refers to the stored string, so it must not be kept across WorkingDirectory_Free or
// a later WorkingDirectory_Init.
const char* WorkingDirectory_Get() { return g_workingDirectory.c_str(); }

void WorkingDirectory_Free()
{
    g_workingDirectory.clear();
    g_workingDirectorySet = false;
}

namespace {
using V = RValue;
// The macros fix the parameter names self, index, out and value, which the bodies below use
// without declaring them. A getter has out where a setter has value.
#define GETTER(name) bool name(CInstance* self, int32_t index, RValue* out)
#define SETTER(name) bool name(CInstance* self, int32_t index, RValue* value)
#define UNUSED_ARGS (void)self; (void)index

// Returning true lets a getter store its result and report success in a single return statement.
inline bool Real(RValue* out, double d) { RValue_FromReal(out, d); return true; }
// out is put into the unset state before the string is stored, and a null text becomes an empty
// string.
inline bool Str(RValue* out, const char* text) { RValue_SetUnset(out); RValue_SetString(out, text ? text : ""); return true; }
// The number is rounded to a whole one before the test, so true means 1 or more and negative
// numbers count as false.
inline bool RuleB(const RValue* v) { return BuiltinVar_Round(BuiltinVar_Number(v)) > 0.5; }
inline int32_t Rounded(const RValue* v) { return BuiltinVar_Round(BuiltinVar_Number(v)); }
// A colour rounded the same way but kept as all 32 bits of the whole number: the int32 range
// would clamp a colour whose alpha is 128 or more to 0x7FFFFFFF.
inline uint32_t RoundedColour(const RValue* v)
{
    // Goes through 64 bits and then keeps the low 32. 0xFF0000FF is 4278190335, above the int32
    // maximum of 2147483647, and comes out unchanged; -1 becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<uint64_t>(Real_ToInt64(std::nearbyint(BuiltinVar_Number(v)))));
}
inline CRoom* Room() { return g_RunRoom; }
// Callers must test for null, which means that no room is running. The index goes through
// BuiltinVar_Index with the limit 8 before it selects a view.
inline RoomView* View(int32_t index) { return g_RunRoom ? &g_RunRoom->views[BuiltinVar_Index(index, 8)] : nullptr; }
inline void ViewsChanged() { if (g_pfnViewsChanged) g_pfnViewsChanged(); }

// ---- arguments -------------------------------------------------------------------------------
GETTER(GetArgumentRelative) { UNUSED_ARGS; return Real(out, g_GameGlobals.relativeAction ? 1 : 0); }
GETTER(GetArgument)
{
    (void)self;
    // A read outside the supplied arguments is a script error and returns false, unlike argument0
    // to argument15, which read as undefined when missing.
    if (index < 0 || index >= g_VMArgCount || !g_VMArgs) {
        Runtime_Error("illegal access of argument, argument is not provided to script");
        return false;
    }
    // Builds a new value in out as a copy, so the argument stays in place for later reads.
    RValue_CopyConstruct(out, &g_VMArgs[index]);
    return true;
}
SETTER(SetArgument)
{
    (void)self;
    // The index is first fitted to the 16 argument names and then compared with the real count. A
    // refused write returns true, so the script goes on without an error.
    const int32_t n = BuiltinVar_Index(index, 16);
    // The argument array holds only argument-count values: a write past it is refused.
    if (n >= g_VMArgCount || !g_VMArgs) return true;
    RValue_Assign(&g_VMArgs[n], value);
    return true;
}
// A getter is not told which name was used, so the argument number is compiled in, one instance
// per name. The index parameter is therefore free to select an array element, as in argument3[5],
// where N is 3 and index is 5.
template <int N>
GETTER(GetArgumentN)
{
    (void)self;
    if (g_VMArgCount <= N || !g_VMArgs) {
        RValue_SetUndefined(out);
        return true;
    }
    // The result of the element lookup is passed on, so a failed lookup makes the variable read
    // fail too.
    return Array_GetElement(out, &g_VMArgs[N], g_pCurrentSelf, index, false, false);
}
template <int N>
SETTER(SetArgumentN)
{
    (void)self;
    if (g_VMArgCount <= N || !g_VMArgs) return true;  // refused: past the array
    // The argument's own slot is passed by address, so the write changes the value held in the
    // argument array.
    Array_SetValue(&g_VMArgs[N], value, g_pCurrentSelf, index);
    return true;
}
GETTER(GetArgumentCount) { UNUSED_ARGS; return Real(out, g_VMArgCount); }

// ---- constants -------------------------------------------------------------------------------
GETTER(GetDebugMode) { UNUSED_ARGS; return Real(out, (g_GameHeader.diagnosticsOff & 1) ? 0 : 1); }
// An all-ones pointer, which stays distinct from the zero of pointer_null. The fields are filled
// directly because Real() would store a number.
GETTER(GetPointerInvalid) { UNUSED_ARGS; out->v64 = -1; out->flags = 0; out->kind = VALUE_PTR; return true; }
GETTER(GetPointerNull) { UNUSED_ARGS; out->v64 = 0; out->flags = 0; out->kind = VALUE_PTR; return true; }
GETTER(GetUndefined) { UNUSED_ARGS; RValue_SetUndefined(out); return true; }
GETTER(GetNaN)
{
    UNUSED_ARGS;
    // Writes the bits of a quiet NaN: all exponent bits set and the top fraction bit set. The
    // integer member shares its storage with the real one, so marking the kind as VALUE_REAL makes
    // it read as NaN.
    out->v64 = 0x7FF8000000000000LL;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}
GETTER(GetInfinity) { UNUSED_ARGS; return Real(out, std::numeric_limits<double>::infinity()); }

// ---- room ------------------------------------------------------------------------------------
GETTER(GetRoom) { UNUSED_ARGS; return Real(out, g_RoomIndex); }
SETTER(SetRoom)
{
    UNUSED_ARGS;
    // Writing room does not store a number here. The change goes through the same command as a
    // room change, so g_RoomIndex is left to that code.
    Command_RoomGoto(Rounded(value));  // which resets the transition kind, unless the game is ending
    return true;
}
GETTER(GetRoomFirst) { UNUSED_ARGS; return Real(out, Room_First()); }
GETTER(GetRoomLast) { UNUSED_ARGS; return Real(out, Room_Last()); }
GETTER(GetTransitionKind) { UNUSED_ARGS; return Real(out, g_GameGlobals.transitionKind); }
SETTER(SetTransitionKind)
{
    UNUSED_ARGS;
    (void)value;
    // The written value is dropped and the message is printed on each write, also when the script
    // writes 0.
    DebugConsole_Printf(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    g_GameGlobals.transitionKind = 0;
    return true;
}
GETTER(GetZero) { UNUSED_ARGS; return Real(out, 0); }
// Paired with GetZero for transition_steps: the write is accepted, so old scripts keep running,
// but a read still gives 0.
SETTER(SetNothing) { UNUSED_ARGS; (void)value; return true; }

// ---- score, lives, health ----------------------------------------------------------------
GETTER(GetScore) { UNUSED_ARGS; return Real(out, g_GameGlobals.score); }
SETTER(SetScore) { UNUSED_ARGS; g_GameGlobals.score = Rounded(value); return true; }
GETTER(GetLives) { UNUSED_ARGS; return Real(out, g_GameGlobals.lives); }
SETTER(SetLives)
{
    UNUSED_ARGS;
    const int32_t old = g_GameGlobals.lives;
    g_GameGlobals.lives = Rounded(value);
    // Fires only on the step from above zero to below 1: 3 to 0 raises the event, 0 to -1 does
    // not. The new count is stored first, so handlers that read lives see it and may set it again.
    if (old > 0 && g_GameGlobals.lives < 1) Perform_Event_All(7, 6);
    return true;
}
GETTER(GetHealth) { UNUSED_ARGS; return Real(out, g_GameGlobals.health); }
SETTER(SetHealth)
{
    UNUSED_ARGS;
    const double old = g_GameGlobals.health;
    // Health is kept as a real and not rounded, so 0.4 still counts as alive. Going from 0.4 to 0
    // raises the event; a further drop to -5 does not.
    g_GameGlobals.health = BuiltinVar_Number(value);
    if (old > 0 && g_GameGlobals.health <= 0) Perform_Event_All(7, 9);
    return true;
}

// ---- game names and directories ------------------------------------------------------------
GETTER(GetGameId) { UNUSED_ARGS; return Real(out, static_cast<double>(g_GameHeader.gameId)); }
GETTER(GetGameDisplayName)
{
    UNUSED_ARGS;
    // An empty display name in the header is replaced by a fixed text, so scripts do not see an
    // empty title.
    return Str(out, g_GameHeader.displayName.empty() ? "Made with Kestrune" : g_GameHeader.displayName.c_str());
}
GETTER(GetGameProjectName) { UNUSED_ARGS; return Str(out, g_GameHeader.gameName.c_str()); }
GETTER(GetGameSaveId) { UNUSED_ARGS; return Str(out, GetSavePrePend().c_str()); }
GETTER(GetWorkingDirectory) { UNUSED_ARGS; return Str(out, WorkingDirectory_Get()); }
GETTER(GetTempDirectory) { UNUSED_ARGS; return Str(out, g_pfnTempDirectory ? g_pfnTempDirectory() : ""); }
GETTER(GetProgramDirectory)
{
    UNUSED_ARGS;
    std::string p = GetProgramPath();
    const size_t cut = p.find_last_of("/\\");
    // Cuts before the last separator of either kind, so "/opt/demo/runner" gives "/opt/demo". The
    // temporary made by substr lives until the end of the statement, long enough for Str to read
    // it.
    return Str(out, cut == std::string::npos ? "" : p.substr(0, cut).c_str());
}

// ---- instances of the room ---------------------------------------------------------------
GETTER(GetInstanceCount) { UNUSED_ARGS; return Real(out, g_RunRoom ? static_cast<double>(g_RunRoom->active.size()) : 0); }
GETTER(GetInstanceId)
{
    (void)self;
    // An index outside the active list gives -4 and no error. The negative test has to come before
    // the cast, which would turn -1 into a huge size_t.
    if (!g_RunRoom || index < 0 || static_cast<size_t>(index) >= g_RunRoom->active.size()) return Real(out, -4);
    return Real(out, g_RunRoom->active[static_cast<size_t>(index)]->id);
}

// ---- room settings -------------------------------------------------------------------------
GETTER(GetRoomWidth) { UNUSED_ARGS; return Real(out, Room() ? Room()->width : -1); }
SETTER(SetRoomWidth) { UNUSED_ARGS; if (Room()) Room()->width = Rounded(value); return true; }
GETTER(GetRoomHeight) { UNUSED_ARGS; return Real(out, Room() ? Room()->height : -1); }
SETTER(SetRoomHeight) { UNUSED_ARGS; if (Room()) Room()->height = Rounded(value); return true; }
GETTER(GetRoomCaption) { UNUSED_ARGS; return Str(out, Room() ? Room()->caption.c_str() : ""); }
SETTER(SetRoomCaption)
{
    UNUSED_ARGS;
    if (!Room()) return true;
    if (RValue_Kind(value) == VALUE_STRING) {
        const char* t = RValue_GetStringText(value);
        Room()->caption = t ? t : "";
    } else {
        // Writing anything other than a string clears the caption; numbers are not converted to
        // text.
        Room()->caption.clear();
    }
    return true;
}
double CurrentFps()
{
    // Sources in order of priority: the installed hook, the game-wide speed if it is positive, the
    // speed of the current room, and the target frame rate when no room exists.
    if (g_pfnGameSpeedGetFPS) return g_pfnGameSpeedGetFPS();
    const double v = GameSpeed_GetFPSValue();
    if (v > 0) return v;
    return Room() ? Room()->speed : g_TargetFrameRate;
}
GETTER(GetRoomSpeed) { UNUSED_ARGS; return Real(out, CurrentFps()); }
SETTER(SetRoomSpeed)
{
    UNUSED_ARGS;
    const double v = BuiltinVar_Number(value);
    // The test uses the rounded number, so a small positive fraction that rounds to 0 is refused
    // as well. Returning false reports the failed write to the caller.
    if (BuiltinVar_Round(v) <= 0) {
        Runtime_Error("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // With a header major version above 1 the speed belongs to the whole game, and the hook is
    // preferred as in CurrentFps. Otherwise it is written to the current room, and without a room
    // it is dropped.
    if (g_GameHeader.major > 1) {
        if (g_pfnGameSpeedSetFPS) g_pfnGameSpeedSetFPS(v);
        else GameSpeed_SetFPSValue(v);
    } else if (Room()) {
        Room()->speed = static_cast<int32_t>(v);
    }
    return true;
}
GETTER(GetRoomPersistent) { UNUSED_ARGS; return Real(out, Room() ? (Room()->persistent ? 1 : 0) : -1); }
SETTER(SetRoomPersistent) { UNUSED_ARGS; if (Room()) Room()->persistent = RuleB(value); return true; }
GETTER(GetBackgroundColour) { UNUSED_ARGS; return Real(out, Room() ? static_cast<double>(Room()->backgroundColour) : -1.0); }
// Uses RoundedColour and not Rounded, so that the top byte of the colour survives the write.
SETTER(SetBackgroundColour) { UNUSED_ARGS; if (Room()) Room()->backgroundColour = RoundedColour(value); return true; }
GETTER(GetBackgroundShowColour) { UNUSED_ARGS; return Real(out, Room() ? (Room()->showBackgroundColour ? 1 : 0) : -1); }
SETTER(SetBackgroundShowColour) { UNUSED_ARGS; if (Room()) Room()->showBackgroundColour = RuleB(value); return true; }

// Legacy background slots.
#define BG_FLAG(field)                                                                           \
    GETTER(GetBg_##field) { (void)self; return Real(out, Room() ? (Room()->backgrounds[BuiltinVar_Index(index, 8)].field ? 1 : 0) : -1); } \
    SETTER(SetBg_##field) { (void)self; if (Room()) Room()->backgrounds[BuiltinVar_Index(index, 8)].field = RuleB(value); return true; }
// Same shape as BG_FLAG, but the value is stored as a float. A script that writes 0.1 reads back
// the nearest float, about 0.10000000149.
#define BG_FLOAT(field)                                                                          \
    GETTER(GetBg_##field) { (void)self; return Real(out, Room() ? Room()->backgrounds[BuiltinVar_Index(index, 8)].field : -1); } \
    SETTER(SetBg_##field) { (void)self; if (Room()) Room()->backgrounds[BuiltinVar_Index(index, 8)].field = static_cast<float>(BuiltinVar_Number(value)); return true; }
// For whole-number fields. Rounded limits the value to the int32 range, which is why blend has its
// own pair below and does not use this macro.
#define BG_INT(field)                                                                            \
    GETTER(GetBg_##field) { (void)self; return Real(out, Room() ? Room()->backgrounds[BuiltinVar_Index(index, 8)].field : -1); } \
    SETTER(SetBg_##field) { (void)self; if (Room()) Room()->backgrounds[BuiltinVar_Index(index, 8)].field = Rounded(value); return true; }
// Each use expands to a GetBg_ and SetBg_ pair named after the field; the registration list at the
// end refers to these generated names.
BG_FLAG(visible) BG_FLAG(foreground) BG_FLAG(htiled) BG_FLAG(vtiled)
BG_INT(index)
GETTER(GetBg_blend) { (void)self; return Real(out, Room() ? static_cast<double>(static_cast<uint32_t>(Room()->backgrounds[BuiltinVar_Index(index, 8)].blend)) : -1.0); }
// The field is a signed int32, so the 32 colour bits are stored as they are. The getter casts back
// through uint32_t: 0xFF0000FF reads as 4278190335 and not as -16776961.
SETTER(SetBg_blend) { (void)self; if (Room()) Room()->backgrounds[BuiltinVar_Index(index, 8)].blend = static_cast<int32_t>(RoundedColour(value)); return true; }
BG_FLOAT(x) BG_FLOAT(y) BG_FLOAT(xscale) BG_FLOAT(yscale) BG_FLOAT(hspeed) BG_FLOAT(vspeed) BG_FLOAT(alpha)
double BackgroundSize(int32_t index, bool height)
{
    if (!Room() || !g_pfnBackgroundSize) return 0;
    // The size comes from the resource the slot refers to, not from the slot, so it follows a
    // change of background_index.
    const double d = g_pfnBackgroundSize(Room()->backgrounds[BuiltinVar_Index(index, 8)].index, height);
    // A negative answer from the hook is turned into 0, so scripts do not see negative sizes.
    return d < 0 ? 0 : d;
}
GETTER(GetBgWidth) { (void)self; return Real(out, BackgroundSize(index, false)); }
GETTER(GetBgHeight) { (void)self; return Real(out, BackgroundSize(index, true)); }

// Views.
GETTER(GetViewEnabled) { UNUSED_ARGS; return Real(out, Room() ? (Room()->viewsEnabled ? 1 : 0) : -1); }
SETTER(SetViewEnabled) { UNUSED_ARGS; if (Room()) Room()->viewsEnabled = RuleB(value); return true; }
// Gives -1 without a room, although viewCurrent itself keeps its value.
GETTER(GetViewCurrent) { UNUSED_ARGS; return Real(out, Room() ? g_GameGlobals.viewCurrent : -1); }
GETTER(GetViewVisible) { (void)self; RoomView* v = View(index); return Real(out, v ? (v->visible ? 1 : 0) : -1); }
SETTER(SetViewVisible) { (void)self; if (RoomView* v = View(index)) v->visible = RuleB(value); return true; }
// The hook runs after the field is written, so a listener sees the new value. It is called even
// when there is no room and nothing was stored, which a listener has to allow for.
#define VIEW_FLOAT(name, field)                                                                  \
    GETTER(GetView_##name) { (void)self; RoomView* v = View(index); return Real(out, v ? v->field : -1); } \
    SETTER(SetView_##name) { (void)self; if (RoomView* v = View(index)) v->field = static_cast<float>(BuiltinVar_Number(value)); ViewsChanged(); return true; }
// Like VIEW_FLOAT, including the notification, but with whole numbers, as the port fields are
// rounded.
#define VIEW_PORT(name, field)                                                                   \
    GETTER(GetView_##name) { (void)self; RoomView* v = View(index); return Real(out, v ? v->field : -1); } \
    SETTER(SetView_##name) { (void)self; if (RoomView* v = View(index)) v->field = Rounded(value); ViewsChanged(); return true; }
// Leaves out ViewsChanged, so writing such a field does not tell the listener. Use VIEW_PORT for a
// field whose change must be announced.
#define VIEW_INT(name, field)                                                                    \
    GETTER(GetView_##name) { (void)self; RoomView* v = View(index); return Real(out, v ? v->field : -1); } \
    SETTER(SetView_##name) { (void)self; if (RoomView* v = View(index)) v->field = Rounded(value); return true; }
// For fields that have the same name as the variable, so one macro argument is enough. These
// writes do not call ViewsChanged either.
#define VIEW_EXTRA(name)                                                                         \
    GETTER(GetView_##name) { (void)self; return Real(out, Room() ? Room()->views[BuiltinVar_Index(index, 8)].name : -1); } \
    SETTER(SetView_##name) { (void)self; if (Room()) Room()->views[BuiltinVar_Index(index, 8)].name = Rounded(value); return true; }
// The first argument names the generated functions and the second the RoomView field: xview
// becomes GetView_xview and reads viewX.
VIEW_FLOAT(xview, viewX) VIEW_FLOAT(yview, viewY) VIEW_FLOAT(wview, viewW) VIEW_FLOAT(hview, viewH)
VIEW_FLOAT(angle, angle)
VIEW_PORT(xport, portX) VIEW_PORT(yport, portY) VIEW_PORT(wport, portW) VIEW_PORT(hport, portH)
VIEW_EXTRA(hborder) VIEW_EXTRA(vborder) VIEW_EXTRA(hspeed) VIEW_EXTRA(vspeed)
VIEW_EXTRA(object) VIEW_INT(surface, surfaceId)
GETTER(GetViewCamera) { (void)self; RoomView* v = View(index); return Real(out, v ? v->cameraId : 0); }
// Only the id is stored here, without ViewsChanged. Without a room the getter above gives 0, where
// the other view getters give -1.
SETTER(SetViewCamera) { (void)self; if (RoomView* v = View(index)) v->cameraId = Rounded(value); return true; }

// ---- input -------------------------------------------------------------------------------
GETTER(GetMouseX) { UNUSED_ARGS; return Real(out, g_pfnMouseX ? g_pfnMouseX(0) : 0); }
GETTER(GetMouseY) { UNUSED_ARGS; return Real(out, g_pfnMouseY ? g_pfnMouseY(0) : 0); }
GETTER(GetMouseButton) { UNUSED_ARGS; return Real(out, IO_GetMouseButton(0)); }
// The value comes first and the device second. These plain mouse variables work on device 0, while
// the device_mouse_ functions take a device number.
SETTER(SetMouseButton) { UNUSED_ARGS; IO_SetMouseButton(Rounded(value), 0); return true; }
GETTER(GetMouseLastButton) { UNUSED_ARGS; return Real(out, IO_GetMouseLastButton(0)); }
SETTER(SetMouseLastButton) { UNUSED_ARGS; IO_SetMouseLastButton(Rounded(value), 0); return true; }
GETTER(GetKeyboardKey) { UNUSED_ARGS; return Real(out, IO_GetKeyboardKey()); }
SETTER(SetKeyboardKey) { UNUSED_ARGS; IO_SetKeyboardKey(Rounded(value)); return true; }
GETTER(GetKeyboardLastKey) { UNUSED_ARGS; return Real(out, IO_GetLastKey()); }
SETTER(SetKeyboardLastKey) { UNUSED_ARGS; IO_SetLastKey(Rounded(value)); return true; }
void AppendUtf8(std::string& s, uint32_t c)
{
    // Writes one code point as one to four bytes, six bits in each following byte. For 0xE9 the
    // result is 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9. The function does not check the upper
    // limit, so the caller must.
    if (c < 0x80) s += static_cast<char>(c);
    else if (c < 0x800) { s += static_cast<char>(0xC0 | (c >> 6)); s += static_cast<char>(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12)); s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18)); s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); s += static_cast<char>(0x80 | (c & 0x3F));
    }
}
GETTER(GetKeyboardLastChar)
{
    UNUSED_ARGS;
    std::string s;
    const int32_t c = IO_GetLastChar();
    // Zero, negative numbers and values above the last Unicode code point give an empty string.
    // This also keeps a zero byte out of the text, which would end it early.
    if (c > 0 && c <= 0x10FFFF) AppendUtf8(s, static_cast<uint32_t>(c));
    return Str(out, s.c_str());
}
SETTER(SetKeyboardLastChar)
{
    UNUSED_ARGS;
    // A value that is not a string is ignored and the last character stays as it was. This differs
    // from keyboard_string, which such a write empties.
    if (RValue_Kind(value) == VALUE_STRING) {
        // The text's first character, not its first byte: a byte taken alone (sign-extended) is
        // no character, and keyboard_lastchar = "é" would read back "" (the character lost).
        const char* t = RValue_GetStringText(value);
        // UTF8_GetChar takes the address of the local pointer, so moving it does not affect the
        // script's string. A null text stores 0, which reads back as an empty string.
        IO_SetLastChar(t ? static_cast<int32_t>(UTF8_GetChar(&t)) : 0);
    }
    return true;
}
GETTER(GetKeyboardString) { UNUSED_ARGS; return Str(out, IO_GetKeyboardString()); }
SETTER(SetKeyboardString)
{
    UNUSED_ARGS;
    IO_SetKeyboardString(RValue_Kind(value) == VALUE_STRING ? RValue_GetStringText(value) : "");
    return true;
}

// ---- captions and show flags -----------------------------------------------------------
GETTER(GetCursorSprite) { UNUSED_ARGS; return Real(out, g_GameGlobals.cursorSprite); }
SETTER(SetCursorSprite) { UNUSED_ARGS; g_GameGlobals.cursorSprite = Rounded(value); return true; }
GETTER(GetShowScore) { UNUSED_ARGS; return Real(out, g_GameGlobals.showScore ? 1 : 0); }
// Also records that the script has set the flag, whichever value it wrote. The lives and health
// flags have no such marker.
SETTER(SetShowScore) { UNUSED_ARGS; g_GameGlobals.showScore = RuleB(value); g_GameGlobals.scoreShownSet = true; return true; }
GETTER(GetShowLives) { UNUSED_ARGS; return Real(out, g_GameGlobals.showLives ? 1 : 0); }
SETTER(SetShowLives) { UNUSED_ARGS; g_GameGlobals.showLives = RuleB(value); return true; }
GETTER(GetShowHealth) { UNUSED_ARGS; return Real(out, g_GameGlobals.showHealth ? 1 : 0); }
SETTER(SetShowHealth) { UNUSED_ARGS; g_GameGlobals.showHealth = RuleB(value); return true; }
// Shared by the three captions. The flag separates a caption deliberately set to an empty string
// from no caption at all, which the text alone could not show.
void SetCaption(std::string& text, bool& set, const RValue* value)
{
    if (RValue_Kind(value) == VALUE_STRING) {
        const char* t = RValue_GetStringText(value);
        text = t ? t : "";
        set = true;
    } else {
        text.clear();
        set = false;
    }
}
GETTER(GetCaptionScore) { UNUSED_ARGS; return Str(out, g_GameGlobals.captionScore.c_str()); }
SETTER(SetCaptionScore) { UNUSED_ARGS; SetCaption(g_GameGlobals.captionScore, g_GameGlobals.captionScoreSet, value); return true; }
GETTER(GetCaptionLives) { UNUSED_ARGS; return Str(out, g_GameGlobals.captionLives.c_str()); }
SETTER(SetCaptionLives) { UNUSED_ARGS; SetCaption(g_GameGlobals.captionLives, g_GameGlobals.captionLivesSet, value); return true; }
GETTER(GetCaptionHealth) { UNUSED_ARGS; return Str(out, g_GameGlobals.captionHealth.c_str()); }
SETTER(SetCaptionHealth) { UNUSED_ARGS; SetCaption(g_GameGlobals.captionHealth, g_GameGlobals.captionHealthSet, value); return true; }

// ---- clock -----------------------------------------------------------------------------------
GETTER(GetFps) { UNUSED_ARGS; return Real(out, g_FPS); }
// Without the hook this gives the same number as fps.
GETTER(GetFpsReal) { UNUSED_ARGS; return Real(out, g_pfnFpsReal ? g_pfnFpsReal() : g_FPS); }
// Converts the microsecond clock to milliseconds; the division is done before the conversion to
// double.
GETTER(GetCurrentTime) { UNUSED_ARGS; return Real(out, static_cast<double>(Timing_Microseconds() / 1000)); }
// One body serves seven variables, with Field choosing the entry at compile time. It must stay
// within 0 to 6.
template <int Field>
GETTER(GetDatePart)
{
    UNUSED_ARGS;
    struct tm t {};
    Date_Now(&t);
    // tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1. The weekday is
    // passed on unchanged, with Sunday as 0. The order here must match the GetDatePart numbers in
    // the registration list.
    const int parts[7] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
    return Real(out, parts[Field]);
}

// ---- event, error, handles -------------------------------------------------------------------
GETTER(GetEventType) { UNUSED_ARGS; return Real(out, g_CurrentEventType); }
GETTER(GetEventNumber) { UNUSED_ARGS; return Real(out, g_CurrentEventNumber); }
GETTER(GetEventObject) { UNUSED_ARGS; return Real(out, g_CurrentEventObject); }
GETTER(GetEventAction) { UNUSED_ARGS; return Real(out, g_GameGlobals.eventAction); }
GETTER(GetErrorOccurred) { UNUSED_ARGS; return Real(out, g_ErrorOccurred ? 1 : 0); }
// Compares the number itself without rounding it: 0.5 and above set the flag, while 0.4 and
// negative numbers clear it.
SETTER(SetErrorOccurred) { UNUSED_ARGS; g_ErrorOccurred = BuiltinVar_Number(value) >= 0.5; return true; }
GETTER(GetErrorLast)
{
    UNUSED_ARGS;
    RefString* s = Error_GetLastText();
    // Done before the reference is put in by hand, because the direct assignment to pRefString
    // would not look at what out held before.
    RValue_SetUnset(out);
    if (!s) return Str(out, "");
    out->pRefString = s;  // the new reference is handed to the value
    out->flags = 0;
    out->kind = VALUE_STRING;
    return true;
}
SETTER(SetErrorLast)
{
    UNUSED_ARGS;
    // A value that is not a string passes null in place of a text.
    Error_SetLastText(RValue_Kind(value) == VALUE_STRING ? RValue_GetStringText(value) : nullptr);
    return true;
}
GETTER(GetApplicationSurface) { UNUSED_ARGS; return Real(out, g_GameGlobals.applicationSurface); }
GETTER(GetFontTexturePageSize)
{
    UNUSED_ARGS;
    // Returned as a 64-bit integer, unlike the other numeric variables here, which are returned as
    // reals.
    out->v64 = g_GameGlobals.fontTexturePageSize;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}
// Treats the value as an argument list of length 1 and reads entry 0, so the conversion follows
// the rules for int32 function arguments and not those of Rounded.
SETTER(SetFontTexturePageSize) { UNUSED_ARGS; g_GameGlobals.fontTexturePageSize = Arg_GetInt32(1, value, 0); return true; }
// The main audio bus; undefined while audio is not running.
GETTER(GetAudioBusMain)
{
    UNUSED_ARGS;
    // The manager is tested before its mainBus is read. Either one being null leads to undefined.
    AudioBus* bus = g_pAudioBusManager ? g_pAudioBusManager->mainBus : nullptr;
    if (bus == nullptr) {
        RValue_SetUndefined(out);
        return true;
    }
    // The pointer is stored directly, without taking a reference here; the bus is still the one
    // held by the manager.
    out->pObj = bus;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

// Derives the last argument from the setter, so passing nullptr is all it takes to make a variable
// read-only.
#define REG(name, g, s) BuiltinVar_Register(name, g, s, (s) != nullptr)
// Expands to one registration for each number in the sequence, in ascending order. For N = 3 it
// registers "argument3" with GetArgumentN<3> and SetArgumentN<3>. The sequence must not be longer
// than the 16 names.
template <int... N>
void RegisterArguments(std::integer_sequence<int, N...>)
{
    static const char* names[16] = {"argument0", "argument1", "argument2", "argument3", "argument4", "argument5",
                                    "argument6", "argument7", "argument8", "argument9", "argument10", "argument11",
                                    "argument12", "argument13", "argument14", "argument15"};
    (BuiltinVar_Register(names[N], GetArgumentN<N>, SetArgumentN<N>, 1), ...);
}
}  // namespace

void BuiltinVar_RegisterGlobals()
{
    // Remembers how many variables were registered before the globals, so it has to run ahead of
    // the first REG. Variables that belong below the mark must already be in the table.
    BuiltinVar_InstanceMark = BuiltinVar_Count;
    REG("argument_relative", GetArgumentRelative, nullptr);
    REG("argument", GetArgument, SetArgument);
    // Produces 0 to 15, in step with the name table and with the limit of 16 used by SetArgument.
    RegisterArguments(std::make_integer_sequence<int, 16>{});
    REG("argument_count", GetArgumentCount, nullptr);
    REG("debug_mode", GetDebugMode, nullptr);
    REG("pointer_invalid", GetPointerInvalid, nullptr);
    REG("pointer_null", GetPointerNull, nullptr);
    REG("undefined", GetUndefined, nullptr);
    REG("NaN", GetNaN, nullptr);
    REG("infinity", GetInfinity, nullptr);
    REG("room", GetRoom, SetRoom);
    REG("room_first", GetRoomFirst, nullptr);
    REG("room_last", GetRoomLast, nullptr);
    REG("transition_kind", GetTransitionKind, SetTransitionKind);
    // Kept as a name only: it reads as 0 and ignores writes.
    REG("transition_steps", GetZero, SetNothing);
    REG("score", GetScore, SetScore);
    REG("lives", GetLives, SetLives);
    REG("health", GetHealth, SetHealth);
    REG("game_id", GetGameId, nullptr);
    REG("game_display_name", GetGameDisplayName, nullptr);
    REG("game_project_name", GetGameProjectName, nullptr);
    REG("game_save_id", GetGameSaveId, nullptr);
    REG("working_directory", GetWorkingDirectory, nullptr);
    REG("temp_directory", GetTempDirectory, nullptr);
    REG("program_directory", GetProgramDirectory, nullptr);
    REG("instance_count", GetInstanceCount, nullptr);
    REG("instance_id", GetInstanceId, nullptr);
    REG("room_width", GetRoomWidth, SetRoomWidth);
    REG("room_height", GetRoomHeight, SetRoomHeight);
    REG("room_caption", GetRoomCaption, SetRoomCaption);
    REG("room_speed", GetRoomSpeed, SetRoomSpeed);
    REG("room_persistent", GetRoomPersistent, SetRoomPersistent);
    // Both spellings of colour share the same handlers, here and in the two lines after the next
    // one, so they cannot drift apart.
    REG("background_color", GetBackgroundColour, SetBackgroundColour);
    REG("background_showcolor", GetBackgroundShowColour, SetBackgroundShowColour);
    REG("background_colour", GetBackgroundColour, SetBackgroundColour);
    REG("background_showcolour", GetBackgroundShowColour, SetBackgroundShowColour);
    REG("background_visible", GetBg_visible, SetBg_visible);
    REG("background_foreground", GetBg_foreground, SetBg_foreground);
    REG("background_index", GetBg_index, SetBg_index);
    REG("background_x", GetBg_x, SetBg_x);
    REG("background_y", GetBg_y, SetBg_y);
    REG("background_width", GetBgWidth, nullptr);
    REG("background_height", GetBgHeight, nullptr);
    REG("background_htiled", GetBg_htiled, SetBg_htiled);
    REG("background_vtiled", GetBg_vtiled, SetBg_vtiled);
    REG("background_xscale", GetBg_xscale, SetBg_xscale);
    REG("background_yscale", GetBg_yscale, SetBg_yscale);
    REG("background_hspeed", GetBg_hspeed, SetBg_hspeed);
    REG("background_vspeed", GetBg_vspeed, SetBg_vspeed);
    REG("background_blend", GetBg_blend, SetBg_blend);
    REG("background_alpha", GetBg_alpha, SetBg_alpha);
    REG("view_enabled", GetViewEnabled, SetViewEnabled);
    // Read-only for scripts; g_GameGlobals.viewCurrent is set elsewhere, apart from the reset to 0
    // in Variable_ResetGameGlobals.
    REG("view_current", GetViewCurrent, nullptr);
    REG("view_visible", GetViewVisible, SetViewVisible);
    REG("view_xview", GetView_xview, SetView_xview);
    REG("view_yview", GetView_yview, SetView_yview);
    REG("view_wview", GetView_wview, SetView_wview);
    REG("view_hview", GetView_hview, SetView_hview);
    REG("view_xport", GetView_xport, SetView_xport);
    REG("view_yport", GetView_yport, SetView_yport);
    REG("view_wport", GetView_wport, SetView_wport);
    REG("view_hport", GetView_hport, SetView_hport);
    REG("view_angle", GetView_angle, SetView_angle);
    REG("view_hborder", GetView_hborder, SetView_hborder);
    REG("view_vborder", GetView_vborder, SetView_vborder);
    REG("view_hspeed", GetView_hspeed, SetView_hspeed);
    REG("view_vspeed", GetView_vspeed, SetView_vspeed);
    REG("view_object", GetView_object, SetView_object);
    // The script name differs from the generated one: the macro was given surface, which maps to
    // the field surfaceId.
    REG("view_surface_id", GetView_surface, SetView_surface);
    REG("view_camera", GetViewCamera, SetViewCamera);
    REG("mouse_x", GetMouseX, nullptr);
    REG("mouse_y", GetMouseY, nullptr);
    REG("mouse_button", GetMouseButton, SetMouseButton);
    REG("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
    REG("keyboard_key", GetKeyboardKey, SetKeyboardKey);
    REG("keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey);
    REG("keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar);
    REG("keyboard_string", GetKeyboardString, SetKeyboardString);
    REG("cursor_sprite", GetCursorSprite, SetCursorSprite);
    REG("show_score", GetShowScore, SetShowScore);
    REG("show_lives", GetShowLives, SetShowLives);
    REG("show_health", GetShowHealth, SetShowHealth);
    REG("caption_score", GetCaptionScore, SetCaptionScore);
    REG("caption_lives", GetCaptionLives, SetCaptionLives);
    REG("caption_health", GetCaptionHealth, SetCaptionHealth);
    REG("fps", GetFps, nullptr);
    REG("fps_real", GetFpsReal, nullptr);
    REG("current_time", GetCurrentTime, nullptr);
    // The template numbers are positions in the parts array of GetDatePart, from 0 for the year to
    // 6 for the second.
    REG("current_year", GetDatePart<0>, nullptr);
    REG("current_month", GetDatePart<1>, nullptr);
    REG("current_day", GetDatePart<2>, nullptr);
    REG("current_weekday", GetDatePart<3>, nullptr);
    REG("current_hour", GetDatePart<4>, nullptr);
    REG("current_minute", GetDatePart<5>, nullptr);
    REG("current_second", GetDatePart<6>, nullptr);
    REG("event_type", GetEventType, nullptr);
    REG("event_number", GetEventNumber, nullptr);
    REG("event_object", GetEventObject, nullptr);
    REG("event_action", GetEventAction, nullptr);
    REG("error_occurred", GetErrorOccurred, SetErrorOccurred);
    REG("error_last", GetErrorLast, SetErrorLast);
    REG("application_surface", GetApplicationSurface, nullptr);
    REG("font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize);
    REG("audio_bus_main", GetAudioBusMain, nullptr);
    // These modules add their own names after the mark taken at the top, so their variables count
    // as globals too.
    OS_RegisterVariables();
    Rollback_RegisterVariables();
    Wallpaper_RegisterVariables();
}
