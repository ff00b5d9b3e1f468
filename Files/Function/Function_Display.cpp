// The display and window built-ins: thin wrappers over the window services and the display layer.
// Registered by Function_Graphics.cpp.
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "Win32/Win32_Window.h"
#include "Win32/Win32_WindowServices.h"

namespace {
int32_t I(int argc, RValue* args, int n) { return Arg_GetInt32(argc, args, n); }
// Becomes true at the first accepted timing method and is never cleared here. Until then the
// getter reports 1, whatever g_TimingMethod holds.
bool g_timingMethodSet = false;
}  // namespace

GFX_BUILTIN(F_DisplayGetWidth) { RValue_AssignReal(&result, Graphics_DisplayWidth); }
GFX_BUILTIN(F_DisplayGetHeight) { RValue_AssignReal(&result, Graphics_DisplayHeight); }
GFX_BUILTIN(F_DisplayGetFrequency) { RValue_AssignReal(&result, Display_GetRefreshRate()); }
GFX_BUILTIN(F_DisplayGetOrientation) { RValue_AssignReal(&result, 0); }

// The new antialias and vsync settings are stored before the reset is requested. A countdown that
// is already running keeps its value, so repeated calls within a frame do not restart it.
GFX_BUILTIN(F_DisplayReset)
{
    // Keeps only the low byte, so 260 is passed on as 4 and -1 as 255.
    Display_SetAntialias(I(argc, args, 0) & 0xFF);
    Display_SetVSync(Arg_GetBool(argc, args, 1));
    // The device is reset before the next frame.
    if (g_DisplayResetCountdown == 0) g_DisplayResetCountdown = 1;
}

GFX_BUILTIN(F_DisplayMouseGetX) { RValue_AssignReal(&result, Display_GetMouseX()); }
GFX_BUILTIN(F_DisplayMouseGetY) { RValue_AssignReal(&result, Display_GetMouseY()); }
GFX_BUILTIN(F_DisplayMouseSet) { Display_SetMousePos(I(argc, args, 0), I(argc, args, 1)); }

// A value other than 0 or 1 returns before either store, so an earlier choice and its flag survive
// a bad call.
GFX_BUILTIN(F_DisplaySetTimingMethod)
{
    const int32_t m = I(argc, args, 0);
    if (m != 0 && m != 1) return;
    g_TimingMethod = m;
    g_timingMethodSet = true;
}

GFX_BUILTIN(F_DisplayGetTimingMethod) { RValue_AssignReal(&result, g_timingMethodSet ? g_TimingMethod : 1); }
GFX_BUILTIN(F_DisplaySetSleepMargin) { g_SleepMargin = I(argc, args, 0); }
GFX_BUILTIN(F_DisplayGetSleepMargin) { RValue_AssignReal(&result, g_SleepMargin); }

GFX_BUILTIN(F_WindowGetVisible) { RValue_AssignReal(&result, 1); }
GFX_BUILTIN(F_WindowSetFullscreen) { Window_SetFullscreen(Arg_GetBool(argc, args, 0)); }
GFX_BUILTIN(F_WindowGetFullscreen) { RValue_AssignReal(&result, Window_GetFullscreen() ? 1 : 0); }
GFX_BUILTIN(F_WindowSetShowBorder) { Window_SetShowBorder(Arg_GetBool(argc, args, 0)); }
GFX_BUILTIN(F_WindowGetShowBorder) { RValue_AssignReal(&result, Window_GetShowBorder() ? 1 : 0); }

// Takes plain text instead of script values, so it can be called without an argument array; null
// becomes an empty caption.
void Direct_window_set_caption(const char* text) { Window_SetCaption(text ? text : ""); }

GFX_BUILTIN(F_WindowSetCaption) { Direct_window_set_caption(Arg_GetString(argc, args, 0)); }

// A null caption is returned as an empty string, so the script gets a string in either case.
GFX_BUILTIN(F_WindowGetCaption)
{
    const char* caption = Window_GetCaption();
    RValue_AssignString(&result, caption ? caption : "");
}

GFX_BUILTIN(F_WindowSetCursor) { Window_SetCursor(I(argc, args, 0)); }
GFX_BUILTIN(F_WindowGetCursor) { RValue_AssignReal(&result, Window_GetCursor()); }
// Forces the top byte to 0xFF, working unsigned so that the OR does not touch a sign bit: 255 is
// passed on as 0xFF0000FF. F_WindowGetColour masks that byte off again, so scripts see just the
// low 24 bits.
GFX_BUILTIN(F_WindowSetColour) { Window_SetColour(static_cast<int32_t>(static_cast<uint32_t>(I(argc, args, 0)) | 0xFF000000u)); }
GFX_BUILTIN(F_WindowGetColour) { RValue_AssignReal(&result, static_cast<uint32_t>(Window_GetColour()) & 0xFFFFFFu); }
GFX_BUILTIN(F_WindowSetMinWidth) { Window_SetMinWidth(I(argc, args, 0)); }
GFX_BUILTIN(F_WindowSetMaxWidth) { Window_SetMaxWidth(I(argc, args, 0)); }
GFX_BUILTIN(F_WindowSetMinHeight) { Window_SetMinHeight(I(argc, args, 0)); }
GFX_BUILTIN(F_WindowSetMaxHeight) { Window_SetMaxHeight(I(argc, args, 0)); }
GFX_BUILTIN(F_WindowSetPosition) { Window_SetPosition(I(argc, args, 0), I(argc, args, 1)); }
GFX_BUILTIN(F_WindowSetSize) { Window_SetSize(I(argc, args, 0), I(argc, args, 1)); }
GFX_BUILTIN(F_WindowSetRectangle) { Window_SetRectangle(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3)); }
GFX_BUILTIN(F_WindowCenter) { Window_Center(); }
GFX_BUILTIN(F_WindowGetX) { RValue_AssignReal(&result, Window_GetX()); }
GFX_BUILTIN(F_WindowGetY) { RValue_AssignReal(&result, Window_GetY()); }
GFX_BUILTIN(F_WindowGetWidth) { RValue_AssignReal(&result, Window_GetClientWidth()); }
GFX_BUILTIN(F_WindowGetHeight) { RValue_AssignReal(&result, Window_GetClientHeight()); }

// Display_Enumerate decides how many numbers it puts into out, so the array length is read after
// the call; no entries give a length of 0.
GFX_BUILTIN(F_WindowGetVisibleRects)
{
    std::vector<double> out;
    Display_Enumerate(Arg_GetReal(argc, args, 0), Arg_GetReal(argc, args, 1), Arg_GetReal(argc, args, 2), Arg_GetReal(argc, args, 3), out);
    RValue_MakeRealArray(&result, static_cast<int>(out.size()), out.data());
}

GFX_BUILTIN(F_WindowMouseGetX) { RValue_AssignReal(&result, IO_GetRawMouseX()); }
GFX_BUILTIN(F_WindowMouseGetY) { RValue_AssignReal(&result, IO_GetRawMouseY()); }
GFX_BUILTIN(F_WindowMouseSet) { Window_SetMousePosition(I(argc, args, 0), I(argc, args, 1)); }
GFX_BUILTIN(F_WindowViewMouseGetX) { RValue_AssignReal(&result, IO_GetMouseXInView(I(argc, args, 0))); }
GFX_BUILTIN(F_WindowViewMouseGetY) { RValue_AssignReal(&result, IO_GetMouseYInView(I(argc, args, 0))); }
// The index 0 is fixed here and script arguments are ignored, unlike the two view built-ins above,
// which take the view from the script.
GFX_BUILTIN(F_WindowViewsMouseGetX) { RValue_AssignReal(&result, IO_GetMouseX(0)); }
GFX_BUILTIN(F_WindowViewsMouseGetY) { RValue_AssignReal(&result, IO_GetMouseY(0)); }
