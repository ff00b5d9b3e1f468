// GPU textures, texture stages and the render-target stack (see TexturesM.h).
#include "Files/Graphics_API/WinMetro/TexturesM.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/Console.h"

int32_t g_TextureSwaps = 0;

namespace {

struct TargetLevel {
    GPUTexture* colour[4];
    GPUTexture* depth;
};

GPUTexture* g_list = nullptr;
int32_t g_maxSide = 2048;
GPUTexture* g_stages[8] = {};
TargetLevel g_levels[9] = {};
int32_t g_level = 0;
GPUTexture* g_white = nullptr;
GPUTexture* g_frameTarget = nullptr;

void Link(GPUTexture* t)
{
    t->next = g_list;
    g_list = t;
}

void Unlink(GPUTexture* t)
{
    for (GPUTexture** p = &g_list; *p; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            return;
        }
}

bool IsStale(const GPUTexture* t) { return t->device && t->deviceGeneration != g_D3DDeviceGeneration; }

// Makes the device texture from the record's source (CPU pixels) or as a render target.
bool Setup(GPUTexture* t)
{
    if (!g_GpuDevice || t->width <= 0 || t->height <= 0) return false;
    if (t->width > 16384 || t->height > 16384) {
        // Reported once per texture: a box at every bind attempt would stop the game.
        static GPUTexture* s_reported = nullptr;
        if (s_reported != t) {
            s_reported = t;
            char text[256];
            std::snprintf(text, sizeof text,
                          "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum allowable "
                          "dimension (%d)\n",
                          t->width, t->height, 16384);
            g_pfnGraphicsMessage(text);
        }
        return false;
    }
    gpu::TextureDesc d;
    d.w = t->width;
    d.h = t->height;
    d.fmt = gpu::FormatFromCode(t->format);
    d.mips = 1;
    const bool target = t->pixels == nullptr && t->blob == nullptr;
    d.renderTarget = target;
    d.depth = target && (t->flags & GPUTEX_DEPTH) != 0;
    d.samples = 1;
    if (target && g_AntiAliasLevel > 1 && g_GpuDevice->msaaLevels(d.fmt, g_AntiAliasLevel) > 0) d.samples = g_AntiAliasLevel;
    gpu::Result why = gpu::Result::Ok;
    gpu::Texture* dev = g_GpuDevice->createTexture(d, &why);
    if (!dev) {
        GR_CHECK(why == gpu::Result::Ok ? gpu::Result::Failed : why, "GR_D3D_Device->CreateTexture2D");
        return false;
    }
    if (t->pixels) {
        const int32_t bpp = GR_Texture_BytesPerPixel(t->format);
        GR_CHECK(g_GpuDevice->upload(dev, 0, gpu::Rect{0, 0, t->width, t->height}, t->pixels,
                                     static_cast<size_t>(t->width) * t->height * bpp, static_cast<uint32_t>(t->width * bpp)),
                 "GR_D3D_Context->UpdateSubresource");
    }
    t->device = dev;
    t->deviceGeneration = g_D3DDeviceGeneration;
    t->multisampled = d.samples > 1;
    t->drawnInto = false;
    t->flags |= GPUTEX_UPLOADED;
    return true;
}

bool InCurrentTargets(const GPUTexture* t, bool colourOnly)
{
    for (int l = 0; l <= g_level; ++l) {
        for (GPUTexture* c : g_levels[l].colour)
            if (c == t) return true;
        if (!colourOnly && g_levels[l].depth == t) return true;
    }
    return false;
}

void RemoveFromTargets(const GPUTexture* t)
{
    for (int l = 0; l <= g_level; ++l) {
        for (GPUTexture*& c : g_levels[l].colour)
            if (c == t) c = nullptr;
        if (g_levels[l].depth == t) g_levels[l].depth = nullptr;
    }
}

}  // namespace

int32_t GR_Texture_BytesPerPixel(int32_t format)
{
    const int b = gpu::BytesPerPixel(gpu::FormatFromCode(format));
    return b > 0 ? b : 1;
}

GPUTexture* GR_Texture_Create(int32_t width, int32_t height, int32_t maxMipLevel, uint32_t creationFlags, int32_t format)
{
    auto* t = new GPUTexture;
    t->format = format;
    if (width <= 0 || height <= 0) return t;  // a bare record of that format, 0 x 0
    t->maxMipLevel = maxMipLevel;
    if (creationFlags & TEXCREATE_RENDER_TARGET) {
        t->maxMipLevel = 0;
        t->width = width;
        t->height = height;
        t->flags |= GPUTEX_NO_CPU_BUFFER;
        if (creationFlags & TEXCREATE_DEPTH) t->flags |= GPUTEX_DEPTH;
    } else {
        t->width = std::min(width, g_maxSide);
        t->height = std::min(height, g_maxSide);
        // Zero-filled: what is not written later must not show stale memory.
        t->pixels = new uint8_t[static_cast<size_t>(t->width) * t->height * GR_Texture_BytesPerPixel(format)]();
    }
    if (creationFlags & TEXCREATE_MIPMAPS) t->flags |= GPUTEX_MIPS_WANTED;
    if (creationFlags & TEXCREATE_KEEP) t->flags |= GPUTEX_KEEP;
    Link(t);
    return t;
}

GPUTexture* GR_Texture_CreateFromPixels(const void* pixels, size_t bytes, int32_t width, int32_t height, int32_t format)
{
    GPUTexture* t = GR_Texture_Create(width, height, 0, 0, format);
    if (!t->pixels || !pixels) return t;
    const size_t bpp = static_cast<size_t>(GR_Texture_BytesPerPixel(format));
    const size_t srcRow = static_cast<size_t>(width) * bpp, dstRow = static_cast<size_t>(t->width) * bpp;
    const int32_t rows = std::min(height, t->height);
    if (bytes < srcRow * rows) return t;  // too little data: the texture stays transparent black
    for (int32_t r = 0; r < rows; ++r) std::memcpy(t->pixels + r * dstRow, static_cast<const uint8_t*>(pixels) + r * srcRow, std::min(srcRow, dstRow));
    return t;
}

bool GR_Texture_Prepare(GPUTexture* t, bool resolve, int32_t)
{
    if (!t) return false;
    if (IsStale(t)) {
        t->device = nullptr;  // its device is gone; the object went with it
        t->flags &= ~GPUTEX_UPLOADED;
    }
    if (!t->device && !Setup(t)) return false;
    if (resolve && t->multisampled && t->drawnInto) {
        g_GpuDevice->resolve(t->device);
        t->drawnInto = false;
    }
    return true;
}

bool GR_Texture_PrepareDefault(GPUTexture* t) { return GR_Texture_Prepare(t, true, -1); }

void GR_Texture_ReleaseD3D(GPUTexture* t)
{
    if (!t || !t->device) return;
    t->flags &= ~GPUTEX_UPLOADED;
    if (g_GpuDevice && !IsStale(t)) g_GpuDevice->destroy(t->device);
    t->device = nullptr;
}

void GR_Texture_ReleaseAllD3D()
{
    for (GPUTexture* t = g_list; t; t = t->next) GR_Texture_ReleaseD3D(t);
}

void GR_Texture_EvictAll(bool all)
{
    for (GPUTexture* t = g_list; t; t = t->next) {
        if (!all && (t->flags & GPUTEX_KEEP)) continue;
        VertexBuilder_ForgetTexture(t);
        RemoveFromTargets(t);
        GR_Texture_ReleaseD3D(t);
    }
}

void GR_Texture_ForgetEverywhere(GPUTexture* t)
{
    g_RenderStateManager.ForgetTexture(t);
    VertexBuilder_ForgetTexture(t);
    for (int s = 0; s < 8; ++s)
        if (g_stages[s] == t) GR_Texture_BindStage(s, nullptr, true);
}

void GR_Texture_Free(GPUTexture* t)
{
    if (!t) return;
    g_RenderStateManager.ForgetTexture(t);
    if (t != g_frameTarget && InCurrentTargets(t, true)) {
        Runtime_Error("Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return;
    }
    RemoveFromTargets(t);
    VertexBuilder_ForgetTexture(t);
    for (int s = 0; s < 8; ++s)
        if (g_stages[s] == t) GR_Texture_BindStage(s, nullptr, true);
    GR_Texture_ReleaseD3D(t);
    delete[] t->pixels;
    Unlink(t);
    delete t;
}

void GR_Texture_BindStage(int32_t stage, GPUTexture* t, bool force)
{
    if (stage < 0 || stage > 7) return;
    if (!force) {
        if (g_stages[stage] == t && (!t || (t->device && !IsStale(t)))) return;
        if (t && g_level > 0) {
            if (g_levels[g_level].depth == t && std::find(std::begin(g_levels[g_level].colour), std::end(g_levels[g_level].colour), t) ==
                                                      std::end(g_levels[g_level].colour)) {
                DebugConsole.Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
            for (GPUTexture* c : g_levels[g_level].colour)
                if (c == t) {
                    DebugConsole.Output("Trying to set texture that is also bound as surface - bailing...\n");
                    return;
                }
        }
    }
    ++g_TextureSwaps;
    if (!g_GpuDevice) return;
    if (!t) {
        g_stages[stage] = nullptr;
        if (g_white && GR_Texture_Prepare(g_white, true, -1)) g_GpuDevice->setTexture(stage, g_white->device);
        else g_GpuDevice->setTexture(stage, nullptr);
        return;
    }
    if (!g_stages[stage]) GR_D3D_MarkSamplerDirty(stage);
    g_stages[stage] = t;
    if (GR_Texture_Prepare(t, true, -1)) {
        g_GpuDevice->setTexture(stage, t->device);
    } else {
        g_stages[stage] = nullptr;
        if (g_white && GR_Texture_Prepare(g_white, true, -1)) g_GpuDevice->setTexture(stage, g_white->device);
    }
}

void GR_Texture_SetStage(int32_t stage, GPUTexture* t)
{
    g_RenderStateManager.SetStageTexture(stage, t);
    GR_Texture_BindStage(stage, t, false);
}

void GR_Texture_ResetStages()
{
    for (int s = 0; s < 8; ++s) {
        g_stages[s] = nullptr;
        if (g_GpuDevice && g_white && GR_Texture_Prepare(g_white, true, -1)) g_GpuDevice->setTexture(s, g_white->device);
    }
}

GPUTexture* GR_Texture_GetStage(int32_t stage) { return stage >= 0 && stage < 8 ? g_stages[stage] : nullptr; }

bool GR_SetRenderTarget(int32_t slot, GPUTexture* t)
{
    VertexBuilder_Flush();
    if (slot < 0 || slot > 3) return false;
    g_levels[g_level].colour[slot] = t;
    if (slot == 0) g_levels[g_level].depth = t;
    return GR_RenderTarget_Apply();
}

bool GR_RenderTarget_Push()
{
    if (g_level >= 8) return false;
    g_levels[g_level + 1] = g_levels[g_level];
    ++g_level;
    return true;
}

bool GR_RenderTarget_Pop()
{
    VertexBuilder_Flush();
    if (g_level > 0) --g_level;
    GR_RenderTarget_Apply();
    return true;
}

bool GR_RenderTarget_Apply()
{
    if (!g_GpuDevice) return false;
    TargetLevel& lv = g_levels[g_level];
    gpu::Texture* colour[4] = {};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        GPUTexture* t = lv.colour[i];
        if (!t || !GR_Texture_Prepare(t, false, -1)) continue;
        if (t->multisampled) t->drawnInto = true;
        colour[i] = t->device;
        any = true;
        // A target cannot be sampled while drawn into.
        for (int s = 0; s < 8; ++s)
            if (g_stages[s] == t) GR_Texture_BindStage(s, nullptr, true);
    }
    gpu::Texture* depth = nullptr;
    if (lv.depth && GR_Texture_Prepare(lv.depth, false, -1)) depth = lv.depth->device;
    if (!any) depth = nullptr;
    if (g_GpuDevice->setTargets(colour, depth)) return true;
    gpu::Texture* none[4] = {};
    g_GpuDevice->setTargets(none, nullptr);
    return false;
}

int32_t GR_RenderTarget_Level() { return g_level; }

GPUTexture* GR_RenderTarget_Get(int32_t slot)
{
    if (slot >= 0 && slot < 4) return g_levels[g_level].colour[slot];
    return slot == 4 ? g_levels[g_level].depth : nullptr;
}

void GR_RenderTarget_Reset()
{
    for (TargetLevel& l : g_levels) l = TargetLevel{};
    g_level = 0;
}

void GR_Texture_CreateWhite()
{
    if (g_white) return;
    g_white = GR_Texture_Create(16, 16, 1, TEXCREATE_KEEP, 6);
    std::memset(g_white->pixels, 0xFF, 16 * 16 * 4);
}

void GR_Texture_CreateFrameTarget()
{
    if (g_frameTarget) return;
    int32_t w = std::max(1, g_SwapChainWidth), h = std::max(1, g_SwapChainHeight);
    g_frameTarget = GR_Texture_Create(w, h, 0, TEXCREATE_RENDER_TARGET | TEXCREATE_DEPTH | TEXCREATE_KEEP, 6);
}

void GR_Texture_FreeBuiltins()
{
    GPUTexture* white = g_white;
    GPUTexture* frame = g_frameTarget;
    g_white = g_frameTarget = nullptr;
    if (white) GR_Texture_Free(white);
    if (frame) {
        RemoveFromTargets(frame);
        GR_Texture_Free(frame);
    }
}

void GR_Texture_RecreateBuiltins()
{
    GR_Texture_FreeBuiltins();
    GR_Texture_CreateWhite();
    GR_Texture_CreateFrameTarget();
}

void GR_Texture_RecreateFrameTarget()
{
    GPUTexture* frame = g_frameTarget;
    g_frameTarget = nullptr;
    if (frame) {
        RemoveFromTargets(frame);
        GR_Texture_Free(frame);
    }
    GR_Texture_CreateFrameTarget();
}

GPUTexture* GR_Texture_White() { return g_white; }
GPUTexture* GR_Texture_FrameTarget() { return g_frameTarget; }

void GR_Texture_UpdateMaxSize() { g_maxSide = g_GpuDevice ? g_GpuDevice->caps().maxSide : 2048; }
int32_t GR_Texture_MaxSize() { return g_maxSide; }
