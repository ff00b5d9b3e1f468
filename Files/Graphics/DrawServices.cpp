// Drawing services: depth clamp, draw depth, view matrices for a rectangle, surface target test.
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Keeps the current drawing settings in two shared globals: one for depth, matrices and surface
// targets, the other for colour, alpha, font, alignment and circle tables. Setters clamp or
// normalise what they are given before storing it, so getters hand back the stored form and not
// necessarily the caller's value. Packed colours carry red in the low byte, then green, blue and,
// on top, alpha. The conversion helpers work on their arguments alone, while the quad and
// corner-id functions also read the corner-id switch. The view setup builds its matrices in the
// shared state and passes them on to GR_SetMatrix.
DrawServices_State g_DrawServices;

float Layer_ClampDepth(float depth) {
    if (!(depth >= DRAW_DEPTH_MIN)) {
        return DRAW_DEPTH_MIN;  // also a NaN depth
    }
    return depth > DRAW_DEPTH_MAX ? DRAW_DEPTH_MAX : depth;
}

DrawState g_DrawState;
// A reference, not a copy: writing through this name or through the field changes the same switch.
bool& g_DrawCornerIds = g_DrawState.cornerIdEnabled;
// Optional hooks, null until something assigns them; Text_SetFont tests each one before calling
// it.
bool (*g_pfnDrawFontExists)(int32_t index) = nullptr;
void (*g_pfnDrawEnsureDefaultFont)() = nullptr;

namespace {

// Writes n + 1 entries, the last one at a full turn, so segment i can read entries i and i + 1
// without wrapping. The tables therefore need room for 65 entries at the largest precision, 64,
// and n must not be 0.
void FillCircleTables(int32_t n)
{
    for (int32_t i = 0; i <= n; ++i) {
        const float angle = static_cast<float>(2 * i) * 3.1415927f / static_cast<float>(n);
        g_DrawState.circleCos[i] = std::cos(angle);
        g_DrawState.circleSin[i] = std::sin(angle);
    }
}

// The corner-id quadruple of one packed colour.
void CornerIds(uint32_t c, uint32_t out[4])
{
    // Clearing bit 0 of red and of blue makes room for the id, at a cost of at most one step in
    // each channel. The last corner sets both bits, so it can start from the uncleared colour.
    const uint32_t c0 = c & ~0x00010001u;
    out[0] = c0;
    out[1] = c0 | 1u;
    out[2] = c0 | 0x00010000u;
    out[3] = c | 0x00010001u;
}

struct WhiteQuadCache {
    float alpha = 1.0f;
    uint32_t plain[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // Matches what CornerIds gives for opaque white, so the cache is already valid for alpha 1
    // before the first rebuild.
    uint32_t ids[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
} g_whiteQuad;

uint8_t ClampByte(float x)
{
    // trunc(x * 255 + 0.5) with 255 and above giving 255, negatives 0.
    const float v = x * 255.0f + 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

float Clamp255(float x)
{
    if (!(x > 0.0f)) return 0.0f;
    return x > 255.0f ? 255.0f : x;
}

}  // namespace

namespace {
template <typename Real>
uint8_t AlphaByteOf(Real scaled, AlphaRounding rounding)
{
    if (rounding == AlphaRounding::Nearest) scaled = std::round(scaled);
    if (!(scaled > 0)) return 0;  // NaN too
    if (scaled >= 255) return 255;
    return static_cast<uint8_t>(scaled);
}
}  // namespace

uint8_t Colour_AlphaByte(float alpha, AlphaRounding rounding) { return AlphaByteOf(alpha * 255.0f, rounding); }
uint8_t Colour_AlphaByte(double alpha, AlphaRounding rounding) { return AlphaByteOf(alpha * 255.0, rounding); }

uint32_t Colour_AlphaToByte(float a) { return Colour_AlphaByte(a, AlphaRounding::Truncate); }

uint32_t Colour_WithAlpha(uint32_t colour, uint32_t alphaByte) { return (alphaByte << 24) | (colour & 0xFFFFFFu); }

// The top byte of the argument is dropped and replaced by the current alpha, so setting a colour
// never changes transparency.
void Direct_draw_set_colour(uint32_t colour)
{
    g_DrawState.colour = (static_cast<uint32_t>(g_DrawState.alpha) << 24) | (colour & 0xFFFFFFu);
}

// Alpha is kept as a truncated byte and also written into the colour's top byte, so the two agree.
// Setting 0.5 stores 127, and Draw_GetAlpha then returns about 0.498.
void Direct_draw_set_alpha(float alpha)
{
    g_DrawState.alpha = static_cast<int32_t>(Colour_AlphaToByte(alpha));
    g_DrawState.colour = Colour_WithAlpha(g_DrawState.colour, static_cast<uint32_t>(g_DrawState.alpha));
}

uint32_t Draw_GetColour() { return g_DrawState.colour; }
float Draw_GetAlpha() { return static_cast<float>(g_DrawState.alpha) / 255.0f; }

uint32_t Draw_MakeColour(uint32_t colour, float alpha) { return Colour_WithAlpha(colour, Colour_AlphaToByte(alpha)); }

// Works in place and replaces any id bits already present; with the switch off the four colours
// stay as they were.
void Draw_EncodeCornerIds(uint32_t c[4])
{
    if (!g_DrawState.cornerIdEnabled) return;
    // Red bit 0 and blue bit 0 name the corner: 00 top-left, 10 top-right, 01 bottom-right,
    // 11 bottom-left (red, blue).
    static const uint32_t kIds[4] = {0x000000, 0x000001, 0x010000, 0x010001};
    for (int i = 0; i < 4; ++i) c[i] = (c[i] & ~0x010001u) | kIds[i];
}

// Uses the alpha passed in, not the current draw alpha, and ignores the top byte of colour. White
// goes through a cache that is rebuilt when alpha changes; other colours are built on each call.
void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t out[4])
{
    const int32_t n = Colour_AlphaByte(alpha, AlphaRounding::Truncate);
    const uint32_t* block;
    uint32_t general[4];
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        // The comparison is with the alpha of the last rebuild, not of the last call, so a slow
        // fade in tiny steps still adds up and triggers a rebuild. The tolerance is far below one
        // byte step, about 0.0039.
        if (std::fabs(static_cast<double>(alpha) - static_cast<double>(g_whiteQuad.alpha)) > 0.0001) {
            g_whiteQuad.alpha = alpha;
            const uint32_t w = (static_cast<uint32_t>(n) << 24) | 0xFFFFFFu;
            for (uint32_t& c : g_whiteQuad.plain) c = w;
            CornerIds(w, g_whiteQuad.ids);
        }
        block = g_DrawState.cornerIdEnabled ? g_whiteQuad.ids : g_whiteQuad.plain;
    } else {
        const uint32_t b = (static_cast<uint32_t>(n) << 24) | (colour & 0xFFFFFFu);
        if (g_DrawState.cornerIdEnabled) {
            CornerIds(b, general);
        } else {
            general[0] = general[1] = general[2] = general[3] = b;
        }
        block = general;
    }
    for (int i = 0; i < 4; ++i) out[i] = block[i];
}

uint32_t Colour_MakeRGB(int32_t r, int32_t g, int32_t b)
{
    return (static_cast<uint32_t>(b) & 0xFF) << 16 | (static_cast<uint32_t>(g) & 0xFF) << 8 | (static_cast<uint32_t>(r) & 0xFF);
}

// Unlike Colour_MakeRGB, an oversized channel carries into the next: r = 256 with g = b = 0 gives
// 0x100, a green of 1, where the masked version gives 0. The sum is unsigned so that overflow
// wraps instead of being undefined.
int32_t Direct_make_colour_rgb(int32_t r, int32_t g, int32_t b)
{
    // Whole ints, no masking, wrapping as 32-bit sums.
    const uint32_t v = (static_cast<uint32_t>(b) << 16) + static_cast<uint32_t>(g) * 256u + static_cast<uint32_t>(r);
    return static_cast<int32_t>(v);
}

// Blends each channel separately and leaves the top byte 0. f is not clamped: 0 gives c1, 1 gives
// c2, and outside that range the low 8 bits are kept, so channels 0 and 200 with f = 2 give 400,
// stored as 144.
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float f)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float a = static_cast<float>((c1 >> shift) & 0xFF), b = static_cast<float>((c2 >> shift) & 0xFF);
        const float x = a * (1.0f - f) + b * f;
        const double r = std::nearbyint(static_cast<double>(x));  // ties to even (default rounding mode)
        // A NaN, infinite or huge result becomes 0, since casting it to an integer would be
        // undefined.
        const int64_t whole = std::isfinite(r) && std::fabs(r) < 9.0e18 ? static_cast<int64_t>(r) : 0;
        out |= (static_cast<uint32_t>(whole) & 0xFFu) << shift;
    }
    return out;
}

// All three results use a 0..255 scale, hue included: pure green is 120 degrees and comes out as
// 85. Black and greys keep hue 0, because the saturation test skips the divisions by a zero delta.
HSVTriple Colour_RGBToHSV(uint32_t c)
{
    const float r = static_cast<float>(c & 0xFF) / 255.0f;
    const float g = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    const float delta = mx - mn;
    float h = 0.0f, s = 0.0f;
    if (mx != 0.0f) {
        s = delta / mx;
        if (s != 0.0f) {
            if (r == mx) {
                h = (g - b) * 60.0f / delta;
            } else if (g == mx) {
                h = (b - r) * 60.0f / delta + 120.0f;
            } else {
                h = (r - g) * 60.0f / delta + 240.0f;
            }
            // Reds leaning towards blue come out negative: magenta gives -60, which becomes 300.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return HSVTriple{Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(mx * 255.0f)};
}

HSVTriple Colour_ClampTriple(float h, float s, float v) { return HSVTriple{Clamp255(h), Clamp255(s), Clamp255(v)}; }

uint32_t Colour_HSVToRGB(const HSVTriple& hsv)
{
    float H = hsv.h * 360.0f / 255.0f;
    // A full turn must fold back to 0; otherwise the sector would be 6, the default case would
    // take it, and pure red would turn magenta.
    if (H == 360.0f) H = 0.0f;
    const float S = hsv.s / 255.0f, V = hsv.v / 255.0f;
    float R, G, B;
    if (S == 0.0f) {
        R = G = B = V;
    } else {
        H /= 60.0f;
        // i is the 60-degree sector and f the position inside it. Hue 85 is 120 degrees, so i = 2
        // and f = 0; at full saturation and value that gives p = t = 0, pure green.
        const int i = static_cast<int>(H);
        const float f = H - static_cast<float>(i);
        const float p = (1.0f - S) * V, q = (1.0f - f * S) * V, t = (1.0f - (1.0f - f) * S) * V;
        switch (i) {
        case 0: R = V, G = t, B = p; break;
        case 1: R = q, G = V, B = p; break;
        case 2: R = p, G = V, B = t; break;
        case 3: R = p, G = q, B = V; break;
        case 4: R = t, G = p, B = V; break;
        default: R = V, G = p, B = q; break;
        }
    }
    return static_cast<uint32_t>(ClampByte(B)) << 16 | static_cast<uint32_t>(ClampByte(G)) << 8 | ClampByte(R);
}

// Bytes are stored blue first, red last; ColourTriple_Pack reverses this into the same layout as
// Colour_MakeRGB.
void ColourTriple_Set(uint8_t buf[3], int32_t r, int32_t g, int32_t b)
{
    buf[2] = static_cast<uint8_t>(r);
    buf[1] = static_cast<uint8_t>(g);
    buf[0] = static_cast<uint8_t>(b);
}

uint32_t ColourTriple_Pack(const uint8_t buf[3])
{
    return static_cast<uint32_t>(buf[0]) << 16 | static_cast<uint32_t>(buf[1]) << 8 | buf[2];
}

void Draw_InitCircleTable()
{
    g_DrawState.circlePrecision = 24;
    FillCircleTables(24);
}

void Draw_SetCirclePrecision(int32_t n)
{
    n = std::max(n, 4);
    // Rounds down to a multiple of 4 within 4..64: 30 becomes 28, 3 becomes 4 and 100 becomes 64.
    n = n > 64 ? 64 : n & ~3;
    g_DrawState.circlePrecision = n;
    FillCircleTables(n);
}

int32_t Draw_GetCirclePrecision() { return g_DrawState.circlePrecision; }

// Circle precision, the corner-id switch and the default colour itself survive a reset.
void Draw_ResetState()
{
    g_DrawState.font = -1;
    g_DrawState.halign = g_DrawState.valign = 0;
    g_DrawState.colour = g_DrawState.defaultColour;
    g_DrawState.alpha = 255;
}

// The font table's own test, when it is linked in; until then no font exists.
__attribute__((weak)) bool Font_Exists(int32_t) { return false; }

// Either test is enough to accept the index. On failure the hook runs first and -1 is stored after
// it, so -1 stands whatever the hook does to the font.
void Text_SetFont(int32_t index)
{
    if (Font_Exists(index) || (g_pfnDrawFontExists && g_pfnDrawFontExists(index))) {
        g_DrawState.font = index;
        return;
    }
    if (g_pfnDrawEnsureDefaultFont) g_pfnDrawEnsureDefaultFont();
    g_DrawState.font = -1;
}

int32_t Text_GetFont() { return g_DrawState.font; }
// Values other than 1 and 2 fall back to 0, so the stored alignment stays within 0..2.
void Text_SetHAlign(int32_t n) { g_DrawState.halign = (n == 1 || n == 2) ? n : 0; }
int32_t Text_GetHAlign() { return g_DrawState.halign; }
int32_t Text_GetVAlign() { return g_DrawState.valign; }
void Text_SetVAlign(int32_t n) { g_DrawState.valign = (n == 1 || n == 2) ? n : 0; }
void Direct_draw_set_font(int32_t index) { Text_SetFont(index); }
void Direct_draw_set_halign(int32_t n) { Text_SetHAlign(n); }
void Direct_draw_set_valign(int32_t n) { Text_SetVAlign(n); }
int32_t Direct_colour_get_red(int32_t c) { return c & 0xFF; }
int32_t Direct_colour_get_green(int32_t c) { return (c >> 8) & 0xFF; }
int32_t Direct_colour_get_blue(int32_t c) { return (c >> 16) & 0xFF; }

bool Draw_ApplyDrawColourOption(const char* text)
{
    if (!text) return false;
    // Read as strtoul reads it: a text that is no number gives 0, one past the range the
    // largest value; the low 32 bits are stored.
    g_DrawState.colour = g_DrawState.defaultColour = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    return true;
}

namespace {
// The tables hold the start precision from process start.
struct CircleTableInit {
    // Runs during static initialisation, after g_DrawState because that is defined earlier in the
    // same source file. It fills the tables without setting circlePrecision.
    CircleTableInit() { FillCircleTables(24); }
} g_circleTableInit;
}  // namespace

void Draw_SetDepth(float depth) { g_DrawServices.drawDepth = Layer_ClampDepth(depth); }
float Draw_GetDepth() { return g_DrawServices.drawDepth; }

void GR_SetViewMatrices(float x, float y, float width, float height, float angle) {
    float cx = x + width * 0.5f, cy = y + height * 0.5f;
    float r = -angle * 3.1415927f / 180.0f;
    // The eye sits 16000 in front of the z = 0 plane, looking at the rectangle's centre. With the
    // 1 to 32000 range used below, depths from -15999 to 16000 are covered.
    float eye[3] = {cx, cy, -16000.0f};
    float at[3] = {cx, cy, 0.0f};
    // Rotation comes from tilting the up vector by the negated angle: 0 gives (0, 1, 0) and 90
    // degrees gives about (-1, 0, 0).
    float up[3] = {std::sin(r), std::cos(r), 0.0f};
    Matrix_BuildLookAt(&g_DrawServices.view.m[0][0], eye, at, up);
    GR_SetMatrix(MATRIX_VIEW, &g_DrawServices.view.m[0][0]);
    g_DrawServices.matricesChanged = true;
    g_DrawServices.projectionSet = true;
    g_DrawServices.projectionNear = 1.0f;
    g_DrawServices.projectionFar = 32000.0f;
    Matrix_BuildOrtho(&g_DrawServices.projection.m[0][0], width, -height * (float)g_DrawServices.projectionYSign, 1.0f,
                      32000.0f);
    GR_SetMatrix(MATRIX_PROJECTION, &g_DrawServices.projection.m[0][0]);
    g_DrawServices.spriteCullingOff = true;
}

// True for a surface bound now or held in any saved stack entry, not just the current targets. The
// stack is searched from the newest entry down, and a null stack skips straight to the current
// targets.
bool GR_Surface_IsTarget(int surfaceId) {
    for (int i = g_DrawServices.stackCount - 1; i >= 0 && g_DrawServices.stack; --i) {
        for (int32_t t : g_DrawServices.stack[i].targets) {
            if (t == surfaceId) {
                return true;
            }
        }
    }
    for (int32_t t : g_DrawServices.currentTargets) {
        if (t == surfaceId) {
            return true;
        }
    }
    return false;
}
