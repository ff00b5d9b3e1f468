// Shapes and primitives pinned on the record backend: primitive type, vertex kind, count, order,
// positions and colours of what each built-in writes into the batch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Prim.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "draw_fixture.h"

using drawtest::Arg;
using drawtest::Batch;
using drawtest::Vert;

namespace {

// Runs drawing built-ins by name through Call and checks what reached the record backend, mostly
// as the list that Batches() returns. That list holds just what was drawn since the previous
// Batches() call, so several tests draw, read and draw again in one body. SetUp fixes the draw
// colour and alpha that uncoloured vertices are compared against. The shape tests compare counts,
// positions and colours with worked numbers. The later tests cover clears and the shared
// g_PrimitiveList, which a begin call resets, vertex calls fill and an end call draws without
// emptying.
class Shapes : public drawtest::DrawTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the two calls below already draw on the state it
        // prepares.
        DrawTest::SetUp();
        // K = alpha 127 (0.5 truncated) over blue 0x12, green 0x34, red 0x56.
        Call("draw_set_colour", {0x123456});
        Call("draw_set_alpha", {0.5});
    }
    // The shapes with their own colour arguments still take the 0x7F alpha from here, which is why
    // their expected values start with 7F.
    static constexpr uint32_t K = 0x7F123456u;
    // The tolerance is tight enough to tell 11 from 11.01, so the 0.01 on far edges is really
    // tested. A NaN coordinate fails the check.
    static void ExpectAt(const Vert& v, float x, float y, const char* what = "")
    {
        EXPECT_NEAR(v.x, x, 1e-4) << what;
        EXPECT_NEAR(v.y, y, 1e-4) << what;
    }
};

TEST_F(Shapes, BatchTypeCountAndKindOfEveryShape)
{
    struct Case {
        const char* name;
        std::vector<Arg> args;
        std::vector<std::pair<int, int>> batches;  // {type, count}
        int stride;                                // of the last batch
    };
    // Types seen here: 1 points, 2 line list, 3 line strip, 4 triangle list, 6 triangle fan. A
    // filled circle is 24 separate triangles, 24 x 3 = 72 vertices, and its outline 24 points plus
    // a closing one, 25; both rest on a circle precision of 24. The 0.3 rows pin a difference:
    // draw_triangle takes 0.3 as outline, draw_triangle_colour takes it as filled.
    const std::vector<Case> cases = {
        {"draw_point", {3, 4}, {{1, 1}}, 16},
        {"draw_line", {0, 0, 5, 5}, {{2, 2}}, 16},
        {"draw_line_width", {0, 0, 10, 0, 4}, {{6, 4}}, 16},
        {"draw_arrow", {0, 0, 20, 0, 6}, {{2, 2}, {4, 3}}, 24},
        {"draw_rectangle", {0, 0, 10, 10, 0}, {{6, 5}}, 24},
        {"draw_rectangle", {0, 0, 10, 10, 1}, {{3, 5}, {1, 4}}, 24},
        {"draw_circle", {50, 50, 10, 0}, {{4, 72}}, 16},
        {"draw_circle", {50, 50, 10, 1}, {{3, 25}}, 16},
        {"draw_ellipse", {0, 0, 40, 20, 0}, {{4, 72}}, 16},
        {"draw_roundrect", {0, 0, 40, 30, 0}, {{6, 30}}, 24},
        {"draw_roundrect", {0, 0, 40, 30, 1}, {{3, 30}}, 24},
        {"draw_triangle", {0, 0, 10, 0, 0, 10, 0}, {{4, 3}}, 24},
        {"draw_triangle", {0, 0, 10, 0, 0, 10, 0.3}, {{3, 4}}, 24},
        {"draw_triangle_colour", {0, 0, 10, 0, 0, 10, 1, 2, 3, 0.3}, {{4, 3}}, 24},
        {"draw_button", {0, 0, 20, 20, 1}, {{4, 6}, {6, 5}}, 24},
    };
    for (const Case& c : cases) {
        // Some names appear twice and differ only in the last argument, the outline flag, so the
        // trace prints it to tell the rows apart.
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.args.size()) + " arguments, last " +
                     std::to_string(RValue_GetReal(&c.args.back().v)));
        // Call gets a braced list, whose length is fixed when compiling, so a vector cannot be
        // passed on as it is. A new row with another number of arguments needs its own case;
        // otherwise FAIL ends the test and the rows after it do not run.
        switch (c.args.size()) {
        case 2: Call(c.name, {c.args[0], c.args[1]}); break;
        case 4: Call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
        case 5: Call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]}); break;
        case 7: Call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6]}); break;
        case 10:
            Call(c.name, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6], c.args[7], c.args[8], c.args[9]});
            break;
        default: FAIL() << "no call form";
        }
        const auto b = Batches();
        // This has to stop the test on a mismatch, since the loop below indexes c.batches by the
        // size of b.
        ASSERT_EQ(b.size(), c.batches.size());
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(b[i].type, c.batches[i].first) << "batch " << i;
            EXPECT_EQ(static_cast<int>(b[i].verts.size()), c.batches[i].second) << "batch " << i;
        }
        EXPECT_EQ(b.back().stride, c.stride);
    }
}

TEST_F(Shapes, RectangleOffsetsOnlyTheSecondCornerAndCoversTheEdgePixel)
{
    Call("draw_rectangle", {0, 0, 10, 10, 0});
    auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    // The far edge is 10 + 1 + 0.01. The fifth vertex repeats the first and closes the fan.
    const float want[5][2] = {{0, 0}, {11.01f, 0}, {11.01f, 11.01f}, {0, 11.01f}, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        ExpectAt(b[0].verts[i], want[i][0], want[i][1]);
        EXPECT_EQ(b[0].verts[i].colour, K);
    }
    // A fractional far edge keeps its place; swapped corners are put in order.
    Call("draw_rectangle", {20.5, 30.5, 0.25, 0.25, 1});
    b = Batches();
    ASSERT_EQ(b.size(), 2u);
    // The 1 is added to the second corner as passed, before the swap: 0.25 becomes 1.25, which is
    // less than 20.5 and so ends up as the near corner.
    ExpectAt(b[0].verts[0], 1.25f, 1.25f, "x1 > X2 swaps");
    ExpectAt(b[0].verts[2], 20.5f, 30.5f);
    // The outline is a strip plus a batch of four points, one on each corner of the strip.
    for (int i = 0; i < 4; ++i) ExpectAt(b[1].verts[i], b[0].verts[i].x, b[0].verts[i].y, "corner points");
}

TEST_F(Shapes, RectangleColourCornersTakeTheDrawAlpha)
{
    Call("draw_rectangle_colour", {0, 0, 4, 4, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0});
    const auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    // The four colours go round the corners in argument order, and the closing vertex repeats the
    // first.
    const uint32_t want[5] = {0x7F0000FF, 0x7F00FF00, 0x7FFF0000, 0x7FFFFFFF, 0x7F0000FF};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b[0].verts[i].colour, want[i]) << i;
}

TEST_F(Shapes, CirclePointsComeFromThePrecisionTables)
{
    // Eight segments put point 1 at 45 degrees and make 8 x 3 = 24 vertices. The setting also
    // holds for the outline drawn further down.
    Call("draw_set_circle_precision", {8});
    Call("draw_circle_colour", {10, 20, 5, 0x0000FF, 0x00FF00, 0});
    auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].verts.size(), 24u);
    // Triangle i: centre, point i, point i + 1 (offsets 1, 1 added).
    ExpectAt(b[0].verts[0], 11, 21, "centre");
    EXPECT_EQ(b[0].verts[0].colour, 0x7F0000FFu);
    ExpectAt(b[0].verts[1], 16, 21, "point 0");
    ExpectAt(b[0].verts[2], 11 + 5 * std::cos(M_PI / 4), 21 + 5 * std::sin(M_PI / 4), "point 1");
    EXPECT_EQ(b[0].verts[1].colour, 0x7F00FF00u);
    ExpectAt(b[0].verts[23], 16, 21, "the last triangle closes at point 0");
    Call("draw_circle", {10, 20, 5, 1});
    b = Batches();
    // Eight points and a copy of the first.
    ASSERT_EQ(b[0].verts.size(), 9u);
    ExpectAt(b[0].verts[0], 16, 21);
    ExpectAt(b[0].verts[8], 16, 21, "the outline ends where it began");
}

TEST_F(Shapes, RoundRectRadiusIsClampedToTheRectangle)
{
    // Radii of 100 are far larger than the 10 by 6 rectangle, so the clamp decides the whole
    // shape. Unlike draw_rectangle, the near corner moves by 1 as well.
    Call("draw_roundrect_ext", {0, 0, 10, 6, 100, 100, 0});
    const auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    const auto& v = b[0].verts;
    ASSERT_EQ(v.size(), 30u);
    float minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    // Vertex 0 is the centre of the fan, so the edge begins at 1.
    for (size_t i = 1; i < v.size(); ++i) {
        minX = std::min(minX, v[i].x), maxX = std::max(maxX, v[i].x);
        minY = std::min(minY, v[i].y), maxY = std::max(maxY, v[i].y);
        EXPECT_EQ(v[i].u, 0.0f);
    }
    // Corners 1,1 to 11.01,7.01: with the radii cut to the sides the shape is the inscribed ellipse.
    EXPECT_NEAR(minX, 1.0f, 1e-3);
    EXPECT_NEAR(maxX, 11.01f, 1e-3);
    EXPECT_NEAR(minY, 1.0f, 1e-3);
    EXPECT_NEAR(maxY, 7.01f, 1e-3);
    ExpectAt(v[0], 6.005f, 4.005f, "centre");
    ExpectAt(v[29], v[1].x, v[1].y, "closing copy of vertex 1");
}

TEST_F(Shapes, RoundRectOutlineStartsAtItsFirstEdgeVertex)
{
    Call("draw_roundrect", {0, 0, 40, 30, 1});
    const auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    // The filled form has its centre at vertex 0. The outline has as many vertices but puts a copy
    // of vertex 1 there; a centre left in the strip would draw a line from the middle to the edge.
    ExpectAt(b[0].verts[0], b[0].verts[1].x, b[0].verts[1].y);
}

TEST_F(Shapes, LinesAndWideLines)
{
    Call("draw_line_colour", {0, 0, 10, 0, 0x0000FF, 0x00FF00});
    auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    ExpectAt(b[0].verts[0], 1, 1);
    ExpectAt(b[0].verts[1], 11, 1);
    EXPECT_EQ(b[0].verts[0].colour, 0x7F0000FFu);
    EXPECT_EQ(b[0].verts[1].colour, 0x7F00FF00u);

    Call("draw_line_width_colour", {0, 0, 10, 0, 4, 0x0000FF, 0x00FF00});
    b = Batches();
    ASSERT_EQ(b.size(), 1u);
    // Half the width, 2, goes to either side of the line at y = 1, giving 3 and -1. The vertices
    // run round the quad as start, end, end, start, and the colours follow the same order.
    const float want[4][2] = {{1, 3}, {11, 3}, {11, -1}, {1, -1}};
    const uint32_t colours[4] = {0x7F0000FF, 0x7F00FF00, 0x7F00FF00, 0x7F0000FF};
    for (int i = 0; i < 4; ++i) {
        ExpectAt(b[0].verts[i], want[i][0], want[i][1]);
        EXPECT_EQ(b[0].verts[i].colour, colours[i]);
    }
    // Zero-length wide lines and arrows add nothing.
    Call("draw_line_width", {5, 5, 5, 5, 3});
    Call("draw_arrow", {5, 5, 5, 5, 3});
    EXPECT_TRUE(Batches().empty());
    // Only a length of 0 draws nothing: a line whose length is not a number is drawn, its
    // vertices as undefined as its length.
    Call("draw_line_width", {NAN, 5, 5, 5, 3});
    b = Batches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].verts.size(), 4u);
    Call("draw_arrow", {5, NAN, 5, 5, 3});
    EXPECT_EQ(Batches().size(), 2u);
}

TEST_F(Shapes, ArrowHeadIsAtTheEndAndAtMostAsLongAsTheLine)
{
    // The line is 4 long and the size asked for is 10, so the head is cut to 4. Batch 0 is the
    // line and batch 1 the head, with its tip at 4 + 1 = 5.
    Call("draw_arrow", {0, 0, 4, 0, 10});
    const auto b = Batches();
    ASSERT_EQ(b.size(), 2u);
    // s = min(4, 10): base 4 back from the tip, 2 x 4 / 3 wide.
    ExpectAt(b[1].verts[0], 1, 1 + 4.0f / 3);
    ExpectAt(b[1].verts[1], 5, 1);
    ExpectAt(b[1].verts[2], 1, 1 - 4.0f / 3);
}

TEST_F(Shapes, HealthBarFillAndColour)
{
    struct Case {
        const char* what;
        double amount;
        bool back, border;
        size_t batches;
        uint32_t barColour;  // 0: no bar
        float barRight;
    } cases[] = {
        {"over 100 draws a full bar in the maximum colour", 150, false, false, 1, 0x7F00FF00, 101.01f},
        {"50 draws half a bar in the middle colour", 50, false, false, 1, 0x7F008080, 51.01f},
        {"0 without back draws nothing, border included", 0, false, true, 0, 0, 0},
        {"0 with back and border draws both only", 0, true, true, 3, 0, 0},
        {"back and border around a bar draw the border twice", 25, true, true, 6, 0x7F0040C0, 26.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // cMin red 0x0000FF, cMax green 0x00FF00; back blue.
        Call("draw_healthbar", {0, 0, 100, 10, c.amount, 0xFF0000, 0x0000FF, 0x00FF00, 0, c.back ? 1.0 : 0.0, c.border ? 1.0 : 0.0});
        const auto b = Batches();
        ASSERT_EQ(b.size(), c.batches);
        if (!c.barColour) continue;
        // Back (fan), border (strip and corner points), then the bar (a fan, expanded to a triangle
        // list on its way to the device when more followed it).
        const Batch& bar = b[c.back ? 3 : 0];
        EXPECT_EQ(bar.verts[0].colour, c.barColour);
        EXPECT_NEAR(bar.verts[1].x, c.barRight, 1e-3);
    }
}

TEST_F(Shapes, ButtonLightsTheUpperLeftWhenUp)
{
    Call("draw_button", {0, 0, 20, 20, 1});
    auto b = Batches();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].verts[0].colour, 0x7FFFFFFFu);
    // The first batch is two triangles, so vertex 3 starts the second one, the shaded lower right.
    // The pressed button below starts with the grey instead.
    EXPECT_EQ(b[0].verts[3].colour, 0x7F808080u);
    EXPECT_EQ(b[1].verts[0].colour, K);
    // The face is drawn over the two triangles and starts 2 in from the corner, which leaves them
    // showing as an edge.
    ExpectAt(b[1].verts[0], 2, 2);
    Call("draw_button", {0, 0, 20, 20, 0});
    b = Batches();
    EXPECT_EQ(b[0].verts[0].colour, 0x7F808080u);
}

TEST_F(Shapes, ClearsFlushAndFillEveryBoundTarget)
{
    Call("draw_point", {1, 1});
    // Clears recorded before this point are dropped so that the checks see only the one made
    // below.
    rec->clears.clear();
    Call("draw_clear_alpha", {0x0000FF, 0.5});
    ASSERT_FALSE(rec->clears.empty());
    EXPECT_FALSE(rec->draws.empty()) << "the point was drawn before the clear";
    // This refers to an element of rec->clears, so it is not used after the next call, which may
    // add to that container. The last check asks for back() again.
    const auto& c = rec->clears.back();
    EXPECT_TRUE(c.colour);
    EXPECT_TRUE(c.depthStencil);
    EXPECT_FLOAT_EQ(c.rgba[0], 1.0f);
    EXPECT_NEAR(c.rgba[3], 127.0f / 255.0f, 1e-6);
    Call("draw_clear", {0x00FF00});
    EXPECT_FLOAT_EQ(rec->clears.back().rgba[3], 1.0f) << "draw_clear is opaque";
}

// ---- primitives ----------------------------------------------------------------------------------

TEST_F(Shapes, PrimitiveListDrawsItsVerticesAsGiven)
{
    Call("draw_primitive_begin", {6});
    Call("draw_vertex", {0, 0});
    Call("draw_vertex_colour", {10, 0, 0x00FF00, 0.25});
    Call("draw_vertex", {10, 10});
    Call("draw_primitive_end");
    auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].type, 6);
    ASSERT_EQ(b[0].verts.size(), 3u);
    ExpectAt(b[0].verts[1], 10, 0, "no offsets on primitive vertices");
    EXPECT_EQ(b[0].verts[0].colour, K);
    // The vertex brings its own alpha in place of the drawing one: 0.25 x 255 = 63.75, cut to 63,
    // or 0x3F.
    EXPECT_EQ(b[0].verts[1].colour, 0x3F00FF00u);
    // A second end draws the same list again.
    Call("draw_primitive_end");
    EXPECT_EQ(Batches().size(), 1u);
}

TEST_F(Shapes, PrimitiveListLimitsAndEmptyPrimitives)
{
    Call("draw_primitive_begin", {1});
    // Points need no partners, so the number drawn equals the number kept: x from 0 to 1000, with
    // the last four calls ignored.
    for (int i = 0; i < 1005; ++i) Draw_Vertex(static_cast<float>(i), 0);
    EXPECT_EQ(g_PrimitiveList.count, 1001) << "the 1002nd vertex and later are dropped";
    Call("draw_primitive_end");
    auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].verts.size(), 1001u);

    struct Case {
        int type, vertices;
    } nothing[] = {{2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 10}, {0, 10}};
    for (const Case& c : nothing) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        Call("draw_primitive_begin", {static_cast<double>(c.type)});
        for (int i = 0; i < c.vertices; ++i) Call("draw_vertex", {static_cast<double>(i), 0});
        Call("draw_primitive_end");
        EXPECT_TRUE(Batches().empty());
    }
}

TEST_F(Shapes, PrimitiveTexturesAreIdsOrRegisteredEntries)
{
    std::vector<uint32_t> px(64 * 32, 0xFFFFFFFF);
    const int32_t page = Texture_CreateFromPixels(64, 32, px.data(), px.size() * 4, 6);
    ASSERT_GE(page, 0);
    // Static, because the registry is given its address: if an ASSERT leaves the test before
    // TPE_Unregister, the registered pointer still points to a living object.
    static TPE entry;
    entry = TPE{8, 4, 16, 8, 0, 0, 16, 8, 16, 8, static_cast<int16_t>(page)};
    TPE_Register(&entry);
    // The entry's address travels as a plain number. A double holds whole numbers exactly up to
    // 2^53, so the handle is exact for addresses up to there.
    const double handle = static_cast<double>(reinterpret_cast<intptr_t>(&entry));

    // An entry maps u, v into its area of the page.
    Call("draw_primitive_begin_texture", {4, handle});
    Call("draw_vertex_texture", {0, 0, 0, 0});
    Call("draw_vertex_texture_colour", {1, 0, 1, 1, 0xFF, 1});
    Call("draw_vertex_texture", {2, 0, 0.5, 0.5});
    Call("draw_primitive_end");
    auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_FLOAT_EQ(b[0].verts[0].u, 8.0f / 64);
    EXPECT_FLOAT_EQ(b[0].verts[0].v, 4.0f / 32);
    // The entry covers 16 by 8 pixels from 8, 4 on a 64 by 32 page, so u = 1 lands at (8 + 16) /
    // 64 and v = 1 at (4 + 8) / 32.
    EXPECT_FLOAT_EQ(b[0].verts[1].u, 24.0f / 64);
    EXPECT_FLOAT_EQ(b[0].verts[1].v, 12.0f / 32);
    EXPECT_EQ(b[0].verts[1].colour, 0xFF0000FFu);
    EXPECT_TRUE(errors.empty());

    // A texture id keeps u, v as given.
    Call("draw_primitive_begin_texture", {4, static_cast<double>(page)});
    Call("draw_vertex_texture", {0, 0, 0.5, 0.25});
    Call("draw_vertex_texture", {1, 0, 1, 1});
    Call("draw_vertex_texture", {2, 0, 0, 1});
    Call("draw_primitive_end");
    b = Batches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_FLOAT_EQ(b[0].verts[0].u, 0.5f);

    // Unknown numbers, small or large, are refused, never taken for an entry's address.
    for (double bad : {100.0, 70000.0, handle + 8}) {
        SCOPED_TRACE(bad);
        errors.clear();
        Call("draw_primitive_begin_texture", {4, bad});
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Illegal texture supplied.");
        // The begin before this loop set a valid page, so -1 shows that a refused begin also drops
        // the earlier texture.
        EXPECT_EQ(g_PrimitiveList.texture, -1);
        EXPECT_EQ(g_PrimitiveList.tpe, nullptr);
    }
    // Taken out so that later lookups no longer find this test's entry.
    TPE_Unregister(&entry);
}

}  // namespace
