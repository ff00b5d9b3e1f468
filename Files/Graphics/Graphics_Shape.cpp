// Shape drawing (see Graphics_Shape.h).
#include "Files/Graphics/Graphics_Shape.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {

// Turns points, lines, rectangles, ellipses, triangles and composite shapes into vertices written
// straight into memory from the vertex builder, drawn with the white texture so that the vertex
// colours show. The public calls choose the colours and pass them to a shared core for each shape,
// which reserves a fixed number of vertices and must fill them all. When no memory is handed out,
// that piece is not drawn. Colour, alpha, offset and circle tables come from g_DrawState at the
// time of the call, and clearing bypasses the builder after flushing it.
ShapeVertex16* Alloc16(int32_t type, int32_t n)
{
    return static_cast<ShapeVertex16*>(VertexBuilder_AllocVerts(type, GR_Texture_White(), 16, n));
}

ShapeVertex24* Alloc24(int32_t type, int32_t n)
{
    return static_cast<ShapeVertex24*>(VertexBuilder_AllocVerts(type, GR_Texture_White(), 24, n));
}

void Set16(ShapeVertex16& v, float x, float y, uint32_t c) { v = ShapeVertex16{x, y, Draw_GetDepth(), c}; }
// Textured vertices of the shapes leave u and v alone unless a shape says otherwise.
void Set24(ShapeVertex24& v, float x, float y, uint32_t c)
{
    v.colour = c;
    v.x = x;
    v.y = y;
    v.z = Draw_GetDepth();
}

float OX() { return g_DrawState.primitiveOffsetX; }
float OY() { return g_DrawState.primitiveOffsetY; }
uint32_t K() { return g_DrawState.colour; }
// Colours given by the caller take the current draw alpha here, whereas K is used as it stands.
uint32_t A(uint32_t c) { return Colour_WithAlpha(c, static_cast<uint32_t>(g_DrawState.alpha)); }

// A whole-number coordinate of the far edge moves by 0.01 so that the edge pixel is covered.
float NudgeWhole(float v) { return v == std::floor(v) ? v + 0.01f : v; }

void EllipseCore(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, int outline)
{
    const float X1 = x1 + OX(), Y1 = y1 + OY(), X2 = x2 + OX(), Y2 = y2 + OY();
    // Taking absolute values lets the corners come in either order.
    const float rx = std::fabs(X1 - X2) / 2, ry = std::fabs(Y1 - Y2) / 2;
    const float cx = (X1 + X2) / 2, cy = (Y1 + Y2) / 2;
    const int32_t p = g_DrawState.circlePrecision;
    const float* cs = g_DrawState.circleCos;
    const float* sn = g_DrawState.circleSin;
    if (outline == 1) {
        ShapeVertex16* v = Alloc16(PRIM_LINESTRIP, p + 1);
        if (!v) return;
        // Runs to i = p inclusive, so the cosine and sine tables need one entry more than the
        // precision; the last must repeat the first for the outline to close.
        for (int32_t i = 0; i <= p; ++i) Set16(v[i], cx + rx * cs[i], cy + ry * sn[i], edge);
        return;
    }
    // Each segment is a separate triangle from the centre, so a precision of 24 takes 72 vertices.
    ShapeVertex16* v = Alloc16(PRIM_TRIANGLELIST, 3 * p);
    if (!v) return;
    for (int32_t i = 0; i < p; ++i) {
        Set16(v[3 * i], cx, cy, centre);
        Set16(v[3 * i + 1], cx + rx * cs[i], cy + ry * sn[i], edge);
        Set16(v[3 * i + 2], cx + rx * cs[i + 1], cy + ry * sn[i + 1], edge);
    }
}

void RoundRectCore(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre, uint32_t edge, int outline)
{
    const float X1 = x1 + OX(), Y1 = y1 + OY(), X2 = x2 + OX(), Y2 = y2 + OY();
    const float W = std::fabs(X2 - X1), H = std::fabs(Y2 - Y1);
    // rx and ry are the full width and height of the corner ellipses, not radii, and are limited
    // to the size of the rectangle.
    const float rxc = std::min(W, rx), ryc = std::min(H, ry);
    const float cx = (X1 + X2) / 2, cy = (Y1 + Y2) / 2;
    // Distance from the middle to the corner arc centres: a width of 100 with rx = 20 gives 50 -
    // 10 = 40, and the arc's radius of 10 reaches the edge at 50.
    const float hw = W / 2 - rxc / 2, hh = H / 2 - ryc / 2;
    const int32_t p = g_DrawState.circlePrecision, q = p / 4;
    const float* cs = g_DrawState.circleCos;
    const float* sn = g_DrawState.circleSin;
    // One centre, p + 4 arc vertices and one closing vertex make p + 6. The four arcs share their
    // end indices, which adds 4 to the p + 1 entries less one: for p = 24 that is 4 x 7 = 28, and
    // 30 in all.
    ShapeVertex24* v = Alloc24(outline == 1 ? PRIM_LINESTRIP : PRIM_TRIANGLEFAN, p + 6);
    if (!v) return;
    // Set24 does not write u and v, so they are cleared before the positions are filled in.
    for (int32_t i = 0; i < p + 6; ++i) v[i].u = v[i].v = 0.0f;
    int32_t n = 0;
    Set24(v[n++], cx, cy, centre);
    auto arc = [&](int32_t from, int32_t to, float ox, float oy) {
        for (int32_t i = from; i <= to; ++i) Set24(v[n++], ox + rxc / 2 * cs[i], oy + ryc / 2 * sn[i], edge);
    };
    // The arcs must follow the table's order so that the rim is one continuous loop. The entry
    // shared by two neighbouring arcs is placed around both centres, and the line between those
    // two vertices is a straight side.
    arc(0, q, cx + hw, cy + hh);
    arc(q, p / 2, cx - hw, cy + hh);
    arc(p / 2, 3 * q, cx - hw, cy - hh);
    arc(3 * q, p, cx + hw, cy - hh);
    // Closes the rim on its first vertex, which is at index 1 because index 0 holds the centre.
    v[n] = v[1];
    v[n].u = v[n].v = 0.0f;
    // An outline must not start from the centre, so that vertex is moved onto the rim, leaving a
    // first segment of no length.
    if (outline == 1) v[0] = v[1];
}

}  // namespace

void Draw_Point(float x, float y)
{
    if (ShapeVertex16* v = Alloc16(PRIM_POINTLIST, 1)) Set16(v[0], x + OX(), y + OY(), K());
}

void Draw_PointColour(float x, float y, uint32_t c)
{
    if (ShapeVertex16* v = Alloc16(PRIM_POINTLIST, 1)) Set16(v[0], x + OX(), y + OY(), A(c));
}

namespace {
void LineCore(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2)
{
    if (ShapeVertex16* v = Alloc16(PRIM_LINELIST, 2)) {
        Set16(v[0], x1 + OX(), y1 + OY(), c1);
        Set16(v[1], x2 + OX(), y2 + OY(), c2);
    }
}

void LineWidthCore(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2)
{
    const float L = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // A line without length has no direction to widen along, so nothing is drawn.
    if (L == 0.0f) return;
    const float X1 = x1 + OX(), Y1 = y1 + OY(), X2 = x2 + OX(), Y2 = y2 + OY();
    const float h = w / 2;
    // Half the width along the line's direction; swapping the two parts and negating one gives the
    // sideways shift. From (0, 0) to (10, 0) with w = 4, px = 2 and py = 0, so the corners lie at
    // y = 2 and y = -2.
    const float px = (X2 - X1) * h / L, py = (Y2 - Y1) * h / L;
    ShapeVertex16* v = Alloc16(PRIM_TRIANGLEFAN, 4);
    if (!v) return;
    Set16(v[0], X1 - py, Y1 + px, c1);
    Set16(v[1], X2 - py, Y2 + px, c2);
    Set16(v[2], X2 + py, Y2 - px, c2);
    Set16(v[3], X1 + py, Y1 - px, c1);
}
}  // namespace

void Draw_Line(float x1, float y1, float x2, float y2) { LineCore(x1, y1, x2, y2, K(), K()); }

void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) { LineCore(x1, y1, x2, y2, A(c1), A(c2)); }

void Draw_LineWidth(float x1, float y1, float x2, float y2, float w) { LineWidthCore(x1, y1, x2, y2, w, K(), K()); }

void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2)
{
    LineWidthCore(x1, y1, x2, y2, w, A(c1), A(c2));
}

void Draw_Arrow(float x1, float y1, float x2, float y2, float size)
{
    const float dx = x2 - x1, dy = y2 - y1;
    const float L = std::sqrt(dx * dx + dy * dy);
    if (L == 0.0f) return;
    // The head is never longer than the arrow itself.
    const float s = std::min(L, size);
    const float ux = dx * s / L, uy = dy * s / L;
    // Takes the raw coordinates because LineCore adds the offset; the head below adds it for
    // itself.
    LineCore(x1, y1, x2, y2, K(), K());
    ShapeVertex24* v = Alloc24(PRIM_TRIANGLELIST, 3);
    if (!v) return;
    // The base corners lie s behind the tip and a third of s to either side: for (0, 0) to (30, 0)
    // with size 9 they are (21, 3) and (21, -3).
    Set24(v[0], x2 - ux - uy / 3 + OX(), y2 - uy + ux / 3 + OY(), K());
    Set24(v[1], x2 + OX(), y2 + OY(), K());
    Set24(v[2], x2 - ux + uy / 3 + OX(), y2 - uy - ux / 3 + OY(), K());
}

void Draw_Rectangle(float x1, float y1, float x2, float y2, int outline)
{
    const uint32_t k = K();
    Draw_RectangleColour(x1, y1, x2, y2, k, k, k, k, outline);
}

void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, int outline)
{
    float X2 = x2 + OX(), Y2 = y2 + OY();
    if (x1 > X2) std::swap(x1, X2);
    if (y1 > Y2) std::swap(y1, Y2);
    // Done after the swaps, so it is the larger edge that moves: 10 becomes 10.01, while 10.5
    // stays.
    X2 = NudgeWhole(X2);
    Y2 = NudgeWhole(Y2);
    const uint32_t a = static_cast<uint32_t>(g_DrawState.alpha);
    const uint32_t k[4] = {Colour_WithAlpha(c1, a), Colour_WithAlpha(c2, a), Colour_WithAlpha(c3, a), Colour_WithAlpha(c4, a)};
    // Colours go with the sorted corners, clockwise from the top left on a y-down screen, so
    // giving the corners in reverse does not swap the colours.
    const float xs[4] = {x1, X2, X2, x1}, ys[4] = {y1, y1, Y2, Y2};
    if (ShapeVertex24* v = Alloc24(outline == 1 ? PRIM_LINESTRIP : PRIM_TRIANGLEFAN, 5)) {
        // The mask brings the fifth vertex back to the first corner, closing the outline; in the
        // filled fan it only adds a triangle without area.
        for (int i = 0; i < 5; ++i) Set24(v[i], xs[i & 3], ys[i & 3], k[i & 3]);
    }
    if (outline != 0) {
        // The corner pixels, which a line strip may leave out.
        if (ShapeVertex24* v = Alloc24(PRIM_POINTLIST, 4)) {
            for (int i = 0; i < 4; ++i) Set24(v[i], xs[i], ys[i], k[i]);
        }
    }
}

namespace {
void RoundRectPrepare(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre, uint32_t edge, int outline)
{
    // Sorting first makes sure the nudge lands on the far edges. It is applied before
    // RoundRectCore adds the offset.
    const float right = NudgeWhole(std::max(x1, x2)), bottom = NudgeWhole(std::max(y1, y2));
    RoundRectCore(std::min(x1, x2), std::min(y1, y2), right, bottom, rx, ry, centre, edge, outline);
}
}  // namespace

void Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, int outline)
{
    RoundRectPrepare(x1, y1, x2, y2, rx, ry, K(), K(), outline);
}

void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2, int outline)
{
    RoundRectPrepare(x1, y1, x2, y2, rx, ry, A(c1), A(c2), outline);
}

// Passes the bounding square, from which EllipseCore gets back r as both radii.
void Draw_Circle(float x, float y, float r, int outline) { EllipseCore(x - r, y - r, x + r, y + r, K(), K(), outline); }

void Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, int outline)
{
    EllipseCore(x - r, y - r, x + r, y + r, A(c1), A(c2), outline);
}

void Draw_Ellipse(float x1, float y1, float x2, float y2, int outline) { EllipseCore(x1, y1, x2, y2, K(), K(), outline); }

void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, int outline)
{
    EllipseCore(x1, y1, x2, y2, A(c1), A(c2), outline);
}

namespace {
void TriangleCore(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3, int outline)
{
    const float xs[3] = {x1 + OX(), x2 + OX(), x3 + OX()}, ys[3] = {y1 + OY(), y2 + OY(), y3 + OY()};
    const uint32_t cs[3] = {c1, c2, c3};
    if (outline == 1) {
        if (ShapeVertex24* v = Alloc24(PRIM_LINESTRIP, 4)) {
            // The remainder returns the fourth vertex to the first corner, so the strip closes.
            for (int i = 0; i < 4; ++i) Set24(v[i], xs[i % 3], ys[i % 3], cs[i % 3]);
        }
        return;
    }
    if (ShapeVertex24* v = Alloc24(PRIM_TRIANGLELIST, 3)) {
        for (int i = 0; i < 3; ++i) Set24(v[i], xs[i], ys[i], cs[i]);
    }
}
}  // namespace

void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, int outline)
{
    TriangleCore(x1, y1, x2, y2, x3, y3, K(), K(), K(), outline);
}

void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
                         int outline)
{
    TriangleCore(x1, y1, x2, y2, x3, y3, A(c1), A(c2), A(c3), outline);
}

void Draw_Button(float x1, float y1, float x2, float y2, int up)
{
    const uint32_t grey = 0x808080, white = 0xFFFFFF;
    // A raised button has a white upper left and a grey lower right; any up value other than 1
    // swaps them so that it looks pressed.
    const uint32_t first = up == 1 ? white : grey, second = up == 1 ? grey : white;
    Draw_TriangleColour(x1, y1, x2, y1, x1, y2, first, first, first, 0);
    Draw_TriangleColour(x1, y2, x2, y1, x2, y2, second, second, second, 0);
    const uint32_t k = K();
    // The face is drawn last, covering the triangles except for a rim of 2 units that forms the
    // bevel.
    Draw_RectangleColour(x1 + 2, y1 + 2, x2 - 2, y2 - 2, k, k, k, k, 0);
}

void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t cMin, uint32_t cMid,
                    uint32_t cMax, int32_t direction, bool showBack, bool showBorder)
{
    if (showBack) {
        Draw_RectangleColour(x1, y1, x2, y2, back, back, back, back, 0);
        if (showBorder) Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, 1);
    }
    float r = amount;
    // The amount is a percentage held to 0..100, so the bar cannot run past its box.
    if (!(r > 0.0f)) r = 0.0f;  // a NaN amount counts as empty
    if (r > 100.0f) r = 100.0f;
    // At 0 only the background and its border, if asked for, remain on screen.
    if (r == 0.0f) return;
    const float f = r / 100.0f;
    float bx1 = x1, by1 = y1, bx2 = x2, by2 = y2;
    switch (direction) {
    // Directions 1 and 3 keep the far edge fixed and move the near one: from 0 to 200 at 25
    // percent, direction 1 fills 150..200, while the default fills 0..50.
    case 1: bx1 = x2 - (x2 - x1) * f; break;
    case 2: by2 = y1 + (y2 - y1) * f; break;
    case 3: by1 = y2 - (y2 - y1) * f; break;
    default: bx2 = x1 + (x2 - x1) * f; break;
    }
    // The colour runs in two halves that meet at cMid: 25 is halfway from cMin to cMid, 75 halfway
    // from cMid to cMax, and exactly 50 takes the lower half at its end.
    const uint32_t c = r > 50.0f ? Colour_Lerp(cMid, cMax, (r - 50.0f) / 50.0f) : Colour_Lerp(cMin, cMid, r / 50.0f);
    Draw_RectangleColour(bx1, by1, bx2, by2, c, c, c, c, 0);
    // The border is drawn again because the bar has just covered part of it.
    if (showBorder) Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, 1);
}

void Draw_Clear(uint32_t c)
{
    // Shapes still waiting in the builder were drawn before the clear, so they must go out first
    // or they would appear on top of it.
    VertexBuilder_Flush();
    GR_D3D_Clear(c, 1.0f, 7);
}

void Draw_ClearAlpha(uint32_t c, float a)
{
    // The alpha is combined by OR, so c is expected with an empty top byte.
    Draw_Clear(c | (Colour_AlphaToByte(a) << 24));
}
