// View preparation before a room is drawn: views follow their instances and the port scale is
// computed; a camera is set to show a rectangle (with a cache of 16 prepared 2D cameras); the
// GUI transform that maps the GUI plane onto the window; the copy of the application surface
// into the window; and the drawing area sized from the room at room start.
#pragma once

#include <cstdint>

class CCamera;

void Views_UpdateBeforeDraw();
void Camera_SetViewRect(float x, float y, float w, float h, float angle, CCamera* camera);
// Shows the rectangle through the default (or fallback) camera and makes it active; returns the
// camera that was active before.
CCamera* Camera_SetDefaultViewRect(float x, float y, float w, float h, float angle);
// Empties the 2D camera cache (game start, tests).
void CameraCache_Clear();
// How many cache slots hold a camera, and whether a rectangle is cached (tests).
int32_t CameraCache_Used();
bool CameraCache_Holds(float x, float y, float w, float h, float angle);

// GUI transform: matrix and inverse (either may be null), scale and offset.
void GUI_ComputeTransformMatrix(float* matrix, float* inverse, float* sx, float* sy, float* ox, float* oy);
// The GUI culling rectangle for a transform (left, top, right, bottom).
void GUI_CullRect(float sx, float sy, float ox, float oy, float out[4]);
void GUI_UpdateTransform();
void GUI_RestoreProjection();

// wholeFrame: the frame's own view and viewport of the back buffer are in place with nothing run
// since they were set (the room drawing's copy without a Post-Draw event); a whole-surface copy
// at 1:1 is then made by the device where the quad would write each texel unchanged.
void DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect, bool setStates, bool wholeFrame = false);
// Whether the render states leave a 1:1 copy of the application surface writing each texel
// unchanged where it belongs: every channel written, solid fill, no world transform, and a depth
// the frame's projection keeps.
bool AppSurfaceCopyStatesKeepTexels();
void Room_ApplyWindowSize();
// The drawing area's size when the application surface was last created.
extern int32_t g_DrawableWidth, g_DrawableHeight;
// Current frame number for the camera cache's stamps (advanced by the room drawing).
extern int64_t g_ViewFrameStamp;
