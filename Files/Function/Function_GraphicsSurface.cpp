// Texture, texture-coordinate, screen-saving and surface-setting built-ins, and the conversion of
// read-back pixels into script values. Registered by Function_Graphics.cpp.
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/LoadSave.h"
#include "Host/Image/Host_Image.h"
#include "Win32/Win32_WindowServices.h"

// Turns texture and screen requests from scripts into engine calls, and raw pixels into script
// values. The format numbers 6 and 9 to 15 tie it together: the name table, the known-format test
// and the pixel decoder cover the same set, so a new format has to be added to the three of them.
// Screen saving clips a rectangle, reads it back and writes a PNG only for format 6. The texture
// built-ins first resolve a script handle to an id or a page entry, and the settings built-ins
// change global flags.
extern int32_t g_TextureGlobalScale;

namespace {

// Decodes a 16-bit half float by scaling the integer mantissa. For 0xC000 the sign is 1, the
// exponent 16 and the mantissa 0, so 1024 * 2^-9 = 2 and the result is -2.
float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
    float v;
    if (exp == 0) {
        // Exponent 0 means zero or a subnormal: there is no implicit leading bit, and the mantissa
        // counts steps of 2^-24.
        v = std::ldexp(static_cast<float>(mant), -24);
    } else if (exp == 31) {
        v = mant ? NAN : INFINITY;
    } else {
        // The implicit leading bit 0x400 is put back; 25 is the exponent bias 15 plus the 10
        // mantissa bits.
        v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
    }
    return sign ? -v : v;
}

void FourReals(RValue* result, float r, float g, float b, float a)
{
    const double v[4] = {r, g, b, a};
    RValue_MakeRealArray(result, 4, v);
}

// Saves RGBA8 pixels as a PNG in the save area, every alpha set to 255.
void SaveOpaquePng(const char* name, uint8_t* rgba, int32_t w, int32_t h)
{
    // Changes the caller's buffer in place. The count is widened to 64 bits before multiplying, so
    // a large w * h cannot overflow.
    for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) rgba[4 * i + 3] = 255;
    std::string path;
    LoadSave_ResolveSavePath(path, name);
    if (path.empty()) return;
    File_CreateParentDirectory(path.c_str());
    HostImage_WritePng(path.c_str(), rgba, w, h);
}

}  // namespace

const char* SurfaceFormat_Name(int32_t format)
{
    switch (format) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
    }
}

// 7 and 8 lie inside the numeric span but are not accepted.
bool SurfaceFormat_IsKnown(int32_t format) { return format == 6 || (format >= 9 && format <= 15); }

// Packed formats (6, 11, 12, 13) become one real, float formats (9, 10, 14, 15) an array of four.
// The pointer must cover one whole pixel, from 1 byte for format 12 up to 16 for format 15. An
// unknown format returns false and leaves the result untouched.
bool Pixel_ToRealArray(RValue* result, const uint8_t* p, int32_t format)
{
    switch (format) {
    case 6: {
        uint32_t v;
        // Copying avoids an unaligned read. On a little-endian machine red lands in the low byte,
        // so opaque red (255, 0, 0, 255) gives 0xFF0000FF, or 4278190335.
        std::memcpy(&v, p, 4);
        RValue_AssignReal(result, static_cast<double>(v));
        return true;
    }
    case 11: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        // Stretches a 4-bit channel to 8 bits and drops the fraction: 0 stays 0 and 15 becomes
        // 255.
        auto widen = [](uint32_t n) -> uint32_t {
            const uint32_t b = static_cast<uint32_t>(static_cast<float>(n) / 15.0f * 255.0f);
            return b > 255 ? 255 : b;
        };
        const uint32_t r = widen((v >> 8) & 0xF), g = widen((v >> 4) & 0xF), b = widen(v & 0xF), a = widen((v >> 12) & 0xF);
        // Repacked in the layout of format 6: 0xFF00 has alpha 15 and red 15, and gives
        // 0xFF0000FF.
        RValue_AssignReal(result, static_cast<double>(a << 24 | b << 16 | g << 8 | r));
        return true;
    }
    case 12: RValue_AssignReal(result, p[0]); return true;
    case 13: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        // On a little-endian machine this is red + 256 * green, so red 1 and green 2 give 513.
        RValue_AssignReal(result, v);
        return true;
    }
    case 9: {
        uint16_t h;
        std::memcpy(&h, p, 2);
        // The channels the format lacks are reported as 0, alpha included.
        FourReals(result, HalfToFloat(h), 0, 0, 0);
        return true;
    }
    case 10: {
        float f;
        std::memcpy(&f, p, 4);
        FourReals(result, f, 0, 0, 0);
        return true;
    }
    case 14: {
        uint16_t h[4];
        std::memcpy(h, p, 8);
        FourReals(result, HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3]));
        return true;
    }
    case 15: {
        float f[4];
        std::memcpy(f, p, 16);
        FourReals(result, f[0], f[1], f[2], f[3]);
        return true;
    }
    default: return false;
    }
}

// Works on what Pixel_ToRealArray produced: a packed 0xFF0000FF becomes 255, and an array of four
// loses its last element. Other kinds and shorter arrays stay as they are.
void Pixel_DropAlpha(RValue* result)
{
    if (RValue_Kind(result) == VALUE_REAL) {
        RValue_AssignReal(result, static_cast<double>(static_cast<uint32_t>(result->val) & 0xFFFFFFu));
    } else if (RValue_Kind(result) == VALUE_ARRAY && result->pArray && Array_Length(result->pArray) > 3) {
        Array_Resize(result->pArray, 3);
    }
}

// ---- screen saving -----------------------------------------------------------------------------

namespace {
void ScreenSaveRect(const char* builtin, const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Clipping in the callers can leave a zero or negative size, which ends here without an error.
    if (w <= 0 || h <= 0) return;
    int32_t format = 6;
    uint8_t* pixels = GR_D3D_ReadScreen(x, y, w, h, &format);
    if (!pixels) return;
    // SaveOpaquePng steps through four bytes per pixel, so no other format may reach it.
    if (format == 6) SaveOpaquePng(name, pixels, w, h);
    delete[] pixels;
    // The error unwinds the call: the read-back memory is freed first.
    if (format != 6) Runtime_Error("%s trying to save screen from surface with unsupported format %s", builtin, SurfaceFormat_Name(format));
}
}  // namespace

GFX_BUILTIN(F_ScreenSave)
{
    int32_t l = 0, t = 0, r = 0, b = 0;
    Window_GetAppSurfacePlacement(&l, &t, &r, &b);
    // The placement is given as edges, so width and height are differences.
    ScreenSaveRect("screen_save()", Arg_GetString(argc, args, 0), l, t, r - l, b - t);
}

GFX_BUILTIN(F_ScreenSavePart)
{
    const char* name = Arg_GetString(argc, args, 0);
    int32_t x = Arg_GetInt32(argc, args, 1), y = Arg_GetInt32(argc, args, 2);
    int32_t w = Arg_GetInt32(argc, args, 3), h = Arg_GetInt32(argc, args, 4);
    // Cutting off the part left of the window must shrink the width too: x = -10 with w = 100
    // becomes x = 0 with w = 90.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    const int32_t cw = Window_GetClientWidth(), ch = Window_GetClientHeight();
    // In a client area 800 wide, x = 750 with w = 100 is cut to 50. An x beyond 800 makes w
    // negative, and ScreenSaveRect then saves nothing.
    if (w > cw - x) w = cw - x;
    if (h > ch - y) h = ch - y;
    ScreenSaveRect("screen_save_part()", name, x, y, w, h);
}

// ---- textures ----------------------------------------------------------------------------------

GFX_BUILTIN(F_TextureGetWidth) { RValue_AssignReal(&result, Texture_GetUVWidth(Arg_GetPointerOrNumber(argc, args, 0))); }
GFX_BUILTIN(F_TextureGetHeight) { RValue_AssignReal(&result, Texture_GetUVHeight(Arg_GetPointerOrNumber(argc, args, 0))); }

GFX_BUILTIN(F_TextureGetUVs)
{
    double uv[8];
    int32_t id = -1;
    const TPE* e = nullptr;
    // Only an entry handed out to scripts has coordinates; ids, -1 and unknown numbers get the default.
    Texture_ResolveHandle(Arg_GetPointerOrNumber(argc, args, 0), &id, &e);
    // The entry is still null when the handle did not resolve to one, which selects the default
    // coordinates.
    TPE_UVArray(e, uv);
    RValue_MakeRealArray(&result, 8, uv);
}

GFX_BUILTIN(F_TexturePreload)
{
    int32_t id = -1;
    // A handle that does not resolve is ignored without an error.
    if (Texture_ResolveHandle(Arg_GetPointerOrNumber(argc, args, 0), &id, nullptr)) Texture_Preload(id);
}

GFX_BUILTIN(F_TextureSetPriority)
{
    int32_t id = -1;
    if (Texture_ResolveHandle(Arg_GetPointerOrNumber(argc, args, 0), &id, nullptr)) Texture_SetPriority(id, Arg_GetInt32(argc, args, 1));
}

GFX_BUILTIN(F_TextureGlobalScale)
{
    const int32_t scale = Arg_GetInt32(argc, args, 0);
    // A power of two shares no bits with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. Zero would
    // pass that test, hence the separate check for positive values.
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        Runtime_Error("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    g_TextureGlobalScale = scale;
}

// ---- surface settings --------------------------------------------------------------------------

GFX_BUILTIN(F_SurfaceDepthDisable) { g_SurfaceDepthEnabled = !Arg_GetBool(argc, args, 0); }
// The global holds "enabled" while scripts see "disabled", so both built-ins invert it.
GFX_BUILTIN(F_SurfaceGetDepthDisable) { RValue_AssignReal(&result, g_SurfaceDepthEnabled ? 0 : 1); }

GFX_BUILTIN(F_SurfaceCreateExt)
{
    // Set before the error, so the result already reads as a failed creation if Runtime_Error
    // returns.
    RValue_AssignReal(&result, -1);
    Runtime_Error("surface_create_ext() not supported");
}

GFX_BUILTIN(F_SurfaceFormatIsSupported)
{
    const int32_t f = Arg_GetInt32(argc, args, 0);
    // The known-format test comes first, so a number such as 7 answers 0 without asking the
    // texture layer.
    RValue_AssignReal(&result, SurfaceFormat_IsKnown(f) && Texture_IsFormatSupported(f) ? 1 : 0);
}
