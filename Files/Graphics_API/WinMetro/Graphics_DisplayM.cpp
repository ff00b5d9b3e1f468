// The graphics device and the window's output (see Graphics_DisplayM.h).
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Support.h"
#include "Files/Debug/DebugOverlayWindows.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Console.h"
#include "Win32/Win32_WindowServices.h"

// Owns the graphics device and keeps the output in step with the window. Start-up opens the
// device, sizes the output and then builds the resources that depend on them; a resize goes
// through GR_D3D_ResizeWindow, which settles the size and mode and passes them to
// GR_D3D_CreateSwapChain. If the device turns out to be removed during a resize,
// GR_D3D_ResetDevice frees what hung on it and rebuilds from the remembered window, size and
// flags. Device resources have to be released while g_GpuDevice is still set.
gpu::Device* g_GpuDevice = nullptr;
bool g_GpuUseRecording = false;
// True only once the device and the resources built on it are complete; it is cleared before the
// device is dropped.
bool g_D3DDeviceReady = false;
// Set when a call reports a removed device. While it is set, GR_D3D_CheckResult stays silent, so
// one lost device does not produce a message for every later call.
bool g_D3DDeviceLost = false;
int32_t g_D3DDeviceGeneration = 0;
int32_t Graphics_DisplayWidth = 0, Graphics_DisplayHeight = 0;
int32_t Graphics_WindowClientWidth = 640, Graphics_WindowClientHeight = 480;
int32_t g_SwapChainWidth = 0, g_SwapChainHeight = 0;
uint32_t g_D3DCreationFlags = 0;
int32_t g_AntiAliasLevel = 0;
// Each supported level is its own bit: 2, 4, 8 and 16 are stored as those very values.
uint32_t g_SupportedAAMask = 0;
bool g_TextureInterpolation = false;
bool g_FullscreenRequested = false, g_FullscreenActive = false;
bool g_SwapChainResizing = false, g_KeepWindowPosition = false;
int32_t g_RememberedWindowedWidth = 640, g_RememberedWindowedHeight = 480;
// The windowed size of a game that started in full screen, kept until it first leaves full screen;
// -1 means there is none.
int32_t g_SavedWindowedWidth = -1, g_SavedWindowedHeight = -1;
// A size asked for but not yet applied. Both values must be above zero to count, and -1 means no
// request.
int32_t g_PendingWindowWidth = -1, g_PendingWindowHeight = -1;

namespace {

// The owner of the device; g_GpuDevice is a plain pointer to the same object, so the two have to
// be set and cleared together.
std::unique_ptr<gpu::Device> g_device;
void* g_window = nullptr;
bool g_swapChain = false;          // the output exists (created once per device)

// Shown whatever the error-dialog flag says: a failed device call is reported nowhere else.
void ShowGraphicsMessage(const char* text) { Common_ShowMessage(text); }

// The slash is kept in the result: "a/b.cpp" gives "/b.cpp", and a name without a slash is
// returned whole.
const char* LastComponent(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    return slash ? slash : file;
}

}  // namespace

// Can be replaced to send messages elsewhere, or set to null to drop them.
void (*g_pfnGraphicsMessage)(const char* text) = ShowGraphicsMessage;

bool GR_D3D_DeviceExists() { return g_GpuDevice != nullptr; }

// Returns true when the call failed, so callers can branch on it. The file and line are those of
// the checked call, and null names are printed as empty text.
bool GR_D3D_CheckResult(gpu::Result result, const char* call, const char* file, int line)
{
    if (!gpu::Failed(result)) return false;
    if (g_D3DDeviceLost) return true;
    char text[1024];
    std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s", static_cast<uint32_t>(result),
                  call ? call : "", line, LastComponent(file ? file : ""));
    if (result == gpu::Result::DeviceRemoved) {
        // Set before anything else is done about the loss, so failures that follow from it are not
        // reported as well.
        g_D3DDeviceLost = true;
        const gpu::Result reason = g_GpuDevice ? g_GpuDevice->lost() : result;
        const size_t used = std::strlen(text);
        // Appends to the text already built. snprintf always ends the first part with a zero
        // inside the buffer, so at least one byte is left here and a long text is cut off, not
        // overrun.
        std::snprintf(text + used, sizeof text - used, "\nDevice lost - reason: 0x%x\n", static_cast<uint32_t>(reason));
        // If the device gives no reason beyond being removed, the text goes to the console only;
        // any other reason continues to the message below.
        if (reason == gpu::Result::DeviceRemoved) {
            DebugConsole.Output("%s", text);
            return true;
        }
    }
    if (g_pfnGraphicsMessage) g_pfnGraphicsMessage(text);
    return true;
}

// Brings up the device and then the default matrices, states, viewport and view, which need the
// output size that device creation settles. Returns false when no device could be opened, and none
// of the later steps run then.
bool GR_D3D_Init(void* window, int width, int height, uint32_t flags)
{
    g_window = window;
    int cw = width, ch = height;
    if (window) HostWindow_GetClientSize(&cw, &ch);
    // The render size never exceeds the client area: 1024 by 768 asked for in an 800 by 600 window
    // gives 800 by 600. A client size of zero or less is ignored and the requested size stands.
    if (cw > 0) width = std::min(width, cw);
    if (ch > 0) height = std::min(height, ch);
    Graphics_WindowClientWidth = cw > 0 ? cw : width;
    Graphics_WindowClientHeight = ch > 0 ? ch : height;
    g_RememberedWindowedWidth = Graphics_WindowClientWidth;
    g_RememberedWindowedHeight = Graphics_WindowClientHeight;
    g_RenderWidth = width;
    g_RenderHeight = height;
    // A game starting in full screen hands over its own size: the size its window takes when it
    // leaves full screen.
    const bool full = (flags & 0x1) != 0;
    if (!GR_D3D_CreateDeviceAndSwapChain(window, full ? width : Graphics_WindowClientWidth, full ? height : Graphics_WindowClientHeight, flags))
        return false;
    GR_ResetMatrices();
    // The state manager's defaults are set before the reset that follows, and both come before the
    // first clear.
    g_RenderStateManager.SetDefaults();
    GR_ResetDefaultStates();
    GR_D3D_Clear(0, 1.0f, 7);
    if (GR_D3D_DeviceExists()) {
        VertexBuilder_Flush();
        // The stored viewport and the one sent to the device are set to the same rectangle, after
        // the vertex builder is flushed so that waiting vertices are not drawn with the new one.
        g_Viewport = Viewport{0, 0, g_SwapChainWidth, g_SwapChainHeight};
        GR_SetViewportDirect(0, 0, g_SwapChainWidth, g_SwapChainHeight);
    }
    GR_SetView(0, 0, static_cast<float>(g_SwapChainWidth), static_cast<float>(g_SwapChainHeight), 0);
    GR_D3D_InitDebugOverlay();
    Texture_CreateWhiteEntry();
    return true;
}

// The flag bits used here are 0x1 full screen, 0x2 vsync, 0x8 texture interpolation and 0x10 keep
// the aspect ratio. In full screen, width and height are not the output size but the windowed size
// to return to later.
bool GR_D3D_CreateDeviceAndSwapChain(void* window, int width, int height, uint32_t flags)
{
    g_FullscreenRequested = g_FullscreenActive = (flags & 0x1) != 0;
    if (flags & 0x1) {
        g_SavedWindowedWidth = width;
        g_SavedWindowedHeight = height;
        int32_t mw = width, mh = height;
        // The monitor size is taken first, and the window's own client size is asked for after it
        // when there is a window.
        Display_GetMonitorSize(&mw, &mh);
        if (window) HostWindow_GetClientSize(&mw, &mh);
        width = mw;
        height = mh;
        Graphics_WindowClientWidth = width;
        Graphics_WindowClientHeight = height;
    }
    g_AntiAliasLevel = 0;
    g_VsyncEnabled = (flags & 0x2) != 0;
    // Everything below uses the device, so a failure ends here with g_D3DDeviceReady still unset.
    if (!GR_D3D_CreateDevice()) return false;
    GR_D3D_CreateSwapChain(window, width, height, flags);
    GR_Texture_UpdateMaxSize();
    GR_Texture_RecreateBuiltins();
    GR_D3D_CreateBuiltinShaders();
    Shader_CreateDeviceObjects();
    // The new device has received none of the cached states, so all of them are marked to be sent
    // before the first draw.
    GR_D3D_MarkAllDirty();
    g_D3DDeviceReady = true;
    g_TextureInterpolation = (flags & 0x8) != 0;
    g_KeepAspectRatio = (flags & 0x10) != 0;
    g_SupportedAAMask = 0;
    // A level stays in the mask only if both formats report it. If the first loop accepts 2, 4 and
    // 8, the mask is 14; if the second then gets 0 for level 8, it becomes 6.
    for (int s : {2, 4, 8, 16})
        if (g_GpuDevice->msaaLevels(gpu::Format::RGBA8, s) > 0) g_SupportedAAMask |= static_cast<uint32_t>(s);
    for (int s : {2, 4, 8, 16})
        if (g_GpuDevice->msaaLevels(gpu::Format::None, s) == 0) g_SupportedAAMask &= ~static_cast<uint32_t>(s);
    // The lambda reads the global each time it is called, so it also reports later changes of the
    // mask.
    g_pfnDisplayAAMask = [] { return g_SupportedAAMask; };
    return true;
}

// Opens a device for the window stored in g_window, which therefore has to be set beforehand.
bool GR_D3D_CreateDevice()
{
    // Cleared before opening, because GR_D3D_CheckResult says nothing while the flag is set and a
    // failed open would go unreported.
    g_D3DDeviceLost = false;
    gpu::Result why = gpu::Result::Ok;
    g_device = gpu::Device::Open(g_window, g_GpuUseRecording, &why);
    g_GpuDevice = g_device.get();
    if (!g_GpuDevice) {
        // An open that yields no device but leaves the reason at Ok is turned into Failed, since
        // an Ok result would not count as an error.
        GR_CHECK(why == gpu::Result::Ok ? gpu::Result::Failed : why, "");
        return false;
    }
    DebugConsole.Output(g_GpuDevice->caps().software ? "DirectX11: Using warp device\n" : "DirectX11: Using hardware device\n");
    return true;
}

// Sets the output to the given size, either for the first time on a device or as a resize, as
// g_swapChain tells. Window, size and flags are stored before the device is tested, so they are
// remembered for GR_D3D_ResetDevice even when nothing else can be done.
void GR_D3D_CreateSwapChain(void* window, int width, int height, uint32_t flags)
{
    g_window = window;
    g_SwapChainWidth = width;
    g_SwapChainHeight = height;
    g_D3DCreationFlags = flags;
    if (!g_GpuDevice) return;
    gpu::Texture* none[4] = {};
    if (!g_swapChain) {
        // Four null targets unbind whatever is being drawn to, and the flush pushes out waiting
        // work before the output is sized.
        g_GpuDevice->setTargets(none, nullptr);
        g_GpuDevice->flush();
        const gpu::Output out = g_GpuDevice->output();
        // The desktop size is taken over only when the device reports one; otherwise the earlier
        // values stay.
        if (out.desktopW > 0) {
            Graphics_DisplayWidth = out.desktopW;
            Graphics_DisplayHeight = out.desktopH;
        }
        g_GpuDevice->resize(g_SwapChainWidth, g_SwapChainHeight);
        g_FullscreenActive = g_FullscreenRequested;
        g_swapChain = true;
    } else {
        DebugConsole.Output("Resizing swap chain...\n");
        g_SwapChainResizing = true;
        g_GpuDevice->setTargets(none, nullptr);
        gpu::Result r = g_GpuDevice->resize(g_SwapChainWidth, g_SwapChainHeight);
        if (g_FullscreenRequested) {
            // When full screen is not available at the moment, g_FullscreenRequested stays true
            // while g_FullscreenActive turns false. GR_D3D_ResizeWindow then does not treat the
            // window as already full screen, and its next run tries the switch again.
            if (g_GpuDevice->setFullscreen(true) == gpu::Result::NotAvailable) {
                DebugConsole.Output("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
                g_FullscreenActive = false;
            } else {
                g_FullscreenActive = true;
            }
        } else {
            g_GpuDevice->setFullscreen(false);
            g_FullscreenActive = false;
        }
        g_SwapChainResizing = false;
        // The reset makes a new device and calls this function again with g_swapChain cleared, so
        // the first branch runs there and finishes the work. Returning avoids doing the remaining
        // steps twice, or using a device that could not be reopened.
        if (r == gpu::Result::DeviceRemoved) {
            GR_D3D_ResetDevice();
            return;
        }
        GR_CHECK(r, "");
    }
    g_GraphicsOutputWidth = g_SwapChainWidth;
    g_GraphicsOutputHeight = g_SwapChainHeight;
    g_GpuDevice->setTargets(none, nullptr);
    // Viewport and scissor are set to the whole new output, so neither keeps the old size.
    const gpu::Rect all{0, 0, g_SwapChainWidth, g_SwapChainHeight};
    g_GpuDevice->setViewport(all);
    g_GpuDevice->setScissor(all);
    const float black[4] = {0, 0, 0, 1};
    g_GpuDevice->clear(black, false, 1.0f, 0);
    // The request counts as served. GR_D3D_ResizeWindow therefore has to read the pending size
    // before it calls this function.
    g_PendingWindowWidth = g_PendingWindowHeight = -1;
}

// Settles the new mode and size in one pass: the wanted mode first, then the size from a request
// or from the window itself, then the output, and last the frame target and render size that
// follow from it.
void GR_D3D_ResizeWindow()
{
    g_VsyncSleepFallback = false;
    const bool wantFullscreen = Window_GetFullscreen();
    // Leaving the full screen the game started in: the windowed size it asked for comes back.
    if (!wantFullscreen && g_SavedWindowedWidth > 0 && g_SavedWindowedHeight > 0) {
        // A size the game asked for in the meantime wins over the saved one.
        if (g_PendingWindowWidth <= 0 || g_PendingWindowHeight <= 0) {
            g_PendingWindowWidth = g_SavedWindowedWidth;
            g_PendingWindowHeight = g_SavedWindowedHeight;
        }
        // Used once, so later switches out of full screen do not bring the starting size back.
        g_SavedWindowedWidth = g_SavedWindowedHeight = -1;
    }
    // Has to be worked out before g_FullscreenRequested is overwritten on the next line, because
    // it compares the wanted mode with the previous one.
    const bool stayFullscreen = wantFullscreen && g_FullscreenRequested && g_FullscreenActive;
    g_FullscreenRequested = wantFullscreen;
    // The window services switch the window's mode (a window leaving full screen gets its
    // windowed size back there).
    WindowServices_ApplyPending();
    const bool pending = g_PendingWindowWidth > 0 && g_PendingWindowHeight > 0 && !stayFullscreen;
    // Without a size asked for, the output follows the window's own size: the window stays
    // where it is (the player or the desktop placed it).
    int w = g_SwapChainWidth, h = g_SwapChainHeight;
    if (pending) {
        w = g_PendingWindowWidth;
        h = g_PendingWindowHeight;
    } else {
        // The device's back buffer gives the size, replaced by the window's client size when
        // recording. If neither gives a usable size, for example zero, the current output size is
        // kept.
        if (g_GpuDevice) g_GpuDevice->backBufferSize(&w, &h);
        if (g_GpuUseRecording) HostWindow_GetClientSize(&w, &h);
        if (w <= 0 || h <= 0) {
            w = g_SwapChainWidth;
            h = g_SwapChainHeight;
        }
    }
    // The window is moved only when a requested size really differs from the current one. A
    // request for 800 by 600 at 640 by 480 centres it; the same request at 800 by 600 leaves it in
    // place.
    g_KeepWindowPosition = !pending || stayFullscreen || (w == g_SwapChainWidth && h == g_SwapChainHeight);
    if (!wantFullscreen) {
        // The window is resized before the output, so the two agree when the output is made.
        if (pending && HostWindow_Exists()) HostWindow_SetClientSize(w, h);
        g_RememberedWindowedWidth = w;
        g_RememberedWindowedHeight = h;
        Graphics_WindowClientWidth = w;
        Graphics_WindowClientHeight = h;
        GR_D3D_CreateSwapChain(g_window, w, h, g_D3DCreationFlags);
        if (!g_KeepWindowPosition) {
            // A size the game asked for: the window is centred on its monitor.
            DebugConsole.Output("Resizing window...\n");
            int32_t mw = 0, mh = 0;
            Display_GetMonitorSize(&mw, &mh);
            // Centres by halving the space left over: an 800 by 600 window on a 1920 by 1080
            // monitor goes to 560, 240. A monitor size of zero means it is unknown, and the window
            // is not moved.
            if (HostWindow_Exists() && mw > 0 && mh > 0) HostWindow_SetPosition((mw - w) / 2, (mh - h) / 2);
        }
        if (HostWindow_Exists()) Window_KeepOnDisplay();
    } else {
        // When the window simply stays in full screen, the remembered and display sizes are left
        // alone and only the output is refreshed below.
        if (!stayFullscreen) {
            if (pending) {
                // The requested size is kept as the windowed size for later, not used for the
                // full-screen output.
                g_RememberedWindowedWidth = g_PendingWindowWidth;
                g_RememberedWindowedHeight = g_PendingWindowHeight;
                // The full-screen window has the monitor's size (its drawable size once switched).
                w = g_SwapChainWidth;
                h = g_SwapChainHeight;
                if (g_GpuDevice) g_GpuDevice->backBufferSize(&w, &h);
            }
            Graphics_WindowClientWidth = w;
            Graphics_WindowClientHeight = h;
            Graphics_DisplayWidth = w;
            Graphics_DisplayHeight = h;
            if (!g_KeepWindowPosition) DebugConsole.Output("Resizing fullscreen window...\n");
        }
        GR_D3D_CreateSwapChain(g_window, w, h, g_D3DCreationFlags);
    }
    g_KeepWindowPosition = false;
    // The frame target depends on the output size, so it is made again after the output and before
    // the render size is set and the first clear is done.
    GR_Texture_RecreateFrameTarget();
    GR_SetRenderSize(g_SwapChainWidth, g_SwapChainHeight);
    GR_D3D_Clear(0, 1.0f, 7);
    if (!stayFullscreen) g_PendingWindowWidth = g_PendingWindowHeight = -1;
}

bool GR_D3D_ResetDisplay()
{
    GR_D3D_ResizeWindow();
    return true;
}

bool GR_ApplyPendingResize()
{
    // Surfaces do not outlive a display resize: scripts see surface_exists turn false and make
    // them again at the new size (the application surface is made again by the frame).
    GR_Surface_FreeAll();
    GR_D3D_ResetDisplay();
    GR_D3D_Clear(0, 1.0f, 7);
    // With major version 1 the states go back to their defaults after a resize; otherwise the
    // states already set are kept and only flushed.
    if (g_pfnStatesMajorVersion1 && g_pfnStatesMajorVersion1()) GR_ResetDefaultStates();
    else g_RenderStateManager.Flush();
    return true;
}

// Applies a waiting size to the window and the render size at once, without touching the output.
// The request is not cleared here, so the next GR_D3D_ResizeWindow still finds it. In full screen
// it does nothing.
void GR_UpdateWindowRect()
{
    if (g_FullscreenRequested || g_PendingWindowWidth <= 0 || g_PendingWindowHeight <= 0) return;
    HostWindow_SetClientSize(g_PendingWindowWidth, g_PendingWindowHeight);
    GR_SetRenderSize(g_PendingWindowWidth, g_PendingWindowHeight);
}

// Replaces the device with a new one at the same size and flags. Everything that hangs on the old
// device is released before the device itself goes; the rebuild then follows the same order as the
// first creation.
void GR_D3D_ResetDevice()
{
    if (!g_GpuDevice) return;
    gpu::Texture* none[4] = {};
    g_GpuDevice->setTargets(none, nullptr);
    g_GpuDevice->flush();
    // Surfaces go with the device: their contents are lost, so they stop existing and a game
    // re-creates them (surface_exists turns false; the application surface is made again).
    GR_Surface_FreeAll();
    GR_Texture_FreeBuiltins();
    VertexBuilder_ReleaseAll();
    Shader_ReleaseDeviceObjects();
    GR_Texture_ReleaseAllD3D();
    GR_RenderTarget_Reset();
    GR_D3D_ReleaseStateObjects();
    g_D3DDeviceReady = false;
    // Makes the following GR_D3D_CreateSwapChain treat the output as new instead of resizing one
    // that went with the old device.
    g_swapChain = false;
    g_device.reset();
    g_GpuDevice = nullptr;
    // If no device can be opened, g_GpuDevice stays null and g_D3DDeviceReady stays false, so code
    // that tests either sees that there is nothing to draw with.
    if (!GR_D3D_CreateDevice()) return;
    GR_D3D_CreateSwapChain(g_window, g_SwapChainWidth, g_SwapChainHeight, g_D3DCreationFlags);
    GR_Texture_RecreateBuiltins();
    GR_D3D_CreateBuiltinShaders();
    Shader_CreateDeviceObjects();
    GR_D3D_MarkAllDirty();
    g_D3DDeviceReady = true;
}

// Drops the device without making another. Surfaces are not freed here; GR_D3D_Shutdown does that
// beforehand. The unbinding and the shader and texture release are skipped when there is no
// device, while the flags and pointers are cleared either way.
void GR_D3D_ReleaseDevice()
{
    GR_Texture_FreeBuiltins();
    VertexBuilder_ReleaseAll();
    GR_D3D_ReleaseStateObjects();
    if (g_GpuDevice) {
        gpu::Texture* none[4] = {};
        g_GpuDevice->setTargets(none, nullptr);
        g_GpuDevice->flush();
        Shader_ReleaseDeviceObjects();
        GR_Texture_ReleaseAllD3D();
    }
    GR_RenderTarget_Reset();
    g_D3DDeviceReady = false;
    g_swapChain = false;
    g_device.reset();
    g_GpuDevice = nullptr;
}

// The white texture, surfaces and vertex buffers go first, while the device still exists to free
// them. The vertex builder is freed last, after GR_D3D_ReleaseDevice has released its device side.
void GR_D3D_Shutdown()
{
    Texture_FreeWhiteEntry();
    GR_Surface_FreeAll();
    VertexBuffer_ReleaseAllGPU();
    GR_D3D_ReleaseDevice();
    VertexBuilder_Free();
    g_SceneOpen = 0;
    g_ShowWindowAtPresent = true;
}

// With a device, the answer is the format's own bit in the capability mask: format 6 tests bit 6,
// and anything outside 6 to 15 is refused. Before the device is ready a fixed list answers
// instead, which leaves out 7, 8 and 11.
bool GR_D3D_CheckFormatSupport(int32_t format)
{
    if (g_D3DDeviceReady && g_GpuDevice) {
        if (format < 6 || format > 15) return false;
        return (g_GpuDevice->caps().formatMask >> format & 1) != 0;
    }
    return format == 6 || format == 9 || format == 10 || (format >= 12 && format <= 15);
}

// A level that shares no bit with the supported mask becomes 0. With mask 6, level 4 is kept and
// level 8 turns antialiasing off.
void Display_SetAntialias(int32_t level)
{
    g_AntiAliasLevel = level != 0 && (static_cast<uint32_t>(level) & g_SupportedAAMask) ? level : 0;
}

int32_t Display_GetAntialias() { return g_AntiAliasLevel; }

void Display_SetVSync(bool on) { g_VsyncEnabled = on; }

// The position is in desktop coordinates, not relative to the window.
int32_t Display_GetMouseX()
{
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return x;
}

int32_t Display_GetMouseY()
{
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return y;
}

void Display_SetMousePos(int32_t x, int32_t y)
{
    // Without focus the call is ignored, so the pointer is not pulled away while the player works
    // in another window.
    if (!HostWindow_HasFocus()) return;
    int wx = 0, wy = 0;
    HostWindow_GetPosition(&wx, &wy);
    // The arguments are desktop coordinates but the warp is relative to the window: with the
    // window at 100, 50, a target of 400, 300 becomes 300, 250.
    HostWindow_WarpMouse(x - wx, y - wy);
}

// Either pointer may be null if that value is not wanted. Both sizes start at 0, which
// GR_D3D_ResizeWindow takes to mean unknown.
void Display_GetMonitorSize(int32_t* width, int32_t* height)
{
    int w = 0, h = 0;
    // The monitor nearest to the window; the primary screen when that cannot be told.
    if (!HostWindow_WindowDisplaySize(&w, &h)) HostWindow_ScreenSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void Display_Refresh() {}

void GR_D3D_InitDebugOverlay() { DebugOverlay_Init(); }
