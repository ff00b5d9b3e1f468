// The frame loop's view of the graphics device (see Run_Graphics.h).
#include "Files/Run/Run_Graphics.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/IO_Gui.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Files/Variable/Variable_Global.h"
#include "Win32/Win32_WindowServices.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Host/Window/Host_Window.h"

// Starts and shuts down the graphics device and composes each frame of the current room. DrawRoom
// settles the application surface first, draws each visible view or the whole room into it through
// DrawTheRoom, unbinds it, copies it to the frame, then runs the GUI events and draws the cursor.
// The view or camera is set up before g_CullRect is read, and that rectangle is what DrawTheRoom
// receives. A requested resize waits in file-level variables until a later DrawRoom applies it, so
// a surface is not resized in the middle of a frame.
bool g_VsyncEnabled = true;
int32_t g_TimingMethod = 0;
int32_t g_PacingSwitch = 0;
float g_DisplayRefreshRate = 60.0f;
int32_t g_SwapInterval = 1;
int32_t g_PresentCount = 0;

namespace {
bool MajorVersion1() { return !g_bMajorVersion2; }
}  // namespace

bool GR_D3D_Init(int width, int height, uint32_t infoFlags)
{
    // Set ahead of the headless return, so the hook is there in runs without a device too.
    g_pfnStatesMajorVersion1 = MajorVersion1;
    if (g_Options.headless) return true;  // no frame is drawn: no device
    // A recording run may go on without a window; other runs need one before the device is made.
    if (!HostWindow_Exists() && !g_GpuUseRecording) {
        Log_Error("Failed to create the graphics device: there is no main window\n");
        return false;
    }
    // This is the overload that takes a window handle, not a recursive call.
    if (!GR_D3D_Init(HostWindow_Handle(), width, height, infoFlags)) {
        Log_Error("Failed to create the graphics device\n");
        return false;
    }
    return true;
}

void GR_D3D_Finish()
{
    // Surfaces and cameras go with the device; a later game in this process starts afresh.
    SurfaceStack_Reset();
    // Runs before GR_Surface_FreeAll so that the global surface id is set to none along with the
    // surface and does not outlive it.
    AppSurface_Reset();
    GR_Surface_FreeAll();
    g_CameraManager.Shutdown();
    // The default camera went with the manager, so its id must not be looked up again.
    g_DefaultCameraId = -1;
    CameraCache_Clear();
    VertexFormat_FreeAll();
    // The device goes last, after the surfaces and vertex formats that belong to it.
    GR_D3D_Shutdown();
}

void Window_UpdateSize() { GR_UpdateWindowRect(); }

// ---- room drawing ------------------------------------------------------------------------------

bool g_DrawRoomUnbalanced = false;

namespace {

// Lets PrepareApplicationSurface notice the frame on which the surface is switched back on, the
// only time the saved size is restored.
bool g_enabledLastFrame = true;
bool g_sizeKnown = false;  // the application surface's size was taken from the game's header
bool g_pendingResize = false;
int32_t g_pendingWidth = 0, g_pendingHeight = 0;

// The window colour with its top byte forced to opaque: 0x123456 becomes 0xFF123456.
uint32_t WindowColour() { return 0xFF000000u | (static_cast<uint32_t>(Window_GetColour()) & 0xFFFFFF); }

void ClearTarget(uint32_t colour)
{
    // Queued vertices go out before the clear; left in the queue they would be drawn over the
    // cleared target.
    VertexBuilder_Flush();
    GR_D3D_Clear(colour, 1.0f, 3);
}

void SetWholeView(float w, float h, bool camera)
{
    if (camera) Camera_SetDefaultViewRect(0, 0, w, h, 0);
    else GR_SetView(0, 0, w, h, 0);
}

// Step 1 of the frame: the application surface exists at its size, or is gone when disabled.
void PrepareApplicationSurface(int32_t W, int32_t H)
{
    const bool enabled = g_AppSurfaceSwitches.enabled;
    if (!g_sizeKnown) {
        // The first frame takes the game's own window size.
        g_sizeKnown = true;
        // Without a size in the header the current size stays; if that is not positive either, the
        // surface is made at the swap chain's size further down.
        if (g_GameHeader.windowWidth > 0 && g_GameHeader.windowHeight > 0) {
            g_AppSurfaceWidth = static_cast<int32_t>(g_GameHeader.windowWidth);
            g_AppSurfaceHeight = static_cast<int32_t>(g_GameHeader.windowHeight);
        }
    }
    // A reference, so each change below is at once what the game reads as its application surface.
    int32_t& id = g_GameGlobals.applicationSurface;
    if (enabled) {
        // While the surface was disabled its size followed the swap chain, so the size it had
        // before has to be brought back from the saved values.
        if (!g_enabledLastFrame && g_AppSurfaceSwitches.savedWidth > 0 && g_AppSurfaceSwitches.savedHeight > 0) {
            g_AppSurfaceWidth = g_AppSurfaceSwitches.savedWidth;
            g_AppSurfaceHeight = g_AppSurfaceSwitches.savedHeight;
        }
        // Also covers a surface that was freed since the last frame: it is made anew at the
        // recorded size.
        if (id < 0 || !GR_Surface_Exists(id)) {
            const int32_t w = g_AppSurfaceWidth > 0 ? g_AppSurfaceWidth : W, h = g_AppSurfaceHeight > 0 ? g_AppSurfaceHeight : H;
            const int32_t made = GR_Surface_Create(w, h, -1, SURFACE_RGBA8UNORM);
            // A failed creation leaves no surface; the frame is then drawn straight into the back
            // buffer, and the next frame tries again.
            id = made >= 0 ? made : APP_SURFACE_NONE;
            if (made >= 0) {
                g_AppSurfaceWidth = w;
                g_AppSurfaceHeight = h;
                g_DrawableWidth = w;
                g_DrawableHeight = h;
            }
        }
        // A request made while the surface is disabled stays pending until there is one. The flag
        // is dropped before the attempt, so a resize that fails is not repeated and the recorded
        // size stays as it was.
        if (g_pendingResize && id >= 0) {
            g_pendingResize = false;
            if (GR_Surface_Resize(id, g_pendingWidth, g_pendingHeight)) {
                g_AppSurfaceWidth = g_pendingWidth;
                g_AppSurfaceHeight = g_pendingHeight;
            }
        }
    } else {
        g_AppSurfaceWidth = W;
        g_AppSurfaceHeight = H;
        if (id >= 0 && GR_Surface_Exists(id)) GR_Surface_Free(id, true);
        id = APP_SURFACE_NONE;
    }
    g_enabledLastFrame = enabled;
    // DrawRoom and AppSurfaceCopyCoversFrame go by this flag, not by the switch, since the surface
    // can be enabled and still have failed to be created.
    g_AppSurfaceInUse = enabled && id >= 0;
}

// Draws one view: binds its own surface if it has one, sets the viewport and the camera or plain
// view, draws the room, and undoes the binding.
void DrawView(CRoom* room, int v, float scaleX, float scaleY, bool cameras)
{
    const RoomView& view = room->views[v];
    bool viewTarget = false;
    if (view.surfaceId != -1 && GR_Surface_Exists(view.surfaceId)) {
        // What is queued belongs to the target bound so far and must be drawn before the switch.
        VertexBuilder_Flush();
        if (cameras) g_CameraManager.SetActiveCamera(view.cameraId);
        // Noted only when the binding worked, so the reset at the end matches it; an extra reset
        // would upset the surface stack that DrawRoom checks.
        if (GR_Surface_SetTarget(0, view.surfaceId)) viewTarget = true;
        GR_SetViewport(0, 0, GR_Surface_GetWidth(view.surfaceId), GR_Surface_GetHeight(view.surfaceId));
    } else {
        // The port is scaled to the target and truncated: a width of 101 at scale 1.5 gives 151.
        GR_SetViewport(static_cast<int32_t>(static_cast<float>(view.portX) * scaleX), static_cast<int32_t>(static_cast<float>(view.portY) * scaleY),
                       static_cast<int32_t>(static_cast<float>(view.portW) * scaleX), static_cast<int32_t>(static_cast<float>(view.portH) * scaleY));
    }
    CCamera* camera = nullptr;
    if (cameras) {
        g_CameraManager.SetActiveCamera(view.cameraId);
        camera = g_CameraManager.GetActiveCamera();
        if (camera) {
            // The script runs before Apply, so what it changes on the camera counts for this view.
            camera->RunBeginScript();
            camera->Apply();
        }
    } else {
        GR_SetView(view.viewX, view.viewY, view.viewW, view.viewH, view.angle);
    }
    float rect[4];
    // A copy is needed because DrawTheRoom writes its argument back into g_CullRect with memcpy,
    // which must not be given overlapping memory.
    std::memcpy(rect, g_CullRect, sizeof rect);
    DrawTheRoom(rect);
    if (cameras) {
        // The camera is looked up again by id, as the room's drawing runs game events that may
        // have made another camera active.
        g_CameraManager.SetActiveCamera(view.cameraId);
        if (CCamera* c = g_CameraManager.GetActiveCamera()) c->RunEndScript();
        g_CameraManager.SetActiveCamera(-1);
    }
    if (viewTarget) GR_Surface_ResetTarget();
}

void DrawCursor(int32_t W, int32_t H)
{
    const int32_t sprite = g_GameGlobals.cursorSprite;
    if (sprite < 0 || !g_pfnSpriteDraw) return;
    float view[16];
    Matrix_Identity(view);
    // Puts the origin at the window's centre: in an 800 x 600 window the raw mouse position (400,
    // 300) lands on (0, 0).
    view[12] = -static_cast<float>(W) / 2;
    view[13] = -static_cast<float>(H) / 2;
    view[14] = 16000.0f;
    GR_SetMatrix(MATRIX_VIEW, view);
    const bool noCull = g_DrawServices.spriteCullingOff;
    // The cursor is placed in raw mouse coordinates, so it is not tested against the view the
    // earlier passes left; the former setting is put back below.
    g_DrawServices.spriteCullingOff = true;
    g_pfnSpriteDraw(sprite, static_cast<float>(g_DrawnFrames), static_cast<float>(IO_GetRawMouseX()), static_cast<float>(IO_GetRawMouseY()), 1,
                    1, 0, 0xFFFFFF, 1.0f);
    // Drawn now, while the cursor's own view matrix is still set.
    VertexBuilder_Flush();
    g_DrawServices.spriteCullingOff = noCull;
}

bool GUIInverse(float m[16])
{
    // Only the second matrix is asked for; the other outputs are passed as null.
    GUI_ComputeTransformMatrix(nullptr, m, nullptr, nullptr, nullptr, nullptr);
    return true;
}

bool ActiveCameraIsPerspective()
{
    CCamera* c = Camera_InUse() ? g_CameraManager.GetActiveCamera() : nullptr;
    // Element 11 carries depth into w in a perspective projection and is 0 in an orthographic one.
    return c && c->m_proj[11] != 0.0f;
}

// The size last applied to the graphics output (the window's drawable size); the caller's
// 640 x 480 before the device exists.
void DisplaySize(int* width, int* height)
{
    if (!GR_D3D_DeviceExists()) return;
    if (g_GraphicsOutputWidth > 0 && g_GraphicsOutputHeight > 0) {
        *width = g_GraphicsOutputWidth;
        *height = g_GraphicsOutputHeight;
    }
}

// The application-surface copy of step 12 writes every pixel of the frame (blending off, all
// channels, solid fill, built-in shader, no letterbox) when the post-draw event runs nothing and
// the surface stack is balanced: a clear of the frame before it would never be seen.
bool AppSurfaceCopyCoversFrame(int32_t surface, int32_t W, int32_t H)
{
    if (!g_AppSurfaceSwitches.autoDraw || !g_AppSurfaceInUse || SurfaceStack_Depth() != 0) return false;
    const CSurface* s = GR_Surface_Find(surface);
    if (!s || s->texture < 0) return false;
    // Compares the aspect ratios by cross-multiplying in 64 bits, without rounding or overflow. A
    // 1280 x 720 surface in a 1920 x 1080 frame gives 1382400 on both sides and fills it; 640 x
    // 480 gives 691200 against 921600 and leaves bars.
    if (g_KeepAspectRatio && static_cast<int64_t>(GR_Surface_GetWidth(surface)) * H != static_cast<int64_t>(GR_Surface_GetHeight(surface)) * W)
        return false;
    // A world transform or a depth the frame's projection clips, left by the room's drawing,
    // moves or drops the copy: the frame is then cleared, not left with the last frame's pixels.
    if (!AppSurfaceCopyStatesKeepTexels()) return false;
    return !Shader_CurrentDraws() && DrawEventOverLayers_RunsNothing(8, 77);
}

}  // namespace

void AppSurface_RequestResize(int32_t width, int32_t height)
{
    // Only the newest request is kept: a second one before the next frame replaces the first.
    g_pendingResize = true;
    g_pendingWidth = width;
    g_pendingHeight = height;
}

void AppSurface_Reset()
{
    if (g_GameGlobals.applicationSurface >= 0) GR_Surface_Free(g_GameGlobals.applicationSurface, true);
    g_GameGlobals.applicationSurface = APP_SURFACE_NONE;
    // With no size and g_sizeKnown false, the next frame takes the size from the game's header
    // again.
    g_AppSurfaceWidth = g_AppSurfaceHeight = -1;
    g_sizeKnown = false;
    g_pendingResize = false;
    g_AppSurfaceSwitches.autoDraw = true;
    g_enabledLastFrame = true;
}

void RoomDrawing_Install()
{
    g_pfnGUIUpdateTransform = GUI_UpdateTransform;
    g_pfnGUIInverseMatrix = GUIInverse;
    g_pfnCameraIsPerspective = ActiveCameraIsPerspective;
    g_pfnCameraViewProj = Camera_GetViewProj;
    g_pfnCameraInverseViewProj = Camera_GetInverseViewProj;
    // A display-size hook that is already installed is kept.
    if (!g_pfnDisplaySize) g_pfnDisplaySize = DisplaySize;
}

void DrawTheRoom(const float rect[4])
{
    if (g_ProfilerRunning) Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_DRAW_THE_ROOM);
    std::memcpy(g_CullRect, rect, 4 * sizeof(float));
    CRoom* room = g_RunRoom;
    if (room && (room->clearDisplayBuffer || room->showBackgroundColour)) {
        VertexBuilder_Flush();
        const uint32_t colour = 0xFF000000u | (room->backgroundColour & 0xFFFFFF);
        // The colour is cleared only when the room shows its background colour; with
        // clearDisplayBuffer alone the flags are 2.
        GR_D3D_Clear(colour, 1.0f, room->showBackgroundColour ? 3u : 2u);
    }
    float r[4];
    std::memcpy(r, rect, sizeof r);
    DrawEventOverLayers(r, 8, 72);
    // Activations, object changes and depth changes queued by Draw Begin events take effect before
    // the layers are drawn.
    UpdateActiveLists();
    DrawLayers(r);
    UpdateActiveLists();
    DrawEventOverLayers(r, 8, 73);
    UpdateActiveLists();
    if (g_ProfilerRunning) Profiler::Pop();
}

void DrawRoom()
{
    if (!GR_D3D_DeviceExists() || !g_RunRoom) return;
    if (g_ProfilerRunning) Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_DRAW_ROOM);
    // Pops the profiler on each way out, the early return for an unbalanced surface stack
    // included.
    struct PopProfiler {
        ~PopProfiler()
        {
            if (g_ProfilerRunning) Profiler::Pop();
        }
    } popProfiler;
    CRoom* room = g_RunRoom;
    ++g_ViewFrameStamp;
    g_DrawRoomUnbalanced = false;
    const int32_t W = g_SwapChainWidth, H = g_SwapChainHeight;
    const float fW = static_cast<float>(W), fH = static_cast<float>(H);
    // Read once, so that the whole frame uses either cameras or plain views.
    const bool cameras = Camera_InUse();

    PrepareApplicationSurface(W, H);
    const bool enabled = g_AppSurfaceInUse;
    const int32_t appSurface = g_GameGlobals.applicationSurface;

    GR_SetViewport(0, 0, W, H);
    SetWholeView(fW, fH, cameras);
    g_PortScaleX = g_PortScaleY = 1.0f;

    const float whole[4] = {0, 0, fW, fH};
    bool deferredClear = false;
    // The result tells whether this pass cleared the frame itself; if it did not, the clear is
    // made or put off below.
    const bool cleared = DrawEventOverLayers(whole, 8, 76, room->clearDisplayBuffer);
    if (room->clearDisplayBuffer && !cleared) {
        if (!enabled) ClearTarget(WindowColour());
        else deferredClear = true;
    }

    // Drawn into the application surface when it could be bound (else straight into the frame).
    const bool pushed = enabled && GR_Surface_SetTarget(0, appSurface);
    Views_UpdateBeforeDraw();

    if (room->viewsEnabled) {
        if (room->clearWindowBeforeViews) ClearTarget(WindowColour());
        const float sx = g_PortScaleX, sy = g_PortScaleY;
        for (int v = 0; v < 8; ++v) {
            g_GameGlobals.viewCurrent = v;
            if (!room->views[v].visible) continue;
            DrawView(room, v, sx, sy, cameras);
            // Drawing a view may change the port scale, so the next view starts from the saved
            // one.
            g_PortScaleX = sx;
            g_PortScaleY = sy;
        }
        VertexBuilder_Flush();
    } else {
        g_GameGlobals.viewCurrent = 0;
        VertexBuilder_Flush();
        // Without views the whole room is stretched over the surface, or over the window when
        // there is no surface.
        GR_SetViewport(0, 0, enabled ? g_AppSurfaceWidth : W, enabled ? g_AppSurfaceHeight : H);
        const float rw = static_cast<float>(room->width), rh = static_cast<float>(room->height);
        if (cameras) {
            Camera_SetDefaultViewRect(0, 0, rw, rh, 0);
            if (CCamera* c = g_CameraManager.GetActiveCamera()) {
                c->RunBeginScript();
                c->Apply();
            }
        } else {
            GR_SetView(0, 0, rw, rh, 0);
        }
        float rect[4];
        std::memcpy(rect, g_CullRect, sizeof rect);
        DrawTheRoom(rect);
        if (cameras) {
            // The default camera is fetched by id again, with the fallback camera in its place if
            // it went away during the drawing.
            CCamera* c = g_CameraManager.GetCamera(g_DefaultCameraId);
            if (!c) c = g_CameraManager.GetFallbackCamera();
            c->RunEndScript();
            g_CameraManager.SetActiveCamera(-1);
        }
    }

    // Unbound only if it was bound above; the clear, the Post-Draw event and the copy that follow
    // are meant for the frame.
    if (pushed) GR_Surface_ResetTarget();
    GR_SetViewport(0, 0, W, H);
    GR_SetView(0, 0, fW, fH, 0);
    const float savedX = g_PortScaleX, savedY = g_PortScaleY;
    g_PortScaleX = g_PortScaleY = 1.0f;
    if (deferredClear && !AppSurfaceCopyCoversFrame(appSurface, W, H)) ClearTarget(WindowColour());

    DrawEventOverLayers(whole, 8, 77);
    UpdateActiveLists();

    // A target still bound here would receive the copy, GUI and cursor, so they are skipped. The
    // flag is set ahead of the error so that it holds however Runtime_Error leaves.
    if (SurfaceStack_Depth() != 0) {
        g_DrawRoomUnbalanced = true;
        Runtime_Error("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    g_PortScaleX = savedX;
    g_PortScaleY = savedY;
    if (cameras) Draw_SetDepth(0);

    // Without a Post-Draw event the frame's view and viewport are still the ones set above.
    if (g_AppSurfaceSwitches.autoDraw && enabled)
        DrawApplicationSurface(appSurface, 0, 0, fW, fH, g_KeepAspectRatio, true, DrawEventOverLayers_RunsNothing(8, 77));

    g_GUIDrawingPass = true;
    GUI_RestoreProjection();
    float gui[4];
    std::memcpy(gui, g_CullRect, sizeof gui);
    // Each GUI event starts from its own copy of the rectangle, so one pass cannot change it for
    // the next.
    for (int number : {74, 64, 75}) {
        float r[4];
        std::memcpy(r, gui, sizeof r);
        DrawEventOverLayers(r, 8, number);
        UpdateActiveLists();
    }
    g_GUIDrawingPass = false;

    // Drawn last so that the cursor lies over the GUI.
    DrawCursor(W, H);
    g_GameGlobals.viewCurrent = 0;
}
