// The GUI layer's size settings and the mapping of window points into GUI coordinates (the
// inverse of the GUI transform): what the mouse and touch built-ins, the virtual keys and the
// gesture events need of it. The renderer builds its GUI pass from the same settings and may
// install its own inverse matrix.
#pragma once

#include <cstdint>

constexpr float GUI_OFFSET_NOT_GIVEN = 2147483648.0f;

struct GuiSizeState {
    int32_t width = -1, height = -1;       // -1: not set
    bool maximise = false;
    float scaleX = 1.0f, scaleY = 1.0f;
    float offsetX = GUI_OFFSET_NOT_GIVEN;  // not given: the renderer centres
    float offsetY = GUI_OFFSET_NOT_GIVEN;
};
extern GuiSizeState g_GuiSize;

// Set by the renderer while its GUI drawing pass runs; the setters then call the hook at once.
extern bool g_GUIDrawingPass;
extern void (*g_pfnGUIUpdateTransform)();
// The renderer's window-to-GUI matrix (4 x 4, row-major m[row][col]); false or null: the one
// computed here from the settings and the window services.
extern bool (*g_pfnGUIInverseMatrix)(float m[16]);

// The application-surface switches the scripts set (the renderer reads them): drawing into the
// application surface, drawing it automatically, and its size saved when drawing into it stops.
struct AppSurfaceSwitches {
    bool enabled = true;
    bool autoDraw = true;
    int32_t savedWidth = 0, savedHeight = 0;
};
extern AppSurfaceSwitches g_AppSurfaceSwitches;

void GUI_ResetSize();
// Called by the GUI size setters.
void GUI_SettingsChanged();
// Scale and offset of the GUI transform (see the renderer's GUI pass).
void GUI_ComputeTransform(float* sx, float* sy, float* ox, float* oy);
// A window point in GUI coordinates (not floored).
void GUI_WindowToGui(float x, float y, float* gx, float* gy);
// The application surface's placement in the window.
void GUI_AppSurfacePlacement(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The space the virtual keys' rectangles are given in: the GUI size when set, else the window.
void GUI_VirtualKeySpace(float* width, float* height);
// display_get_gui_width / height.
int32_t GUI_GetWidth();
int32_t GUI_GetHeight();
