// View preparation, GUI transform and the application-surface copy (see Graphics_View.h).
#include "Files/Graphics/Graphics_View.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_With.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/IO/IO_Gui.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Host/Gpu/Gpu.h"
#include "Win32/Win32_WindowServices.h"

// Prepares what a frame needs before and around room drawing. Views first move after their
// instances or cameras, then their rectangles and ports go into the window's view slots, and the
// joint extent of the ports gives the port scale. A 2D camera asked for a rectangle takes its
// prepared view from a small cache keyed by position, size and angle; other cameras get a
// perspective view built afresh. The GUI functions turn one scale and offset into a view matrix,
// an inverse and a culling rectangle that must agree. The application surface is copied by the
// device where the result is the same, else drawn as a quad.
int32_t g_DrawableWidth = -1, g_DrawableHeight = -1;
int64_t g_ViewFrameStamp = 0;

namespace {

constexpr int kCacheSlots = 16;
// A copy of a built 2D view and the frame stamp of its last use. The slot owns its copy, so the
// camera it came from may change or go away without spoiling the entry.
struct CacheSlot {
    int64_t stamp = -1;  // -1 free
    CCamera camera;
};
CacheSlot* g_cache = nullptr;  // made on first use

// New slots start with stamp -1, so a freshly made table is empty without a call to
// CameraCache_Clear. The table is kept once made.
CacheSlot* Cache()
{
    if (!g_cache) g_cache = new CacheSlot[kCacheSlots];
    return g_cache;
}

// The tolerance is absolute. Floats of 128 and more lie further apart than 0.00001, so large
// coordinates match only when they are equal, while small ones may differ by rounding.
bool Near(float a, float b) { return std::fabs(a - b) <= 0.00001f; }

// The instance a plain view follows (object index up to 99999, else an instance id).
CInstance* PlainFollowTarget(int32_t target)
{
    constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_ROLLBACK_DESTROYED;
    if (target < 0) return nullptr;
    if (target <= 99999) {
        CObject* o = Object_Find(target);
        if (!o) return nullptr;
        // An object may have many instances; the first in its list that is neither destroyed nor
        // deactivated is followed, so the target can change when that one goes.
        for (CInstance* i : o->instances)
            if (i && !(i->m_flags & kGone)) return i;
        return nullptr;
    }
    CInstance* i = Instance_Find(target);
    return i && !(i->m_flags & kGone) ? i : nullptr;
}

// Gives the new view position on one axis in three steps: keep p at least border away from both
// edges, keep the view in the room, then limit the move to speed. A negative speed means no limit,
// and 0 holds the view still. With v 100, size 640, border 32, p 50 and speed 4, the border asks
// for 18 but the limit gives 96.
float FollowAxis(float p, float border, float v, float size, float roomSize, float speed)
{
    float n = v;
    // Two borders that fill the view leave no free zone between them, so the view is centred: size
    // 60 and border 32 with p 200 give 170.
    if (size <= 2.0f * border) n = p - size / 2;
    else if (v > p - border) n = p - border;
    else if (p + border > v + size) n = p + border - size;
    n = std::max(0.0f, n);
    // This runs after the clamp to 0 and so wins over it: a view of 640 in a room of 300 goes to
    // -340, with its far edge on the room's.
    if (n + size > roomSize) n = roomSize - size;
    // The limit comes last, so a view that lies outside the room returns to it at its speed
    // instead of jumping.
    if (speed >= 0) {
        if (n < v - speed) n = v - speed;
        if (n > v + speed) n = v + speed;
    }
    return n;
}

}  // namespace

// ---- views before drawing ---------------------------------------------------------------------

void Views_UpdateBeforeDraw()
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    if (!room->viewsEnabled) {
        for (int v = 0; v < 8; ++v) Window_ClearViewSlot(v);
        return;
    }
    const bool cameras = Camera_InUse();
    for (int v = 0; v < 8; ++v) {
        RoomView& view = room->views[v];
        if (!view.visible) continue;
        if (cameras) {
            // The current view index is set for the length of the follow update, so that code
            // reading it there sees the view being moved, and is put back to 0 afterwards.
            g_GameGlobals.viewCurrent = v;
            if (CCamera* c = g_CameraManager.GetCamera(view.cameraId)) c->UpdateFollow();
            g_GameGlobals.viewCurrent = 0;
            continue;
        }
        CInstance* inst = PlainFollowTarget(view.object);
        if (!inst) continue;
        if (inst->m_flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(inst);
        // Whole-pixel positions keep the followed view from taking on the instance's fractions.
        const float ix = std::floor(inst->x), iy = std::floor(inst->y);
        view.viewX = FollowAxis(ix, static_cast<float>(view.hborder), view.viewX, view.viewW, static_cast<float>(room->width),
                                static_cast<float>(view.hspeed));
        view.viewY = FollowAxis(iy, static_cast<float>(view.vborder), view.viewY, view.viewH, static_cast<float>(room->height),
                                static_cast<float>(view.vspeed));
    }
    // The bounds start inverted, so the first visible port replaces all four of them.
    float minX = 999999, minY = 999999, maxX = -999999, maxY = -999999;
    bool any = false;
    for (int v = 0; v < 8; ++v) {
        // Each slot is cleared before the visibility test, so a view hidden since the last frame
        // leaves nothing behind.
        Window_ClearViewSlot(v);
        const RoomView& view = room->views[v];
        if (!view.visible) continue;
        float vx = view.viewX, vy = view.viewY, vw = view.viewW, vh = view.viewH, angle = view.angle;
        // A camera's rectangle and angle replace those of the room view; a view whose camera is
        // not found keeps its own.
        if (cameras)
            if (CCamera* c = g_CameraManager.GetCamera(view.cameraId)) {
                vx = c->m_viewX;
                vy = c->m_viewY;
                vw = c->m_viewW;
                vh = c->m_viewH;
                angle = c->m_angle;
            }
        Window_SetViewSlot(v, static_cast<float>(view.portX), static_cast<float>(view.portY), static_cast<float>(view.portW),
                           static_cast<float>(view.portH), vx, vy, vw, vh, angle, view.surfaceId, view.cameraId);
        minX = std::min(minX, static_cast<float>(view.portX));
        minY = std::min(minY, static_cast<float>(view.portY));
        maxX = std::max(maxX, static_cast<float>(view.portX + view.portW));
        maxY = std::max(maxY, static_cast<float>(view.portY + view.portH));
        any = true;
    }
    g_PortScaleX = g_PortScaleY = 1.0f;
    // Without the application surface the ports address back-buffer pixels as they are. Ports
    // of no extent keep the scale 1: an endless scale makes the viewport's integer conversion undefined.
    if (any && g_AppSurfaceSwitches.enabled && maxX > minX && maxY > minY) {
        // Maps the joint extent of the ports onto the application surface: ports at 0 to 320 and
        // 320 to 640 on a surface 1280 wide give 1280 / 640 = 2.
        g_PortScaleX = static_cast<float>(g_AppSurfaceWidth) / (maxX - minX);
        g_PortScaleY = static_cast<float>(g_AppSurfaceHeight) / (maxY - minY);
    }
}

// ---- cameras over rectangles ------------------------------------------------------------------

void Camera_SetViewRect(float x, float y, float w, float h, float angle, CCamera* camera)
{
    if (!camera) return;
    if (camera->Is2D()) {
        CacheSlot* cache = Cache();
        for (int i = 0; i < kCacheSlots; ++i) {
            CacheSlot& s = cache[i];
            if (s.stamp < 0) continue;
            const CCamera& c = s.camera;
            if (Near(c.m_viewH, h) && Near(c.m_viewW, w) && Near(c.m_viewX, x) && Near(c.m_viewY, y) && Near(c.m_angle, angle)) {
                // A hit renews the stamp, so a rectangle shown every frame is not the one pushed
                // out when the cache is full.
                s.stamp = g_ViewFrameStamp;
                camera->CopyView(c);
                camera->Apply();
                return;
            }
        }
        camera->m_viewX = x;
        camera->m_viewY = y;
        camera->m_viewW = w;
        camera->m_viewH = h;
        camera->m_angle = angle;
        // Build2D takes the centre of the rectangle, not its corner: x 100 and w 640 give 420.
        camera->Build2D(x + w / 2, y + h / 2);
        camera->Apply();
        int target = -1;
        for (int i = 0; i < kCacheSlots && target < 0; ++i)
            if (cache[i].stamp < 0) target = i;
        if (target < 0) {
            target = 0;
            // With no free slot the one with the smallest stamp, the least recently used, is
            // replaced; among equal stamps the lowest index goes.
            for (int i = 1; i < kCacheSlots; ++i)
                if (cache[i].stamp < cache[target].stamp) target = i;
        }
        cache[target].camera.CopyView(*camera);
        cache[target].stamp = g_ViewFrameStamp;
        return;
    }
    const float a = angle * 0.017453292f;
    // The eye stands w units in front of the centre of the rectangle, in the plane z = 0, so the
    // distance grows with the view's width. The up vector carries the rotation: angle 0 gives (0,
    // 1, 0) and angle 90 gives (-1, 0, 0).
    const float eye[3] = {x + w / 2, y + h / 2, -w}, at[3] = {x + w / 2, y + h / 2, 0}, up[3] = {std::sin(-a), std::cos(-a), 0};
    float view[16], proj[16];
    Matrix_BuildLookAt(view, eye, at, up);
    // The height follows the rectangle's shape, 0.75 for 640 x 480, and its minus sign turns the y
    // axis over.
    Matrix_BuildPerspective(proj, 1.0f, -(h / w), 1.0f, 32000.0f);
    camera->SetViewMatrix(view);
    camera->SetProjMatrix(proj);
    camera->Apply();
    g_CurrentView[0] = x;
    g_CurrentView[1] = y;
    g_CurrentView[2] = w;
    g_CurrentView[3] = h;
    g_CurrentView[4] = angle;
    GR_SetCullRect(x, y, w, h, angle);
}

CCamera* Camera_SetDefaultViewRect(float x, float y, float w, float h, float angle)
{
    // Read before the switch below, as the caller needs it to put the earlier camera back.
    CCamera* previous = g_CameraManager.GetActiveCamera();
    CCamera* camera = g_CameraManager.GetCamera(g_DefaultCameraId);
    if (!camera) camera = g_CameraManager.GetFallbackCamera();
    Camera_SetViewRect(x, y, w, h, angle, camera);
    g_CameraManager.SetActiveCamera(camera->m_id);
    return previous;
}

void CameraCache_Clear()
{
    CacheSlot* cache = Cache();
    // Only the stamps are reset; the stored views stay but are ignored, and are overwritten when
    // their slot is next filled.
    for (int i = 0; i < kCacheSlots; ++i) cache[i].stamp = -1;
}

int32_t CameraCache_Used()
{
    int32_t n = 0;
    for (int i = 0; i < kCacheSlots; ++i) n += Cache()[i].stamp >= 0 ? 1 : 0;
    return n;
}

bool CameraCache_Holds(float x, float y, float w, float h, float angle)
{
    for (int i = 0; i < kCacheSlots; ++i) {
        // Looking does not renew the stamp, so asking leaves the order of replacement as it was.
        const CacheSlot& s = Cache()[i];
        if (s.stamp >= 0 && Near(s.camera.m_viewX, x) && Near(s.camera.m_viewY, y) && Near(s.camera.m_viewW, w) &&
            Near(s.camera.m_viewH, h) && Near(s.camera.m_angle, angle))
            return true;
    }
    return false;
}

// ---- GUI transform ----------------------------------------------------------------------------

void GUI_ComputeTransformMatrix(float* matrix, float* inverse, float* psx, float* psy, float* pox, float* poy)
{
    float sx = 1, sy = 1, ox = 0, oy = 0;
    GUI_ComputeTransform(&sx, &sy, &ox, &oy);
    if (matrix) {
        Matrix_Identity(matrix);
        matrix[0] = sx;
        matrix[5] = sy;
        matrix[12] = ox;
        matrix[13] = oy;
        // Moves the GUI plane to about the middle of the 1 to 32000 depth range that
        // GUI_RestoreProjection sets, leaving room for depths on both sides of 0.
        matrix[14] = 16000.0f;
    }
    if (inverse) {
        Matrix_Identity(inverse);
        inverse[0] = 1 / sx;
        inverse[5] = 1 / sy;
        // The matrix works from the window's centre but the inverse takes pixels counted from its
        // corner, hence the half size. With a width of 1280, ox -640 and sx 2 this is 0, and pixel
        // 200 becomes GUI position 100.
        inverse[12] = -(static_cast<float>(g_SwapChainWidth) * 0.5f + ox) / sx;
        inverse[13] = -(static_cast<float>(g_SwapChainHeight) * 0.5f + oy) / sy;
    }
    if (psx) *psx = sx;
    if (psy) *psy = sy;
    if (pox) *pox = ox;
    if (poy) *poy = oy;
}

void GUI_CullRect(float sx, float sy, float ox, float oy, float out[4])
{
    const float W = static_cast<float>(g_SwapChainWidth), H = static_cast<float>(g_SwapChainHeight);
    // Undoes the transform for the window's edges, rounding outwards so that partly visible units
    // are kept. With a width of 1280, ox -640 and sx 2, left is 0 and right is 640.
    out[0] = std::floor((-W / 2 - ox) / sx);
    out[1] = std::floor((-H / 2 - oy) / sy);
    out[2] = std::ceil((W / 2 - ox) / sx);
    out[3] = std::ceil((H / 2 - oy) / sy);
}

void GUI_UpdateTransform()
{
    float m[16], sx, sy, ox, oy;
    GUI_ComputeTransformMatrix(m, nullptr, &sx, &sy, &ox, &oy);
    GR_SetMatrix(MATRIX_VIEW, m);
    // The culling rectangle comes from the same scale and offset as the matrix; if one changed
    // without the other, visible GUI drawing could be culled.
    GUI_CullRect(sx, sy, ox, oy, g_CullRect);
}

void GUI_RestoreProjection()
{
    GR_SetViewport(0, 0, g_SwapChainWidth, g_SwapChainHeight);
    float proj[16];
    // The negative height makes y grow downwards, as GUI coordinates do.
    Matrix_BuildOrtho(proj, static_cast<float>(g_SwapChainWidth), -static_cast<float>(g_SwapChainHeight), 1.0f, 32000.0f);
    GR_SetMatrix(MATRIX_PROJECTION, proj);
    GUI_UpdateTransform();
}

// ---- application surface ----------------------------------------------------------------------

bool AppSurfaceCopyStatesKeepTexels()
{
    const RenderStateManager& m = g_RenderStateManager;
    // The low four bits are the colour channels; a mask that leaves one out would make the quad
    // keep old values there, which a plain copy would not.
    if ((m.render[RS_COLORWRITEENABLE] & 15) != 15 || m.render[RS_FILLMODE] != 3) return false;
    float identity[16];
    Matrix_Identity(identity);
    // The comparison is exact, byte for byte, so even a tiny offset or a negative zero refuses the
    // device copy and leaves the work to the quad.
    return std::memcmp(identity, g_MatrixSet.m[MATRIX_WORLD], sizeof identity) == 0 && std::fabs(Draw_GetDepth()) <= 15000.0f;
}

namespace {

// Whether a quad of the whole surface at 1:1 over the whole frame, in the states the copy has
// set, writes each texel unchanged to its pixel (no shader, the frame's size, states that keep
// texels), and the device made that copy itself (into the frame target, or the back buffer when
// none is bound).
bool CopyByDevice(const CSurface* s, float x, float y, float w, float h)
{
    // A selected shader could change the colours, and an offset would leave part of the frame
    // uncovered.
    if (!g_GpuDevice || Shader_Current || x != 0 || y != 0) return false;
    const GPUTexture* frame = GR_RenderTarget_Get(0);
    const int32_t fw = frame ? frame->width : g_SwapChainWidth, fh = frame ? frame->height : g_SwapChainHeight;
    if (s->width != fw || s->height != fh) return false;
    if (w != static_cast<float>(s->width) || h != static_cast<float>(s->height)) return false;
    if (!AppSurfaceCopyStatesKeepTexels()) return false;
    const GPUTexture* t = Texture_GetGPUTexture(s->texture);
    if (!t || !t->device || t->multisampled) return false;
    // Asked last because this call makes the copy itself; false means the caller still has to draw
    // the quad.
    return g_GpuDevice->copyToTarget(t->device);
}

}  // namespace

void DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect, bool setStates, bool wholeFrame)
{
    // Geometry queued earlier must be drawn with the states and shader it was queued under, before
    // they change below.
    VertexBuilder_Flush();
    const CSurface* s = GR_Surface_Find(surface);
    if (!s || s->texture < 0) return;
    // A script's shader left selected (a Post-Draw event without shader_reset) is put aside for
    // the copy and selected again after it. One that cannot draw (not compiled) needs neither.
    CShader* const scriptShader = setStates && Shader_CurrentDraws() ? Shader_Current : nullptr;
    if (setStates) {
        for (int state : {RS_CULLMODE, RS_ZTESTENABLE, RS_LIGHTING, RS_FOGENABLE, RS_ALPHABLENDENABLE, RS_ALPHATESTENABLE, RS_STENCILENABLE})
            GR_D3D_SetRenderState(state, 0);
    }
    if (scriptShader) {
        Shader_SetPending(nullptr);
        Shader_ApplyPending();
    }
    const float sw = static_cast<float>(GR_Surface_GetWidth(surface)), sh = static_cast<float>(GR_Surface_GetHeight(surface));
    if (keepAspect && sw > 0 && sh > 0) {
        // The height that fits the full width is tried first. A 320 x 240 surface in 800 x 480
        // would need 600, which is too tall, so the width becomes 480 * 320 / 240 = 640 and x
        // moves by 80.
        const float fitH = w * sh / sw;
        if (h > fitH) {
            y += (h - fitH) / 2;
            h = fitH;
        } else if (fitH > h) {
            const float fitW = h * sw / sh;
            x += (w - fitW) / 2;
            w = fitW;
        }
    }
    // CopyByDevice is tried only when the states were set above, since it judges the states now in
    // place, and after the aspect fit, since it needs the final rectangle.
    if (!(wholeFrame && setStates && CopyByDevice(s, x, y, w, h))) {
        GR_Surface_DrawStretched(surface, x, y, w, h, 0xFFFFFF, 1.0f);
        // Draws the quad now, while the script's shader is still put aside.
        VertexBuilder_Flush();
    }
    if (setStates) g_RenderStateManager.Flush();
    if (scriptShader) {
        Shader_SetPending(scriptShader);
        Shader_ApplyPending();
    }
}

void Room_ApplyWindowSize()
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    int32_t w = room->width, h = room->height;
    if (room->viewsEnabled) {
        // The smallest size asked for, also used when no view is visible. Otherwise the area
        // reaches the furthest right and bottom port edges: a port at 640 that is 320 wide gives
        // 960.
        w = 8;
        h = 8;
        for (const RoomView& v : room->views) {
            if (!v.visible) continue;
            w = std::max(w, v.portX + v.portW);
            h = std::max(h, v.portY + v.portH);
        }
    }
    // Clamped to the window's client area; before the device knows it, to the client size the
    // window was asked for.
    w = std::min(w, Graphics_WindowClientWidth > 0 ? Graphics_WindowClientWidth : Window_GetBaseWidth());
    h = std::min(h, Graphics_WindowClientHeight > 0 ? Graphics_WindowClientHeight : Window_GetBaseHeight());
    // Setting the size is skipped when nothing changed, so going between rooms of one size leaves
    // the drawing area alone.
    if (w != g_DrawableWidth || h != g_DrawableHeight) GR_SetRenderSize(w, h);
}
