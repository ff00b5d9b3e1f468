// The surface built-ins: creating, freeing, sizing, targeting, reading back, saving, copying and
// drawing surfaces, over the surface engine. Registered by Function_Graphics.cpp.
//
// The surface engine is reached through weak references: a build without it answers as if no
// surface existed (creation fails), and links the engine's functions as soon as it is present.
#include <cstring>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Gif.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Variable/Variable_Global.h"
#include "Host/Image/Host_Image.h"

// The surface engine's entries (weak: null while it is not linked in).
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) __attribute__((weak));
// Test any of these for null before calling it, since an unlinked weak function has no address to
// jump to.
bool GR_Surface_Free(int32_t id, bool force) __attribute__((weak));
bool GR_Surface_Exists(int32_t id) __attribute__((weak));
int32_t GR_Surface_GetWidth(int32_t id) __attribute__((weak));
int32_t GR_Surface_GetHeight(int32_t id) __attribute__((weak));
int32_t GR_Surface_GetTexture(int32_t id) __attribute__((weak));
int32_t GR_Surface_GetFormat(int32_t id) __attribute__((weak));
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) __attribute__((weak));
// False means the target was not changed. Call GR_Surface_ResetTarget only after a true result, as
// Copy does.
bool GR_Surface_SetTarget(int32_t slot, int32_t id) __attribute__((weak));
bool GR_Surface_ResetTarget() __attribute__((weak));
int32_t GR_Surface_GetTarget() __attribute__((weak));
int32_t GR_Surface_GetTargetExt(int32_t slot) __attribute__((weak));
bool GR_Surface_Draw(int32_t id, float x, float y) __attribute__((weak));
bool GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
    __attribute__((weak));
bool GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha) __attribute__((weak));
bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                         uint32_t colour, float alpha) __attribute__((weak));
bool GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                            float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) __attribute__((weak));
bool GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft, float areaTop,
                          float areaWidth, float areaHeight, uint32_t colour, float alpha) __attribute__((weak));

namespace {

int32_t I(int argc, RValue* args, int n) { return Arg_GetInt32(argc, args, n); }
float F(int argc, RValue* args, int n) { return Arg_GetFloat(argc, args, n); }
// Colours are read as signed integers and reinterpreted, so -1 arrives as 0xFFFFFFFF.
uint32_t C(int argc, RValue* args, int n) { return static_cast<uint32_t>(Arg_GetInt32(argc, args, n)); }

// Without the engine this is false for any id, so the built-ins that start with Check report an
// error then.
bool Exists(int32_t id) { return GR_Surface_Exists && GR_Surface_Exists(id); }

// Reports a missing surface; true when it exists.
bool Check(int32_t id)
{
    if (Exists(id)) return true;
    // Runtime_Error can return when errors are suppressed, so callers must still stop on false.
    Runtime_Error("Trying to use non-existing surface.");
    return false;
}

// The fallback 0 is not a known format, so it cannot be mistaken for RGBA8, which is 6.
int32_t FormatOf(int32_t id) { return GR_Surface_GetFormat ? GR_Surface_GetFormat(id) : 0; }

// Goes from surface id to texture number to GPU texture. A negative texture number ends the lookup
// with null, so callers have to test the result.
GPUTexture* TextureOf(int32_t id)
{
    const int32_t t = GR_Surface_GetTexture ? GR_Surface_GetTexture(id) : -1;
    return t >= 0 ? Texture_GetGPUTexture(t) : nullptr;
}

// RGBA8 pixels of a rectangle of the surface (null when it cannot be read).
uint8_t* ReadRect(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format)
{
    GPUTexture* t = TextureOf(id);
    // Only the size is checked here; x and y go to the reader as given. A buffer that comes back
    // belongs to the caller, who releases it with delete[].
    if (!t || w <= 0 || h <= 0) return nullptr;
    return GR_Texture_ReadPixels(t, x, y, w, h, format);
}

// The room's size for the tiled forms; false without a room.
bool RoomArea(float* w, float* h)
{
    // On false the outputs keep their old values, so callers must not use them.
    if (!g_RunRoom) return false;
    *w = static_cast<float>(g_RunRoom->width);
    *h = static_cast<float>(g_RunRoom->height);
    return true;
}

bool GifSurfaceExists(int32_t id) { return Exists(id); }

// False means only that the surface does not exist. A surface with another format, an empty size
// or a failed read still returns true, with its size and format filled in and the pixel list
// empty, so the receiver has to check the list as well.
bool GifReadSurface(int32_t id, GifSurfacePixels* out)
{
    if (!Exists(id)) return false;
    out->width = GR_Surface_GetWidth ? GR_Surface_GetWidth(id) : 0;
    out->height = GR_Surface_GetHeight ? GR_Surface_GetHeight(id) : 0;
    out->format = FormatOf(id);
    // Cleared before the early returns, so a reused structure cannot keep pixels from an earlier
    // surface.
    out->pixels.clear();
    if (out->format != 6 || out->width <= 0 || out->height <= 0) return true;
    int32_t format = 6;
    uint8_t* p = ReadRect(id, 0, 0, out->width, out->height, &format);
    if (!p) return true;
    // One element per pixel, four bytes each: 64 x 32 gives 2048 elements and a copy of 8192
    // bytes. The sizes are widened before multiplying to avoid 32-bit overflow.
    out->pixels.resize(static_cast<size_t>(out->width) * static_cast<size_t>(out->height));
    std::memcpy(out->pixels.data(), p, out->pixels.size() * 4);
    delete[] p;
    return true;
}

// Exists for its constructor: the static object below installs the two hooks during static
// initialisation, so no explicit setup call is needed.
struct GifHooks {
    GifHooks()
    {
        g_pfnGifSurfaceExists = GifSurfaceExists;
        g_pfnGifReadSurface = GifReadSurface;
    }
} g_gifHooks;

// Shared by both surface-saving built-ins. Unlike the screen-saving path, it writes the alpha as
// read. A missing surface or a wrong format raises an error, while an unreadable rectangle or an
// empty save path ends quietly with no file.
void SaveRect(const char* builtin, int32_t id, const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!Check(id)) return;
    const int32_t format = FormatOf(id);
    // The PNG writer is handed the pixels as RGBA8, so other formats are turned away before
    // anything is read back.
    if (format != 6) {
        Runtime_Error("%s: surface format is %s but must be %s", builtin, SurfaceFormat_Name(format), "surface_rgba8unorm");
        return;
    }
    int32_t got = 6;
    uint8_t* p = ReadRect(id, x, y, w, h, &got);
    if (!p) return;
    std::string path;
    LoadSave_ResolveSavePath(path, name);
    // An empty path skips the writing but not the release of the pixels below, so this must not
    // become an early return.
    if (!path.empty()) {
        File_CreateParentDirectory(path.c_str());
        HostImage_WritePng(path.c_str(), p, w, h);
    }
    delete[] p;
}

// Draws the source texture into the destination as a temporary render target. The order is nested:
// set target, push states, draw, pop states, reset target. A return between those steps would
// leave the target or the changed states in force for later drawing.
void Copy(int32_t dest, int32_t x, int32_t y, int32_t src, int32_t sx, int32_t sy, int32_t w, int32_t h, bool whole)
{
    if (!Check(dest) || !Check(src)) return;
    GPUTexture* source = TextureOf(src);
    // Tested before the target changes, so giving up here has nothing to undo.
    if (!source || !GR_Surface_SetTarget || !GR_Surface_ResetTarget) return;
    // For a whole copy the caller's source rectangle is ignored and the size is taken from the
    // source texture itself.
    if (whole) {
        sx = sy = 0;
        w = source->width;
        h = source->height;
    }
    // A target refused while errors are suppressed: the reset below would pop the caller's target.
    if (!GR_Surface_SetTarget(0, dest)) return;
    g_RenderStateManager.PushStates();
    // Blending is switched off only when the destination is surface 0; for other destinations it
    // is on.
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, dest != 0 ? 1 : 0);
    // With depth testing off, depth values already in the target cannot reject copied pixels.
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0);
    GR_Texture_CopyPart(TextureOf(dest), x, y, source, sx, sy, w, h);
    g_RenderStateManager.PopStates(true);
    GR_Surface_ResetTarget();
}

}  // namespace

GFX_BUILTIN(F_SurfaceCreate)
{
    // Stays 0 when an argument is refused below. A creation that fails in the engine, or has no
    // engine to run it, gives -1 instead, so 0 alone does not prove success: it can also be a real
    // id.
    RValue_AssignReal(&result, 0);
    const int32_t w = I(argc, args, 0), h = I(argc, args, 1);
    // The format is optional, and without it the surface is RGBA8.
    const int32_t format = argc >= 3 ? I(argc, args, 2) : 6;
    if (w <= 0 || h <= 0) {
        Runtime_Error("Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    // The number is checked against the known formats before the platform is asked, so an unknown
    // one and an unsupported one get different messages.
    if (!SurfaceFormat_IsKnown(format)) {
        Runtime_Error("Surface can't be created with format %d\n", format);
        return;
    }
    if (!Texture_IsFormatSupported(format)) {
        Runtime_Error("Platform doesn't support surface created with format %d\n", format);
        return;
    }
    const int32_t id = GR_Surface_Create ? GR_Surface_Create(w, h, -1, format) : -1;
    RValue_AssignReal(&result, id);
    // Zero counts as a created surface; only negative ids mean failure.
    if (id >= 0) Debug_PostMessage(4, "Create %ix%i surface (id %i)", w, h, id);
}

GFX_BUILTIN(F_SurfaceFree)
{
    const int32_t id = I(argc, args, 0);
    // Negative ids, such as the -1 of a failed creation, are ignored without an error.
    if (id < 0) return;
    // Freeing a surface that is still a render target would leave the target stack pointing at it,
    // so the script must reset the target first.
    if (GR_Surface_IsTarget(id)) {
        Runtime_Error("Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface stack.");
        return;
    }
    // The message is posted only if the engine did free something; an id it refuses passes without
    // an error here.
    if (GR_Surface_Free && GR_Surface_Free(id, false)) Debug_PostMessage(4, "Free surface (id %i)", id);
}

GFX_BUILTIN(F_SurfaceExists) { RValue_AssignReal(&result, Exists(I(argc, args, 0)) ? 1 : 0); }

GFX_BUILTIN(F_SurfaceResize)
{
    const int32_t id = I(argc, args, 0), w = I(argc, args, 1), h = I(argc, args, 2);
    // The limits are inclusive and hold for the application surface too: 1 and 8192 are accepted,
    // 0 and 8193 are errors.
    if (w < 1 || w > 8192 || h < 1 || h > 8192) {
        Runtime_Error("Invalid surface dimensions");
        return;
    }
    // Tested before the existence check, so a resize of the application surface is queued even if
    // the surface does not exist at that moment.
    if (id == g_GameGlobals.applicationSurface) {
        // The application surface is bound while the room draws: the next frame resizes it
        // before binding it.
        AppSurface_RequestResize(w, h);
        // Reports success for a request that is only queued, so a script that asks for the size
        // right afterwards may still get the old one.
        RValue_AssignReal(&result, 1);
        Debug_PostMessage(4, "Resize surface to %ix%i (id %i)", w, h, id);
        return;
    }
    if (!Exists(id)) {
        Runtime_Error("Surface does not exist");
        return;
    }
    const bool resized = GR_Surface_Resize && GR_Surface_Resize(id, w, h);
    RValue_AssignReal(&result, resized ? 1 : 0);
    if (resized) Debug_PostMessage(4, "Resize surface to %ix%i (id %i)", w, h, id);
}

GFX_BUILTIN(F_SurfaceGetFormat) { RValue_AssignReal(&result, FormatOf(I(argc, args, 0))); }
// Without the engine the size is -1, which a script can tell from a real width.
GFX_BUILTIN(F_SurfaceGetWidth) { RValue_AssignReal(&result, GR_Surface_GetWidth ? GR_Surface_GetWidth(I(argc, args, 0)) : -1); }
GFX_BUILTIN(F_SurfaceGetHeight) { RValue_AssignReal(&result, GR_Surface_GetHeight ? GR_Surface_GetHeight(I(argc, args, 0)) : -1); }

GFX_BUILTIN(F_SurfaceGetTexture)
{
    const int32_t t = GR_Surface_GetTexture ? GR_Surface_GetTexture(I(argc, args, 0)) : -1;
    RValue_AssignInt64(&result, t);
    // The texture number is stored as an integer and then relabelled as a pointer value, so the
    // relabelling has to come last. The texture built-ins read handles through
    // Arg_GetPointerOrNumber, which takes either kind.
    result.kind = VALUE_PTR;
}

// Binds to slot 0 and is callable from other code as well as from the built-in below. False covers
// both a refusal and an absent engine.
bool Direct_surface_set_target(int32_t id) { return GR_Surface_SetTarget && GR_Surface_SetTarget(0, id); }

GFX_BUILTIN(F_SurfaceSetTarget) { RValue_AssignReal(&result, Direct_surface_set_target(I(argc, args, 0)) ? 1 : 0); }

GFX_BUILTIN(F_SurfaceSetTargetExt)
{
    const int32_t slot = I(argc, args, 0), id = I(argc, args, 1);
    // The slot is passed on unchecked, and the engine's answer decides the result.
    RValue_AssignReal(&result, GR_Surface_SetTarget && GR_Surface_SetTarget(slot, id) ? 1 : 0);
}

GFX_BUILTIN(F_SurfaceGetTarget) { RValue_AssignReal(&result, GR_Surface_GetTarget ? GR_Surface_GetTarget() : -1); }
GFX_BUILTIN(F_SurfaceGetTargetExt) { RValue_AssignReal(&result, GR_Surface_GetTargetExt ? GR_Surface_GetTargetExt(I(argc, args, 0)) : -1); }
GFX_BUILTIN(F_SurfaceResetTarget) { RValue_AssignReal(&result, GR_Surface_ResetTarget && GR_Surface_ResetTarget() ? 1 : 0); }

GFX_BUILTIN(F_SurfaceGetPixelExt)
{
    // This 0 remains when the surface does not exist or the pixel cannot be read.
    RValue_AssignReal(&result, 0);
    const int32_t id = I(argc, args, 0), x = I(argc, args, 1), y = I(argc, args, 2);
    if (!Check(id)) return;
    const int32_t format = FormatOf(id);
    int32_t got = format;
    uint8_t* p = ReadRect(id, x, y, 1, 1, &got);
    if (!p) return;
    // Decoded by the surface's own format, so the result is one real for packed formats and an
    // array of four for float formats.
    const bool ok = Pixel_ToRealArray(&result, p, format);
    // Released before the error below, which may unwind the call and skip anything after it.
    delete[] p;
    if (!ok) {
        RValue_AssignReal(&result, 0);
        Runtime_Error("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s", SurfaceFormat_Name(format));
    }
}

GFX_BUILTIN(F_SurfaceGetPixel)
{
    // Reuses the full read, errors included, and then strips alpha. Opaque red comes back as
    // 4278190335 and leaves as 255, a float surface yields three elements, and the 0 of a failed
    // read stays 0.
    F_SurfaceGetPixelExt(result, self, other, argc, args);
    Pixel_DropAlpha(&result);
}

GFX_BUILTIN(F_SurfaceSave)
{
    const int32_t id = I(argc, args, 0);
    // The size is fetched before the surface is known to exist; SaveRect then checks the id and
    // reports a missing surface before it uses these numbers.
    const int32_t w = GR_Surface_GetWidth ? GR_Surface_GetWidth(id) : 0, h = GR_Surface_GetHeight ? GR_Surface_GetHeight(id) : 0;
    SaveRect("F_SurfaceSave", id, Arg_GetString(argc, args, 1), 0, 0, w, h);
}

GFX_BUILTIN(F_SurfaceSavePart)
{
    SaveRect("F_SurfaceSavePart", I(argc, args, 0), Arg_GetString(argc, args, 1), I(argc, args, 2), I(argc, args, 3), I(argc, args, 4),
             I(argc, args, 5));
}

// The four zeros are placeholders: the final true makes Copy fill in the source rectangle.
GFX_BUILTIN(F_SurfaceCopy) { Copy(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3), 0, 0, 0, 0, true); }

GFX_BUILTIN(F_SurfaceCopyPart)
{
    // Arguments run destination, its x and y, source, its x and y, then width and height.
    Copy(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3), I(argc, args, 4), I(argc, args, 5), I(argc, args, 6),
         I(argc, args, 7), false);
}

// ---- drawing -----------------------------------------------------------------------------------

GFX_BUILTIN(F_DrawSurface)
{
    const int32_t id = I(argc, args, 0);
    // Check runs first, so a missing surface is reported. The second test guards this one entry
    // point, which is weak in its own right.
    if (Check(id) && GR_Surface_Draw) GR_Surface_Draw(id, F(argc, args, 1), F(argc, args, 2));
}

GFX_BUILTIN(F_DrawSurfaceExt)
{
    const int32_t id = I(argc, args, 0);
    if (Check(id) && GR_Surface_DrawExt)
        GR_Surface_DrawExt(id, F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), C(argc, args, 6),
                           F(argc, args, 7));
}

GFX_BUILTIN(F_DrawSurfaceStretched)
{
    const int32_t id = I(argc, args, 0);
    // The plain form draws with white, 0xFFFFFF, and the current draw alpha; the extended form
    // below takes both from the script.
    if (Check(id) && GR_Surface_DrawStretched) GR_Surface_DrawStretched(id, F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), 0xFFFFFF, Draw_GetAlpha());
}

GFX_BUILTIN(F_DrawSurfaceStretchedExt)
{
    const int32_t id = I(argc, args, 0);
    if (Check(id) && GR_Surface_DrawStretched)
        GR_Surface_DrawStretched(id, F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), C(argc, args, 5), F(argc, args, 6));
}

// The part forms check nothing first: a draw the surface layer refuses (it reports a missing
// surface itself) is reported as a missing surface.
GFX_BUILTIN(F_DrawSurfacePart)
{
    const int32_t id = I(argc, args, 0);
    // With no draw function there is no refusal to report, so Check raises the missing-surface
    // error itself where it applies.
    if (!GR_Surface_DrawPart) {
        Check(id);
        return;
    }
    // Scale is fixed at 1, so the part keeps its own size.
    if (!GR_Surface_DrawPart(id, F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6), 1,
                             1, 0xFFFFFF, Draw_GetAlpha()))
        Runtime_Error("Trying to use non-existing surface.");
}

GFX_BUILTIN(F_DrawSurfacePartExt)
{
    const int32_t id = I(argc, args, 0);
    if (!GR_Surface_DrawPart) {
        Check(id);
        return;
    }
    // Arguments 1 to 4 are the source rectangle, 5 and 6 the position, 7 and 8 the scale, 9 the
    // colour and 10 the alpha.
    if (!GR_Surface_DrawPart(id, F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6),
                             F(argc, args, 7), F(argc, args, 8), C(argc, args, 9), F(argc, args, 10)))
        Runtime_Error("Trying to use non-existing surface.");
}

GFX_BUILTIN(F_DrawSurfaceGeneral)
{
    const int32_t id = I(argc, args, 0);
    if (Check(id) && GR_Surface_DrawGeneral)
        GR_Surface_DrawGeneral(id, F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5), F(argc, args, 6),
                               F(argc, args, 7), F(argc, args, 8), F(argc, args, 9), C(argc, args, 10), C(argc, args, 11), C(argc, args, 12),
                               C(argc, args, 13), F(argc, args, 14));
}

GFX_BUILTIN(F_DrawSurfaceTiled)
{
    float w = 0, h = 0;
    // Without a room there is no area to fill, so nothing is drawn, and even a missing surface
    // goes unreported.
    if (!RoomArea(&w, &h)) return;
    const int32_t id = I(argc, args, 0);
    // Tiles in both directions over the room from its origin: a 1024 x 768 room gives the area 0,
    // 0, 1024, 768, at scale 1.
    if (Check(id) && GR_Surface_DrawTiled) GR_Surface_DrawTiled(id, F(argc, args, 1), F(argc, args, 2), 1, 1, true, true, 0, 0, w, h, 0xFFFFFF, Draw_GetAlpha());
}

GFX_BUILTIN(F_DrawSurfaceTiledExt)
{
    float w = 0, h = 0;
    if (!RoomArea(&w, &h)) return;
    const int32_t id = I(argc, args, 0);
    if (Check(id) && GR_Surface_DrawTiled)
        GR_Surface_DrawTiled(id, F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), true, true, 0, 0, w, h,
                             C(argc, args, 5), F(argc, args, 6));
}
