// System information services and their built-ins.
#include "Files/Variable/Variable_BuiltIn_System.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <thread>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/IO/IO_Events.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Run/Run_Input.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Console.h"

// Answers questions about the host machine (display size, DPI, locale, kernel version, machine id,
// network, graphics adapter), opens addresses through an external program, and registers the
// script-side getters and device-mouse functions built on these. Display size, kernel release,
// opener program and id path are read through replaceable globals, so a caller can substitute a
// source before asking. OpenURL and OpenURL_File prepare their text differently and then share
// RunOpener. The two register functions at the end bind script names to small adapters that put
// the C++ results into an RValue.
extern char** environ;

void (*g_pfnDisplaySize)(int* width, int* height) = nullptr;
const char* (*g_pfnOSRelease)() = nullptr;
const char* g_OpenURLProgram = "xdg-open";
const char* g_MachineIdPath = "/etc/machine-id";

double Display_GetWidth()
{
    // The defaults stand when no hook is installed, and also for a dimension that the hook leaves
    // unwritten.
    int w = 640, h = 480;
    if (g_pfnDisplaySize) g_pfnDisplaySize(&w, &h);
    return w;
}

double Display_GetHeight()
{
    int w = 640, h = 480;
    if (g_pfnDisplaySize) g_pfnDisplaySize(&w, &h);
    return h;
}

float Display_GetDpiX()
{
    float x = 0, y = 0;
    // Falls back to 96 when the host gives no DPI or gives a value that is not positive. Each axis
    // is tested separately, so a good x survives a bad y.
    return HostWindow_DisplayDpi(&x, &y) && x > 0 ? x : 96.0f;
}
float Display_GetDpiY()
{
    float x = 0, y = 0;
    return HostWindow_DisplayDpi(&x, &y) && y > 0 ? y : 96.0f;
}
int32_t Stub_ReturnMinusOne() { return -1; }
double Stub_ReturnZeroReal() { return 0.0; }

bool OS_IsConnected()
{
    // A machine with a non-loopback network interface that is up counts as connected.
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // header
    while (std::getline(routes, line))
        if (line.compare(0, 2, "lo") != 0 && !line.empty()) return true;
    return false;
}

namespace {
// The locale name of the environment: "ll_RR.codeset@modifier".
std::string LocaleName()
{
    // The first variable that is set and not empty wins, so LC_ALL overrides LC_MESSAGES, which
    // overrides LANG. An empty value counts as unset and the search goes on.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "";
}

void CopyPart(char* buffer, const std::string& text)
{
    // The 16 must equal the size of the callers' static buffers, since the pointer carries no
    // size. snprintf cuts longer text at 15 bytes and still terminates it.
    std::snprintf(buffer, 16, "%s", text.c_str());
}
}  // namespace

const char* OS_GetLanguage()
{
    static char buffer[16];
    std::string name = LocaleName();
    if (name == "C" || name == "POSIX") name = "en";
    // Cuts at the first separator: "pt_BR.UTF-8" gives "pt". With no separator, end is npos and
    // substr keeps the whole name. The result lives in a static buffer that the next call
    // overwrites.
    const size_t end = name.find_first_of("_.@");
    CopyPart(buffer, name.substr(0, end));
    return buffer;
}

const char* OS_GetRegion()
{
    static char buffer[16];
    std::string name = LocaleName();
    std::string region;
    const size_t us = name.find('_');
    if (us != std::string::npos) {
        const size_t end = name.find_first_of(".@", us + 1);
        // For "pt_BR.UTF-8" the underscore is at 2 and the dot at 5, so 5 - 2 - 1 = 2 characters
        // are taken: "BR". A name without an underscore leaves the region empty.
        region = name.substr(us + 1, end == std::string::npos ? std::string::npos : end - us - 1);
    }
    CopyPart(buffer, region);
    return buffer;
}

double OS_GetVersion()
{
    std::string release;
    // An installed hook replaces uname() completely: if it returns null, the release stays empty
    // and the answer is -1, with no second try through uname().
    if (g_pfnOSRelease) {
        const char* r = g_pfnOSRelease();
        if (r) release = r;
    } else {
        struct utsname u {};
        if (uname(&u) == 0) release = u.release;
    }
    unsigned major = 0, minor = 0;
    // Both numbers are required. "6.8.0-45-generic" parses as 6 and 8 and gives 6 x 65536 + 8 =
    // 393224; a bare "6" yields one number and so -1.
    if (release.empty() || std::sscanf(release.c_str(), "%u.%u", &major, &minor) != 2) return -1;
    return static_cast<double>(major) * 65536.0 + minor;
}

std::string OpenURL_Normalise(const char* address)
{
    std::string s = address ? address : "";
    // Backslashes are converted first, so that doubled ones are folded by the loop below as well.
    for (char& c : s)
        if (c == '\\') c = '/';
    size_t i = 0;
    while ((i = s.find("//", i)) != std::string::npos) {
        if (i == 0 || s[i - 1] != ':') {
            s.erase(i, 1);  // look again at the same place
        } else {
            i += 2;
        }
    }
    return s;
}


namespace {
// Hands an address to the opener as one argument; 0 when it could open it.
double RunOpener(const std::string& url)
{
    std::string program = g_OpenURLProgram ? g_OpenURLProgram : "xdg-open";
    // argv[0] is the program name by convention and the list must end with null. Both strings need
    // to live only until posix_spawnp returns, as the child has its own copy of the arguments.
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener gets /dev/null as its standard input, so it cannot take input meant for the
    // game's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself and does not use -1 and errno. A zero means the
    // opener was started, not that it managed to show the address.
    if (rc != 0) {
        DebugConsole_Printf("OpenURL: ShellExecute failed.\n");
        return 1;
    }
    // The game does not wait for the opener (one may keep the browser in the foreground until it
    // closes); a thread of its own reaps it when it exits, so no finished opener is left behind.
    try {
        // The pid is captured by value because this function returns while the thread is still
        // waiting. waitpid is repeated when a signal interrupts it.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Reached when the thread could not be created. WNOHANG collects the opener only if it has
        // already exited, so the game is not held up here.
        waitpid(pid, nullptr, WNOHANG);
    }
    return 0;
}
}  // namespace

double OpenURL_File(const char* fullPath)
{
    if (!fullPath || fullPath[0] != '/') return 1;
    // Control characters are refused. Reading the bytes as unsigned keeps UTF-8 bytes of 0x80 and
    // above from looking negative and being caught by the < 0x20 test.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(fullPath); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return 1;
    return RunOpener(std::string("file://") + fullPath);
}

int32_t OS_BuildInfoMap()
{
    gpu::Adapter a;
    void* native[3] = {nullptr, nullptr, nullptr};
    if (g_GpuDevice) {
        a = g_GpuDevice->adapter();
        for (int i = 0; i < 3; ++i) native[i] = g_GpuDevice->native(i);
    }
    // Held from the creation of the map until its last pointer entry, so other users of this lock
    // do not see a half-filled map. There must be no early return before the unlock.
    DsMutex_Lock();
    // The 8 counts the entries that follow, each a key, a number and a text. It has to change
    // together with the list. Without a device the keys are still present, with the values of a
    // default Adapter.
    const int32_t map = DsMap_CreateEx(
        8, "video_adapter_description", 0.0, a.description.c_str(), "video_adapter_vendorid",
        static_cast<double>(a.vendor), static_cast<const char*>(nullptr), "video_adapter_deviceid",
        static_cast<double>(a.device), static_cast<const char*>(nullptr), "video_adapter_subsysid",
        static_cast<double>(a.subsys), static_cast<const char*>(nullptr), "video_adapter_revision",
        static_cast<double>(a.revision), static_cast<const char*>(nullptr), "video_adapter_dedicatedvideomemory",
        static_cast<double>(a.vram), static_cast<const char*>(nullptr), "video_adapter_dedicatedsystemmemory",
        static_cast<double>(a.sysram), static_cast<const char*>(nullptr), "video_adapter_sharedsystemmemory",
        static_cast<double>(a.shared), static_cast<const char*>(nullptr));
    // The order must match the indices passed to native() above, as name i is stored with pointer
    // i.
    static const char* const kPointers[3] = {"video_d3d11_device", "video_d3d11_context", "video_d3d11_swapchain"};
    if (CDS_Map* m = DsMap_Get(map)) {
        for (int i = 0; i < 3; ++i) {
            RValue key, value;
            // Gives the key a known kind before a string is assigned to it. The key is released
            // after each Add; the value is a raw pointer and needs no release.
            key.kind = VALUE_UNDEFINED;
            RValue_AssignString(&key, kPointers[i]);
            value.ptr = native[i];
            value.flags = 0;
            value.kind = VALUE_PTR;
            m->Add(&key, &value);
            RValue_Free(&key);
        }
    }
    DsMutex_Unlock();
    return map;
}

double OpenURL(const char* address)
{
    // The address goes to the opener as one argument (no shell reads it), whatever its scheme.
    return RunOpener(OpenURL_Normalise(address));
}

std::string Device_GetUDID()
{
    std::ifstream in(g_MachineIdPath ? g_MachineIdPath : "");
    std::string id;
    // Only the first line is used, without its newline. An unopened file, a failed read and an
    // empty line all give the same fixed text.
    if (!in || !std::getline(in, id) || id.empty()) return "NOT SUPPORTED";
    return id;
}

bool Window_HasFocus() { return HostWindow_HasFocus(); }

namespace {
bool GetOsType(CInstance*, int32_t, RValue* out) { RValue_FromReal(out, 0); return true; }
bool GetMinusOne(CInstance*, int32_t, RValue* out) { RValue_FromReal(out, Stub_ReturnMinusOne()); return true; }
bool GetOsVersion(CInstance*, int32_t, RValue* out) { RValue_FromReal(out, OS_GetVersion()); return true; }
bool GetBrowserWidth(CInstance*, int32_t, RValue* out) { RValue_FromReal(out, Display_GetWidth()); return true; }
bool GetBrowserHeight(CInstance*, int32_t, RValue* out) { RValue_FromReal(out, Display_GetHeight()); return true; }

void F_DeviceMouseCheckButton(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Scripts pass the device first and the button second, while the Mouse_ functions take the
    // button before the device. The two wrappers below swap them in the same way.
    const int32_t device = Arg_GetInt32(argc, args, 0), button = Arg_GetInt32(argc, args, 1);
    Mouse_CheckButton(result, self, other, button, device);
}
void F_DeviceMouseCheckButtonPressed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int32_t device = Arg_GetInt32(argc, args, 0), button = Arg_GetInt32(argc, args, 1);
    Mouse_CheckButtonPressed(result, self, other, button, device);
}
void F_DeviceMouseCheckButtonReleased(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int32_t device = Arg_GetInt32(argc, args, 0), button = Arg_GetInt32(argc, args, 1);
    Mouse_CheckButtonReleased(result, self, other, button, device);
}
void F_DeviceMouseX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, g_pfnMouseX ? g_pfnMouseX(Arg_GetInt32(argc, args, 0)) : 0);
}
void F_DeviceMouseY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, g_pfnMouseY ? g_pfnMouseY(Arg_GetInt32(argc, args, 0)) : 0);
}
}  // namespace

void OS_RegisterVariables()
{
    // These are read-only: the setter is null and the last argument is 0.
    BuiltinVar_Register("os_type", GetOsType, nullptr, 0);
    BuiltinVar_Register("os_device", GetMinusOne, nullptr, 0);
    BuiltinVar_Register("os_version", GetOsVersion, nullptr, 0);
    BuiltinVar_Register("os_browser", GetMinusOne, nullptr, 0);
    BuiltinVar_Register("browser_width", GetBrowserWidth, nullptr, 0);
    BuiltinVar_Register("browser_height", GetBrowserHeight, nullptr, 0);
}

void System_RegisterFunctions()
{
    // Each handler is registered under two names, so a change to one affects both. The number is
    // the argument count, which must match the Arg_GetInt32 indices the handler reads.
    Function_Add("device_mouse_check_button", F_DeviceMouseCheckButton, 2, false);
    Function_Add("Zelk_MouseCheckButton", F_DeviceMouseCheckButton, 2, false);
    Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2, false);
    Function_Add("Zelk_MouseCheckButtonPressed", F_DeviceMouseCheckButtonPressed, 2, false);
    Function_Add("device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2, false);
    Function_Add("Zelk_MouseCheckButtonReleased", F_DeviceMouseCheckButtonReleased, 2, false);
    Function_Add("device_mouse_x", F_DeviceMouseX, 1, false);
    Function_Add("Zelk_MouseX", F_DeviceMouseX, 1, false);
    Function_Add("device_mouse_y", F_DeviceMouseY, 1, false);
    Function_Add("Zelk_MouseY", F_DeviceMouseY, 1, false);
}
