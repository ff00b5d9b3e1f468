// Surfaces: offscreen render targets that scripts draw into and draw with. The surface records
// and their render-target textures, the surface target stack that surface_set_target and
// surface_reset_target push and pop (saving viewport, view, camera and target slots), the
// surface drawers over the texture quad drawers, read-back of a rectangle into a TBitmap, and
// the PNG writer of RGBA pixels.
#pragma once

#include <cstdint>

class TBitmap;

// One surface (owned by the surface map).
struct CSurface {
    int32_t id = -1;        // the id scripts hold
    int32_t texture = -1;   // its render-target texture in the texture table, -1 while none
    int32_t width = 0;      // pixels
    int32_t height = 0;
};

// Surface format codes (texture format codes).
constexpr int32_t SURFACE_RGBA8UNORM = 6;
constexpr int32_t SURFACE_R16FLOAT = 9;
constexpr int32_t SURFACE_R32FLOAT = 10;
constexpr int32_t SURFACE_RGBA4UNORM = 11;
constexpr int32_t SURFACE_R8UNORM = 12;
constexpr int32_t SURFACE_RG8UNORM = 13;
constexpr int32_t SURFACE_RGBA16FLOAT = 14;
constexpr int32_t SURFACE_RGBA32FLOAT = 15;

// The application surface id when none exists.
constexpr int32_t APP_SURFACE_NONE = static_cast<int32_t>(0xFEEEDEADu);
constexpr int32_t SURFACE_STACK_MAX = 17;

// Creates a surface (id -1: a new id) or re-creates the texture of an existing id; returns the
// id, -1 on failure (the record is then removed).
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// Frees a surface; the application surface only when forced. False when there is none.
bool GR_Surface_Free(int32_t id, bool force);
// Every surface; the application surface id becomes APP_SURFACE_NONE.
void GR_Surface_FreeAll();
// Frees the surface's texture (popping the stack first when the surface is a current target).
CSurface* GR_Surface_Release(int32_t id);
bool GR_Surface_Exists(int32_t id);
CSurface* GR_Surface_Find(int32_t id);
int32_t GR_Surface_GetWidth(int32_t id);   // -1 when missing
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);  // -1 when missing
int32_t GR_Surface_GetFormat(int32_t id);   // 0 when missing
int32_t GR_Surface_Count();
// Calls visit for every surface record, in the surface map's own order (read only).
void GR_Surface_Visit(void (*visit)(const CSurface& surface, void* context), void* context);
bool Surface_IsKnownFormat(int32_t format);
const char* Surface_FormatName(int32_t format);
// Re-creates the surface at a new size in its own format; false while it is on the stack.
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);

// The target stack. Slot 0 pushes an entry; slots 1 to 3 only bind.
bool GR_Surface_SetTarget(int32_t slot, int32_t id);
bool GR_Surface_ResetTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetExt(int32_t slot);
int32_t SurfaceStack_Depth();
// Entries that saved this camera get camera id -2 (the camera was destroyed).
void SurfaceStack_ForgetCamera(int32_t cameraId);
// The saved camera id of a stack entry (0 = the bottom); tests and diagnostics.
int32_t SurfaceStack_SavedCamera(int32_t entry);
// Pops every entry and empties the slots (game end, device shutdown).
void SurfaceStack_Reset();

// Drawers (nothing for a missing surface unless stated). Angles in degrees.
bool GR_Surface_Draw(int32_t id, float x, float y);
bool GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
// Reports "Trying to use non-existing surface." for a missing surface.
bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, uint32_t colour, float alpha);
bool GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                            float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft,
                          float areaTop, float areaWidth, float areaHeight, uint32_t colour, float alpha);

// A new 32-bit bitmap of the rectangle (zeros where it lies outside the surface); null without
// a device or surface, or for a surface that is not RGBA8.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
// Writes RGBA pixels (rows top first) as a PNG file in the save area; 1 on success, 0 on failure.
int write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height);
