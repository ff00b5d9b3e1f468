// The splash screen.
#include "Win32/Win32_Splash.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Paths.h"
#include "Host/Image/Host_Image.h"
#include "Host/Window/Host_Window.h"
#include "Win32/Win32_Window.h"
#include "Platform/Timing.h"

namespace {
// Shows a PNG stored beside the data file for a few start-up frames. Splash_Show runs the
// sequence: it begins a frame, lets Splash_Draw load the image on first use and draw it, presents,
// handles window messages, and finally passes -1 to free the image. The decoded pixels, the loaded
// flag and the texture persist between calls, so freeing clears them together. Drawing goes
// through the graphics device when one exists and straight to the window otherwise.
std::vector<uint8_t> g_pixels;  // decoded RGBA
int g_width = 0, g_height = 0;
bool g_loaded = false;
int g_framesDrawn = 0;          // never reset
GPUTexture* g_texture = nullptr;  // the image on the graphics device

// Draws the image into the frame through the graphics device: black, then the image in its
// letterboxed rectangle with linear filtering.
void DrawWithDevice(int x, int y, int w, int h)
{
    if (!g_texture) g_texture = GR_Texture_CreateFromPixels(g_pixels.data(), g_pixels.size(), g_width, g_height, 6);
    // Splash_Show has already begun the frame; a direct caller of Splash_Draw may not have.
    if (!g_SceneOpen) Start_Frame();
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    // The caller's filter setting is put back after the flush, so the quad is submitted while
    // linear filtering is still on.
    const bool interpolation = GR_GetTextureInterpolation();
    GR_SetTextureInterpolation(true);
    GR_SetView(0, 0, static_cast<float>(g_SwapChainWidth), static_cast<float>(g_SwapChainHeight), 0);
    // Two floats, a colour and three floats make 24 bytes, the vertex size passed to the
    // allocator.
    struct V {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y), x1 = static_cast<float>(x + w), y1 = static_cast<float>(y + h);
    if (auto* v = static_cast<V*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, g_texture, 24, 4))) {
        v[0] = {0, 0, 0xFFFFFFFF, x0, y0, 0};
        v[1] = {1, 0, 0xFFFFFFFF, x1, y0, 0};
        v[2] = {0, 1, 0xFFFFFFFF, x0, y1, 0};
        v[3] = {1, 1, 0xFFFFFFFF, x1, y1, 0};
    }
    VertexBuilder_Flush();
    GR_SetTextureInterpolation(interpolation);
}

std::string SplashPath()
{
    std::string dir = g_DataFilePath;
    size_t cut = dir.find_last_of('/');
    // "data/game.bin" gives "data/splash.png"; a path without a slash gives a name relative to the
    // working directory.
    return cut == std::string::npos ? std::string("splash.png") : dir.substr(0, cut + 1) + "splash.png";
}
}  // namespace

bool Splash_Available()
{
    struct stat st;
    return !g_DataFilePath.empty() && stat(SplashPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Splash_Letterbox(int windowW, int windowH, int imageW, int imageH, int* x, int* y, int* w, int* h)
{
    *x = 0;
    *y = 0;
    *w = windowW;
    *h = windowH;
    // A size of zero or less keeps the full window rectangle and avoids dividing by zero.
    if (windowW <= 0 || windowH <= 0 || imageW <= 0 || imageH <= 0) return;
    const float r = static_cast<float>(windowW) / windowH;
    const float a = static_cast<float>(imageW) / imageH;
    if (r > a) {
        // A 1000x500 window and a 400x400 image give r = 2, a = 1 and bar = 0.25, so x = 250 and w
        // = 500.
        const float bar = (1.0f - a / r) / 2.0f;
        *x = static_cast<int>(bar * windowW);
        *w = windowW - 2 * *x;
    } else if (r < a) {
        const float bar = (1.0f - r / a) / 2.0f;
        *y = static_cast<int>(bar * windowH);
        *h = windowH - 2 * *y;
    }
}

bool Splash_Draw(int frame)
{
    if (frame < 0) {
        if (g_texture) GR_Texture_Free(g_texture);
        g_texture = nullptr;
        g_pixels.clear();
        g_pixels.shrink_to_fit();
        g_loaded = false;
        return true;
    }
    if (!g_loaded) {
        if (!Splash_Available()) return false;
        FILE* f = std::fopen(SplashPath().c_str(), "rb");
        if (!f) return false;
        std::vector<uint8_t> bytes;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        // The loaded flag is set after a successful decode, so a failed one is tried again on the
        // next call.
        if (!HostImage_DecodePng(bytes.data(), bytes.size(), g_pixels, g_width, g_height)) return false;
        g_loaded = true;
    }
    int ww = 0, wh = 0;
    HostWindow_GetClientSize(&ww, &wh);
    int x, y, w, h;
    Splash_Letterbox(ww, wh, g_width, g_height, &x, &y, &w, &h);
    if (GR_D3D_DeviceExists()) DrawWithDevice(x, y, w, h);
    else HostWindow_DrawImage(g_pixels.data(), g_width, g_height, x, y, w, h);
    // The count outlives the image, so the first draw of the process alone skips the wait: a first
    // run of five frames waits four times, two seconds in total.
    if (g_framesDrawn > 0) Timing_Sleep(500000, false);
    ++g_framesDrawn;
    return true;
}

void Splash_Show()
{
    if (!Splash_Available()) return;
    for (int i = 0; i < 5; ++i) {
        Start_Frame();
        if (!Splash_Draw(i)) {
            End_Frame(false);  // an image that does not decode shows nothing
            break;
        }
        End_Frame(true);
        ProcessMessages();
    }
    // Also reached after a failed draw, so partial state is released too.
    Splash_Draw(-1);
}

int Splash_FramesDrawn() { return g_framesDrawn; }
