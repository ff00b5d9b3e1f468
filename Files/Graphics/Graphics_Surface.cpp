// Surfaces, the surface target stack and surface snapshots (see Graphics_Surface.h).
#include "Files/Graphics/Graphics_Surface.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/IO_Gui.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager_Failure.h"
#include "Platform/TBitmap.h"
#include "Win32/Win32_WindowServices.h"

namespace {

// One saved entry of the target stack.
struct StackEntry {
    // x, y, width, height, in the order GR_SetViewport takes them back.
    int32_t viewport[4];
    float view[5];           // x, y, width, height, angle
    float viewMatrix[16];    // the active camera's (camera mode with a camera only)
    float projMatrix[16];
    int32_t cameraId;        // -1 none, -2 destroyed since
    bool noCull;
    // The surface id in each slot before the new target went in. The reset compares these with the
    // current slots to decide whether the device has anything to undo.
    int32_t targets[DRAW_TARGET_SLOTS];
};

// Owns the records: RemoveRecord deletes them, so a pointer from GR_Surface_Find is dead once its
// surface is freed.
std::unordered_map<int32_t, CSurface*> g_surfaces;
// Where the search for a free id starts. It only moves up, so a freed id is not handed out again
// straight away.
int32_t g_nextId = 0;
StackEntry g_stack[SURFACE_STACK_MAX];
SurfaceStackEntry g_savedTargets[SURFACE_STACK_MAX];  // the slot ids of each entry, as DrawServices reads them
// Entries in use in both arrays, and so also the index the next push writes to.
int32_t g_depth = 0;

// The bound ids live in g_DrawServices, so a write through this pointer is at once visible to
// other readers of that structure.
int32_t* Slots() { return g_DrawServices.currentTargets; }

// Must follow every change of g_depth, or readers of g_DrawServices see a stale entry count.
void SyncDrawServices()
{
    g_DrawServices.stack = g_savedTargets;
    g_DrawServices.stackCount = g_depth;
}

bool IsAppSurface(int32_t id) { return id == g_GameGlobals.applicationSurface; }

// Null for a null record and for a record whose texture is -1, so callers need only one test.
GPUTexture* TextureOf(const CSurface* s) { return s && s->texture >= 0 ? Texture_GetGPUTexture(s->texture) : nullptr; }

void SetView(float x, float y, float w, float h, float angle)
{
    if (Camera_InUse()) Camera_SetDefaultViewRect(x, y, w, h, angle);
    else GR_SetView(x, y, w, h, angle);
}

// Drops the record only. The texture must have been freed before, since its id is lost with the
// record.
void RemoveRecord(int32_t id)
{
    auto it = g_surfaces.find(id);
    if (it == g_surfaces.end()) return;
    delete it->second;
    g_surfaces.erase(it);
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format)
{
    // With id -1 a new record is made under a free id; any other id refills an existing record.
    // The old texture of such a record is not freed here, so the caller must have let it go first,
    // as GR_Surface_Resize does.
    CSurface* s = nullptr;
    if (id == -1) {
        while (g_surfaces.count(g_nextId)) ++g_nextId;
        s = new CSurface;
        s->id = g_nextId;
        g_nextId = s->id + 1;
        g_surfaces[s->id] = s;
    } else {
        s = GR_Surface_Find(id);
        if (!s) return -1;
    }
    // A zero or negative size makes no texture and so takes the same failure path as a refused
    // one.
    const int32_t texture = width > 0 && height > 0 ? Texture_CreateSurfaceTexture(width, height, true, format) : -1;
    GPUTexture* t = texture >= 0 ? Texture_GetGPUTexture(texture) : nullptr;
    // The device side is made now so that a size or format the device refuses fails here.
    bool ok = t && t->width == width && t->height == height;
    if (ok && g_GpuDevice) ok = GR_Texture_Prepare(t, false, -1);
    // Failure removes the record even if it existed before the call, so after a failed resize the
    // id no longer exists. The application surface's size falls back to 1 by 1 rather than 0,
    // which keeps divisions by it valid.
    if (!ok) {
        if (texture >= 0) Texture_Free(texture);
        if (IsAppSurface(s->id)) {
            g_AppSurfaceWidth = 1;
            g_AppSurfaceHeight = 1;
        }
        RemoveRecord(s->id);
        return -1;
    }
    s->texture = texture;
    s->width = width;
    s->height = height;
    // The application surface's size is kept in these globals as well, and the width and height
    // getters answer from them.
    if (IsAppSurface(s->id)) {
        g_AppSurfaceWidth = width;
        g_AppSurfaceHeight = height;
    }
    return s->id;
}

CSurface* GR_Surface_Find(int32_t id)
{
    auto it = g_surfaces.find(id);
    return it == g_surfaces.end() ? nullptr : it->second;
}

bool GR_Surface_Exists(int32_t id) { return GR_Surface_Find(id) != nullptr; }
int32_t GR_Surface_Count() { return static_cast<int32_t>(g_surfaces.size()); }

// Walks the map directly, so the callback must not create or free surfaces: either can invalidate
// the iteration.
void GR_Surface_Visit(void (*visit)(const CSurface& surface, void* context), void* context)
{
    for (const auto& kv : g_surfaces)
        if (kv.second) visit(*kv.second, context);
}

// Unbinds the surface and frees its texture but keeps the record, which is returned with texture
// -1. GR_Surface_Free goes on to delete the record.
CSurface* GR_Surface_Release(int32_t id)
{
    CSurface* s = GR_Surface_Find(id);
    if (!s) return nullptr;
    for (int slot = 0; slot < DRAW_TARGET_SLOTS; ++slot)
        if (Slots()[slot] == id) {
            // One reset puts back all slots of the top entry, so the search stops after the first
            // match.
            GR_Surface_ResetTarget();
            break;
        }
    if (s->texture >= 0) {
        // Vertices still waiting in the batch may refer to this texture, so they are drawn before
        // it goes.
        VertexBuilder_Flush();
        Texture_Free(s->texture);
        s->texture = -1;
    }
    return s;
}

bool GR_Surface_Free(int32_t id, bool force)
{
    // The application surface goes only when forced, as GR_Surface_FreeAll does.
    if (IsAppSurface(id) && !force) return false;
    if (!GR_Surface_Find(id)) return false;
    VertexBuilder_Flush();
    GR_Surface_Release(id);
    RemoveRecord(id);
    return true;
}

void GR_Surface_FreeAll()
{
    // The ids are copied first because GR_Surface_Free erases from the map, which would break a
    // loop running over it.
    std::vector<int32_t> ids;
    ids.reserve(g_surfaces.size());
    for (auto& kv : g_surfaces) ids.push_back(kv.first);
    for (int32_t id : ids) GR_Surface_Free(id, true);
    g_GameGlobals.applicationSurface = APP_SURFACE_NONE;
}

// -1 means no such surface. The application surface answers from the global, which can differ from
// its record: a resize sets it to 1 while the texture is being replaced.
int32_t GR_Surface_GetWidth(int32_t id)
{
    const CSurface* s = GR_Surface_Find(id);
    if (!s) return -1;
    return IsAppSurface(id) ? g_AppSurfaceWidth : s->width;
}

int32_t GR_Surface_GetHeight(int32_t id)
{
    const CSurface* s = GR_Surface_Find(id);
    if (!s) return -1;
    return IsAppSurface(id) ? g_AppSurfaceHeight : s->height;
}

int32_t GR_Surface_GetTexture(int32_t id)
{
    const CSurface* s = GR_Surface_Find(id);
    return s ? s->texture : -1;
}

int32_t GR_Surface_GetFormat(int32_t id)
{
    const GPUTexture* t = TextureOf(GR_Surface_Find(id));
    return t ? t->format : 0;
}

// Accepts eight values: 6, and 9 to 15 with both ends included; 7 and 8 are refused.
bool Surface_IsKnownFormat(int32_t format) { return format == 6 || (format >= 9 && format <= 15); }

const char* Surface_FormatName(int32_t format)
{
    switch (format) {
    case SURFACE_RGBA8UNORM: return "surface_rgba8unorm";
    case SURFACE_R16FLOAT: return "surface_r16float";
    case SURFACE_R32FLOAT: return "surface_r32float";
    case SURFACE_RGBA4UNORM: return "surface_rgba4unorm";
    case SURFACE_R8UNORM: return "surface_r8unorm";
    case SURFACE_RG8UNORM: return "surface_rg8unorm";
    case SURFACE_RGBA16FLOAT: return "surface_rgba16float";
    case SURFACE_RGBA32FLOAT: return "surface_rgba32float";
    default: return "surface_unknown";
    }
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height)
{
    // Both places must be searched. If A is set and then B, A is found only in the saved targets
    // of the second entry, while B is found only in the current slots.
    bool inUse = false;
    for (int32_t e = 0; e < g_depth && !inUse; ++e)
        for (int32_t t : g_stack[e].targets) inUse = inUse || t == id;
    for (int slot = 0; slot < DRAW_TARGET_SLOTS; ++slot) inUse = inUse || Slots()[slot] == id;
    if (inUse) {
        Runtime_Error("Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface stack.");
        return false;
    }
    CSurface* s = GR_Surface_Find(id);
    if (!s) return false;
    // Anything queued with the old texture must be drawn before that texture is freed.
    VertexBuilder_Flush();
    if (s->texture >= 0) Texture_Free(s->texture);
    s->texture = -1;
    s->width = 0;
    if (IsAppSurface(id)) {
        g_AppSurfaceWidth = 1;
        g_AppSurfaceHeight = 1;
    }
    // Re-created in rgba8 whatever format it had.
    return GR_Surface_Create(width, height, id, SURFACE_RGBA8UNORM) == id;
}

// ---- the target stack -------------------------------------------------------------------------

bool GR_Surface_SetTarget(int32_t slot, int32_t id)
{
    // Slot 0 pushes a full entry with viewport, view and all slots. Slots 1 to 3 only change a
    // binding and push nothing; a binding made after a slot 0 push is undone by the reset that
    // pops that entry.
    if (slot < 0 || slot > 3) return false;
    // Setting slot 0 to the surface it already holds still pushes an entry, so that each set has
    // its reset, but it skips the device work.
    const bool changes = id != Slots()[slot];
    if (changes) {
        if (!GR_D3D_DeviceExists()) return false;
        // The queued vertices belong to the target bound until now, so they go out before it
        // changes.
        VertexBuilder_Flush();
    }
    CSurface* s = GR_Surface_Find(id);
    if (!s) {
        Runtime_Error("Trying to set a surface target that does not exist.");
        return false;
    }
    GPUTexture* texture = TextureOf(s);
    if (!texture) return false;
    if (g_depth >= SURFACE_STACK_MAX) {
        Runtime_Error("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (slot != 0) {
        if (!changes) return true;
        Slots()[slot] = id;
        return GR_SetRenderTarget(slot, texture);
    }
    StackEntry& e = g_stack[g_depth];
    e.viewport[0] = g_Viewport.x;
    e.viewport[1] = g_Viewport.y;
    e.viewport[2] = g_Viewport.w;
    e.viewport[3] = g_Viewport.h;
    // Null when cameras are not in use and also when none is active; both cases save the current
    // view and matrices instead.
    CCamera* camera = Camera_InUse() ? g_CameraManager.GetActiveCamera() : nullptr;
    if (camera) {
        e.view[0] = camera->m_viewX;
        e.view[1] = camera->m_viewY;
        e.view[2] = camera->m_viewW;
        e.view[3] = camera->m_viewH;
        e.view[4] = camera->m_angle;
        // Copied by value, because the camera can be moved or destroyed while the surface is the
        // target.
        std::memcpy(e.viewMatrix, camera->m_view, sizeof e.viewMatrix);
        std::memcpy(e.projMatrix, camera->m_proj, sizeof e.projMatrix);
        e.cameraId = camera->m_id;
    } else {
        std::memcpy(e.view, g_CurrentView, sizeof e.view);
        // The matrices in effect now: the reset gives them to whatever camera is active then,
        // which puts back the view this target was set from.
        GR_GetMatrix(MATRIX_VIEW, e.viewMatrix);
        // Saved as a camera keeps it (without the y flip, which Apply multiplies in again):
        // otherwise what is drawn after the reset comes out mirrored.
        float current[16];
        GR_GetMatrix(MATRIX_PROJECTION, current);
        // A flip undoes itself, so multiplying by g_YFlip once more takes it out of the current
        // projection.
        Matrix_Multiply(e.projMatrix, current, g_YFlip);
        e.cameraId = -1;
    }
    e.noCull = g_DrawServices.spriteCullingOff;
    // Runs before the new id is written to slot 0, so the entry holds the previous targets. The
    // second copy is the one g_DrawServices exposes.
    for (int k = 0; k < DRAW_TARGET_SLOTS; ++k) {
        e.targets[k] = Slots()[k];
        g_savedTargets[g_depth].targets[k] = Slots()[k];
    }
    ++g_depth;
    SyncDrawServices();
    if (changes) {
        if (!GR_RenderTarget_Push()) {
            // Without a device level there is nothing to pop later, so the entry is withdrawn too.
            --g_depth;
            SyncDrawServices();
            Runtime_Error("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
            return false;
        }
        if (!GR_SetRenderTarget(0, texture)) {
            // The entry stays for the game's surface_reset_target to pop; the level goes back, or
            // drawing would go on into a level that names the target that failed.
            GR_RenderTarget_Pop();
            // Slot 0 still names the old target here, so if the slots stay as they are, the
            // matching reset finds no change and does not pop a second device level.
            return false;
        }
        GR_SetViewport(0, 0, s->width, s->height);
        // The view covers the surface exactly, so one unit is one pixel with 0, 0 at the corner.
        SetView(0, 0, static_cast<float>(s->width), static_cast<float>(s->height), 0);
        // Written only after the device accepted the target, which keeps the slots in step with
        // what is really bound.
        Slots()[0] = id;
        if (g_pfnViewsChanged) g_pfnViewsChanged();
    }
    return true;
}

// Puts back what the top entry saved. The device level is popped first, and if that fails the
// entry stays and g_depth is unchanged, so the call can be repeated.
bool GR_Surface_ResetTarget()
{
    if (g_depth <= 0) {
        Runtime_Error("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // The reference stays readable after g_depth drops, because the entries sit in a fixed array
    // and popping does not clear them.
    const StackEntry& e = g_stack[g_depth - 1];
    bool changed = false;
    // False when the surface was set over itself or its binding failed; then no device level
    // belongs to the entry and none may be popped.
    for (int k = 0; k < DRAW_TARGET_SLOTS; ++k) changed = changed || e.targets[k] != Slots()[k];
    if (changed) {
        if (!GR_D3D_DeviceExists()) return false;
        VertexBuilder_Flush();
        if (!GR_RenderTarget_Pop()) return false;
    }
    --g_depth;
    SyncDrawServices();
    for (int k = 0; k < DRAW_TARGET_SLOTS; ++k) Slots()[k] = e.targets[k];
    g_DrawServices.spriteCullingOff = e.noCull;
    // Back at the bottom of the stack during the GUI pass, the GUI's own projection applies
    // instead of the saved view, even when no target changed.
    if (g_GUIDrawingPass && g_depth == 0) {
        GUI_RestoreProjection();
        return true;
    }
    if (!changed) return true;
    GR_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    if (!Camera_InUse()) {
        GR_SetView(e.view[0], e.view[1], e.view[2], e.view[3], e.view[4]);
        return true;
    }
    // The ids -1 and -2 both give null here and lead to the active-camera path below.
    CCamera* saved = e.cameraId >= 0 ? g_CameraManager.GetCamera(e.cameraId) : nullptr;
    if (saved) {
        // The saved camera becomes active again with the matrices it had at the push, so changes
        // made to them while the surface was the target are overwritten. The default camera gets
        // this too, then falls through to have its view rectangle restored.
        g_CameraManager.SetActiveCamera(saved->m_id);
        saved->SetViewMatrix(e.viewMatrix);
        saved->SetProjMatrix(e.projMatrix);
        saved->Apply();
        if (saved->m_id != g_DefaultCameraId) return true;
    }
    // No saved camera (none, destroyed since, or the default one): the active camera shows the
    // saved rectangle and takes the saved matrices.
    Camera_SetViewRect(e.view[0], e.view[1], e.view[2], e.view[3], e.view[4], g_CameraManager.GetActiveCamera());
    if (CCamera* active = g_CameraManager.GetActiveCamera()) {
        active->SetViewMatrix(e.viewMatrix);
        active->SetProjMatrix(e.projMatrix);
        active->Apply();
    }
    return true;
}

int32_t GR_Surface_GetTarget() { return Slots()[0]; }

// A slot outside 0 to 3 answers -1, the same as a slot with no surface.
int32_t GR_Surface_GetTargetExt(int32_t slot) { return slot < 0 || slot > 3 ? -1 : Slots()[slot]; }

int32_t SurfaceStack_Depth() { return g_depth; }

// Marks the entries so that the reset does not look up an id that is gone or may by then belong to
// another camera.
void SurfaceStack_ForgetCamera(int32_t cameraId)
{
    for (int32_t e = 0; e < g_depth; ++e)
        if (g_stack[e].cameraId == cameraId) g_stack[e].cameraId = -2;
}

// Answers -1 for an entry outside the stack as well as for one saved without a camera; -2 means
// its camera was destroyed.
int32_t SurfaceStack_SavedCamera(int32_t entry) { return entry >= 0 && entry < g_depth ? g_stack[entry].cameraId : -1; }

void SurfaceStack_Reset()
{
    // Entries still pushed are popped with their render-target levels.
    while (g_depth > 0) {
        const int32_t before = g_depth;
        GR_Surface_ResetTarget();
        // A failed reset leaves g_depth as it was, and without this test the loop would never end.
        if (g_depth == before) break;  // no device to pop with
    }
    // Forces the empty state even if entries could not be popped: no depth and no surface in any
    // slot.
    g_depth = 0;
    for (int k = 0; k < DRAW_TARGET_SLOTS; ++k) Slots()[k] = -1;
    SyncDrawServices();
}

// ---- drawing ----------------------------------------------------------------------------------

namespace {
const CSurface* Drawable(int32_t id) { return GR_Surface_Find(id); }
// Callers give angles in degrees but the texture functions are handed radians: 90 becomes about
// 1.5708.
constexpr float kDegToRad = 0.017453292f;
}  // namespace

bool GR_Surface_Draw(int32_t id, float x, float y)
{
    const CSurface* s = Drawable(id);
    return s && Texture_DrawSimple(s->texture, x, y);
}

bool GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    const CSurface* s = Drawable(id);
    return s && Texture_Draw(s->texture, 0, 0, x, y, xscale, yscale, angle * kDegToRad, colour, alpha);
}

bool GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha)
{
    const CSurface* s = Drawable(id);
    // The record's size is the divisor below, so a zero there must be refused along with an empty
    // target area.
    if (!s || width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0) return false;
    // The scale is the wanted size over the surface's own: a surface 100 wide drawn 250 wide gets
    // 2.5.
    return Texture_Draw(s->texture, 0, 0, x, y, width / static_cast<float>(s->width), height / static_cast<float>(s->height), 0, colour,
                        alpha);
}

bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, uint32_t colour, float alpha)
{
    const CSurface* s = Drawable(id);
    // A missing surface raises an error here, while the other draw forms just return false.
    if (!s) {
        Runtime_Error("Trying to use non-existing surface.");
        return false;
    }
    return Texture_DrawPart(s->texture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

bool GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                            float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    const CSurface* s = Drawable(id);
    return s && Texture_DrawGeneral(s->texture, left, top, width, height, x, y, xscale, yscale, angle * kDegToRad, c1, c2, c3, c4, alpha);
}

bool GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft,
                          float areaTop, float areaWidth, float areaHeight, uint32_t colour, float alpha)
{
    const CSurface* s = Drawable(id);
    return s && Texture_DrawTiled(s->texture, 0, 0, x, y, xscale, yscale, tileH, tileV, areaLeft, areaTop, areaWidth, areaHeight, colour,
                                  alpha);
}

// ---- read-back --------------------------------------------------------------------------------

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Returns a new 32-bit bitmap of exactly w by h, which the caller must delete, or null if
    // there is no device, texture or area, the format is wrong, memory is short, or a read fully
    // inside the surface fails.
    if (!GR_D3D_DeviceExists()) return nullptr;
    const CSurface* s = GR_Surface_Find(id);
    GPUTexture* t = TextureOf(s);
    if (!t || w <= 0 || h <= 0) return nullptr;
    // Drawing still in the batch has not reached the surface yet and would be missing from the
    // picture.
    VertexBuilder_Flush();
    // All copying below assumes 4 bytes a pixel, so other formats are turned away.
    if (t->format != SURFACE_RGBA8UNORM) {
        ErrorConsole_Printf("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n", Surface_FormatName(t->format),
                            Surface_FormatName(SURFACE_RGBA8UNORM));
        return nullptr;
    }
    // The far edges in 64 bits: a script's rectangle near the int32 limits must not wrap.
    const int64_t farX = static_cast<int64_t>(x) + w, farY = static_cast<int64_t>(y) + h;
    const bool outside = x < 0 || y < 0 || farX > s->width || farY > s->height;
    // Only logged: the part that overlaps the surface is still read, and the rest stays zero.
    if (outside) ErrorConsole_Printf("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, w, h);
    // The read buffer and the bitmap are held at once: an area whose two blocks overflow or exceed
    // what the system can still give would end the program when the first is filled.
    if (!MemoryManager_CanGive(static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 2, 4)) return nullptr;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Zero-filled so that pixels outside the surface come out as 0 in all four channels.
    std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(h), 0);
    int32_t format = 0;
    if (outside) {
        // Clips the rectangle to the surface. With a 100 by 100 surface and x = -10, y = 0, w =
        // 50, h = 20, left is 0 and right is 40, so 160 bytes a row are read and land 40 bytes
        // into each 200-byte row.
        const int32_t left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
        const int32_t right = static_cast<int32_t>(std::min<int64_t>(farX, s->width));
        const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(farY, s->height));
        // A rectangle wholly outside reads nothing and gives a blank bitmap of the requested size.
        // A failed read of the clipped part does the same.
        if (right > left && bottom > top) {
            uint8_t* part = GR_Texture_ReadPixels(t, left, top, right - left, bottom - top, &format);
            if (part) {
                const size_t partRow = static_cast<size_t>(right - left) * 4;
                for (int32_t r = 0; r < bottom - top; ++r)
                    std::memcpy(&pixels[static_cast<size_t>(r + top - y) * rowBytes + static_cast<size_t>(left - x) * 4],
                                part + static_cast<size_t>(r) * partRow, partRow);
                delete[] part;
            }
        }
    } else {
        uint8_t* all = GR_Texture_ReadPixels(t, x, y, w, h, &format);
        if (!all) return nullptr;
        std::memcpy(pixels.data(), all, pixels.size());
        delete[] all;
    }
    auto* bitmap = new TBitmap;
    bitmap->SetFormat(BITMAP_32BIT);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    // Each row goes to the address Lock returns, so the copy does not depend on how the bitmap
    // lays out its rows.
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* row = nullptr;
        int32_t pitch = 0;
        bitmap->Lock(r, &row, &pitch);
        if (row) std::memcpy(row, &pixels[static_cast<size_t>(r) * rowBytes], rowBytes);
        bitmap->Unlock(row);
    }
    return bitmap;
}

namespace {
// libpng calls this repeatedly as output is produced; the pointer given to png_set_write_fn is the
// vector each piece is appended to.
void PNG_WriteCallback(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// The output is collected in memory, so there is nothing to flush.
void PNG_FlushCallback(png_structp) {}
}  // namespace

// Encodes tightly packed 8-bit RGBA rows, first row at the top, into memory and then saves the
// result in one go. Returns 1 on success and 0 on any failure.
int write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height)
{
    if (!name || !*name || !pixels || width <= 0 || height <= 0) return 0;
    std::string path;
    // The resolved path serves only as a check, made before the encoding work; the write at the
    // end is given the original name.
    if (LoadSave_ResolveSavePath(path, name) != 0 || path.empty() || path.size() >= 2048) return 0;
    std::vector<uint8_t> encoded;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        ErrorConsole_Printf("[write_png_file] png_create_write_struct failed\n");
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        ErrorConsole_Printf("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // The cast comes first so that the row offset is computed in size_t and a large image does not
    // overflow 32 bits. libpng wants non-const row pointers.
    for (int32_t r = 0; r < height; ++r) rows[static_cast<size_t>(r)] = const_cast<png_bytep>(pixels + static_cast<size_t>(r) * width * 4);
    // Volatile because it changes after setjmp: an ordinary local would have an indeterminate
    // value once libpng jumps back.
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    // libpng reports errors by jumping here, with stage naming the step that failed. The vectors
    // are built before this point, so the jump skips no destructor and they are released by the
    // return.
    if (setjmp(png_jmpbuf(png))) {
        ErrorConsole_Printf("%s", stage);
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &encoded, PNG_WriteCallback, PNG_FlushCallback);
    stage = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    stage = "[write_png_file] Error during writing bytes";
    png_write_image(png, rows.data());
    stage = "[write_png_file] Error during end of write";
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Reached only when the whole image is encoded, so a libpng error never leaves a partly
    // written file.
    return LoadSave_WriteSaveFile(name, encoded.data(), encoded.size()) ? 1 : 0;
}
