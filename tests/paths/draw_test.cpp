// draw_path and mp_grid_draw pinned on the record backend: what each writes into the vertex
// batch (primitive type, vertex count, positions, colour).
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "draw/draw_fixture.h"

using drawtest::Arg;
using drawtest::Batch;

namespace {

// Fixture for tests that draw through global paths and grids and then read the recorded batches.
// It gives every test the same colour and half alpha, and empties both tables afterwards, so an
// index left by one test names nothing in the next.
class PathDraw : public drawtest::DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        Call("draw_set_colour", {0x123456});
        Call("draw_set_alpha", {0.5});
    }
    void TearDown() override
    {
        Path_FreeAll();
        MPGrid_FreeAll();
        DrawTest::TearDown();
    }
    // Alpha 0.5 * 255 = 127.5 is cut to 0x7F in the top byte; the colour set in SetUp fills the
    // lower three.
    static constexpr uint32_t K = 0x7F123456u;
    // Returns the index, not the object, because draw_path looks the path up by index. TearDown
    // frees it.
    static int NewPath(std::vector<std::tuple<float, float>> points, bool closed)
    {
        int index = Path_Add();
        CPath* p = Path_Get(index);
        p->SetClosed(closed);
        for (auto& [x, y] : points) p->AddPoint(x, y, 100);
        return index;
    }
};

// One vertex every 4 pixels up to 2^22 vertices (a frame's worth); a longer path spreads them.
TEST_F(PathDraw, VeryLongPathsAreHeldToAFramesWorthOfVertices)
{
    // Both lengths are powers of two, so the float holds them exactly: 2^24 / 4 gives just 2^22
    // vertices, while 2^26 / 4 would give 2^24 and has to be held down.
    for (auto [length, count] : {std::tuple<float, size_t>{4.0f * (1 << 22), size_t{1} << 22},
                                 std::tuple<float, size_t>{4.0f * (1 << 24), size_t{1} << 22}}) {
        SCOPED_TRACE(length);
        const int path = NewPath({{0, 0}, {length, 0}}, false);
        Call("draw_path", {path, 0, 0, 1});
        // Summed over the batches, so the check holds however the strip is divided among them.
        size_t total = 0;
        for (const Batch& b : Batches()) total += b.verts.size();
        EXPECT_EQ(total, count);
    }
}

TEST_F(PathDraw, StripVerticesAreEvenlySpacedAlongThePath)
{
    const std::vector<std::tuple<float, float>> line = {{0, 0}, {100, 0}};
    const std::vector<std::tuple<float, float>> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    // An open path gets length / 4 vertices, rounded with halves to even (6 / 4 = 1.5 gives 2),
    // and a closed one gets one more. Vertex k lies at fraction k / count, so the end itself is
    // never reached: for 100 pixels vertex 24 is at 96. On the closed square vertex 100 of 101 is
    // 396.04 along, on the last side, at y = 400 / 101.
    struct Case {
        const char* name;
        std::vector<std::tuple<float, float>> points;
        bool closed;
        float x, y;
        bool absolute;
        int count;                                    // 0: nothing drawn
        std::vector<std::tuple<int, float, float>> at;  // vertex k at (x, y)
    } cases[] = {
        {"no points", {}, false, 0, 0, true, 0, {}},
        {"length 1.9", {{0, 0}, {1.9f, 0}}, false, 0, 0, true, 0, {}},
        {"length 2 rounds to the even 0", {{0, 0}, {2, 0}}, false, 0, 0, true, 0, {}},
        {"length 6 rounds to the even 2", {{0, 0}, {6, 0}}, false, 0, 0, true, 2, {{0, 0, 0}, {1, 3, 0}}},
        {"relative moves the start", line, false, 10, 10, false, 25, {{0, 10, 10}, {1, 14, 10}, {2, 18, 10}, {24, 106, 10}}},
        {"absolute offsets nothing", line, false, 0, 0, true, 25, {{0, 0, 0}, {24, 96, 0}}},
        {"closed square", square, true, 0, 0, true, 101, {{0, 0, 0}, {100, 0, 400.0f / 101}}},
        {"closed length 2.01", {{0, 0}, {1.005f, 0}}, true, 0, 0, true, 2, {{0, 0, 0}, {1, 1.005f, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int path = NewPath(c.points, c.closed);
        Call("draw_path", {path, c.x, c.y, c.absolute ? 1 : 0});
        // Relies on Batches returning only what was drawn since the previous call; otherwise
        // earlier cases would be counted again.
        const std::vector<Batch> b = Batches();
        if (c.count == 0) {
            EXPECT_TRUE(b.empty());
            continue;
        }
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].type, 3) << "a line strip";
        EXPECT_EQ(b[0].stride, 16);
        ASSERT_EQ(static_cast<int>(b[0].verts.size()), c.count);
        for (const auto& v : b[0].verts) EXPECT_EQ(v.colour, K);
        for (auto& [k, x, y] : c.at) {
            EXPECT_NEAR(b[0].verts[k].x, x, 2e-3) << "vertex " << k;
            EXPECT_NEAR(b[0].verts[k].y, y, 2e-3) << "vertex " << k;
        }
    }
}

TEST_F(PathDraw, RelativeDrawingUsesThePositionAtTheStartOfASmoothPath)
{
    // A smooth closed square starts at (87.5, 12.5), not at a control point.
    int path = Path_Add();
    // SetClosed is not called: the expected extra vertex depends on a new path being closed
    // already.
    CPath* p = Path_Get(path);
    p->SetKind(1);
    p->SetPrecision(1);
    for (auto [x, y] : {std::make_tuple(0, 0), std::make_tuple(100, 0), std::make_tuple(100, 100), std::make_tuple(0, 100)})
        p->AddPoint((float)x, (float)y, 100);
    // The curve is a square of side 75 starting at (87.5, 12.5). Offsetting from control point (0,
    // 0) instead would put the first vertex at (287.5, 312.5).
    Call("draw_path", {path, 200, 300, 0});
    const auto b = Batches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].verts.size(), 76u) << "length 300: 75 + 1 for the closed path";
    EXPECT_FLOAT_EQ(b[0].verts[0].x, 200);
    EXPECT_FLOAT_EQ(b[0].verts[0].y, 300);
}

TEST_F(PathDraw, MissingPathIsReported)
{
    // No path has been added in this test, so index 7 is free.
    Call("draw_path", {7, 0, 0, 1});
    EXPECT_TRUE(Batches().empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Trying to drawn non-existing path.");
}

TEST_F(PathDraw, GridDrawsOneFilledRectanglePerCellColumnByColumn)
{
    // Origin (5, 7), two by two cells of 10 by 20. Blocking column 1, row 0 should turn the cell
    // at (15, 7) red.
    int g = MPGrid_Create(5, 7, 2, 2, 10, 20);
    MPGrid_AddCell(g, 1, 0);
    MPGrid_Draw(g);
    const auto b = Batches();
    // Each cell is one filled rectangle (a fan; those already sent reach the device as
    // triangles), starting at the cell's top-left corner, all in one colour.
    std::vector<std::tuple<float, float, uint32_t>> cells;
    for (const Batch& batch : b) {
        ASSERT_FALSE(batch.verts.empty());
        // A fan of 5 vertices makes 3 triangles, hence 9 vertices once it is converted.
        EXPECT_EQ(batch.verts.size(), batch.type == 6 ? 5u : 9u) << "batch of type " << batch.type;
        const auto& v = batch.verts[0];
        cells.emplace_back(v.x, v.y, v.colour);
        for (const auto& other : batch.verts) EXPECT_EQ(other.colour, v.colour);
    }
    // Red sits in the lowest byte, so 0x0000FF is red, and the top byte is half alpha.
    const uint32_t red = 0x7F0000FFu, green = 0x7F008000u;
    EXPECT_EQ(cells, (std::vector<std::tuple<float, float, uint32_t>>{
                         {5, 7, green}, {5, 27, green}, {15, 7, red}, {15, 27, green}}));
    MPGrid_Draw(g + 1);
    EXPECT_TRUE(Batches().empty()) << "no such grid";
}

}  // namespace
