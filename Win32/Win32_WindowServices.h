// Window services: the client area's size and position, resizing, centring and keeping the
// window on a display, border and full screen, caption, background colour, cursor, size limits,
// the raw mouse position, and the mapping of window points to room coordinates through the
// views drawn in the last frame (and back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One view-transform slot, filled by the room drawing for each visible view.
struct ViewTransformSlot {
    bool used = false;
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;  // room area shown
    float portX = 0, portY = 0, portW = 0, portH = 0;  // port on the application surface
    float angle = 0;                                   // degrees
    int32_t surfaceId = -1;                            // -1: the application surface
    int32_t cameraId = -1;
};
constexpr int VIEW_SLOT_COUNT = 32;
extern ViewTransformSlot g_ViewSlots[VIEW_SLOT_COUNT];
extern int32_t g_ViewSlotsUsed;

// Values the mapping reads from the graphics device (set by the graphics layer; tests set them).
extern int32_t g_GraphicsOutputWidth, g_GraphicsOutputHeight;  // back buffer size
extern int32_t g_AppSurfaceWidth, g_AppSurfaceHeight;          // application surface size
extern bool g_KeepAspectRatio;
extern bool g_AppSurfaceInUse;
extern float g_PortScaleX, g_PortScaleY;                       // 1 outside a scaled draw
extern int32_t g_TrackedClientWidth, g_TrackedClientHeight;    // the window's client size
extern bool g_WindowRectChanged;
// Camera matrices (camera mode, data major version above 1): 16 floats in memory order; false
// when the camera does not exist. Null until the camera manager is present.
extern bool (*g_pfnCameraInverseViewProj)(int32_t cameraId, float out[16]);
extern bool (*g_pfnCameraViewProj)(int32_t cameraId, float out[16]);

// Called by the window creation with the size and style it chose.
void WindowServices_OnCreate(int width, int height, bool borderless, bool fullscreen);
void WindowServices_Reset();

int32_t Window_GetClientWidth();
int32_t Window_GetClientHeight();
int32_t Window_GetX();
int32_t Window_GetY();
int32_t Window_GetBaseWidth();
int32_t Window_GetBaseHeight();
void Window_SetPosition(int32_t x, int32_t y);
void Window_SetSize(int32_t w, int32_t h);
void Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
void Window_Center();
void Window_KeepOnDisplay();
// Displays as 8 doubles each: 0-3 the intersection with the rectangle (0 when none), 4-7 the
// display's rectangle. Returns the count.
int32_t Display_Enumerate(double left, double top, double right, double bottom, std::vector<double>& out);
int32_t Display_FindBest(double x, double y, double w, double h, int32_t count, const double* displays, bool nearest);
bool Window_GetShowBorder();
void Window_SetShowBorder(bool show);
bool Window_GetFullscreen();
// Shows the game window and brings it to the top and to the foreground.
void Window_Show();
void Window_SetFullscreen(bool fullscreen);
const char* Window_GetCaption();
void Window_SetCaption(const char* text);
int32_t Window_GetColour();
void Window_SetColour(int32_t colour);
void Window_SetMinWidth(int32_t v);
void Window_SetMinHeight(int32_t v);
void Window_SetMaxWidth(int32_t v);
void Window_SetMaxHeight(int32_t v);
int32_t Window_GetCursor();
void Window_SetCursor(int32_t c);
// The cursor slot (Host/Window numbering) a cursor constant selects, or -1 when it selects none.
int32_t Window_CursorSlotFor(int32_t c);
void Window_SetMousePosition(int32_t x, int32_t y);
int32_t IO_GetRawMouseX();
int32_t IO_GetRawMouseY();
int32_t IO_GetMouseX(int32_t device);
int32_t IO_GetMouseY(int32_t device);
int32_t IO_GetMouseXInView(int32_t slot);
int32_t IO_GetMouseYInView(int32_t slot);
void Window_SetViewSlot(int32_t slot, float portX, float portY, float portW, float portH, float viewX, float viewY,
                        float viewW, float viewH, float angle, int32_t surfaceId, int32_t cameraId);
void Window_ClearViewSlot(int32_t slot);
void Window_ResetViewSlots();
bool Window_ToRoomCoordsInView(int32_t slot, int32_t wx, int32_t wy, int32_t* rx, int32_t* ry);
void Window_FromRoomCoordsInView(int32_t slot, float rx, float ry, int32_t* px, int32_t* py);
void Window_ToRoomCoords(int32_t wx, int32_t wy, int32_t* rx, int32_t* ry);
int32_t Window_FindViewAt(int32_t wx, int32_t wy);
void Window_GetAppSurfacePlacement(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The full-screen state last applied to the window, and the pending resize (the tick applies it).
void WindowServices_ApplyPending();
