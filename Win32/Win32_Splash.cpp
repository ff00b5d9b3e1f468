// The splash screen.
#include "Win32/Win32_Splash.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Paths.h"
#include "Host/Image/Host_Image.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Timing.h"

namespace {
std::vector<uint8_t> g_pixels;  // decoded RGBA
int g_width = 0, g_height = 0;
bool g_loaded = false;
int g_framesDrawn = 0;          // never reset

std::string SplashPath()
{
    std::string dir = g_DataFilePath;
    size_t cut = dir.find_last_of('/');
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
    if (windowW <= 0 || windowH <= 0 || imageW <= 0 || imageH <= 0) return;
    const float r = static_cast<float>(windowW) / windowH;
    const float a = static_cast<float>(imageW) / imageH;
    if (r > a) {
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
        if (!HostImage_DecodePng(bytes.data(), bytes.size(), g_pixels, g_width, g_height)) return false;
        g_loaded = true;
    }
    int ww = 0, wh = 0;
    HostWindow_GetClientSize(&ww, &wh);
    int x, y, w, h;
    Splash_Letterbox(ww, wh, g_width, g_height, &x, &y, &w, &h);
    HostWindow_DrawImage(g_pixels.data(), g_width, g_height, x, y, w, h);
    if (g_framesDrawn > 0) Timing_Sleep(500000, false);
    ++g_framesDrawn;
    return true;
}

int Splash_FramesDrawn() { return g_framesDrawn; }
