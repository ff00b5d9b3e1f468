// Window services and the window-to-room mapping.
#include "Win32/Win32_WindowServices.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Support.h"
#include "Files/Code/RValue.h"
#include "Files/Option/Options.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Host/Window/Host_Window.h"

// Holds the state asked of the window and converts between window pixels and room coordinates. A
// fullscreen change is stored first and carried out by WindowServices_ApplyPending, which also
// re-reads the client size. Mouse mapping runs in two steps: SurfacePoint removes the letterbox
// bars and scales to the application surface, then a view slot filled by Window_SetViewSlot turns
// that point into a room position. Views are searched from 7 down to 0, so the higher index wins
// where they overlap.
ViewTransformSlot g_ViewSlots[VIEW_SLOT_COUNT];
int32_t g_ViewSlotsUsed = 0;
int32_t g_GraphicsOutputWidth = 640, g_GraphicsOutputHeight = 480;
int32_t g_AppSurfaceWidth = 640, g_AppSurfaceHeight = 480;
bool g_KeepAspectRatio = false;
bool g_AppSurfaceInUse = true;
float g_PortScaleX = 1.0f, g_PortScaleY = 1.0f;
int32_t g_TrackedClientWidth = 640, g_TrackedClientHeight = 480;
bool g_WindowRectChanged = false;
// Both camera hooks are optional. When one is null or returns false, the version 2 mapping falls
// back to simpler results.
bool (*g_pfnCameraInverseViewProj)(int32_t cameraId, float out[16]) = nullptr;
bool (*g_pfnCameraViewProj)(int32_t cameraId, float out[16]) = nullptr;

namespace {
int32_t g_cursor = 0;
std::string g_caption = "Made with Kestrune";
int32_t g_colour = static_cast<int32_t>(0xFFFFFFFF);
int32_t g_minW = -1, g_minH = -1, g_maxW = -1, g_maxH = -1;
bool g_fullscreen = false;
// The state last given to the host; it differs from g_fullscreen between a request and
// WindowServices_ApplyPending.
bool g_appliedFullscreen = false;
int32_t g_windowedW = 640, g_windowedH = 480;
bool g_bordered = true;          // the style in use is the windowed style
// The last size asked for, kept even when the window itself was not resized.
int32_t g_requestedW = 640, g_requestedH = 480;

inline int32_t Trunc(float v) { return static_cast<int32_t>(v); }
// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4. Trunc
// instead drops the fraction towards zero.
inline int32_t Rint(double v) { return Real_ToInt32(std::nearbyint(v)); }

// Gives the bar width and height, of which at most one is non-zero. An 800x800 output with a
// 400x300 surface shows the image 600 high, so oy = (800 - 600) / 2 = 100. Both are zero when the
// ratio is not kept or the surface is not in use.
void Letterbox(float& ox, float& oy)
{
    ox = oy = 0;
    if (!g_KeepAspectRatio || !g_AppSurfaceInUse) return;
    const float aw = static_cast<float>(g_AppSurfaceWidth), ah = static_cast<float>(g_AppSurfaceHeight);
    const float gw = static_cast<float>(g_GraphicsOutputWidth), gh = static_cast<float>(g_GraphicsOutputHeight);
    if (gh > gw / (aw / ah)) oy = static_cast<float>(Trunc((gh - ah / aw * gw) * 0.5f));
    else ox = static_cast<float>(Trunc((gw - aw / ah * gh) * 0.5f));
}

// Takes off the bars, then scales what remains of the client area to the surface. With an 800x800
// client, a 400x300 surface, oy = 100 and port scales of 1, window point (200, 400) becomes (100,
// 150). Points inside the bars land outside the surface.
void SurfacePoint(int32_t wx, int32_t wy, float& sx, float& sy)
{
    float ox, oy;
    Letterbox(ox, oy);
    const float aw = static_cast<float>(g_AppSurfaceWidth), ah = static_cast<float>(g_AppSurfaceHeight);
    const float cw = static_cast<float>(g_TrackedClientWidth), ch = static_cast<float>(g_TrackedClientHeight);
    sx = static_cast<float>(Trunc(aw / (cw - 2 * ox) / g_PortScaleX * (static_cast<float>(wx) - ox)));
    sy = static_cast<float>(Trunc((static_cast<float>(wy) - oy) * (ah / (ch - 2 * oy) / g_PortScaleY)));
}

// The room check comes first because the view's visible flag is read from the room. A view with a
// surface id other than -1 is left out of the window mapping.
bool IsCandidate(int n)
{
    return g_RunRoom && n >= 0 && n < 8 && g_ViewSlots[n].used && g_RunRoom->views[n].visible &&
           g_ViewSlots[n].surfaceId == -1;
}

// Version 2 compares the surface point with the port; otherwise the converted room point is
// compared with the view rectangle. Left and top edges count as inside, right and bottom do not,
// so adjoining views never share a point.
bool Contains(int n, int32_t wx, int32_t wy, int32_t rx, int32_t ry)
{
    const ViewTransformSlot& s = g_ViewSlots[n];
    if (g_bMajorVersion2) {
        float sx, sy;
        SurfacePoint(wx, wy, sx, sy);
        return s.portX <= sx && sx < s.portX + s.portW && s.portY <= sy && sy < s.portY + s.portH;
    }
    const float fx = static_cast<float>(rx), fy = static_cast<float>(ry);
    return s.viewX <= fx && fx < s.viewX + s.viewW && s.viewY <= fy && fy < s.viewY + s.viewH;
}
}  // namespace

// Gives the tracked and output sizes the creation size, so mapping has usable values before
// WindowServices_ApplyPending first runs.
void WindowServices_OnCreate(int width, int height, bool borderless, bool fullscreen)
{
    g_requestedW = width;
    g_requestedH = height;
    g_TrackedClientWidth = width;
    g_TrackedClientHeight = height;
    g_GraphicsOutputWidth = width;
    g_GraphicsOutputHeight = height;
    g_bordered = !borderless;
    // Both flags start equal, so a window created fullscreen is not switched again by
    // WindowServices_ApplyPending.
    g_fullscreen = g_appliedFullscreen = fullscreen;
    g_windowedW = width;
    g_windowedH = height;
    g_colour = static_cast<int32_t>(0xFF000000u | (g_GameOptions.windowColour & 0xFFFFFF));
}

// Resets stored values without calling the host, so the window itself is unchanged until a setter
// runs.
void WindowServices_Reset()
{
    g_cursor = 0;
    g_caption = "Made with Kestrune";
    g_minW = g_minH = g_maxW = g_maxH = -1;
    g_fullscreen = g_appliedFullscreen = false;
    g_bordered = true;
    g_requestedW = 640;
    g_requestedH = 480;
    g_WindowRectChanged = false;
    Window_ResetViewSlots();
}

int32_t Window_GetClientWidth()
{
    if (!HostWindow_Exists()) {
        Log_Debug("GetClientRect failed (%d)\n", 1400);
        return 0;
    }
    int w, h;
    HostWindow_GetClientSize(&w, &h);
    return w;
}

int32_t Window_GetClientHeight()
{
    int w = 0, h = 0;
    HostWindow_GetClientSize(&w, &h);
    return h;
}

int32_t Window_GetX()
{
    int x = 0, y = 0;
    HostWindow_GetPosition(&x, &y);
    return x;
}

int32_t Window_GetY()
{
    int x = 0, y = 0;
    HostWindow_GetPosition(&x, &y);
    return y;
}

int32_t Window_GetBaseWidth() { return g_requestedW; }
int32_t Window_GetBaseHeight() { return g_requestedH; }

void Window_SetPosition(int32_t x, int32_t y)
{
    if (g_fullscreen || g_Options.wallpaper) return;
    // The layer positions the client area's top-left directly.
    HostWindow_SetPosition(x, y);
}

void Window_SetSize(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    int cw = 0, ch = 0;
    bool haveClient = HostWindow_Exists();
    if (haveClient) HostWindow_GetClientSize(&cw, &ch);
    else Log_Debug("GetClientRect failed (%d)\n", 1400);
    // Stored before the early returns, so Window_GetBaseWidth and Window_GetBaseHeight report the
    // request even while fullscreen.
    g_requestedW = w;
    g_requestedH = h;
    if (haveClient && cw == w && ch == h) return;
    if (g_fullscreen) return;
    // A countdown above 10 is not shortened and one at 1 is not pushed back; any other value
    // restarts at 10.
    if (!(g_DisplayResetCountdown > 10 || g_DisplayResetCountdown == 1)) g_DisplayResetCountdown = 10;
    g_WindowRectChanged = true;
    HostWindow_SetClientSize(w, h);
}

void Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h)
{
    Window_SetPosition(x, y);
    Window_SetSize(w, h);
    // Set even when neither call above changed anything.
    g_WindowRectChanged = true;
}

void Window_Center()
{
    if (g_fullscreen || g_Options.wallpaper) return;
    // With a 1920x1080 screen, an 800x600 client, side and bottom frames of 8 and a top of 31, the
    // client goes to x = (1920 - 816) / 2 + 8 = 560 and y = (1080 - 639) / 2 + 31 = 251.
    int sw = 0, sh = 0, w = 0, h = 0, fl = 0, ft = 0, fr = 0, fb = 0;
    HostWindow_ScreenSize(&sw, &sh);
    HostWindow_GetClientSize(&w, &h);
    HostWindow_GetFrameSize(&fl, &ft, &fr, &fb);
    // The whole window, frame and title bar included, is centred; the client area sits inside it.
    HostWindow_SetPosition((sw - (w + fl + fr)) / 2 + fl, (sh - (h + ft + fb)) / 2 + ft);
}

// Writes eight numbers per display: the overlap with the given rectangle, then the display's own
// bounds. For 1800,0 to 2000,100 on a display of 1920x1080 at the origin, the overlap is 1800,0 to
// 1920,100. Without overlap the first four stay 0, but the display is still listed.
int32_t Display_Enumerate(double left, double top, double right, double bottom, std::vector<double>& out)
{
    out.clear();
    int n = HostWindow_DisplayCount();
    int32_t count = 0;
    for (int i = 0; i < n; ++i) {
        HostRect r;
        // An unreadable display is skipped, so positions in the list can differ from host display
        // numbers.
        if (!HostWindow_DisplayBounds(i, &r)) continue;
        double d[8] = {0, 0, 0, 0, double(r.left), double(r.top), double(r.right), double(r.bottom)};
        if (right > d[4] && left < d[6] && bottom > d[5] && top < d[7]) {
            d[0] = std::max(left, d[4]);
            d[1] = std::max(d[5], top);
            d[2] = std::min(d[6], right);
            d[3] = std::min(d[7], bottom);
        }
        out.insert(out.end(), d, d + 8);
        ++count;
    }
    return count;
}

// Reads the bounds from the layout Display_Enumerate writes. The largest overlap wins and a tie
// keeps the lower index. Without overlap the result is the nearest display if asked for, else -1.
int32_t Display_FindBest(double x, double y, double w, double h, int32_t count, const double* displays, bool nearest)
{
    int32_t bestArea = -1, bestNear = -1;
    double area = -1, dist = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double L = displays[8 * i + 4], T = displays[8 * i + 5], R = displays[8 * i + 6], B = displays[8 * i + 7];
        if (L > x + w || x > R || T > y + h || y > B) {
            // The gap is measured between edges: a rectangle starting 30 right of and 40 below a
            // display is 50 away.
            double dx = L > x + w ? L - (x + w) : x > R ? x - R : 0;
            double dy = T > y + h ? T - (y + h) : y > B ? y - B : 0;
            double d = std::sqrt(dx * dx + dy * dy);
            if (bestNear < 0 || d < dist) {
                bestNear = i;
                dist = d;
            }
        } else {
            double a = (std::min(x + w, R) - std::max(x, L)) * (std::min(y + h, B) - std::max(y, T));
            if (bestArea < 0 || a > area) {
                bestArea = i;
                area = a;
            }
        }
    }
    if (bestArea >= 0) return bestArea;
    return nearest ? bestNear : -1;
}

// Acts when the window overlaps no display at all; a partly visible window is left where it is.
void Window_KeepOnDisplay()
{
    int x = Window_GetX(), y = Window_GetY();
    int w = g_TrackedClientWidth, h = g_TrackedClientHeight;
    std::vector<double> d;
    int32_t n = Display_Enumerate(x, y, x + w, y + h, d);
    if (n == 0) return;
    if (Display_FindBest(x, y, w, h, n, d.data(), false) < 0) {
        int32_t i = Display_FindBest(x, y, w, h, n, d.data(), true);
        if (i < 0) return;
        const double L = d[8 * i + 4], T = d[8 * i + 5], R = d[8 * i + 6], B = d[8 * i + 7];
        // Moves the window just inside the nearest display: at x = 2000 and 800 wide beside a
        // display ending at 1920, it goes to 1120. An axis already in range keeps its position.
        int nx = x + w < L ? static_cast<int>(L) : x > R ? static_cast<int>(R) - w : x;
        int ny = y + h < T ? static_cast<int>(T) : y > B ? static_cast<int>(B) - h : y;
        Window_SetPosition(nx, ny);
        Window_SetSize(w, h);
        g_WindowRectChanged = true;
    }
}

bool Window_GetShowBorder() { return g_bordered; }

void Window_SetShowBorder(bool show)
{
    if (show == g_bordered) return;
    g_bordered = show;
    if (g_fullscreen) return;
    g_DisplayResetCountdown = 10;
    HostWindow_SetBordered(show);
}

bool Window_GetFullscreen() { return g_fullscreen; }

void Window_Show() { HostWindow_Raise(); }

void Window_SetFullscreen(bool fullscreen)
{
    if (fullscreen == g_fullscreen) return;
    if (fullscreen) {
        // The output size is saved now because WindowServices_ApplyPending later replaces it with
        // the fullscreen size.
        g_windowedW = g_GraphicsOutputWidth;
        g_windowedH = g_GraphicsOutputHeight;
    }
    g_fullscreen = fullscreen;
    g_DisplayResetCountdown = 10;
}

void WindowServices_ApplyPending()
{
    if (g_appliedFullscreen != g_fullscreen) {
        HostWindow_SetFullscreen(g_fullscreen);
        // The saved windowed size is restored after the mode has changed back.
        if (!g_fullscreen) HostWindow_SetClientSize(g_windowedW, g_windowedH);
        g_appliedFullscreen = g_fullscreen;
    }
    int w = 0, h = 0;
    HostWindow_GetClientSize(&w, &h);
    // An empty client area keeps the last usable sizes, which the mapping divides by.
    if (w > 0 && h > 0) {
        g_TrackedClientWidth = w;
        g_TrackedClientHeight = h;
        g_GraphicsOutputWidth = w;
        g_GraphicsOutputHeight = h;
    }
}

const char* Window_GetCaption() { return g_caption.c_str(); }

void Window_SetCaption(const char* text)
{
    // A null text becomes an empty caption.
    g_caption = text ? text : "";
    HostWindow_SetTitle(g_caption.c_str());
    // Dialogs and message boxes are titled like the window.
    Common_SetMessageCaption(g_caption.c_str());
}

// The stored colour carries a full top byte that is masked off here, so callers get back the lower
// 24 bits they set.
int32_t Window_GetColour() { return g_colour & 0xFFFFFF; }
void Window_SetColour(int32_t colour) { g_colour = static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(colour)); }

// The host takes the four limits together, so each of these setters resends the other three; a
// limit not yet set is passed as -1.
void Window_SetMinWidth(int32_t v) { g_minW = v; HostWindow_SetMinMax(g_minW, g_minH, g_maxW, g_maxH); }
void Window_SetMinHeight(int32_t v) { g_minH = v; HostWindow_SetMinMax(g_minW, g_minH, g_maxW, g_maxH); }
void Window_SetMaxWidth(int32_t v) { g_maxW = v; HostWindow_SetMinMax(g_minW, g_minH, g_maxW, g_maxH); }
void Window_SetMaxHeight(int32_t v) { g_maxH = v; HostWindow_SetMinMax(g_minW, g_minH, g_maxW, g_maxH); }

int32_t Window_GetCursor() { return g_cursor; }

// Several cursor numbers share a slot, such as 0 and -2. A number not listed, such as -20, gives
// -1, and Window_SetCursor then leaves the pointer's shape alone.
int32_t Window_CursorSlotFor(int32_t c)
{
    switch (c) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -13: case -14: case -15: case -16: case -17: case -18: return 11;
    case -19: return 12;
    case -22: return 14;
    default: return -1;
    }
}

void Window_SetCursor(int32_t c)
{
    g_cursor = c;
    int32_t slot = Window_CursorSlotFor(c);
    if (slot < 0) return;
    if (g_GameOptions.showCursor) HostWindow_SetCursor(slot);
}

void Window_SetMousePosition(int32_t x, int32_t y)
{
    // Without focus the pointer may be in use by another program, so it is not moved.
    if (!HostWindow_HasFocus()) return;
    HostWindow_WarpMouse(x, y);
}

int32_t IO_GetRawMouseX() { return g_InputStep.mouseX[0]; }
int32_t IO_GetRawMouseY() { return g_InputStep.mouseY[0]; }

int32_t IO_GetMouseX(int32_t device)
{
    if (device < 0 || device >= IO_MOUSE_DEVICES) return 0;
    int32_t wx = g_InputStep.mouseX[device], wy = g_InputStep.mouseY[device];
    if (!g_RunRoom) return wx;
    // Window_ToRoomCoords can return without writing when no view converts the point, so the
    // window position is the starting value.
    int32_t rx = wx, ry = wy;
    Window_ToRoomCoords(wx, wy, &rx, &ry);
    return rx;
}

int32_t IO_GetMouseY(int32_t device)
{
    if (device < 0 || device >= IO_MOUSE_DEVICES) return 0;
    int32_t wx = g_InputStep.mouseX[device], wy = g_InputStep.mouseY[device];
    if (!g_RunRoom) return wy;
    int32_t rx = wx, ry = wy;
    Window_ToRoomCoords(wx, wy, &rx, &ry);
    return ry;
}

int32_t IO_GetMouseXInView(int32_t slot)
{
    // The result of the conversion is not checked: an unused slot leaves the window position as
    // the answer.
    int32_t rx = g_InputStep.mouseX[0], ry = g_InputStep.mouseY[0];
    Window_ToRoomCoordsInView(slot, g_InputStep.mouseX[0], g_InputStep.mouseY[0], &rx, &ry);
    return rx;
}

int32_t IO_GetMouseYInView(int32_t slot)
{
    int32_t rx = g_InputStep.mouseX[0], ry = g_InputStep.mouseY[0];
    Window_ToRoomCoordsInView(slot, g_InputStep.mouseX[0], g_InputStep.mouseY[0], &rx, &ry);
    return ry;
}

void Window_SetViewSlot(int32_t slot, float portX, float portY, float portW, float portH, float viewX, float viewY,
                        float viewW, float viewH, float angle, int32_t surfaceId, int32_t cameraId)
{
    if (slot < 0 || slot >= VIEW_SLOT_COUNT) return;
    ViewTransformSlot& s = g_ViewSlots[slot];
    if (!s.used) ++g_ViewSlotsUsed;
    // The slot stores the view rectangle before the port, the reverse of the parameter order, so
    // the initialiser must keep this sequence.
    s = ViewTransformSlot{true, viewX, viewY, viewW, viewH, portX, portY, portW, portH, angle, surfaceId, cameraId};
}

void Window_ClearViewSlot(int32_t slot)
{
    if (slot < 0 || slot >= VIEW_SLOT_COUNT) return;
    if (g_ViewSlots[slot].used) --g_ViewSlotsUsed;
    // The old rectangle stays in the slot; readers must test the used flag first.
    g_ViewSlots[slot].used = false;
}

void Window_ResetViewSlots()
{
    for (ViewTransformSlot& s : g_ViewSlots) s = ViewTransformSlot{};
    g_ViewSlotsUsed = 0;
    g_AppSurfaceInUse = true;
}

// Returns false and leaves the outputs untouched for a slot that is out of range, unused or has an
// empty port.
bool Window_ToRoomCoordsInView(int32_t slot, int32_t wx, int32_t wy, int32_t* rx, int32_t* ry)
{
    if (slot < 0 || slot >= VIEW_SLOT_COUNT) return false;
    const ViewTransformSlot& s = g_ViewSlots[slot];
    if (!s.used || s.portW == 0 || s.portH == 0) return false;
    float sx, sy;
    SurfacePoint(wx, wy, sx, sy);
    const float px = sx - static_cast<float>(Trunc(s.portX));
    const float py = sy - static_cast<float>(Trunc(s.portY));
    if (g_bMajorVersion2) {
        float M[16];
        // Without a camera matrix the answer is the offset inside the port.
        if (!g_pfnCameraInverseViewProj || !g_pfnCameraInverseViewProj(s.cameraId, M)) {
            *rx = Trunc(px);
            *ry = Trunc(py);
            return true;
        }
        // Scales the offset to -1..1 for the inverse matrix: 160 in a port 640 wide gives -0.5.
        // Adding 0.5 before truncating rounds positive results to the nearest integer.
        const float u = px / s.portW * 2 - 1, v = py / s.portH * 2 - 1;
        *rx = Trunc(M[0] * u + M[4] * v + M[12] + 0.5f);
        *ry = Trunc(M[1] * u + M[5] * v + M[13] + 0.5f);
        return true;
    }
    const float vx = s.viewX, vy = s.viewY, vw = s.viewW, vh = s.viewH, pw = s.portW, ph = s.portH, a = s.angle;
    // Unrotated views need only scale and offset: 200 in a port 640 wide, showing a view 320 wide
    // from x = 100, gives 100 + 100 = 200.
    if (std::fabs(a) < 0.0001f) {
        *rx = Rint(vx + px * vw / pw);
        *ry = Rint(py * vh / ph + vy);
        return true;
    }
    // Rotates about the view's centre by the negated angle. In a 200x200 view at the origin with
    // an equal port and an angle of 90, the point (200, 100) becomes (100, 200).
    const float t = -a * 3.1415927f / 180.0f;
    const float hx = px * vw / pw - vw / 2, hy = py * vh / ph - vh / 2;
    *rx = Rint(std::cos(t) * hx + (vx + vw / 2) + std::sin(t) * hy);
    *ry = Rint((vh / 2 + vy) - std::sin(t) * hx + std::cos(t) * hy);
    return true;
}

// The inverse of Window_ToRoomCoordsInView up to port coordinates; letterbox bars and window
// scaling are not added. The rounded input is written first and remains the answer if a check
// below fails.
void Window_FromRoomCoordsInView(int32_t slot, float rx, float ry, int32_t* px, int32_t* py)
{
    *px = Rint(rx);
    *py = Rint(ry);
    if (slot < 0 || slot >= VIEW_SLOT_COUNT) return;
    const ViewTransformSlot& s = g_ViewSlots[slot];
    if (!s.used || s.viewW == 0 || s.viewH == 0) return;
    if (g_bMajorVersion2) {
        float M[16];
        if (!g_pfnCameraViewProj || !g_pfnCameraViewProj(s.cameraId, M)) return;
        // Dividing by w gives -1..1, which is then moved to 0..1 and spread over the port, so 0
        // lands in its middle.
        const float w = M[3] * rx + M[7] * ry + M[15];
        *px = Trunc(((M[0] * rx + M[4] * ry + M[12]) / w * 0.5f + 0.5f) * s.portW + s.portX);
        *py = Trunc(((M[1] * rx + M[5] * ry + M[13]) / w * 0.5f + 0.5f) * s.portH + s.portY);
        return;
    }
    const float fx = (rx - s.viewX) * s.portW / s.viewW, fy = (ry - s.viewY) * s.portH / s.viewH;
    if (std::fabs(s.angle) < 0.01f) {
        *px = Rint(s.portX + fx);
        *py = Rint(fy + s.portY);
        return;
    }
    // The angle keeps its sign here, undoing the other direction: with the same 90-degree view,
    // (100, 200) returns to (200, 100).
    const float t = s.angle * 3.1415927f / 180.0f;
    const float dx = fx - s.portW / 2, dy = fy - s.portH / 2;
    *px = Rint(std::cos(t) * dx + (s.portW / 2 + s.portX) + std::sin(t) * dy);
    *py = Rint((s.portH / 2 + s.portY) - std::sin(t) * dx + std::cos(t) * dy);
}

// The first view from the top that contains the point decides. If none does, the lowest-numbered
// candidate that could convert it supplies the result. With no candidate, the room is stretched
// over the client area inside the bars.
void Window_ToRoomCoords(int32_t wx, int32_t wy, int32_t* rx, int32_t* ry)
{
    float ox, oy;
    Letterbox(ox, oy);
    bool any = false;
    for (int n = 7; n >= 0; --n) any = any || IsCandidate(n);
    if (g_RunRoom && any) {
        for (int n = 7; n >= 0; --n) {
            if (!IsCandidate(n)) continue;
            int32_t mx = wx, my = wy;
            if (Window_ToRoomCoordsInView(n, wx, wy, &mx, &my)) {
                *rx = mx;
                *ry = my;
            }
            if (Contains(n, wx, wy, mx, my)) return;
        }
        return;
    }
    float fx = 1, fy = 1;
    const float cw = static_cast<float>(g_TrackedClientWidth) - 2 * ox, ch = static_cast<float>(g_TrackedClientHeight) - 2 * oy;
    if (g_RunRoom && cw > 0 && ch > 0) {  // a window of no size maps nothing
        // A room 1024 wide in a client area 512 wide gives a factor of 2, so window x 100 becomes
        // 200.
        fx = static_cast<float>(g_RunRoom->width) / cw;
        fy = static_cast<float>(g_RunRoom->height) / ch;
    }
    *rx = Trunc((static_cast<float>(wx) - ox) * fx);
    *ry = Trunc((static_cast<float>(wy) - oy) * fy);
}

// Searches in the same order as Window_ToRoomCoords, but answers -1 when no view contains the
// point or no room is running.
int32_t Window_FindViewAt(int32_t wx, int32_t wy)
{
    if (!g_RunRoom) return -1;
    for (int n = 7; n >= 0; --n) {
        if (!IsCandidate(n)) continue;
        int32_t mx = wx, my = wy;
        Window_ToRoomCoordsInView(n, wx, wy, &mx, &my);
        if (Contains(n, wx, wy, mx, my)) return n;
    }
    return -1;
}

// Returns edges, not a width and height, using the same bars as Letterbox. An 800x800 output with
// a 400x300 surface gives left 0, top 100, right 800 and bottom 700. Without a kept ratio the
// surface fills the output.
void Window_GetAppSurfacePlacement(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    *left = *top = 0;
    const float gw = static_cast<float>(g_GraphicsOutputWidth), gh = static_cast<float>(g_GraphicsOutputHeight);
    if (!g_KeepAspectRatio || !g_AppSurfaceInUse) {
        *right = g_GraphicsOutputWidth;
        *bottom = g_GraphicsOutputHeight;
        return;
    }
    const float aw = static_cast<float>(g_AppSurfaceWidth), ah = static_cast<float>(g_AppSurfaceHeight);
    const float r = aw / ah;
    if (gh > gw / r) {
        const float e = ah / aw * gw;
        *top = Trunc((gh - e) * 0.5f);
        *right = g_GraphicsOutputWidth;
        *bottom = Trunc(e + static_cast<float>(*top));
    } else {
        *left = Trunc((gw - r * gh) * 0.5f);
        *right = Trunc(r * gh + static_cast<float>(*left));
        *bottom = g_GraphicsOutputHeight;
    }
}
