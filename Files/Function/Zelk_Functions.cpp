// The miscellaneous built-ins: GUI coordinates and size, the application-surface switches,
// virtual keys, system and device queries, opening URLs, Base64 and digests, the release-mode
// switch, input playback and video front ends, and the names of other platforms' functions
// bound to stubs so that games written for several platforms still find them.
#include "Files/Function/Zelk_Functions.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Digest.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Function/Function_Internal.h"
#include "Files/IO/IO_Gui.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/InputRecorder.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Run/GameData.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Win32/Win32_WindowServices.h"
#include "video/Video_Player.h"

namespace {

// Shorthand for numeric results. The int32 handles, ids and sizes passed to it widen to double
// exactly, so a script reads back the same whole number.
void Real(RValue& result, double v) { RValue_AssignReal(&result, v); }

// ---- GUI coordinates and size ----

void ToGui(RValue& result, int argc, RValue* args, bool wantY)
{
    // The device index is checked before it is used: it must lie in 0 to IO_MOUSE_DEVICES - 1, and
    // for other values the function leaves before either raw position is read.
    const int32_t device = Arg_GetInt32(argc, args, 0);
    if (device < 0 || device >= IO_MOUSE_DEVICES) return;  // the result keeps its default
    float gx = 0, gy = 0;
    // One call converts both coordinates, because the mapping takes a window point as a pair. The
    // wantY flag then picks the half that the calling built-in reports.
    GUI_WindowToGui(static_cast<float>(Device_GetRawMouseX(device)), static_cast<float>(Device_GetRawMouseY(device)),
                    &gx, &gy);
    // Rounds down, not toward zero, so positions left of or above the GUI origin stay negative:
    // 12.7 becomes 12, while -0.5 becomes -1. A plain integer cast would turn -0.5 into 0 and
    // report a point inside the GUI.
    Real(result, std::floor(static_cast<double>(wantY ? gy : gx)));
}

// The X and Y built-ins share ToGui and differ in the flag alone, so the device check and the
// rounding stay the same for both axes.
void F_MouseXToGui(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ToGui(result, argc, args, false); }
void F_MouseYToGui(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ToGui(result, argc, args, true); }

void F_RawMouseX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, Device_GetRawMouseX(Arg_GetInt32(argc, args, 0)));
}

void F_RawMouseY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, Device_GetRawMouseY(Arg_GetInt32(argc, args, 0)));
}

void F_SetGuiSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // A fresh state is filled and then replaces the whole global, so scales, offsets and the
    // maximise flag from an earlier display_set_gui_maximise do not carry over into a fixed size.
    GuiSizeState s;
    s.width = Arg_GetInt32(argc, args, 0);
    s.height = Arg_GetInt32(argc, args, 1);
    g_GuiSize = s;
    // Takes no arguments, so the new values have to be in g_GuiSize before this call. The same
    // order is kept in F_SetGuiMaximise.
    GUI_SettingsChanged();
    Real(result, 0);
}

// Gives no result.
void F_SetGuiMaximise(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Starts from a fresh state for the same reason as in F_SetGuiSize: a width and height set
    // earlier must not stay behind when the mode changes.
    GuiSizeState s;
    s.maximise = true;
    // Exactly two arguments that are both -1 ask for automatic scaling, which leaves the scale and
    // offset fields as the fresh state has them. With (-1, -1, 0, 0) the count is 4, so the test
    // fails and the two -1 values are stored as real scales.
    const bool automatic = argc == 2 && Arg_GetReal(argc, args, 0) == -1 && Arg_GetReal(argc, args, 1) == -1;
    if (!automatic) {
        // Arguments are taken as far as they are given, and a field without an argument keeps its
        // default. With (2, 2) both scales become 2 and the offsets are untouched.
        if (argc > 0) s.scaleX = Arg_GetFloat(argc, args, 0);
        if (argc > 1) s.scaleY = Arg_GetFloat(argc, args, 1);
        if (argc > 2) s.offsetX = Arg_GetFloat(argc, args, 2);
        if (argc > 3) s.offsetY = Arg_GetFloat(argc, args, 3);
    }
    g_GuiSize = s;
    GUI_SettingsChanged();
}

// Width and height are asked from the GUI code and not read from g_GuiSize, which holds what the
// scripts last requested.
void F_GuiWidth(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, GUI_GetWidth()); }
void F_GuiHeight(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, GUI_GetHeight()); }

// ---- application surface ----

void F_SurfaceEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The size is remembered only while the surface is still enabled, and before the switch below
    // changes. If a script disables it twice in a row, the second call skips this block, so the
    // size saved by the first call is kept.
    if (g_AppSurfaceSwitches.enabled) {
        g_AppSurfaceSwitches.savedWidth = g_AppSurfaceWidth;
        g_AppSurfaceSwitches.savedHeight = g_AppSurfaceHeight;
    }
    // The argument is a real used as a switch, with a strict threshold: 1 turns the surface on,
    // while 0.5, 0 and negative numbers turn it off.
    g_AppSurfaceSwitches.enabled = Arg_GetReal(argc, args, 0) > 0.5;
    // Mirrors the switch into the separate flag g_AppSurfaceInUse. The two must change together,
    // or application_surface_is_enabled would answer something other than what that flag says.
    g_AppSurfaceInUse = g_AppSurfaceSwitches.enabled;
}

void F_SurfaceIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Real(result, g_AppSurfaceSwitches.enabled ? 1 : 0);
}

void F_SurfaceDrawEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Uses the same strict 0.5 threshold as application_surface_enable, and touches neither the
    // enabled switch nor the saved size.
    g_AppSurfaceSwitches.autoDraw = Arg_GetReal(argc, args, 0) > 0.5;
}

void F_GetPosition(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Starts at zero so that the four numbers are defined before the placement call gets their
    // addresses.
    int32_t p[4] = {0, 0, 0, 0};
    Window_GetAppSurfacePlacement(&p[0], &p[1], &p[2], &p[3]);
    // The new array is already tied to the result when it comes back, so filling its items in
    // place is enough and nothing has to be assigned afterwards.
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 4);
    for (int i = 0; i < 4; ++i) RValue_FromReal(&a->m_items[i], p[i]);
}

// ---- virtual keys ----

VirtualKey* KeyOfHandle(int argc, RValue* args)
{
    // Script handles are slot numbers plus one: handle 1 is g_VirtualKeys[0] and handle
    // IO_VIRTUAL_KEY_SLOTS is the last entry. This keeps 0 from naming a key, and the -1 that a
    // failed add returns is rejected as well.
    const int32_t handle = Arg_GetInt32(argc, args, 0);
    if (handle < 1 || handle > IO_VIRTUAL_KEY_SLOTS) {
        Runtime_Error("Illegal virtual key handle");
        // The callers test for null, so after the error report a wrong handle changes no key.
        return nullptr;
    }
    return &g_VirtualKeys[handle - 1];
}

void F_VirtualKeyAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Set first, so that the early return for a full key table answers -1. KeyOfHandle refuses
    // that value if a script passes it on.
    Real(result, -1);
    VirtualKey* k = VirtualKey_FindFree();
    if (!k) return;
    // The arguments are position first, then size. With x 100 and w 50 the right edge becomes 150;
    // the entry stores the edges as well as the width and height, so code that changes one must
    // change the other.
    const int32_t x = Arg_GetInt32(argc, args, 0), y = Arg_GetInt32(argc, args, 1);
    const int32_t w = Arg_GetInt32(argc, args, 2), h = Arg_GetInt32(argc, args, 3);
    // The right and bottom edges are summed in 64 bits and kept to their low 32 bits (int32 fields).
    const int32_t right = static_cast<int32_t>(static_cast<int64_t>(x) + w), bottom = static_cast<int32_t>(static_cast<int64_t>(y) + h);
    *k = VirtualKey{1, k->slotIndex, x, y, right, bottom, w, h, {0, 0}, Arg_GetInt32(argc, args, 4), 0};
    // The slot index can still be read here because the new entry was built with the old entry's
    // slotIndex before it was assigned over it. Slot 0 gives handle 1, the reverse of the step in
    // KeyOfHandle.
    Real(result, k->slotIndex + 1);
}

void F_VirtualKeyDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Deleting clears the flags and leaves the rest of the entry alone. The slotIndex has to
    // survive, since F_VirtualKeyAdd copies it from the old entry when the slot is used again.
    if (VirtualKey* k = KeyOfHandle(argc, args)) k->flags = 0;
}

void F_VirtualKeyShow(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Sets the bit with value 2 and keeps the others, so showing a key that is already shown
    // changes nothing.
    if (VirtualKey* k = KeyOfHandle(argc, args)) k->flags |= 2;
}

void F_VirtualKeyHide(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Clears the bit with value 2 and keeps the others: flags 3 become 1. Setting the flags to 0
    // here would do what F_VirtualKeyDelete does. The cast narrows the inverted mask to 16 bits,
    // 0xFFFD.
    if (VirtualKey* k = KeyOfHandle(argc, args)) k->flags &= static_cast<uint16_t>(~2u);
}

// ---- system and device queries ----

void F_GetConfig(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Builtins_SetString(result, g_GameHeader.configName);
}

void F_GetTimer(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // A double holds whole numbers exactly up to 2 to the power 53, which in microseconds is about
    // 285 years, so the conversion loses no precision in practice.
    Real(result, static_cast<double>(Timing_Microseconds()));
}

void F_GetInfo(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The map is handled by its numeric id. The device entries are added to it below, and the same
    // id is then the script's result.
    const int32_t map = OS_BuildInfoMap();
    std::string udid = Device_GetUDID();
    // Limits the identifier to 2047 bytes. The cut counts bytes, not characters.
    if (udid.size() > 2047) udid.resize(2047);
    // This exact text is the device query's way of saying that it has no identifier. The key is
    // then left out of the map, so a script has to test whether "udid" exists before it uses it.
    if (udid != "NOT YET SUPPORTED") DsMap_AddString(map, "udid", udid.c_str());
    DsMap_AddDouble(map, "is64bit", 1);
    Real(result, map);
}

void F_GetLanguage(RValue& result, CInstance*, CInstance*, int, RValue*) { Builtins_SetText(result, OS_GetLanguage()); }
void F_GetRegion(RValue& result, CInstance*, CInstance*, int, RValue*) { Builtins_SetText(result, OS_GetRegion()); }

void F_NetworkConnected(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Set before the argument check, so a call with an unsupported value answers false after the
    // error report.
    RValue_AssignBool(&result, false);
    // The argument is optional and counts as 1 when it is missing. Values 0 to 3 pass the check
    // and lead to the same query below; others, such as 4 or -1, are reported.
    const int32_t attempt = argc > 0 ? Arg_GetInt32(argc, args, 0) : 1;
    if (attempt < 0 || attempt > 3) {
        Runtime_Error("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
        return;
    }
    RValue_AssignBool(&result, OS_IsConnected());
}

// The paused state is not stored here: the game counts as paused while a pause event is
// registered.
void F_IsPaused(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_AssignBool(&result, PauseEvent_IsRegistered()); }
void F_HasFocus(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Window_HasFocus() ? 1 : 0); }
// These small handlers give fixed answers and are bound to several names in the table of
// Zelk_Functions_Register. Changing one of them changes each built-in that shares it.
void F_One(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 1); }
void F_Zero(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 0); }
void F_MinusOne(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, -1); }
// Leaves the result untouched, unlike F_Zero, which assigns 0. Which of the two a name is bound to
// decides whether the script receives a number from this code.
void F_Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_DpiX(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Display_GetDpiX()); }
void F_DpiY(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Display_GetDpiY()); }
void F_Domain(RValue& result, CInstance*, CInstance*, int, RValue*) { Builtins_SetString(result, "localhost"); }
void F_EmptyString(RValue& result, CInstance*, CInstance*, int, RValue*) { Builtins_SetString(result, ""); }

// ---- URLs ----

void F_UrlOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Zero stands for failure and is set first, so the error paths below can simply return.
    Real(result, 0);
    // The count must be exactly one. F_UrlOpenFirst relies on this and passes a count of 1 when it
    // received more arguments.
    if (argc != 1) {
        Runtime_Error("Illegal argument count");
        return;
    }
    // The kind is checked before the text is fetched, so a number passed as an address is reported
    // and not converted.
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("Illegal argument type");
        return;
    }
    const char* t = RValue_GetStringText(&args[0]);
    // A null text pointer is replaced first, because constructing a std::string from null is
    // undefined behaviour.
    const std::string text = t ? t : "";
    // The position of the first colon separates addresses from file names. In "mailto:x" it is at
    // 6, so the text is an address; in "C:\a.txt" it is at 1, a drive letter, so the text is a
    // file name; without a colon it is a file name too.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 1) {
        // A file name: a file of the save area or of the program folder, as a local address.
        std::string path;
        // The save area is asked first, so a saved file hides a file of the same name in the
        // program folder.
        if (LoadSave_SaveFileExists(text.c_str())) LoadSave_ResolveSavePath(path, text.c_str());
        else if (LoadSave_BundleFileExists(text.c_str())) LoadSave_ResolveBundlePath(path, text.c_str());
        else {
            Runtime_Error("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
            return;
        }
        // An empty path means that the file exists but was not resolved to a location. Control
        // then falls through, and the text is handled like an address.
        if (!path.empty()) {
            // The opening call returns 0 on success, and this is turned round into 1 for the
            // script. The return matters, because the protocol test below is meant for the text
            // the script passed and not for a path resolved here.
            Real(result, OpenURL_File(path.c_str()) == 0 ? 1 : 0);
            return;
        }
    }
    if (strncasecmp(text.c_str(), "file:/", 6) == 0 || strncasecmp(text.c_str(), "javascript:", 11) == 0) {
        Runtime_Error("Requested URI protocol is not supported.");
        return;
    }
    Real(result, OpenURL(text.c_str()) == 0 ? 1 : 0);
}

// url_open_ext and url_open_full pass only their first argument.
void F_UrlOpenFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // More than one argument is reduced to a count of 1, which passes the exact count check in
    // F_UrlOpen. With no arguments 0 is passed on, so the error is reported there and args is not
    // read.
    F_UrlOpen(result, self, other, argc > 0 ? 1 : 0, args);
}

// ---- encodings and digests ----

std::string UnicodeUnits(const char* utf8)
{
    // Turns UTF-8 into 16-bit units written as bytes, low byte first, as input for the "unicode"
    // digests. The letter A becomes 41 00, and é, stored as C3 A9, becomes E9 00.
    std::string bytes;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    // The byte order is written out by shifts and so does not depend on the processor. The digests
    // depend on this order: swapping the two lines would change the result for ordinary text.
    auto unit = [&](uint32_t u) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>((u >> 8) & 0xFF);
    };
    while (*p) {
        uint32_t c = *p++;
        // The lead byte tells how many continuation bytes follow: 0xE2 is at least 0xE0 and below
        // 0xF0, so two. Bytes below 0xC0, including a stray continuation byte, count as complete
        // characters and go out with their own value.
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) {
            // Removes the length marker from the lead byte. The mask is 0x1F for a two-byte
            // sequence, 0x0F for three bytes and 0x07 for four.
            c &= 0x3Fu >> extra;
            // Adds six bits for each continuation byte: E2 82 AC gives 2, then 0x82, then 0x20AC.
            // The test on the top two bits also fails for the closing zero byte, so a sequence cut
            // off at the end of the text does not read past it.
            for (int k = 0; k < extra && (*p & 0xC0) == 0x80; ++k) c = c << 6 | (*p++ & 0x3F);
        }
        // Code points above the basic plane: the low 16 bits, then the bits above them.
        unit(c & 0xFFFF);
        // A second unit follows only for code points of 0x10000 and up. U+1F600 goes out as F600
        // and 0001, bytes 00 F6 01 00; this is not a UTF-16 surrogate pair, and switching to one
        // would change the digests of such text.
        if (c >= 0x10000) unit(c >> 16);
    }
    return bytes;
}

std::string Md5Of(const void* data, size_t n)
{
    // The four steps have to run in this order on the same context: the hex text is taken from it
    // after the final step has completed the digest.
    MD5Context c;
    MD5_Init(&c);
    MD5_Update(&c, data, n);
    MD5_Final(&c);
    // The digest has 16 bytes, so 32 hex digits and the closing zero.
    char hex[33];
    MD5_ToHex(&c, hex);
    return hex;
}

std::string Sha1Of(const void* data, size_t n)
{
    SHA1Context c;
    SHA1_Init(&c);
    SHA1_Update(&c, data, n);
    SHA1_Final(&c);
    // The digest has 20 bytes, so 40 hex digits and the closing zero.
    char hex[41];
    SHA1_ToHex(&c, hex);
    return hex;
}

void F_Base64Encode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* t = Arg_GetString(argc, args, 0);
    // The length runs to the first zero byte, since script strings arrive as C strings. Binary
    // data containing zeros would be encoded only up to the first one.
    const int n = static_cast<int>(std::strlen(t));
    // Three input bytes become four characters, rounded up to whole groups, plus one for the
    // closing zero. Five bytes need (5 + 2) / 3 * 4 + 1 = 9 characters; an empty input still gets
    // one, so out[0] exists.
    std::vector<char> out(static_cast<size_t>((n + 2) / 3 * 4 + 1));
    // A negative return means the encoder failed. Cutting the text at its first character keeps a
    // partly written output from reaching the script.
    if (Base64_Encode(t, n, out.data(), static_cast<int>(out.size())) < 0) out[0] = 0;
    Builtins_SetText(result, out.data());
}

void F_Base64Decode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* t = Arg_GetString(argc, args, 0);
    const int n = Base64_DecodedLength(t);
    // Covers input with nothing to decode as well as a negative length, which would otherwise turn
    // into a huge size in the cast below.
    if (n <= 0) {
        Builtins_SetText(result, "");
        return;
    }
    // One byte more than the decoded length, filled with zeros, so the n decoded bytes are
    // followed by a closing zero when the buffer is read as text.
    std::vector<unsigned char> out(static_cast<size_t>(n) + 1, 0);
    // The size passed is that of the whole buffer, n + 1. It has to stay in step with the
    // allocation above.
    Base64_Decode(t, n + 1, out.data(), true);
    Builtins_SetText(result, reinterpret_cast<const char*>(out.data()));  // up to the first zero byte
}

void F_Md5Utf8(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* t = Arg_GetString(argc, args, 0);
    // The digest covers the bytes of the string as they are stored, without the closing zero.
    Builtins_SetString(result, Md5Of(t, std::strlen(t)));
}

void F_Sha1Utf8(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* t = Arg_GetString(argc, args, 0);
    Builtins_SetString(result, Sha1Of(t, std::strlen(t)));
}

void F_Md5Unicode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string u = UnicodeUnits(Arg_GetString(argc, args, 0));
    // The length comes from size(), not strlen: each ASCII character has a zero as its high byte,
    // so strlen would stop after the first byte. For "A" the digest covers the two bytes 41 00.
    Builtins_SetString(result, Md5Of(u.data(), u.size()));
}

void F_Sha1Unicode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string u = UnicodeUnits(Arg_GetString(argc, args, 0));
    // Needs the explicit size for the same reason as F_Md5Unicode.
    Builtins_SetString(result, Sha1Of(u.data(), u.size()));
}

// A whole file of the save area (else of the program folder); false when neither has it.
bool ReadGameFile(const char* name, std::string* bytes)
{
    int32_t length = 0;
    uint8_t* data = nullptr;
    // The choice is made by existence, not by a successful read. When the save area has the file
    // but reading it gives no data, the copy in the program folder is not tried and the function
    // returns false.
    if (LoadSave_SaveFileExists(name)) data = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &length);
    if (!data) return false;
    // Copied by length, so zero bytes inside the file are kept. The caller's string is written on
    // success alone.
    bytes->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    // The loaded block belongs to this function and is released through the memory manager, not
    // with delete. The copy above has to come first.
    MemoryManager_Free(data);
    return true;
}

void F_Md5File(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    std::string bytes;
    // ReadGameFile runs as the condition, so the bytes are filled before the digest is taken from
    // them. A file found in neither place is not reported as an error; it yields the fixed text.
    // The whole file is held in memory meanwhile.
    Builtins_SetString(result, ReadGameFile(Arg_GetString(argc, args, 0), &bytes) ? Md5Of(bytes.data(), bytes.size()) : "");
}

void F_Sha1File(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    std::string bytes;
    // Works like F_Md5File, with the other digest.
    Builtins_SetString(result, ReadGameFile(Arg_GetString(argc, args, 0), &bytes) ? Sha1Of(bytes.data(), bytes.size()) : "");
}

// ---- other built-ins ----

void F_ReleaseMode(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The threshold includes 0.5 here, whereas the application surface switches need more than
    // 0.5.
    Builtins_SetChecked(Arg_GetReal(argc, args, 0) >= 0.5);
}

void F_AnalyticsEventExt(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Argument 0 is skipped and the rest are read as name and number pairs. With five arguments
    // the pairs are (1, 2) and (3, 4); with four, argument 3 has no partner and the loop ends
    // before it. The pairs are checked and then dropped: nothing is sent.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (RValue_Kind(&args[i]) != VALUE_STRING || RValue_Kind(&args[i + 1]) != VALUE_REAL) {
            Runtime_Error("malformed analytics parameter must be string, number pair");
            return;
        }
    }
}

// No cloud service exists on this platform: after the checks a request answers the id the next
// request of the async list takes (the counter is not advanced), and no event follows.
double NextRequestId()
{
    // The counter is shared with the code that starts requests, so it is read under the lock and
    // copied to a local. The value returned after unlocking is that copy.
    HttpMutex_Lock();
    const int32_t id = *AsyncEvent_NextIdAddress();
    HttpMutex_Unlock();
    return id;
}

// The argument check shared by the two cloud save built-ins. It reports the problem itself, so
// callers just return on false and keep the 0 they assigned before.
bool CloudArguments(int argc, RValue* args)
{
    if (argc != 2) {
        Runtime_Error("Illegal argument count");
        return false;
    }
    if (RValue_Kind(&args[0]) != VALUE_STRING || RValue_Kind(&args[1]) != VALUE_STRING) {
        Runtime_Error("Illegal argument type");
        return false;
    }
    return true;
}

void F_CloudFileSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Zero is the answer for failure; the request id replaces it once the checks have passed.
    Real(result, 0);
    if (!CloudArguments(argc, args)) return;
    std::string bytes;
    const char* name = RValue_GetStringText(&args[0]);
    // The file is read only to find out whether it can be read. Its contents are discarded with
    // the local string at the end of the function.
    if (!ReadGameFile(name, &bytes)) {
        // A file that cannot be read is written to the console and not raised as a script error,
        // so the game continues with the result 0. The null test keeps a null pointer away from
        // the %s.
        ErrorConsole_Printf("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    Real(result, NextRequestId());
}

void F_CloudStringSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, 0);
    // The string itself is not used beyond the kind check, so two strings are enough to get an id.
    if (CloudArguments(argc, args)) Real(result, NextRequestId());
}

// Takes no arguments and so skips CloudArguments. As the counter is not advanced, two calls in a
// row can answer the same id.
void F_CloudSynchronise(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, NextRequestId()); }

void F_RecordInput(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    g_InputRecorder.StartRecording(Arg_GetInt32(argc, args, 0));
}

void F_SaveInput(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    g_InputRecorder.Save(Arg_GetString(argc, args, 0));
}

void F_PlayInput(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Playback starts whether or not the file loaded: without a play buffer each frame reports
    // it, and an earlier loaded recording goes on from where it stands.
    InputPlayback_Load(g_InputRecorder, Arg_GetString(argc, args, 0));
    // This line must come after the load, so that a file which did load is the one that gets
    // played.
    g_InputRecorder.StartPlayback();
}

// ---- video ----

void F_VideoOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The result says nothing about success: it is 0 whether or not the video opens. Scripts
    // follow the progress through video_get_status or the first entry of video_draw.
    Real(result, 0);
    const char* name = Arg_GetString(argc, args, 0);
    std::string path;
    // A file of the program folder is turned into its resolved path. When it is not found there,
    // path stays empty and the name goes to the player exactly as the script gave it.
    if (LoadSave_BundleFileExists(name)) LoadSave_ResolveBundlePath(path, name);
    Video_Open(path.empty() ? name : path.c_str());
}

// The control built-ins from here to video_set_volume answer 0 and pass the request on. What
// became of it has to be read back through the query built-ins.
void F_VideoClose(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 0); Video_Close(); }
void F_VideoPause(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 0); Video_Pause(); }
void F_VideoResume(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, 0); Video_Resume(); }
void F_VideoLoop(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, 0);
    Video_SetLooping(Arg_GetReal(argc, args, 0));
}
void F_VideoSeek(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, 0);
    Video_Seek(Arg_GetReal(argc, args, 0));
}
void F_VideoVolume(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(result, 0);
    Video_SetVolume(Arg_GetReal(argc, args, 0));
}
void F_VideoDuration(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Video_GetDuration()); }
void F_VideoPosition(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Video_GetPosition()); }
// Asks Video_GetState, while video_draw puts Video_GetStatus into its array. These are separate
// queries, so their numbers should not be assumed to match.
void F_VideoStatus(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Video_GetState()); }
void F_VideoGetVolume(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Video_GetVolume()); }
void F_VideoIsLooping(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, Video_IsLooping() ? 1 : 0); }

// The surface video_draw fills and the buffer the picture is copied through.
int32_t g_VideoSurface = -1;
// Owned by this code: VideoDraw_Make allocates it and VideoDraw_Release deletes it. It exists
// exactly while g_VideoSurface holds an id, and F_VideoDraw relies on that when it uses the
// pointer without a test.
IBuffer* g_VideoFrameBuffer = nullptr;
// The size for which the surface and the buffer were made, 0 when there are none. F_VideoDraw
// compares it with the size of the picture to decide whether both must be made again.
int32_t g_VideoSurfaceWidth = 0;
int32_t g_VideoSurfaceHeight = 0;

void VideoDraw_Release()
{
    // The surface id is handed to scripts, which can free the surface themselves, so its existence
    // is checked before it is freed here.
    if (g_VideoSurface >= 0 && GR_Surface_Exists(g_VideoSurface)) GR_Surface_Free(g_VideoSurface, false);
    delete g_VideoFrameBuffer;
    // The fields go back to their starting values, so a second release finds nothing to free;
    // deleting the null buffer pointer has no effect. F_VideoDraw can therefore release on each
    // call while no picture is ready.
    g_VideoSurface = -1;
    g_VideoFrameBuffer = nullptr;
    g_VideoSurfaceWidth = g_VideoSurfaceHeight = 0;
}

// (Re)makes the surface and buffer at the remembered size; false when no surface can be made.
bool VideoDraw_Make(int32_t width, int32_t height)
{
    // The old pair is released first, so a changed picture size does not leave the earlier surface
    // and buffer behind.
    VideoDraw_Release();
    // Surface creation takes its depth setting from a global, not from a parameter. It is switched
    // off for this one surface and put back straight after, before the failure check, so that both
    // ways out leave the game's setting as it was.
    const bool depth = g_SurfaceDepthEnabled;
    g_SurfaceDepthEnabled = false;
    g_VideoSurface = GR_Surface_Create(width, height, -1, SURFACE_RGBA8UNORM);
    g_SurfaceDepthEnabled = depth;
    // On failure the state left by the release stands: no surface, no buffer and size 0. The next
    // video_draw then tries again from the start.
    if (g_VideoSurface < 0) return false;
    // Four bytes per pixel, to match the RGBA8 surface: 640 by 360 needs 921600 bytes. The buffer
    // and the surface must keep the same width and height, as the picture is copied from one to
    // the other.
    g_VideoFrameBuffer = new IBuffer(width * height * 4, eBufferKind_Fixed, 1);
    g_VideoSurfaceWidth = width;
    g_VideoSurfaceHeight = height;
    return true;
}

void F_VideoDraw(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The result is an array of three: the status, the surface id, and a third entry that stays at
    // -1. Filling it with -1 first means that the early returns below already leave a complete
    // answer.
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 3);
    RValue_FromReal(&a->m_items[0], -1);
    RValue_FromReal(&a->m_items[1], -1);
    RValue_FromReal(&a->m_items[2], -1);
    // A status other than 0 means there is no picture to draw. The surface and buffer are given
    // up, and the script gets the status with -1 as the surface.
    const int32_t status = Video_GetStatus();
    if (status != 0) {
        VideoDraw_Release();
        RValue_FromReal(&a->m_items[0], status);
        return;
    }
    // Makes a one by one pair on the first call, so that the copy below has a valid buffer and
    // surface even while the player still reports a size of 0.
    if (g_VideoSurface < 0 && !VideoDraw_Make(1, 1)) return;
    const int32_t w = Video_GetWidth(), h = Video_GetHeight();
    // The pair is made again only when a known size differs from the remembered one. For a 1280 by
    // 720 video the first call goes from 1 by 1 to that size, and later calls reuse it. Remaking
    // can change the surface id, so scripts should take it from the array on each call.
    if (w > 0 && h > 0 && (w != g_VideoSurfaceWidth || h != g_VideoSurfaceHeight) && !VideoDraw_Make(w, h)) return;
    // When no frame could be copied, the three entries stay at -1, even if a surface exists from
    // an earlier call.
    if (!Video_CopyFrame(g_VideoFrameBuffer->m_pData, g_VideoSurfaceWidth, g_VideoSurfaceHeight)) return;
    // Moves the copied frame from the buffer, starting at offset 0, into the surface that the
    // script draws.
    g_VideoFrameBuffer->SetSurface(g_VideoSurface, 0);
    // The status is asked again after the copy, so the script gets the value that holds now and
    // not the one tested at the start.
    RValue_FromReal(&a->m_items[0], Video_GetStatus());
    RValue_FromReal(&a->m_items[1], g_VideoSurface);
}

// ---- other platforms ----

struct StubEntry {
    // Points to a string literal of the table, which lives as long as the program, so nothing has
    // to be freed.
    const char* name;
    int8_t argc;    // -1: any
    // Selects the handler at registration: 0 binds Builtin_ReturnZero, and other values bind
    // Builtin_StubMinusOne. A different number here would therefore still answer -1.
    int8_t result;  // 0 or -1
};

// A row gives the name, the argument count and the answer: {"achievement_post", 2, 0} registers a
// function of two arguments that returns 0. The answer differs between groups of names, and
// scripts may test for it, so copy it from a related row with care when adding one. A name that
// gets a real implementation belongs in kWorking and should leave this table.
const StubEntry kStubs[] = {
    {"push_local_notification", 4, 0}, {"push_get_first_local_notification", 1, 0},
    {"push_get_next_local_notification", 1, 0}, {"push_cancel_local_notification", 1, 0},
    {"push_get_application_badge_number", 0, 0}, {"push_set_application_badge_number", 1, 0},
    {"achievement_available", 0, 0}, {"achievement_post_score", 2, 0}, {"achievement_post", 2, 0},
    {"achievement_increment", 2, 0}, {"achievement_event", 1, 0}, {"achievement_login", 0, 0},
    {"achievement_logout", 0, 0}, {"achievement_reset", 0, 0}, {"achievement_show_achievements", 0, 0},
    {"achievement_show", 2, 0}, {"achievement_show_leaderboards", 0, 0}, {"achievement_load_friends", 0, 0},
    {"achievement_load_leaderboard", 4, 0}, {"achievement_get_pic", 1, 0}, {"achievement_get_info", 1, 0},
    {"achievement_load_progress", 0, 0}, {"achievement_send_challenge", 5, 0},
    {"achievement_get_challenges", 0, 0}, {"achievement_show_challenge_notifications", 3, 0},
    {"achievement_login_status", 0, 0},
    {"clickable_add", 6, 0}, {"clickable_add_ext", 8, 0}, {"clickable_change", 4, 0},
    {"clickable_change_ext", 5, 0}, {"clickable_delete", 1, 0}, {"clickable_exists", 1, 0},
    {"clickable_set_style", 2, 0},
    {"Zelk_GetPlatform", 0, 0},
    {"os_request_permission", 1, 0}, {"os_check_permission", 1, 0},
    {"winphone_tile_title", 1, 0}, {"winphone_tile_count", 1, 0}, {"winphone_tile_back_title", 1, 0},
    {"winphone_tile_back_content", 1, 0}, {"winphone_tile_back_content_wide", 1, 0},
    {"winphone_tile_front_image", 1, 0}, {"winphone_tile_front_image_small", 1, 0},
    {"winphone_tile_front_image_wide", 1, 0}, {"winphone_tile_back_image", 1, 0},
    {"winphone_tile_back_image_wide", 1, 0}, {"winphone_tile_background_color", 1, 0},
    {"winphone_tile_background_colour", 1, 0}, {"winphone_tile_icon_image", 1, 0},
    {"winphone_tile_small_icon_image", 1, 0}, {"winphone_tile_wide_content", 2, 0},
    {"winphone_tile_cycle_images", -1, 0}, {"winphone_tile_small_background_image", 1, 0},
    {"extension_stubfunc_real", 0, 0},
    {"ps4_share_screenshot_enable", 1, -1}, {"ps4_share_video_enable", 1, -1},
    {"ps4_touchpad_mouse_enable", 1, -1}, {"ps4_gamepad_reset_color", 1, -1},
    {"ps4_gamepad_reset_colour", 1, -1},
    {"xboxone_get_user_count", 0, -1}, {"xboxone_get_user", 1, -1}, {"xboxone_get_activating_user", 1, -1},
    {"xboxone_user_is_active", 1, -1}, {"xboxone_user_is_guest", 1, -1}, {"xboxone_user_is_signed_in", 1, -1},
    {"xboxone_user_is_remote", 1, -1}, {"xboxone_gamedisplayname_for_user", 1, -1},
    {"xboxone_appdisplayname_for_user", 1, -1}, {"xboxone_user_id_for_user", 1, -1},
    {"xboxone_agegroup_for_user", 1, -1}, {"xboxone_gamerscore_for_user", 1, -1},
    {"xboxone_reputation_for_user", 1, -1}, {"xboxone_user_for_pad", 1, -1},
    {"xboxone_pad_count_for_user", 1, -1}, {"xboxone_pad_for_user", 2, -1},
    {"xboxone_sponsor_for_user", 2, -1}, {"xboxone_show_account_picker", 2, -1},
    {"xboxone_sprite_add_from_gamerpicture", 4, -1}, {"xboxone_show_profile_card_for_user", 2, -1},
    {"xboxone_verify_string_async", 2, -1}, {"xboxone_find_controller_for_user", 1, -1},
    {"xboxone_generate_player_session_id", 0, -1}, {"xboxone_set_savedata_user", 1, -1},
    {"xboxone_get_savedata_user", 0, -1}, {"xboxone_get_file_error", 0, -1},
    {"xboxone_set_savedata_uwp_compatibility", 0, -1}, {"xboxone_was_terminated", 0, -1},
    {"xboxone_is_suspending", 0, -1}, {"xboxone_is_constrained", 0, -1}, {"xboxone_suspend", 0, -1},
    {"xboxone_show_help", 1, -1}, {"xboxone_check_privilege", 3, -1}, {"xboxone_fire_event", -1, -1},
    {"xboxone_get_stats_for_user", -1, -1}, {"xboxone_stats_setup", 2, -1},
    {"xboxone_stats_set_stat_real", 3, -1}, {"xboxone_stats_set_stat_int", 3, -1},
    {"xboxone_stats_set_stat_string", 3, -1}, {"xboxone_stats_delete_stat", 2, -1},
    {"xboxone_stats_get_stat", 2, -1}, {"xboxone_stats_get_stat_names", 1, -1},
    {"xboxone_stats_add_user", 1, -1}, {"xboxone_stats_remove_user", 1, -1},
    {"xboxone_stats_flush_user", 2, -1}, {"xboxone_stats_get_leaderboard", 6, -1},
    {"xboxone_stats_get_social_leaderboard", 7, -1}, {"xboxone_achievements_set_progress", 3, -1},
    {"xboxone_get_achievement", 2, -1}, {"xboxone_streaming_is_enabled", 0, -1},
    {"xboxone_streaming_set_show_controls", 1, -1}, {"xboxone_streaming_get_show_controls", 0, -1},
    {"xboxone_streaming_get_info", 0, -1}, {"xboxone_set_rich_presence", 3, -1},
    {"xboxone_update_recent_players", 2, -1}, {"xboxone_matchmaking_create", 4, -1},
    {"xboxone_matchmaking_find", 3, -1}, {"xboxone_matchmaking_start", 1, -1},
    {"xboxone_matchmaking_stop", 1, -1}, {"xboxone_matchmaking_session_get_users", 1, -1},
    {"xboxone_matchmaking_session_leave", 1, -1}, {"xboxone_matchmaking_send_invites", 3, -1},
    {"xboxone_matchmaking_set_joinable_session", 2, -1}, {"xboxone_matchmaking_join_invite", 4, -1},
    {"xboxone_matchmaking_join_session", 3, -1}, {"xboxone_matchmaking_set_find_timeout", 1, -1},
    {"xboxone_chat_add_user_to_channel", 2, -1}, {"xboxone_chat_remove_user_from_channel", 2, -1},
    {"xboxone_chat_set_muted", 2, -1}, {"xboxone_chat_get_muted", 1, -1}, {"xboxone_chat_add_user", 1, -1},
    {"xboxone_chat_remove_user", 1, -1}, {"xboxone_chat_set_communication_relationship", 3, -1},
    {"xboxone_set_service_configuration_id", 1, -1}, {"xboxone_read_player_leaderboard", 4, -1},
    {"xboxseriesxs_set_high_frame_rate", 1, -1}, {"xboxseriesxs_get_high_frame_rate", 0, -1},
    {"xboxseriesxs_supports_high_frame_rate", 0, -1},
    {"xboxlive_get_user_count", 0, -1}, {"xboxlive_get_user", 1, -1}, {"xboxlive_get_activating_user", 1, -1},
    {"xboxlive_user_is_active", 1, -1}, {"xboxlive_user_is_guest", 1, -1},
    {"xboxlive_user_is_signed_in", 1, -1}, {"xboxlive_user_is_signing_in", 1, -1},
    {"xboxlive_user_is_remote", 1, -1}, {"xboxlive_gamedisplayname_for_user", 1, -1},
    {"xboxlive_appdisplayname_for_user", 1, -1}, {"xboxlive_gamertag_for_user", -1, -1},
    {"xboxlive_user_id_for_user", 1, -1}, {"xboxlive_agegroup_for_user", 1, -1},
    {"xboxlive_gamerscore_for_user", 1, -1}, {"xboxlive_reputation_for_user", 1, -1},
    {"xboxlive_user_for_pad", 1, -1}, {"xboxlive_pad_count_for_user", 1, -1}, {"xboxlive_pad_for_user", 2, -1},
    {"xboxlive_sponsor_for_user", 2, -1}, {"xboxlive_show_account_picker", 2, -1},
    {"xboxlive_sprite_add_from_gamerpicture", 4, -1}, {"xboxlive_show_profile_card_for_user", 2, -1},
    {"xboxlive_verify_string_async", 2, -1}, {"xboxlive_get_token_and_signature", -1, -1},
    {"xboxlive_generate_player_session_id", 0, -1}, {"xboxlive_read_player_leaderboard", 4, -1},
    {"xboxlive_achievement_show_achievements", 0, -1}, {"xboxlive_achievement_load_friends", 0, -1},
    {"xboxlive_achievement_load_leaderboard", 4, -1}, {"xboxlive_set_savedata_user", 1, -1},
    {"xboxlive_get_savedata_user", 0, -1}, {"xboxlive_get_file_error", 0, -1}, {"xboxlive_fire_event", -1, -1},
    {"xboxlive_get_stats_for_user", -1, -1}, {"xboxlive_stats_setup", 2, -1},
    {"xboxlive_stats_set_stat_real", 3, -1}, {"xboxlive_stats_set_stat_int", 3, -1},
    {"xboxlive_stats_set_stat_string", 3, -1}, {"xboxlive_stats_delete_stat", 2, -1},
    {"xboxlive_stats_get_stat", 2, -1}, {"xboxlive_stats_get_stat_names", 1, -1},
    {"xboxlive_stats_add_user", 1, -1}, {"xboxlive_stats_remove_user", 1, -1},
    {"xboxlive_stats_flush_user", 2, -1}, {"xboxlive_stats_get_leaderboard", 6, -1},
    {"xboxlive_stats_get_social_leaderboard", 7, -1}, {"xboxlive_achievements_set_progress", 3, -1},
    {"xboxlive_set_rich_presence", 3, -1}, {"xboxlive_matchmaking_create", -1, -1},
    {"xboxlive_matchmaking_find", -1, -1}, {"xboxlive_matchmaking_start", 1, -1},
    {"xboxlive_matchmaking_stop", 1, -1}, {"xboxlive_matchmaking_session_get_users", 1, -1},
    {"xboxlive_matchmaking_session_leave", 1, -1}, {"xboxlive_matchmaking_send_invites", 3, -1},
    {"xboxlive_matchmaking_set_joinable_session", 2, -1}, {"xboxlive_matchmaking_join_invite", 4, -1},
    {"xboxlive_matchmaking_join_session", 3, -1}, {"xboxlive_matchmaking_set_find_timeout", 1, -1},
    {"xboxlive_chat_add_user_to_channel", 2, -1}, {"xboxlive_chat_remove_user_from_channel", 2, -1},
    {"xboxlive_chat_set_muted", 2, -1}, {"xboxlive_chat_get_muted", 1, -1}, {"xboxlive_chat_add_user", 1, -1},
    {"xboxlive_chat_remove_user", 1, -1}, {"xboxlive_chat_set_communication_relationship", 3, -1},
    {"xboxlive_set_service_configuration_id", 1, -1},
    {"uwp_was_terminated", 0, -1}, {"uwp_is_suspending", 0, -1}, {"uwp_is_constrained", 0, -1},
    {"uwp_suspend", 0, -1}, {"uwp_show_help", 1, -1}, {"uwp_check_privilege", 3, -1},
    {"psn_save_data_backup", 2, -1}, {"psn_get_leaderboard_score_range", 4, -1},
    {"psn_default_user_name", 0, -1}, {"psn_name_for_pad", 1, -1}, {"psn_age_level_for_pad", 1, -1},
    {"psn_account_id_for_pad", 1, -1}, {"psn_unlock_trophy", 2, -1}, {"psn_get_trophy_unlock_state", 1, -1},
    {"psn_init_np_libs", 3, -1}, {"psn_exit_np_libs", 0, -1}, {"psn_get_leaderboard_score", 2, -1},
    {"psn_post_leaderboard_score", 3, -1}, {"psn_post_leaderboard_score_comment", 4, -1},
    {"psn_check_np_availability", 2, -1}, {"psn_tick_error_dialog", 0, -1}, {"psn_get_friends_scores", 4, -1},
    {"psn_name_for_user", 1, -1}, {"psn_default_user", 0, -1}, {"psn_user_for_pad", 1, -1},
    {"psn_matchmaking_create_game_session", 0, -1}, {"psn_set_content_restriction", 1, -1},
    {"psn_load_modules", 0, -1}, {"psn_get_avatar_url", 1, -1}, {"psn_get_tus_data", 2, -1},
    {"psn_set_tus_data", 4, -1}, {"psn_get_tus_variable", 2, -1}, {"psn_set_tus_variable", 3, -1},
    {"psn_delete_tus_data", 2, -1}, {"psn_content_restriction_add", 2, -1}, {"psn_mask_profanity", 1, -1},
    {"psn_tick", 0, -1}, {"psn_init_trophy", 1, -1}, {"psn_init_leaderboard", 1, -1}, {"psn_np_status", 1, -1},
    {"psn_show_error_dialog", 1, -1}, {"psn_account_id_for_pad", 1, -1},
    {"psn_communication_restriction_status", 1, -1}, {"psn_post_uds_event", 3, -1},
    {"matchmaking_reset_create_params", 0, -1}, {"matchmaking_add_create_param", 2, -1},
    {"matchmaking_session_create", 2, -1}, {"matchmaking_session_get_users", 1, -1},
    {"matchmaking_session_get_owner", 1, -1}, {"matchmaking_session_set_closed", 1, -1},
    {"matchmaking_session_set_open", 1, -1}, {"matchmaking_session_set_hidden", 1, -1},
    {"matchmaking_reset_find_params", 0, -1}, {"matchmaking_add_find_param", 3, -1},
    {"matchmaking_session_find", 0, -1}, {"matchmaking_session_join", 1, -1},
    {"matchmaking_session_leave", 1, -1}, {"matchmaking_session_update", 1, -1}, {"matchmaking_start", 2, -1},
    {"matchmaking_stop", 0, -1}, {"matchmaking_session_invite_start", 1, -1},
    {"matchmaking_send_invites_no_ui", 4, -1}, {"matchmaking_send_invites", 3, -1},
    {"matchmaking_tick_invites", 0, -1}, {"matchmaking_join_invite", 1, -1},
    {"vqp_start_movie_recording", 4, -1}, {"vqp_stop_movie_recording", 1, -1},
    {"vqp_pause_movie_recording", 0, -1}, {"vqp_resume_movie_recording", 0, -1}, {"vqp_rewarded_ad", 6, 0},
    {"ps5_share_features_enable", 1, -1}, {"ps5_share_features_disable", 1, -1},
    {"ps5_gamepad_reset_color", 1, -1}, {"ps5_gamepad_reset_colour", 1, -1},
    {"ps5_gamepad_set_vibration_mode", 2, -1}, {"ps5_gamepad_set_trigger_effect_off", 2, -1},
    {"ps5_gamepad_set_trigger_effect_feedback", 3, -1}, {"ps5_gamepad_set_trigger_effect_weapon", 5, -1},
    {"ps5_gamepad_set_trigger_effect_vibration", 5, -1}, {"ps5_gamepad_get_trigger_effect_state", 2, -1},
    {"ps5_set_high_frame_rate", 1, -1},
    {"switch_get_operation_mode", 0, -1}, {"switch_get_performance_mode", 0, -1},
    {"switch_set_performance_config", 2, -1}, {"switch_set_cpu_boost_mode", 1, -1},
    {"switch_get_performance_config", 1, -1}, {"switch_language_get_desired_language", 0, -1},
    {"switch_set_local_network_mode", 1, -1}, {"switch_controller_vibration_permitted", 0, -1},
    {"switch_controller_show_strap_guide", 0, -1}, {"switch_controller_support_show", 0, -1},
    {"switch_controller_support_set_defaults", 0, -1}, {"switch_controller_support_set_all", 8, -1},
    {"switch_controller_support_set_identification_color", 2, -1},
    {"switch_controller_support_set_identification_colour", 2, -1},
    {"switch_controller_support_set_show_explain_text", 1, -1},
    {"switch_controller_support_set_show_identification_colors", 1, -1},
    {"switch_controller_support_set_show_identification_colours", 1, -1},
    {"switch_controller_support_set_left_justify", 1, -1},
    {"switch_controller_support_set_permit_joycon_dual", 1, -1},
    {"switch_controller_support_set_singleplayer_only", 1, -1},
    {"switch_controller_support_set_maintain_connections", 1, -1},
    {"switch_controller_support_set_player_min", 1, -1}, {"switch_controller_support_set_player_max", 1, -1},
    {"switch_controller_support_set_explain_text", 2, -1},
    {"switch_controller_support_get_player_count", 0, -1},
    {"switch_controller_support_get_selected_id", 0, -1}, {"switch_controller_joycon_set_holdtype", 1, -1},
    {"switch_controller_joycon_get_holdtype", 0, -1}, {"switch_controller_joycon_left_connected", 1, -1},
    {"switch_controller_joycon_right_connected", 1, -1}, {"switch_controller_set_supported_styles", 1, -1},
    {"switch_controller_get_supported_styles", 0, -1},
    {"switch_controller_set_handheld_activation_mode", 1, -1},
    {"switch_controller_get_handheld_activation_mode", 0, -1}, {"switch_controller_vibrate_hd", 6, -1},
    {"switch_controller_acceleration", -1, -1}, {"switch_controller_angular_velocity", -1, -1},
    {"switch_controller_direction", -1, -1}, {"switch_controller_angle", -1, -1},
    {"switch_controller_is_at_rest", -1, -1}, {"switch_controller_get_sixaxis_handle_count", 1, -1},
    {"switch_controller_set_gyro_zero_drift_mode", 2, -1},
    {"switch_controller_get_gyro_zero_drift_mode", 3, -1},
    {"switch_controller_is_sensor_fusion_enabled", 2, -1}, {"switch_controller_enable_sensor_fusion", 3, -1},
    {"switch_controller_set_sensor_fusion_params", 4, -1},
    {"switch_controller_get_sensor_fusion_params", 2, -1},
    {"switch_controller_reset_sensor_fusion_params", 2, -1}, {"switch_screenshot_disable", 0, -1},
    {"switch_screenshot_enable", 0, -1}, {"switch_screenshot_set_orientation", 1, -1},
    {"switch_recording_enable", 0, -1}, {"switch_recording_disable", 0, -1}, {"switch_save_data_mount", 1, -1},
    {"switch_save_data_commit", 0, -1}, {"switch_save_data_unmount", 0, -1}, {"switch_theme_set", 1, -1},
    {"switch_add_ssl_certificate", 2, -1}, {"switch_set_net_autoconnect", 1, -1},
    {"switch_accounts_get_accounts", 0, -1}, {"switch_accounts_get_nickname", 1, -1},
    {"switch_accounts_get_handle", 1, -1}, {"switch_accounts_open_preselected_user", 0, -1},
    {"switch_accounts_open_user", 1, -1}, {"switch_accounts_close_user", 1, -1},
    {"switch_accounts_login_user", 1, -1}, {"switch_accounts_is_user_open", 1, -1},
    {"switch_accounts_is_user_online", 1, -1}, {"switch_accounts_select_account", -1, -1},
    {"switch_accounts_get_online_token", 1, -1}, {"switch_accounts_network_service_available", 1, -1},
    {"switch_irsensor_get_mode", 1, -1}, {"switch_irsensor_set_mode", 2, -1},
    {"switch_accounts_get_netid", 1, -1}, {"switch_irsensor_common_config_set_all", 5, -1},
    {"switch_irsensor_common_config_set_exposure_time", 2, -1},
    {"switch_irsensor_common_config_set_light_target", 2, -1},
    {"switch_irsensor_common_config_set_gain", 2, -1},
    {"switch_irsensor_common_config_is_negative_image_used", 2, -1},
    {"switch_irsensor_cluster_config_set_defaults", 1, -1},
    {"switch_irsensor_cluster_config_set_window_of_interest", 5, -1},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", 2, -1},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", 2, -1},
    {"switch_irsensor_cluster_config_set_object_intensity_min", 2, -1},
    {"switch_irsensor_cluster_config_set_external_light_filtering", 2, -1},
    {"switch_irsensor_cluster_create_state_buffer", 1, -1},
    {"switch_irsensor_moment_config_set_defaults", 1, -1},
    {"switch_irsensor_moment_config_set_window_of_interest", 5, -1},
    {"switch_irsensor_moment_config_set_preprocess", 2, -1},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", 2, -1},
    {"switch_irsensor_moment_create_state_buffer", 1, -1},
    {"switch_irsensor_image_config_set_defaults", 1, -1}, {"switch_irsensor_image_config_set_format", 2, -1},
    {"switch_irsensor_image_config_set_orig_format", 2, -1},
    {"switch_irsensor_image_config_set_trimming_format", 2, -1},
    {"switch_irsensor_image_config_set_trimming_start", 3, -1},
    {"switch_irsensor_image_config_set_external_light_filtering", 2, -1},
    {"switch_irsensor_image_create_state_buffers", 1, -1}, {"switch_irsensor_hand_config_set_mode", 2, -1},
    {"switch_irsensor_hand_create_state_buffers", 1, -1}, {"switch_bnvib_load", 1, -1},
    {"switch_bnvib_unload", 1, -1}, {"switch_bnvib_get_value", 2, -1}, {"switch_bnvib_is_looping", 1, -1},
    {"switch_bnvib_get_loop_end_position", 1, -1}, {"switch_bnvib_get_loop_interval", 1, -1},
    {"switch_bnvib_get_loop_start_position", 1, -1}, {"switch_bnvib_get_length", 1, -1},
    {"switch_bnvib_get_sampling_rate", 1, -1}, {"switch_matchmaking_start", 1, -1},
    {"switch_matchmaking_stop", 1, -1}, {"switch_matchmaking_session_create", 7, -1},
    {"switch_matchmaking_session_leave", 2, -1}, {"switch_matchmaking_session_find", 3, -1},
    {"switch_matchmaking_session_join", 2, -1}, {"switch_matchmaking_session_autojoin", 7, -1},
    {"switch_matchmaking_session_close_participation", 2, -1},
    {"switch_matchmaking_session_open_participation", 2, -1},
    {"switch_matchmaking_session_update_description", 3, -1}, {"switch_gameserver_login_user", 3, -1},
    {"switch_gameserver_logout_user", 1, -1}, {"switch_controller_get_default_joycon_assignment", 0, -1},
    {"switch_controller_set_default_joycon_assignment", 1, -1},
    {"switch_controller_start_lr_assignment", 0, -1}, {"switch_controller_stop_lr_assignment", 0, -1},
    {"switch_leaderboard_get_scores", -1, -1}, {"switch_leaderboard_post_score", 3, -1},
    {"switch_leaderboard_post_common_data", -1, -1}, {"switch_npln_login_prearranged_user", 3, -1},
    {"switch_npln_leaderboard_set_user_data", -1, -1}, {"switch_npln_leaderboard_get_user_data", 1, -1},
    {"switch_npln_leaderboard_set_score", -1, -1}, {"switch_npln_leaderboard_delete_score", 2, -1},
    {"switch_npln_leaderboard_get_scores_range", 6, -1}, {"switch_npln_leaderboard_get_scores_near", 5, -1},
    {"switch_npln_session_create", -1, -1}, {"switch_npln_session_join", -1, -1},
    {"switch_npln_session_join_alias", -1, -1}, {"switch_npln_session_find", -1, -1},
    {"switch_npln_session_matchmake", -1, -1}, {"switch_npln_session_destroy", 1, -1},
    {"switch_npln_session_update", 2, -1}, {"switch_npln_session_create_alias", 1, -1},
    {"switch_npln_session_send_data", 3, -1}, {"switch_error_show_os_code", 1, -1},
    {"switch_error_get_os_code_info", 1, -1}, {"switch_error_begin", 0, -1}, {"switch_error_end", 0, -1},
    {"switch_error_set_application_code", 1, -1}, {"switch_error_set_dialog_message", 1, -1},
    {"switch_error_set_fullscreen_message", 1, -1}, {"switch_error_set_language_code", 1, -1},
    {"switch_free_communication_start", 1, -1}, {"switch_free_communication_end", 0, -1},
    {"switch_free_communication_available", 0, -1}, {"switch_check_profanity", 1, -1},
    {"switch_mask_profanity", 1, -1},
};

// The counterpart of Builtin_ReturnZero for the rows marked -1. It ignores its arguments, so one
// function serves rows with different argument counts.
void Builtin_StubMinusOne(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, -1); }

}  // namespace

void Zelk_Functions_Register()
{
    // Binds script names to the handlers above. Several names may share one handler, such as the
    // older Zelk_ names and their later spellings, so a change to a handler reaches each of its
    // names.
    static const struct {
        const char* name;
        BuiltinFunctionPtr function;
        // The argument count passed on at registration, with -1 for a variable number, as in
        // analytics_event_ext. Handlers that accept optional arguments look at the argc they
        // receive and not at this number.
        int argc;
    } kWorking[] = {
        {"Zelk_AddVirtualKey", F_VirtualKeyAdd, 5}, {"Zelk_DeleteVirtualKey", F_VirtualKeyDelete, 1},
        {"Zelk_ShowVirtualKey", F_VirtualKeyShow, 1}, {"Zelk_HideVirtualKey", F_VirtualKeyHide, 1},
        {"virtual_key_add", F_VirtualKeyAdd, 5}, {"virtual_key_delete", F_VirtualKeyDelete, 1},
        {"virtual_key_show", F_VirtualKeyShow, 1}, {"virtual_key_hide", F_VirtualKeyHide, 1},
        {"cloud_file_save", F_CloudFileSave, 2}, {"cloud_string_save", F_CloudStringSave, 2},
        {"cloud_synchronise", F_CloudSynchronise, 0},
        {"Zelk_OpenURL", F_UrlOpen, 1}, {"Zelk_OpenURL_ext", F_UrlOpenFirst, 2},
        {"Zelk_OpenURL_full", F_UrlOpenFirst, 3}, {"url_open", F_UrlOpen, 1}, {"url_open_ext", F_UrlOpenFirst, 2},
        {"url_open_full", F_UrlOpenFirst, 3}, {"url_get_domain", F_Domain, 1},
        {"Zelk_GetTimer", F_GetTimer, 0}, {"Zelk_GetDevice", F_MinusOne, 0}, {"Zelk_GetCPUDetails", Builtin_GetOrientation, 0},
        {"Zelk_GetConfig", F_GetConfig, 0}, {"get_timer", F_GetTimer, 0}, {"os_get_config", F_GetConfig, 0},
        {"os_get_info", F_GetInfo, 0}, {"os_get_language", F_GetLanguage, 0}, {"os_get_region", F_GetRegion, 0},
        {"code_is_compiled", F_One, 0}, {"display_get_dpi_x", F_DpiX, 0}, {"display_get_dpi_y", F_DpiY, 0},
        {"display_set_gui_size", F_SetGuiSize, 2}, {"display_get_gui_width", F_GuiWidth, 0},
        {"display_get_gui_height", F_GuiHeight, 0}, {"display_set_gui_maximise", F_SetGuiMaximise, 2},
        {"display_set_gui_maximize", F_SetGuiMaximise, 2},
        {"Zelk_MouseXRaw", F_RawMouseX, 1}, {"Zelk_MouseYRaw", F_RawMouseY, 1},
        {"Zelk_GetTiltX", F_Zero, 0}, {"Zelk_GetTiltY", F_Zero, 0}, {"Zelk_GetTiltZ", F_Zero, 0},
        {"Zelk_IsKeypadOpen", F_Zero, 0},
        {"device_mouse_raw_x", F_RawMouseX, 1}, {"device_mouse_raw_y", F_RawMouseY, 1},
        {"device_mouse_x_to_gui", F_MouseXToGui, 1}, {"device_mouse_y_to_gui", F_MouseYToGui, 1},
        {"device_get_tilt_x", F_Zero, 0}, {"device_get_tilt_y", F_Zero, 0}, {"device_get_tilt_z", F_Zero, 0},
        {"device_is_keypad_open", F_Zero, 0}, {"os_is_paused", F_IsPaused, 0}, {"window_has_focus", F_HasFocus, 0},
        {"base64_encode", F_Base64Encode, 1}, {"base64_decode", F_Base64Decode, 1},
        {"md5_string_unicode", F_Md5Unicode, 1}, {"md5_string_utf8", F_Md5Utf8, 1}, {"md5_file", F_Md5File, 1},
        {"sha1_string_unicode", F_Sha1Unicode, 1}, {"sha1_string_utf8", F_Sha1Utf8, 1}, {"sha1_file", F_Sha1File, 1},
        {"os_is_network_connected", F_NetworkConnected, 0}, {"os_powersave_enable", F_Nothing, 1},
        {"os_lock_orientation", F_Zero, 1}, {"os_set_orientation_lock", F_Zero, 2},
        {"analytics_event", F_Nothing, 1}, {"analytics_event_ext", F_AnalyticsEventExt, -1},
        {"ksl_release_mode", F_ReleaseMode, 1}, {"application_surface_draw_enable", F_SurfaceDrawEnable, 1},
        {"application_get_position", F_GetPosition, 0}, {"application_surface_enable", F_SurfaceEnable, 1},
        {"application_surface_is_enabled", F_SurfaceIsEnabled, 0}, {"extension_stubfunc_string", F_EmptyString, 0},
        {"vqp_record_input_playback", F_RecordInput, 1}, {"vqp_save_input_playback", F_SaveInput, 1},
        {"vqp_input_playback", F_PlayInput, 1},
        {"video_open", F_VideoOpen, 1}, {"video_close", F_VideoClose, 0}, {"video_draw", F_VideoDraw, 0},
        {"video_set_volume", F_VideoVolume, 1}, {"video_pause", F_VideoPause, 0}, {"video_resume", F_VideoResume, 0},
        {"video_enable_loop", F_VideoLoop, 1}, {"video_seek_to", F_VideoSeek, 1},
        {"video_get_duration", F_VideoDuration, 0}, {"video_get_position", F_VideoPosition, 0},
        {"video_get_status", F_VideoStatus, 0}, {"video_get_format", F_Zero, 0},
        {"video_is_looping", F_VideoIsLooping, 0}, {"video_get_volume", F_VideoGetVolume, 0},
    };
    // The working functions are added first and the stubs after them. The two tables share no
    // name, and this should stay so, because otherwise the outcome would depend on how a second
    // registration of a name is treated.
    for (const auto& w : kWorking) Function_Add(w.name, w.function, w.argc, false);
    for (const StubEntry& s : kStubs)
        Function_Add(s.name, s.result == 0 ? Builtin_ReturnZero : Builtin_StubMinusOne, s.argc, false);
}
