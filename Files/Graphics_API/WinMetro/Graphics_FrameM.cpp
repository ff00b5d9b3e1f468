// The frame on the device (see Graphics_FrameM.h).
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager_Failure.h"
#include "Platform/Timing.h"
#include "Win32/Win32_Window.h"

// Carries a frame from scene start to the screen. Start_Frame binds the frame target and opens the
// scene; End_Frame closes it, flushing the batched vertices, and then presents or only waits out
// the frame time. A present copies the frame target to the back buffer, lets the vsync timer hold
// the frame to the target rate, and hands over to the device. The timer keeps its drift and wait
// history between frames and gives way to sleep-based timing when blanks cannot be waited for.
// Pixel reads and region writes flush the vertex builder first, so that earlier draws come before
// them.
int32_t g_SceneOpen = 0;
int64_t g_PresentCost = 0;
// Microseconds spent in the whole of GR_D3D_WaitForVBlank during the last present, idle work and
// sleep included; End_Frame takes it off the present's cost.
int64_t g_VsyncWaitTime = 0;
bool g_ShowWindowAtPresent = true;
// Set when the output cannot wait for a blank or too many waits ran long; cleared when the
// window's output moves to another monitor.
bool g_VsyncSleepFallback = false;
int32_t g_VBlanksPerFrame = 1;
float g_DwmRefreshRate = 60.0f;
int64_t (*g_pfnVsyncClock)() = nullptr;
// While set, this counts as a working output, and a false result is measured like a real wait
// instead of causing the fallback.
bool (*g_pfnWaitForVBlank)() = nullptr;
// Called once the back buffer is filled and before the device presents it.
void (*g_pfnFrameReady)() = nullptr;

namespace {

// Vsync timer state.
int64_t g_lastTime = -1, g_prevTime = -1;
// Microseconds the frames have run short of the target (positive) or over it (negative), held
// within one refresh period either way.
int64_t g_drift = 0;
// Ring of recent blank waits. One slot stays free to tell full from empty, so it holds at most 59;
// g_overLimit counts the long ones among them.
int64_t g_waits[60] = {};
int g_writeIndex = 0, g_readIndex = 0, g_overLimit = 0;
uint64_t g_lastMonitor = 0;
// Present pacing where the output cannot wait for the blank itself (no display, or swap
// intervals not honoured): the present returns one refresh period per interval step later.
int64_t g_lastPresent = 0;

// The vsync timer and the present pacing are kept in clock time: a new clock origin forgets them.
void ResetPresentPacing()
{
    // -1 means no earlier frame: the next wait measures from its own start and leaves the drift
    // alone, so times from two clock origins are never subtracted.
    g_lastTime = g_prevTime = -1;
    g_drift = 0;
    g_lastPresent = 0;
}
// Registers the hook during static initialisation; the comma expression only exists to give the
// constant a value.
[[maybe_unused]] const bool g_presentResetAdded = (Timing_AddResetHook(ResetPresentPacing), true);

// Clock of the vsync timer alone; the present pacing and the cost figures read Timing_Microseconds
// directly, even when a test clock is set.
int64_t Now() { return g_pfnVsyncClock ? g_pfnVsyncClock() : Timing_Microseconds(); }

void PaceLikeVsync(int interval)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool emulate = g_GpuUseRecording || !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
    if (!emulate) return;
    if (interval > 0 && g_DisplayRefreshRate > 0) {
        // Interval 1 at 60 Hz gives 16666 microseconds, interval 2 gives 33333.
        const int64_t period = static_cast<int64_t>(1000000.0 * interval / g_DisplayRefreshRate);
        const int64_t due = g_lastPresent + period;
        const int64_t now = Timing_Microseconds();
        if (due > now) Timing_Sleep(due - now, true);
        // Keeping the due time, not the wake-up time, stops oversleeping from adding up. The lower
        // bound limits the debt after a stall: with a period of 16666, a last present at 100000
        // and the clock now at 200000, the stored time is 183334, so the next present is due at
        // 200000 and no long burst follows.
        g_lastPresent = std::max(due, Timing_Microseconds() - period);
    } else {
        g_lastPresent = Timing_Microseconds();
    }
}

struct SavedMatrices {
    float world[16], view[16], projection[16];
};

// With all three matrices at identity, vertices given from -1 to 1 span the viewport directly.
// Each call needs a matching Restore, after the quad has been flushed.
SavedMatrices SaveAndIdentity()
{
    SavedMatrices s;
    GR_GetMatrix(MATRIX_WORLD, s.world);
    GR_GetMatrix(MATRIX_VIEW, s.view);
    GR_GetMatrix(MATRIX_PROJECTION, s.projection);
    float id[16];
    Matrix_Identity(id);
    GR_SetViewProjection(id, id, id);
    return s;
}

void Restore(const SavedMatrices& s) { GR_SetViewProjection(s.world, s.view, s.projection); }

// The members must add up to the 24 bytes passed to VertexBuilder_AllocVerts, in this order;
// Vertex16 is likewise tied to its 16.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

// Cuts the rectangle to a tw x th surface in place; dx, dy tell how far into the caller's block
// the first remaining pixel lies. With tw 100, x -5 and w 20 the result is x 0, w 15, dx 5. False
// when nothing is left.
bool Clip(int32_t tw, int32_t th, int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& dx, int32_t& dy)
{
    dx = dy = 0;
    if (x < 0) {
        dx = -x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        dy = -y;
        h += y;
        y = 0;
    }
    w = std::min(w, tw - x);
    h = std::min(h, th - y);
    return w > 0 && h > 0;
}

}  // namespace

bool Start_Frame()
{
    if (!GR_D3D_DeviceExists()) return false;
    if (g_ProfilerRunning) Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_START_FRAME);
    GR_D3D_BeginScene();
    if (g_ProfilerRunning) Profiler::Pop();
    return true;
}

bool End_Frame(bool present)
{
    if (!GR_D3D_DeviceExists()) return false;
    if (g_ProfilerRunning) Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_END_FRAME);
    GR_D3D_EndScene();
    // Must precede the present or wait below, since GR_D3D_WaitForVBlank reads this copy.
    g_VBlanksPerFrame = g_SwapInterval;
    const int64_t start = Timing_Microseconds();
    if (present) {
        GR_D3D_Present();
        g_PresentCost = Timing_Microseconds() - start - g_VsyncWaitTime;
    } else {
        // A frame that is not shown still waits, so skipping presents does not make the game run
        // faster.
        GR_D3D_WaitForVBlank();
        g_PresentCost = 0;
    }
    if (g_ProfilerRunning) Profiler::Pop();
    return true;
}

void GR_D3D_BeginScene()
{
    // A second call while the scene is open does nothing, so the stages and target set up by the
    // first are kept.
    if (g_SceneOpen || !GR_D3D_DeviceExists()) return;
    GR_Texture_ResetStages();
    GR_SetRenderTarget(0, GR_Texture_FrameTarget());
    g_SceneOpen = 1;
    DebugTimer_BeginFrame();
}

void GR_D3D_EndScene()
{
    if (!g_SceneOpen) return;
    if (GR_D3D_DeviceExists()) {
        // The debug overlay is the last thing drawn into the frame.
        DebugOverlay_Draw();
        VertexBuilder_Flush();
        VertexBuilder_EndFrame();
    }
    // Cleared even when the device has gone, otherwise the next GR_D3D_BeginScene would return
    // early.
    g_SceneOpen = 0;
}

bool GR_D3D_Present()
{
    if (!g_GpuDevice) return false;
    if (g_ShowWindowAtPresent) {
        const int times = (g_D3DCreationFlags & 0x4000) ? 1 : 10;
        // The window's existence is tested on every round because the messages processed here may
        // close it.
        for (int i = 0; i < times && HostWindow_Exists(); ++i) {
            HostWindow_Show();
            ProcessMessages();
        }
        g_ShowWindowAtPresent = false;
    }
    GR_D3D_CopyToBackBuffer();
    if (g_pfnFrameReady) g_pfnFrameReady();
    g_VsyncWaitTime = 0;
    // At a countdown of 1 both the wait and the present are skipped, though the refresh rate below
    // is still read and the result is still true.
    if (g_DisplayResetCountdown != 1) {
        int interval;
        const bool sleepTiming = g_TimingMethod == 0;
        if (!sleepTiming && !g_VsyncSleepFallback) {
            const int64_t t0 = Timing_Microseconds();
            const bool noWait = GR_D3D_WaitForVBlank();
            g_VsyncWaitTime = Timing_Microseconds() - t0;
            // The timer has already spaced the frames, so larger intervals are reduced to 1. Only
            // g_VBlanksPerFrame 0 or below with no wait done can give 0, and of those exactly 0
            // does.
            interval = !noWait ? 1 : (g_VBlanksPerFrame != 0 ? 1 : 0);
        } else {
            interval = g_SwapInterval;
        }
        const gpu::Result r = g_GpuDevice->present(interval);
        if (r == gpu::Result::DeviceRemoved || r == gpu::Result::DeviceReset) {
            GR_D3D_ResetDevice();
        } else if (r == gpu::Result::InvalidCall) {
            // The output is rebuilt at its present size only while the window is active; the
            // one-second sleep keeps repeated failures from rebuilding it every frame.
            if (Window_IsActive()) {
                GR_D3D_CreateSwapChain(HostWindow_Handle(), g_SwapChainWidth, g_SwapChainHeight, g_D3DCreationFlags);
                GR_Texture_RecreateFrameTarget();
                Timing_Sleep(1000000, false);
            }
        } else {
            GR_CHECK(r, "");
        }
        ++g_PresentCount;
        PaceLikeVsync(interval);
    }
    // Refresh rate and monitor.
    if (g_GpuDevice) {
        const gpu::Output out = g_GpuDevice->output();
        // Another monitor may support blank waits where the last did not, so the fallback is
        // lifted and the old measurements are dropped.
        if (out.monitor != g_lastMonitor) {
            g_lastMonitor = out.monitor;
            g_VsyncSleepFallback = false;
            GR_D3D_ResetVsyncStats();
        }
        if (out.refreshHz > 0) {
            g_DwmRefreshRate = g_DisplayRefreshRate = out.refreshHz;
            const float hi = std::max(out.refreshHz, g_DisplayRefreshRate), lo = std::min(out.refreshHz, g_DisplayRefreshRate);
            if (lo > 0 && hi / lo > 1.01f) g_DisplayRefreshRate = out.refreshHz;
            if (g_DwmRefreshRate <= g_DisplayRefreshRate) g_DisplayRefreshRate = g_DwmRefreshRate;
        }
    }
    return true;
}

void GR_D3D_ResetVsyncStats()
{
    // Equal indices mean an empty ring; the old values stay in the array but are overwritten
    // before they are read.
    g_writeIndex = g_readIndex = g_overLimit = 0;
}

// Returns true when no blank was waited for because the frame is already late or fewer than one
// blank is asked for; false otherwise, including when a display reset is due or the fallback has
// just been set.
bool GR_D3D_WaitForVBlank()
{
    // P is the target frame time and V the refresh period, both in microseconds: 30 frames a
    // second on a 60 Hz display gives P 33333 and V about 16667.
    const int64_t P = static_cast<int64_t>(1000000.0 / std::max(1, g_TargetFrameRate));
    const double V = 1000000.0 / (g_DisplayRefreshRate > 0 ? g_DisplayRefreshRate : 60.0f);
    g_prevTime = g_lastTime;
    const int64_t now = Now();
    if (g_lastTime == -1) g_lastTime = now;
    bool result;
    if (g_DisplayResetCountdown == 1) {
        result = false;
    } else if (g_VBlanksPerFrame < 1) {
        result = true;
    } else if (now - g_lastTime - g_drift >= P) {
        result = true;  // already late
    } else {
        const int64_t elapsed = now - g_lastTime;
        // Aims to wake 1500 microseconds before the frame is due, leaving the rest to the blank
        // wait. With P 16666, 6000 elapsed and a drift of -1000, 8166 are left for idle work and
        // sleep.
        int64_t s = std::clamp<int64_t>(P - 1500 - elapsed + g_drift, 0, 1000000);
        s = Run_DoIdleWork(s);
        Timing_Wait(s, true);
        const bool hasOutput = g_pfnWaitForVBlank ? true : (g_GpuDevice && g_GpuDevice->output().present);
        if (!hasOutput) {
            DebugConsole.Output("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
            g_VsyncSleepFallback = true;
            GR_D3D_ResetVsyncStats();
            result = false;
        } else {
            const int64_t t0 = Now();
            const bool waited = g_pfnWaitForVBlank ? g_pfnWaitForVBlank() : g_GpuDevice->waitForVBlank();
            const int64_t d = Now() - t0;
            if (!waited && !g_pfnWaitForVBlank) {
                DebugConsole.Output("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
                g_VsyncSleepFallback = true;
                GR_D3D_ResetVsyncStats();
            } else {
                // A wait over 1.1 refresh periods counts as long, about 18333 microseconds at 60
                // Hz.
                const int64_t limit = static_cast<int64_t>(V * 1.1);
                const int next = (g_writeIndex + 1) % 60;
                if (next == g_readIndex) {
                    // The oldest entry leaves the count before its slot is released, so
                    // g_overLimit describes only what the ring holds.
                    if (g_waits[g_readIndex] > limit) --g_overLimit;
                    g_readIndex = (g_readIndex + 1) % 60;
                }
                g_waits[g_writeIndex] = d;
                if (d > limit) ++g_overLimit;
                g_writeIndex = next;
                if (g_overLimit >= 10) {
                    DebugConsole.Output("Vsync wait times out of bounds - reverting to sleep based timing\n");
                    g_VsyncSleepFallback = true;
                    GR_D3D_ResetVsyncStats();
                }
            }
            result = false;
        }
    }
    // Taken after the wait, on every path, so the next frame's elapsed time starts where this one
    // ended.
    g_lastTime = Now();
    if (g_prevTime != -1) {
        const int64_t v = static_cast<int64_t>(V);
        // A frame of 17000 against a P of 16666 moves the drift by -334, and the next sleep is
        // that much shorter. The clamp keeps one long stall from shortening many later frames.
        g_drift = std::clamp<int64_t>(g_drift + P - (g_lastTime - g_prevTime), -v, v);
    }
    return result;
}

void GR_D3D_CopyToBackBuffer()
{
    GPUTexture* frame = GR_Texture_FrameTarget();
    if (!g_GpuDevice || !frame) return;
    GR_RenderTarget_Push();
    // The frame target has to leave the output slots before it can be read as the quad's texture.
    for (int slot = 3; slot >= 0; --slot) GR_SetRenderTarget(slot, nullptr);
    // A single-sampled frame target of the back buffer's size is copied texel for pixel by the
    // device itself when no script shader would draw the quad: the quad, at 1:1 with blending
    // off over the whole back buffer, gives the same pixels.
    int32_t bw = 0, bh = 0;
    g_GpuDevice->backBufferSize(&bw, &bh);
    if (!Shader_Current && !frame->multisampled && frame->width == bw && frame->height == bh && GR_Texture_Prepare(frame, true, -1) &&
        frame->device) {
        GR_SetViewportDirect(0, 0, g_SwapChainWidth, g_SwapChainHeight);
        // If the device refuses the copy, control falls through to the quad. On success the blend
        // flag is set to match the state the quad path leaves behind.
        if (g_GpuDevice->copyToBackBuffer(frame->device)) {
            g_D3DStateCache.blendEnable = true;
            g_D3DDirty |= D3DDIRTY_BLEND;
            GR_RenderTarget_Pop();
            return;
        }
    }
    const SavedMatrices saved = SaveAndIdentity();
    D3DStateCache& s = g_D3DStateCache;
    s.blendEnable = false;
    g_D3DDirty |= D3DDIRTY_BLEND;
    GR_D3D_SaveStates();
    s.colourWriteMask = 15;
    s.alphaTestEnable = false;
    s.cullMode = 0;
    s.depthEnable = false;
    g_D3DDirty |= D3DDIRTY_BLEND | D3DDIRTY_PMATERIAL | D3DDIRTY_RASTER | D3DDIRTY_DEPTH;
    GR_SetViewportDirect(0, 0, g_SwapChainWidth, g_SwapChainHeight);
    // Positions run upwards and texture rows downwards, so the top corners at y 1 take v 0. If no
    // vertices are given, nothing is drawn but the state below is still put back.
    if (auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, frame, 24, 4))) {
        v[0] = {0, 1, 0xFFFFFFFF, -1, -1, 0};
        v[1] = {0, 0, 0xFFFFFFFF, -1, 1, 0};
        v[2] = {1, 1, 0xFFFFFFFF, 1, -1, 0};
        v[3] = {1, 0, 0xFFFFFFFF, 1, 1, 0};
    }
    // The quad must be drawn while the states, matrices and viewport set above are in force.
    VertexBuilder_Flush();
    Restore(saved);
    GR_D3D_RestoreStates();
    // Blending was switched off before GR_D3D_SaveStates, so the restore brings back off; it is
    // set here so that later drawing starts with blending on.
    s.blendEnable = true;
    g_D3DDirty |= D3DDIRTY_BLEND;
    GR_SetViewportDirect(0, 0, g_SwapChainWidth, g_SwapChainHeight);
    GR_RenderTarget_Pop();
}

// Bit 1 of flags clears colour and bit 2 depth. The colour holds red in its lowest byte:
// 0xFF0080FF is red 1, green 128/255, blue 0, alpha 1.
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t flags)
{
    if (!g_GpuDevice || flags == 0) return;
    std::vector<GPUTexture*> targets;
    int32_t tw = g_SwapChainWidth, th = g_SwapChainHeight;
    for (int slot = 0; slot < 4; ++slot) {
        GPUTexture* t = GR_RenderTarget_Get(slot);
        if (!t || !GR_Texture_Prepare(t, false, -1)) continue;
        // The first usable target sets the size the viewport is compared with; with none bound the
        // back buffer's size stands.
        if (targets.empty()) {
            tw = t->width;
            th = t->height;
        }
        targets.push_back(t);
    }
    const float rgba[4] = {static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>(colour >> 8 & 0xFF) / 255.0f,
                           static_cast<float>(colour >> 16 & 0xFF) / 255.0f, static_cast<float>(colour >> 24 & 0xFF) / 255.0f};
    const Viewport& vp = g_DeviceViewport;
    if (vp.x == 0 && vp.y == 0 && vp.w == tw && vp.h == th) {
        GR_D3D_SaveStates();
        g_D3DStateCache.colourWriteMask = 15;
        // The device clear takes the bound targets whole; the depth goes to 1 as the direct
        // clear always did.
        g_GpuDevice->clear((flags & 1) ? rgba : nullptr, (flags & 2) != 0, 1.0f, 0);
        GR_D3D_RestoreStates();
        return;
    }
    // The viewport covers part of the target: draw the clear as a quad.
    const SavedMatrices saved = SaveAndIdentity();
    GR_D3D_SaveStates();
    D3DStateCache& s = g_D3DStateCache;
    s.cullMode = 0;
    s.alphaTestEnable = false;
    s.blendEnable = false;
    // For a depth-only clear the quad is still drawn, with colour writes masked off.
    s.colourWriteMask = (flags & 1) ? 15 : 0;
    if (flags & 2) {
        // Depth writes take effect only while the depth test is enabled, so it is switched on even
        // though nothing is to be rejected.
        s.depthEnable = true;
        s.zFunc = 8;
        s.zWrite = true;
    } else {
        s.depthEnable = false;
    }
    g_D3DDirty |= D3DDIRTY_BLEND | D3DDIRTY_PMATERIAL | D3DDIRTY_RASTER | D3DDIRTY_DEPTH;
    const bool several = targets.size() > 1;
    if (several) GR_RenderTarget_Push();
    CShader* shader = Shader_Current;
    // A script's shader would alter the quad, so it is set aside here and applied again at the
    // end.
    Shader_SetPending(nullptr);
    Shader_ApplyPending();
    const size_t passes = several ? targets.size() : 1;
    for (size_t i = 0; i < passes; ++i) {
        if (several) {
            // With several targets each pass binds just one, in slot 0, because the quad is drawn
            // once per target.
            for (int slot = 3; slot >= 1; --slot) GR_SetRenderTarget(slot, nullptr);
            GR_SetRenderTarget(0, targets[i]);
        }
        if (auto* v = static_cast<Vertex16*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, nullptr, 16, 4))) {
            v[0] = {-1, -1, depth, colour};
            v[1] = {-1, 1, depth, colour};
            v[2] = {1, -1, depth, colour};
            v[3] = {1, 1, depth, colour};
        }
        // Each pass is flushed before the next one changes the target; the viewport confines the
        // quad to the part being cleared.
        VertexBuilder_Flush();
    }
    if (several) GR_RenderTarget_Pop();
    Restore(saved);
    GR_D3D_RestoreStates();
    Shader_SetPending(shader);
    Shader_ApplyPending();
}

namespace {
// The rectangle (x, y, w, h) of a device texture, or of the back buffer when `device` is null,
// of tw x th pixels and the given format: what lies outside reads as 0.
uint8_t* ReadDevicePixels(gpu::Texture* device, int32_t tw, int32_t th, int32_t fmt, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Clip narrows w and h, while the returned block keeps the size asked for.
    const int32_t fullW = w, fullH = h;
    int32_t dx, dy;
    if (!Clip(tw, th, x, y, w, h, dx, dy)) return nullptr;
    const int32_t bpp = GR_Texture_BytesPerPixel(fmt);
    // The block covers the whole rectangle asked for: one whose bytes overflow or exceed what the
    // system can still give would end the program when its zero fill touches it, so it fails.
    if (!MemoryManager_CanGive(static_cast<uint64_t>(fullW) * static_cast<uint64_t>(fullH), static_cast<uint64_t>(bpp))) return nullptr;
    std::vector<uint8_t> staging(static_cast<size_t>(w) * h * bpp);
    if (!g_GpuDevice->read(device, gpu::Rect{x, y, w, h}, staging.data(), staging.size(), static_cast<uint32_t>(w * bpp))) {
        GR_CHECK(gpu::Result::Failed, "GR_D3D_Context->Map");
        return nullptr;
    }
    // Zero-filled, so pixels outside the surface read as 0. The caller owns the block and frees it
    // with delete[].
    auto* out = new (std::nothrow) uint8_t[static_cast<size_t>(fullW) * fullH * bpp]();
    if (!out) return nullptr;
    // Rows are shifted into place: reading x -2, w 4 leaves w 2 and dx 2, so columns 2 and 3 are
    // filled and 0 and 1 stay zero.
    for (int32_t r = 0; r < h && r + dy < fullH; ++r)
        std::memcpy(out + (static_cast<size_t>(r + dy) * fullW + dx) * bpp, &staging[static_cast<size_t>(r) * w * bpp],
                    static_cast<size_t>(std::min(w, fullW - dx)) * bpp);
    return out;
}
}  // namespace

uint8_t* GR_Texture_ReadPixels(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format)
{
    VertexBuilder_Flush();
    if (!t || !g_GpuDevice || w <= 0 || h <= 0) return nullptr;
    // Written before the region is tested, so the format is known even when null is returned.
    if (format) *format = t->format;
    // Clipped copies serve only to reject an empty region before the texture is prepared;
    // ReadDevicePixels gets the original rectangle and clips it itself, to place the pixels in the
    // full block.
    int32_t cx = x, cy = y, cw = w, ch = h, dx, dy;
    if (!Clip(t->width, t->height, cx, cy, cw, ch, dx, dy)) return nullptr;
    if (!GR_Texture_Prepare(t, true, -1) || !t->device) return nullptr;
    return ReadDevicePixels(t->device, t->width, t->height, t->format, x, y, w, h);
}

void GR_D3D_FrameSize(int32_t* w, int32_t* h)
{
    const GPUTexture* frame = GR_Texture_FrameTarget();
    if (w) *w = frame ? frame->width : 0;
    if (h) *h = frame ? frame->height : 0;
}

uint8_t* GR_Texture_ReadPixelsSimple(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    return GR_Texture_ReadPixels(t, x, y, w, h, nullptr);
}

uint8_t* GR_D3D_ReadScreen(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format)
{
    VertexBuilder_Flush();
    GPUTexture* frame = GR_Texture_FrameTarget();
    if (format) *format = frame ? frame->format : 6;
    return GR_Texture_ReadPixels(frame, x, y, w, h, format);
}

// Leaves value at 0 on every failure. With no frame target the size is 0 x 0, so any position
// fails the range test.
bool Draw_GetPixel(int32_t x, int32_t y, uint32_t* value)
{
    if (value) *value = 0;
    int32_t fw, fh;
    GR_D3D_FrameSize(&fw, &fh);
    if (x < 0 || y < 0 || x >= fw || y >= fh) return false;
    int32_t format = 6;
    uint8_t* p = GR_D3D_ReadScreen(x, y, 1, 1, &format);
    if (!p) return false;
    uint32_t v = 0;
    // Formats under four bytes leave the upper bytes 0; wider ones give only their first four.
    std::memcpy(&v, p, std::min<int32_t>(4, GR_Texture_BytesPerPixel(format)));
    delete[] p;
    if (value) *value = v;
    return true;
}

void GR_Texture_WriteRegion(const uint8_t* bytes, GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h)
{
    VertexBuilder_Flush();
    if (!t || !bytes || !g_GpuDevice || w <= 0 || h <= 0) return;
    // The source rows keep their full width after clipping, so the pitch must come from the width
    // before it.
    const int32_t fullW = w;
    int32_t dx, dy;
    if (!Clip(t->width, t->height, x, y, w, h, dx, dy)) return;
    if (!GR_Texture_Prepare(t, true, -1) || !t->device) return;
    const int32_t bpp = GR_Texture_BytesPerPixel(t->format);
    const uint32_t pitch = static_cast<uint32_t>(fullW * bpp);
    // Rows cut off at the bottom do not matter here: the remaining ones are still contiguous, and
    // one upload takes them all.
    if (dx == 0 && dy == 0 && w == fullW) {
        GR_CHECK(g_GpuDevice->upload(t->device, 0, gpu::Rect{x, y, w, h}, bytes, static_cast<size_t>(pitch) * (h - 1) + static_cast<size_t>(w) * bpp, pitch),
                 "GR_D3D_Context->UpdateSubresource");
        return;
    }
    for (int32_t r = 0; r < h; ++r) {
        // Skips the clipped rows and columns: with 4 bytes per pixel, a full width of 10 and x -3,
        // the pitch is 40 and each row starts 12 bytes in.
        const uint8_t* row = bytes + static_cast<size_t>(r + dy) * pitch + static_cast<size_t>(dx) * bpp;
        GR_CHECK(g_GpuDevice->upload(t->device, 0, gpu::Rect{x, y + r, w, 1}, row, static_cast<size_t>(w) * bpp, pitch),
                 "GR_D3D_Context->UpdateSubresource");
    }
}

// The target only supplies the size of the view; it is not bound here, so the caller must have it
// bound already. Blending and the other states in force apply to the quad.
void GR_Texture_CopyPart(GPUTexture* target, int32_t x, int32_t y, GPUTexture* source, int32_t sx, int32_t sy, int32_t w, int32_t h)
{
    if (!target || !source || source->width <= 0 || source->height <= 0) return;
    VertexBuilder_Flush();
    float view[16], projection[16], world[16];
    GR_GetMatrix(MATRIX_VIEW, view);
    GR_GetMatrix(MATRIX_PROJECTION, projection);
    GR_GetMatrix(MATRIX_WORLD, world);
    const bool noCull = g_DrawServices.spriteCullingOff;
    GR_SetViewMatrices(0, 0, static_cast<float>(target->width), static_cast<float>(target->height), 0);
    // Texels become fractions of the source: sx 16 and w 16 in a source 64 wide give u from 0.25
    // to 0.5.
    const float u0 = static_cast<float>(sx) / source->width, v0 = static_cast<float>(sy) / source->height;
    const float u1 = static_cast<float>(sx + w) / source->width, v1 = static_cast<float>(sy + h) / source->height;
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y), x1 = static_cast<float>(x + w), y1 = static_cast<float>(y + h);
    if (auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, source, 24, 6))) {
        v[0] = {u0, v0, 0xFFFFFFFF, x0, y0, 0};
        v[1] = {u1, v0, 0xFFFFFFFF, x1, y0, 0};
        v[2] = {u1, v1, 0xFFFFFFFF, x1, y1, 0};
        v[3] = {u1, v1, 0xFFFFFFFF, x1, y1, 0};
        v[4] = {u0, v1, 0xFFFFFFFF, x0, y1, 0};
        v[5] = {u0, v0, 0xFFFFFFFF, x0, y0, 0};
    }
    // Drawn before the matrices go back, since the corners are in the target's pixels.
    VertexBuilder_Flush();
    GR_SetMatrix(MATRIX_VIEW, view);
    GR_SetMatrix(MATRIX_PROJECTION, projection);
    GR_SetMatrix(MATRIX_WORLD, world);
    // The matrices match the view they had again.
    g_DrawServices.spriteCullingOff = noCull;
    const Viewport vp = g_DeviceViewport;
    GR_SetViewportDirect(vp.x, vp.y, vp.w, vp.h);
}

void Timing_Wait(int64_t microseconds, bool precise) { Timing_Sleep(microseconds, precise); }
