// Drawing services called by the drawing code of other subsystems: the clamp of depths to the
// drawable range, the current draw depth, the view and projection set-up for a rectangle seen at
// an angle, and the test whether a surface is in use as a render target.
//
// Until the graphics device exists, the matrices and the render-target state live here in a
// least form (DrawServices_State) that the device layer reads and fills.
#pragma once

#include <cstdint>

constexpr float DRAW_DEPTH_MIN = -16000.0f;
constexpr float DRAW_DEPTH_MAX = 16000.0f;
constexpr int DRAW_TARGET_SLOTS = 4;

// 4 x 4 row-major matrix (row vectors, as the device uses them).
struct DrawMatrix {
    float m[4][4];
};

// One saved entry of the surface target stack.
struct SurfaceStackEntry {
    int32_t targets[DRAW_TARGET_SLOTS];  // the target surface ids it saved
};

struct DrawServices_State {
    float drawDepth = 0.0f;            // z of every vertex drawn from now on
    DrawMatrix view;                   // matrix 0
    DrawMatrix projection;             // matrix 1
    bool matricesChanged = false;      // the graphics state must re-send the matrices
    bool projectionSet = false;        // projection planes recorded
    float projectionNear = 1.0f;
    float projectionFar = 32000.0f;
    int32_t projectionYSign = 1;       // 1 by default
    bool spriteCullingOff = false;     // the matrices no longer match a room view
    int32_t currentTargets[DRAW_TARGET_SLOTS] = {-1, -1, -1, -1};
    SurfaceStackEntry* stack = nullptr;  // surface target stack (owned by the device layer)
    int32_t stackCount = 0;
};
extern DrawServices_State g_DrawServices;

float Layer_ClampDepth(float depth);

// The draw colour: setting it keeps the alpha byte; setting the alpha (0 to 1, clamped, a NaN
// giving 0) stores trunc(alpha x 255) and puts it into the colour's top byte.
void Direct_draw_set_colour(uint32_t colour);
void Direct_draw_set_alpha(float alpha);
// The colour as stored (alpha byte included), and the alpha byte / 255.
uint32_t Draw_GetColour();
float Draw_GetAlpha();
// Whether quads carry corner ids (the draw state's cornerIdEnabled).
extern bool& g_DrawCornerIds;
// The vertex colour of a colour and alpha: alpha x 255 (clamped to 0..255) in bits 24-31.
uint32_t Draw_MakeColour(uint32_t colour, float alpha);
// The four corner colours (top-left, top-right, bottom-right, bottom-left), with the corner ids
// in the low bits of red and blue when they are enabled. The untinted white case is served from
// a cache while the alpha stays within 0.0001.
void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t out[4]);
// Puts the corner ids into four explicit corner colours when they are enabled.
void Draw_EncodeCornerIds(uint32_t colours[4]);
void Draw_SetDepth(float depth);
float Draw_GetDepth();
void GR_SetViewMatrices(float x, float y, float width, float height, float angle);
bool GR_Surface_IsTarget(int surfaceId);


// ---- draw state ------------------------------------------------------------------------------
// The process-wide values every drawer reads: colour and alpha, font and alignment, circle
// precision with its unit-circle tables, shape offsets and a few switches. Main thread only.
struct DrawState {
    uint32_t colour = 0xFF000000u;        // alpha byte in bits 24-31, then blue, green, red
    int32_t alpha = 255;                  // the draw alpha as a byte
    uint32_t defaultColour = 0xFFFFFFFFu; // what the resets copy into colour
    int32_t font = -1;                    // -1: the default font
    int32_t halign = 0, valign = 0;       // 0 left/top, 1 centre/middle, 2 right/bottom
    int32_t circlePrecision = 24;         // multiple of 4 in 4..64
    float circleCos[65] = {};
    float circleSin[65] = {};
    float primitiveOffsetX = 1.0f, primitiveOffsetY = 1.0f;
    bool cornerIdEnabled = false;
    bool drawEventsEnabled = true;
    bool swfAntialias = false;
    float swfAALevel = 1.0f;
    bool skeletonBlendModes = false;
};
extern DrawState g_DrawState;

// Colour maths. Colours are red in bits 0-7, green 8-15, blue 16-23.
struct HSVTriple {
    float h, s, v;  // each 0..255 (hue 255 stands for 360 degrees)
};
// The one conversion of a script alpha (0..1) to the byte a drawing path packs: alpha x 255,
// truncated toward zero or rounded to the nearest (halves away from zero) as the path's rule
// says, then held to 0..255; NaN gives 0. The float form multiplies in single precision, the
// double form in double, as the paths that call them do.
enum class AlphaRounding { Truncate, Nearest };
uint8_t Colour_AlphaByte(float alpha, AlphaRounding rounding);
uint8_t Colour_AlphaByte(double alpha, AlphaRounding rounding);
uint32_t Colour_AlphaToByte(float alpha);  // truncated
uint32_t Colour_WithAlpha(uint32_t colour, uint32_t alphaByte);
inline uint32_t Colour_PackAlpha(uint32_t colour, uint32_t alphaByte) { return Colour_WithAlpha(colour, alphaByte); }
uint32_t Colour_MakeRGB(int32_t r, int32_t g, int32_t b);
int32_t Direct_make_colour_rgb(int32_t r, int32_t g, int32_t b);
// Per channel ch1 (1 - f) + ch2 f rounded half to even, low 8 bits kept (factors outside 0..1
// wrap); the top byte is 0.
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float f);
inline uint32_t Colour_Lerp(uint32_t c1, uint32_t c2, float f) { return Colour_Merge(c1, c2, f); }
HSVTriple Colour_RGBToHSV(uint32_t colour);
HSVTriple Colour_ClampTriple(float h, float s, float v);
uint32_t Colour_HSVToRGB(const HSVTriple& hsv);
void ColourTriple_Set(uint8_t buf[3], int32_t r, int32_t g, int32_t b);
uint32_t ColourTriple_Pack(const uint8_t buf[3]);

// State operations.
void Draw_InitCircleTable();
void Draw_SetCirclePrecision(int32_t n);
int32_t Draw_GetCirclePrecision();
void Draw_ResetState();
// Whether a font exists at an index (besides the font table's Font_Exists), and the creation of
// the default font: the font table installs them; without it every index selects the default font.
extern bool (*g_pfnDrawFontExists)(int32_t index);
extern void (*g_pfnDrawEnsureDefaultFont)();
void Text_SetFont(int32_t index);
int32_t Text_GetFont();
void Text_SetHAlign(int32_t n);
void Text_SetVAlign(int32_t n);
int32_t Text_GetHAlign();
int32_t Text_GetVAlign();
void Direct_draw_set_font(int32_t index);
void Direct_draw_set_halign(int32_t n);
void Direct_draw_set_valign(int32_t n);
int32_t Direct_colour_get_red(int32_t c);
int32_t Direct_colour_get_green(int32_t c);
int32_t Direct_colour_get_blue(int32_t c);
// The "@@DrawColour" option: an unsigned number in automatic base stored into both colour and
// defaultColour (a text that is no number gives 0); false only for a null text.
bool Draw_ApplyDrawColourOption(const char* text);

