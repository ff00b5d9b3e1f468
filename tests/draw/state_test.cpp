// The draw state and colour maths through the built-ins: colour and alpha, RGB and HSV, merging,
// circle precision, alignment, the quad colours with corner ids and the switches.
#include <gtest/gtest.h>

#include <utility>

#include <cmath>

#include "Files/Code/Array.h"
#include "Files/Graphics/DrawServices.h"
#include "draw_fixture.h"

using drawtest::Arg;

namespace {

// Drives the drawing built-ins by name and checks what they leave in the shared g_DrawState, or
// what their getters report, with Num turning a returned value into a double. A few steps go below
// the built-ins, to Draw_ResetState, the HSV conversions and Draw_GetQuadColours, where no
// built-in shows the result directly. State set by one step carries into the next inside a test,
// so the order of the calls matters. Packed colours hold red in the low byte and alpha in the top
// byte.
double Num(const Arg& a) { return RValue_GetReal(&a.v); }

class DrawState_ : public drawtest::DrawTest {};

TEST_F(DrawState_, AlphaIsTruncatedAndKeptInTheColour)
{
    // 0.5 * 255 is 127.5 and is stored as 127, so the getter answers 127/255, about 0.498, and not
    // the 0.5 that was set.
    Call("draw_set_alpha", {0.5});
    EXPECT_EQ(g_DrawState.alpha, 127);
    EXPECT_DOUBLE_EQ(Num(Call("draw_get_alpha")), 127.0 / 255.0);
    Call("draw_set_alpha", {0});
    Call("draw_set_colour", {0xABCDEF});
    EXPECT_EQ(Draw_GetColour(), 0x00ABCDEFu) << "setting the colour keeps the alpha byte 0";
    EXPECT_EQ(Num(Call("draw_get_colour")), 0xABCDEF);
    struct Case {
        double in;
        int32_t byte;
    } cases[] = {{2.0, 255}, {-1.0, 0}, {NAN, 0}, {0.999, 254}};
    // Out-of-range input is clamped and NaN counts as 0. 0.999 * 255 is 254.745 and must give 254,
    // which rounding would turn into 255.
    for (const Case& c : cases) {
        Call("draw_set_alpha", {c.in});
        EXPECT_EQ(g_DrawState.alpha, c.byte) << c.in;
        EXPECT_EQ(Draw_GetColour() >> 24, static_cast<uint32_t>(c.byte)) << c.in;
    }
}

TEST_F(DrawState_, ResetCopiesTheDefaultColourWhole)
{
    Call("draw_set_alpha", {0.2});
    Call("draw_set_colour", {0x123456});
    Call("draw_set_halign", {2});
    // Written straight into the state, because draw_set_font falls back to -1 when no font is
    // known at the index.
    g_DrawState.font = 3;
    Draw_ResetState();
    EXPECT_EQ(Draw_GetColour(), 0xFFFFFFFFu);
    EXPECT_EQ(g_DrawState.alpha, 255);
    EXPECT_EQ(g_DrawState.halign, 0);
    EXPECT_EQ(g_DrawState.font, -1);
    // The option replaces both the default and the current colour as a whole 32-bit value, so
    // 0x00FF00 also brings an alpha byte of 0.
    EXPECT_TRUE(Draw_ApplyDrawColourOption("0x00FF00"));
    EXPECT_EQ(g_DrawState.defaultColour, 0x00FF00u);
    EXPECT_EQ(Draw_GetColour(), 0x00FF00u);
    EXPECT_TRUE(Draw_ApplyDrawColourOption("010"));
    EXPECT_EQ(g_DrawState.defaultColour, 8u) << "a leading 0 reads octal";
    EXPECT_TRUE(Draw_ApplyDrawColourOption("white"));
    EXPECT_EQ(g_DrawState.defaultColour, 0u) << "a text that is no number reads 0";
}

TEST_F(DrawState_, ColourBuiltins)
{
    struct Case {
        const char* name;
        std::initializer_list<Arg> args;
        double want;
    };
    // Components are not masked: a red of 256 spills into the green byte. Merging rounds each
    // channel, so 255 * 0.75 = 191.25 gives 0xBF and 255 * 0.25 = 63.75 gives 0x40. An amount of 2
    // is not clamped either: 255 * 2 = 510 = 0x1FE, of which the byte 0xFE = 254 remains. Hue is
    // scaled from 360 degrees to 255, so green at 120 degrees reads 85.
    const Case cases[] = {
        {"make_colour_rgb", {256, 0, 0}, 256},
        {"make_color_rgb", {0x12, 0x34, 0x56}, 0x563412},
        {"make_colour_rgb", {0, 0, 255}, 0xFF0000},
        {"colour_get_red", {0x563412}, 0x12},
        {"color_get_green", {0x563412}, 0x34},
        {"colour_get_blue", {0x563412}, 0x56},
        {"merge_colour", {0, 16777215, 0.5}, 0x808080},
        {"merge_color", {0, 255, 2}, 254},
        {"merge_colour", {0x0000FF, 0xFF0000, 0.25}, 0x4000BF},
        {"colour_get_hue", {65280}, 85},
        {"colour_get_hue", {0}, 0},
        {"colour_get_saturation", {0x808080}, 0},
        {"colour_get_value", {0x0000FF}, 255},
        {"colour_get_hue", {0xFF0080}, (128.0 / 255 * 60 + 240) * 255 / 360},
        {"make_colour_hsv", {255, 255, 255}, 0x0000FF},
        {"make_colour_hsv", {85, 255, 255}, 0x00FF00},
        {"make_colour_hsv", {0, 0, 128}, 0x808080},
        {"make_color_hsv", {300, -5, 128}, 0x808080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Num(Call(c.name, c.args)), c.want, 1e-3);
    }
}

TEST_F(DrawState_, HueTurnsAroundTheColourWheel)
{
    // HSV to RGB and back for the six primaries and secondaries.
    const uint32_t colours[] = {0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF};
    for (uint32_t c : colours) {
        // These colours sit 60 degrees apart, one at the start of each sector of the wheel, so a
        // mistake in one sector's formula shows up as one failing colour.
        const HSVTriple t = Colour_RGBToHSV(c);
        EXPECT_EQ(Colour_HSVToRGB(t), c) << std::hex << c;
    }
}

TEST_F(DrawState_, CirclePrecisionIsAMultipleOfFourInRange)
{
    struct Case {
        int in, want;
    } cases[] = {{3, 4}, {30, 28}, {100, 64}, {-5, 4}, {64, 64}, {24, 24}};
    for (const Case& c : cases) {
        Call("draw_set_circle_precision", {static_cast<double>(c.in)});
        EXPECT_EQ(Num(Call("draw_get_circle_precision")), c.want) << c.in;
        // The tables run up to and including index n, where the full turn brings the cosine back
        // to 1. A quarter turn is index n / 4, which is exact because n is a multiple of four: for
        // 28 it is entry 7.
        EXPECT_NEAR(g_DrawState.circleCos[c.want], 1.0f, 1e-5);
        EXPECT_NEAR(g_DrawState.circleSin[c.want / 4], 1.0f, 1e-5);
    }
}

TEST_F(DrawState_, AlignmentAndFont)
{
    struct Case {
        int in, want;
    } cases[] = {{1, 1}, {2, 2}, {5, 0}, {-1, 0}};
    for (const Case& c : cases) {
        Call("draw_set_halign", {static_cast<double>(c.in)});
        Call("draw_set_valign", {static_cast<double>(c.in)});
        EXPECT_EQ(Num(Call("draw_get_halign")), c.want);
        EXPECT_EQ(Num(Call("draw_get_valign")), c.want);
    }
    // Without a font at the index the default font is selected.
    Call("draw_set_font", {4});
    EXPECT_EQ(Num(Call("draw_get_font")), -1);
    // The hook decides which font indices exist. It is global, so it is cleared at the end of the
    // test.
    g_pfnDrawFontExists = [](int32_t i) { return i == 4; };
    Call("draw_set_font", {4});
    EXPECT_EQ(Num(Call("draw_get_font")), 4);
    g_pfnDrawFontExists = nullptr;
}

TEST_F(DrawState_, QuadColoursCarryCornerIdsWhenEnabled)
{
    uint32_t q[4];
    Draw_GetQuadColours(0xFFFFFF, 1.0f, q);
    for (uint32_t c : q) EXPECT_EQ(c, 0xFFFFFFFFu);
    Call("shader_enable_corner_id", {1});
    Draw_GetQuadColours(0xFFFFFF, 1.0f, q);
    // The id replaces the lowest bit of two channels: bit 0 holds the corner's low bit and bit 16
    // its high bit. Corner 2 thus clears bit 0 and sets bit 16, giving 0xFFFFFFFE.
    const uint32_t white[4] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], white[i]) << i;
    // The white cache follows the alpha.
    Draw_GetQuadColours(0xFFFFFF, 0.5f, q);
    EXPECT_EQ(q[0], 0x7FFEFFFEu);
    Draw_GetQuadColours(0x00FF00, 2.0f, q);
    const uint32_t green[4] = {0xFF00FF00, 0xFF00FF01, 0xFF01FF00, 0xFF01FF01};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], green[i]) << i;
    Call("shader_enable_corner_id", {0});
    Draw_GetQuadColours(0x00FF00, 0.0f, q);
    for (uint32_t c : q) EXPECT_EQ(c, 0x0000FF00u);
    // An alpha far past either end is opaque or clear, never wrapped.
    for (auto [alpha, expected] : {std::pair{1e7f, 0xFF00FF00u}, {1e30f, 0xFF00FF00u}, {-1e7f, 0x0000FF00u}}) {
        // 1e7 * 255 is beyond the int32 range, so the clamp has to come before the conversion to
        // an integer.
        Draw_GetQuadColours(0x00FF00, alpha, q);
        EXPECT_EQ(q[0], expected) << alpha;
    }
}

TEST_F(DrawState_, Switches)
{
    // Any level above 0 is expected to read 1 and a negative one 0, so this is not a plain test
    // for non-zero.
    Call("draw_set_swf_aa_level", {3});
    EXPECT_EQ(Num(Call("draw_get_swf_aa_level")), 1);
    Call("draw_set_swf_aa_level", {-3});
    EXPECT_EQ(Num(Call("draw_get_swf_aa_level")), 0);
    EXPECT_EQ(Num(Call("draw_enable_skeleton_blendmodes", {1})), -1);
    EXPECT_EQ(Num(Call("draw_get_enable_skeleton_blendmodes")), 1);
    Call("draw_enable_swf_aa", {1});
    EXPECT_TRUE(g_DrawState.swfAntialias);
}

}  // namespace
