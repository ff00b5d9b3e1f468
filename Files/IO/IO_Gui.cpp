// GUI size settings and the window-to-GUI mapping.
#include "Files/IO/IO_Gui.h"

#include <cmath>

#include "Win32/Win32_WindowServices.h"

// Derives the GUI layer's scale, offset and size from g_GuiSize and maps window points into GUI
// space. GUI_WindowToGui prefers the matrix of an installed hook and otherwise inverts the result
// of GUI_ComputeTransform. A negative width or height counts as not set and is replaced by the
// application surface or output size.
GuiSizeState g_GuiSize;
AppSurfaceSwitches g_AppSurfaceSwitches;
bool g_GUIDrawingPass = false;
void (*g_pfnGUIUpdateTransform)() = nullptr;
bool (*g_pfnGUIInverseMatrix)(float m[16]) = nullptr;

void GUI_ResetSize() { g_GuiSize = GuiSizeState(); }

void GUI_SettingsChanged()
{
    // Outside the GUI pass the new settings are only stored; nothing is recomputed here.
    if (g_GUIDrawingPass && g_pfnGUIUpdateTransform) g_pfnGUIUpdateTransform();
}

void GUI_AppSurfacePlacement(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    Window_GetAppSurfacePlacement(left, top, right, bottom);
}

void GUI_ComputeTransform(float* sx, float* sy, float* ox, float* oy)
{
    const float bw = static_cast<float>(g_GraphicsOutputWidth), bh = static_cast<float>(g_GraphicsOutputHeight);
    float gw = static_cast<float>(g_GuiSize.width), gh = static_cast<float>(g_GuiSize.height);
    if (gw < 0) gw = static_cast<float>(g_AppSurfaceInUse ? g_AppSurfaceWidth : g_GraphicsOutputWidth);
    if (gh < 0) gh = static_cast<float>(g_AppSurfaceInUse ? g_AppSurfaceHeight : g_GraphicsOutputHeight);
    // Offsets count from the centre of the output, so half its size is taken off; the floor keeps
    // that half whole, 640 for a width of 1281.
    if (g_GuiSize.maximise) {
        *ox = (g_GuiSize.offsetX == GUI_OFFSET_NOT_GIVEN ? 0.0f : g_GuiSize.offsetX) - std::floor(bw * 0.5f);
        *oy = (g_GuiSize.offsetY == GUI_OFFSET_NOT_GIVEN ? 0.0f : g_GuiSize.offsetY) - std::floor(bh * 0.5f);
        *sx = g_GuiSize.scaleX;
        *sy = g_GuiSize.scaleY;
        return;
    }
    int32_t l = 0, t = 0, r = 0, b = 0;
    GUI_AppSurfacePlacement(&l, &t, &r, &b);
    // The GUI is stretched over the surface's placement: 1280 pixels for a GUI width of 640 give
    // scale 2 and offset -640.
    const float w = static_cast<float>(r - l), h = static_cast<float>(b - t);
    *sx = w / gw;
    *sy = h / gh;
    *ox = -w * 0.5f;
    *oy = -h * 0.5f;
}

void GUI_WindowToGui(float x, float y, float* gx, float* gy)
{
    float m[16];
    // The point is multiplied as a row vector, so m[12] and m[13] are the translation.
    if (g_pfnGUIInverseMatrix && g_pfnGUIInverseMatrix(m)) {
        *gx = x * m[0] + y * m[4] + m[12];
        *gy = x * m[1] + y * m[5] + m[13];
        return;
    }
    float sx, sy, ox, oy;
    GUI_ComputeTransform(&sx, &sy, &ox, &oy);
    // A zero scale would divide by zero below, so it counts as 1.
    if (sx == 0) sx = 1;
    if (sy == 0) sy = 1;
    // Offsets are relative to the output centre, so half the output is added back first. With
    // output 1280, scale 2 and offset -640, x = 300 gives 150.
    const float bw = static_cast<float>(g_GraphicsOutputWidth), bh = static_cast<float>(g_GraphicsOutputHeight);
    *gx = x / sx - (bw * 0.5f + ox) / sx;
    *gy = y / sy - (bh * 0.5f + oy) / sy;
}

// Unlike the size getters, a size of 0 also falls back to the window here.
void GUI_VirtualKeySpace(float* width, float* height)
{
    *width = static_cast<float>(g_GuiSize.width > 0 ? g_GuiSize.width : Window_GetClientWidth());
    *height = static_cast<float>(g_GuiSize.height > 0 ? g_GuiSize.height : Window_GetClientHeight());
}

int32_t GUI_GetWidth()
{
    int32_t w = g_GuiSize.width;
    if (w < 0) w = (g_GuiSize.maximise || !g_AppSurfaceInUse) ? g_GraphicsOutputWidth : g_AppSurfaceWidth;
    // The reported size shrinks as the scale grows: 1280 at scale 2 gives 640, with fractions cut
    // off.
    const float s = g_GuiSize.scaleX == 0 ? 1.0f : g_GuiSize.scaleX;
    return static_cast<int32_t>(static_cast<float>(w) / s);
}

int32_t GUI_GetHeight()
{
    int32_t h = g_GuiSize.height;
    if (h < 0) h = (g_GuiSize.maximise || !g_AppSurfaceInUse) ? g_GraphicsOutputHeight : g_AppSurfaceHeight;
    const float s = g_GuiSize.scaleY == 0 ? 1.0f : g_GuiSize.scaleY;
    return static_cast<int32_t>(static_cast<float>(h) / s);
}
