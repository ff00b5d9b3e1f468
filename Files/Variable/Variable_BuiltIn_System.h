// System information: display size and DPI, operating-system version, language and region,
// online state, machine id, opening a web address, window focus; the os_* built-in variables and
// the device-mouse built-ins.
#pragma once

#include <cstdint>
#include <string>

double Display_GetWidth();
double Display_GetHeight();
// Installed by the graphics layer once the drawable size is known (null: 640 x 480).
extern void (*g_pfnDisplaySize)(int* width, int* height);
float Display_GetDpiX();
float Display_GetDpiY();
int32_t Stub_ReturnMinusOne();
double Stub_ReturnZeroReal();
bool OS_IsConnected();
// The user's language (ISO 639) and region (ISO 3166) from the locale environment
// (LC_ALL, LC_MESSAGES, LANG); each at most 15 bytes, in a static buffer.
const char* OS_GetLanguage();
const char* OS_GetRegion();
// Kernel version as major x 65536 + minor; -1 when unknown.
double OS_GetVersion();
// The kernel release text read by OS_GetVersion (tests replace it; null: uname()).
extern const char* (*g_pfnOSRelease)();
// Opens a web address in the user's browser: 0 when the browser was started, 1 on failure.
// Only http, https and mailto addresses are opened; the address reaches the opener as one
// argument, without a shell.
double OpenURL(const char* address);
// Opens a local file (a full path) in the user's default program through the same opener, as a
// "file://" address: 0 when it was started, 1 on failure.
double OpenURL_File(const char* fullPath);
// A new ds_map with the graphics adapter's description, ids and memory sizes and the device's
// native pointers (os_get_info adds to it).
int32_t OS_BuildInfoMap();
// The address after separator normalisation (backslashes to slashes, doubled slashes folded
// except the pair after a colon).
std::string OpenURL_Normalise(const char* address);
// The program that opens addresses ("xdg-open", looked up on PATH).
extern const char* g_OpenURLProgram;
// Machine id ("NOT SUPPORTED" when unreadable); path of the source file (tests replace it).
std::string Device_GetUDID();
extern const char* g_MachineIdPath;
bool Window_HasFocus();

// The os_* and browser_* built-in variables (registered by the global list).
void OS_RegisterVariables();
// device_mouse_*, window_device and url_open.
void System_RegisterFunctions();
