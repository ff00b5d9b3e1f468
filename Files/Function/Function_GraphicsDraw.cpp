// The draw-state, colour, shape and primitive built-ins: each reads its arguments and calls the
// core of DrawServices, Graphics_Shape or Graphics_Prim. Registered by Function_Graphics.cpp.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Prim.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Win32/Win32_WindowServices.h"

namespace {

// Turns the positional arguments of a script call into typed values and passes them to the drawing
// core, where the drawing itself is done. Four short helpers read argument n as a float, a signed
// or unsigned 32-bit integer or a boolean, and many handlers are a single call built from them.
// Settings such as colour, alpha and alignment live in shared draw state, so a set call acts on
// later draws. Getters write the result, while the shape and primitive handlers leave it alone.
float F(int argc, RValue* args, int n) { return Arg_GetFloat(argc, args, n); }
int32_t I(int argc, RValue* args, int n) { return Arg_GetInt32(argc, args, n); }
// Reads a signed integer and casts it, which keeps the bits: an argument of -1 becomes 0xFFFFFFFF.
uint32_t C(int argc, RValue* args, int n) { return static_cast<uint32_t>(Arg_GetInt32(argc, args, n)); }
bool B(int argc, RValue* args, int n) { return Arg_GetBool(argc, args, n); }

}  // namespace

// ---- draw state and colours --------------------------------------------------------------------

GFX_BUILTIN(F_DrawSetColour) { Direct_draw_set_colour(C(argc, args, 0)); }
// The mask drops the top byte, so a script sees a 24-bit colour.
GFX_BUILTIN(F_DrawGetColour) { RValue_AssignReal(&result, Draw_GetColour() & 0xFFFFFFu); }
GFX_BUILTIN(F_DrawSetAlpha) { Direct_draw_set_alpha(F(argc, args, 0)); }
// The state holds alpha on a scale of 0 to 255, and the division brings it back to 0 to 1: 51
// gives 0.2.
GFX_BUILTIN(F_DrawGetAlpha) { RValue_AssignReal(&result, static_cast<double>(g_DrawState.alpha) / 255.0); }

GFX_BUILTIN(F_MakeColourRGB)
{
    const uint32_t r = C(argc, args, 0), g = C(argc, args, 1), b = C(argc, args, 2);
    // Packs blue, green and red from high to low: r = 255, g = 128, b = 0 gives (128 << 8) + 255 =
    // 33023. Nothing is clamped, so a part above 255 carries into the next: r = 256 equals g = 1.
    RValue_AssignReal(&result, static_cast<int32_t>((((b << 8) + g) << 8) + r));
}

GFX_BUILTIN(F_MakeColourHSV)
{
    const float h = F(argc, args, 0), s = F(argc, args, 1), v = F(argc, args, 2);
    // The triple goes through Colour_ClampTriple first, so the conversion works on its output and
    // not on the raw arguments.
    RValue_AssignReal(&result, Colour_HSVToRGB(Colour_ClampTriple(h, s, v)));
}

GFX_BUILTIN(F_ColourGetRed) { RValue_AssignReal(&result, Direct_colour_get_red(I(argc, args, 0))); }
GFX_BUILTIN(F_ColourGetGreen) { RValue_AssignReal(&result, Direct_colour_get_green(I(argc, args, 0))); }
GFX_BUILTIN(F_ColourGetBlue) { RValue_AssignReal(&result, Direct_colour_get_blue(I(argc, args, 0))); }
// Each of the three HSV getters converts the whole colour and keeps one field.
GFX_BUILTIN(F_ColourGetHue) { RValue_AssignReal(&result, Colour_RGBToHSV(C(argc, args, 0)).h); }
GFX_BUILTIN(F_ColourGetSaturation) { RValue_AssignReal(&result, Colour_RGBToHSV(C(argc, args, 0)).s); }
GFX_BUILTIN(F_ColourGetValue) { RValue_AssignReal(&result, Colour_RGBToHSV(C(argc, args, 0)).v); }

GFX_BUILTIN(F_MergeColour)
{
    const uint32_t c1 = C(argc, args, 0), c2 = C(argc, args, 1);
    RValue_AssignReal(&result, Colour_Merge(c1, c2, F(argc, args, 2)));
}

GFX_BUILTIN(F_DrawSetCirclePrecision) { Draw_SetCirclePrecision(I(argc, args, 0)); }
GFX_BUILTIN(F_DrawGetCirclePrecision) { RValue_AssignReal(&result, Draw_GetCirclePrecision()); }
GFX_BUILTIN(F_DrawSetFont) { Text_SetFont(I(argc, args, 0)); }
GFX_BUILTIN(F_DrawGetFont) { RValue_AssignReal(&result, Text_GetFont()); }
GFX_BUILTIN(F_DrawSetHAlign) { Text_SetHAlign(I(argc, args, 0)); }
// Read straight from the draw state, while the setter goes through Text_SetHAlign; the field has
// to stay the place where the current value is kept.
GFX_BUILTIN(F_DrawGetHAlign) { RValue_AssignReal(&result, g_DrawState.halign); }
GFX_BUILTIN(F_DrawSetVAlign) { Text_SetVAlign(I(argc, args, 0)); }
GFX_BUILTIN(F_DrawGetVAlign) { RValue_AssignReal(&result, g_DrawState.valign); }
GFX_BUILTIN(F_ShaderEnableCornerId) { g_DrawState.cornerIdEnabled = B(argc, args, 0); }

GFX_BUILTIN(F_DrawEnableDrawEvent)
{
    // The frame loop reads the room-drawing switch; the draw state keeps the same value.
    g_DrawState.drawEventsEnabled = B(argc, args, 0);
    // Copied from the field just written, so one argument read serves both switches.
    g_bRoomDrawingEnabled = g_DrawState.drawEventsEnabled;
}

GFX_BUILTIN(F_DrawEnableSwfAA) { g_DrawState.swfAntialias = B(argc, args, 0); }

GFX_BUILTIN(F_DrawSetSwfAALevel)
{
    float a = F(argc, args, 0);
    // The negated test also catches NaN, for which a comparison is false. With the next line the
    // level stays within 0 to 1: -2 gives 0, 0.25 stays, 3 gives 1.
    if (!(a > 0.0f)) a = 0.0f;
    g_DrawState.swfAALevel = a > 1.0f ? 1.0f : a;
}

GFX_BUILTIN(F_DrawGetSwfAALevel) { RValue_AssignReal(&result, g_DrawState.swfAALevel); }

GFX_BUILTIN(F_DrawEnableSkeletonBlendModes)
{
    g_DrawState.skeletonBlendModes = B(argc, args, 0);
    // The result is -1 whatever was asked for; the setting itself is read with the getter below.
    RValue_AssignReal(&result, -1);
}

GFX_BUILTIN(F_DrawGetEnableSkeletonBlendModes) { RValue_AssignReal(&result, g_DrawState.skeletonBlendModes ? 1 : 0); }

// ---- shapes ------------------------------------------------------------------------------------

GFX_BUILTIN(F_DrawClear) { Draw_Clear(C(argc, args, 0) | 0xFF000000u); }
// The alpha comes from argument 1 here, where F_DrawClear forces the top byte to 255.
GFX_BUILTIN(F_DrawClearAlpha) { Draw_ClearAlpha(C(argc, args, 0), F(argc, args, 1)); }
GFX_BUILTIN(F_DrawPoint) { Draw_Point(F(argc, args, 0), F(argc, args, 1)); }
GFX_BUILTIN(F_DrawPointColour) { Draw_PointColour(F(argc, args, 0), F(argc, args, 1), C(argc, args, 2)); }
GFX_BUILTIN(F_DrawLine) { Draw_Line(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3)); }

GFX_BUILTIN(F_DrawLineColour)
{
    Draw_LineColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), C(argc, args, 4), C(argc, args, 5));
}

GFX_BUILTIN(F_DrawLineWidth)
{
    Draw_LineWidth(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4));
}

GFX_BUILTIN(F_DrawLineWidthColour)
{
    // The width sits between the coordinates and the colours, so the colours start at argument 5
    // and not at 4 as in F_DrawLineColour.
    Draw_LineWidthColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), C(argc, args, 5),
                         C(argc, args, 6));
}

GFX_BUILTIN(F_DrawArrow) { Draw_Arrow(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4)); }

GFX_BUILTIN(F_DrawRectangle)
{
    // The boolean is turned into 1 or 0, the integer form in which the shape handlers pass this
    // flag.
    Draw_Rectangle(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), B(argc, args, 4) ? 1 : 0);
}

GFX_BUILTIN(F_DrawRectangleColour)
{
    // Arguments 4 to 7 are four colours, which moves the flag to argument 8.
    Draw_RectangleColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), C(argc, args, 4), C(argc, args, 5),
                         C(argc, args, 6), C(argc, args, 7), B(argc, args, 8) ? 1 : 0);
}

GFX_BUILTIN(F_DrawRoundRect)
{
    // This form has no arguments for the corner size, so 10 by 10 is used; F_DrawRoundRectExt
    // takes the two numbers from arguments 4 and 5.
    Draw_RoundRect(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), 10, 10, B(argc, args, 4) ? 1 : 0);
}

GFX_BUILTIN(F_DrawRoundRectExt)
{
    // This flag is read as a float and is set only above 0: 1 gives 1, while 0 and -1 give 0.
    Draw_RoundRect(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5),
                   F(argc, args, 6) > 0.0f ? 1 : 0);
}

GFX_BUILTIN(F_DrawRoundRectColour)
{
    // Uses the same fixed corner size as F_DrawRoundRect, so the two colours follow the
    // coordinates directly.
    Draw_RoundRectColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), 10, 10, C(argc, args, 4),
                         C(argc, args, 5), B(argc, args, 6) ? 1 : 0);
}

GFX_BUILTIN(F_DrawRoundRectColourExt)
{
    Draw_RoundRectColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5),
                         C(argc, args, 6), C(argc, args, 7), B(argc, args, 8) ? 1 : 0);
}

GFX_BUILTIN(F_DrawCircle) { Draw_Circle(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), B(argc, args, 3) ? 1 : 0); }

GFX_BUILTIN(F_DrawCircleColour)
{
    Draw_CircleColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), C(argc, args, 3), C(argc, args, 4), B(argc, args, 5) ? 1 : 0);
}

GFX_BUILTIN(F_DrawEllipse)
{
    Draw_Ellipse(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), B(argc, args, 4) ? 1 : 0);
}

GFX_BUILTIN(F_DrawEllipseColour)
{
    Draw_EllipseColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), C(argc, args, 4), C(argc, args, 5),
                       B(argc, args, 6) ? 1 : 0);
}

GFX_BUILTIN(F_DrawTriangle)
{
    // The flag follows the "above 0" float rule of F_DrawRoundRectExt, while F_DrawTriangleColour
    // reads its flag as a boolean; the two rules can differ for negative numbers.
    Draw_Triangle(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5),
                  F(argc, args, 6) > 0.0f ? 1 : 0);
}

GFX_BUILTIN(F_DrawTriangleColour)
{
    // Three points take arguments 0 to 5, then come three colours, one for each point.
    Draw_TriangleColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), F(argc, args, 5),
                        C(argc, args, 6), C(argc, args, 7), C(argc, args, 8), B(argc, args, 9) ? 1 : 0);
}

GFX_BUILTIN(F_DrawButton) { Draw_Button(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), B(argc, args, 4) ? 1 : 0); }

GFX_BUILTIN(F_DrawHealthbar)
{
    // Read ahead because each is used twice: as an end colour and in the halfway mix that serves
    // as the middle colour, which the script does not supply.
    const uint32_t cMin = C(argc, args, 6), cMax = C(argc, args, 7);
    Draw_Healthbar(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), F(argc, args, 4), C(argc, args, 5), cMin,
                   Colour_Merge(cMin, cMax, 0.5f), cMax, I(argc, args, 8), B(argc, args, 9), B(argc, args, 10));
}

GFX_BUILTIN(F_DrawPath)
{
    CPath* path = Path_Get(I(argc, args, 0));
    // An unknown index gives null, so the handler has to return before the path is used.
    if (!path) {
        Runtime_Error("Trying to drawn non-existing path.");
        return;
    }
    // Read before the flag is known, so both are converted even when the absolute branch does not
    // use them.
    const float x = F(argc, args, 1), y = F(argc, args, 2);
    // Absolute: at the path's own coordinates; otherwise its start moves to (x, y).
    if (B(argc, args, 3)) {
        path->Draw(0.0f, 0.0f, true);
    } else {
        path->Draw(x, y, false);
    }
}

// ---- primitives --------------------------------------------------------------------------------

GFX_BUILTIN(F_DrawPrimitiveBegin) { Draw_PrimitiveBegin(I(argc, args, 0), -1); }
// The texture may be a pointer value such as F_SpriteGetTexture returns, so it is not read as a
// 32-bit integer. The plain form passes -1 in its place.
GFX_BUILTIN(F_DrawPrimitiveBeginTexture) { Draw_PrimitiveBegin(I(argc, args, 0), Arg_GetPointerOrNumber(argc, args, 1)); }
// Begin, vertices and end belong together in that order; the vertex calls carry no handle, so they
// rely on the primitive begun before them.
GFX_BUILTIN(F_DrawPrimitiveEnd) { Draw_PrimitiveEnd(); }
GFX_BUILTIN(F_DrawVertex) { Draw_Vertex(F(argc, args, 0), F(argc, args, 1)); }
// Gives this vertex its own colour and alpha, where F_DrawVertex passes a position only.
GFX_BUILTIN(F_DrawVertexColour) { Draw_VertexColour(F(argc, args, 0), F(argc, args, 1), C(argc, args, 2), F(argc, args, 3)); }
GFX_BUILTIN(F_DrawVertexTexture) { Draw_VertexTexture(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3)); }

GFX_BUILTIN(F_DrawVertexTextureColour)
{
    Draw_VertexTextureColour(F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3), C(argc, args, 4), F(argc, args, 5));
}

// ---- pixel read-back ---------------------------------------------------------------------------

GFX_BUILTIN(F_DrawGetPixelExt)
{
    // Preset so that a point outside the frame or a failed read gives 0 and not an array.
    RValue_AssignReal(&result, 0);
    int32_t px = 0, py = 0;
    // Room coordinates are mapped through the current view, so the same room point can land on
    // another pixel when the view changes.
    Window_FromRoomCoordsInView(g_GameGlobals.viewCurrent, F(argc, args, 0), F(argc, args, 1), &px, &py);
    int32_t fw, fh;
    GR_D3D_FrameSize(&fw, &fh);
    // The upper bounds are exclusive: in a frame 640 wide, px 639 is read and px 640 returns the
    // preset 0.
    if (px < 0 || py < 0 || px >= fw || py >= fh) return;
    int32_t format = 6;
    // The buffer for this one pixel belongs to this function and is freed below. The format goes
    // in by address, so the reader can change it before Pixel_ToRealArray uses it.
    uint8_t* p = GR_D3D_ReadScreen(px, py, 1, 1, &format);
    if (!p) return;
    // A failed conversion falls back to 0 without returning, because the buffer still has to be
    // freed.
    if (!Pixel_ToRealArray(&result, p, format)) RValue_AssignReal(&result, 0);
    delete[] p;
}

GFX_BUILTIN(F_DrawGetPixel)
{
    // Reuses the extended read and then reduces its result in place. The plain 0 of a failed read
    // takes the same path, so Pixel_DropAlpha is also given values that are not arrays.
    F_DrawGetPixelExt(result, self, other, argc, args);
    Pixel_DropAlpha(&result);
}
