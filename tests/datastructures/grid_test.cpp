// Grids: cells and their operations, regions and disks, grid-to-grid copies, aggregates,
// searches, sort, shuffle and resize.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "Files/Code/Code_Random.h"
#include "ds_fixture.h"

using Grids = DsTest;

namespace {
// Exercises the grid functions through the fixture's script-style calls and checks the cells they
// leave behind. For shapes, a test writes 1 into a zeroed grid and collects the coordinates that
// hold 1, reading the cells directly so that the accessors and their messages play no part. The
// accessor mode is a shared switch: tests that turn reporting off turn it on again before they
// end. The random seed is shared as well and is set before each shuffle that must repeat.
bool DsTest_CellIsOne(int g, int x, int y) {
    CDS_Grid* grid = DsGrid_Get(g);
    return grid && grid->Cell(x, y)->val == 1.0;
}

// The width and height must not exceed those of the grid, since cells are read without a range
// check here. A missing grid gives an empty set.
std::set<std::pair<int, int>> Covered(int g, int w, int h) {
    std::set<std::pair<int, int>> cells;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (DsTest_CellIsOne(g, x, y)) cells.insert({x, y});
    return cells;
}
}  // namespace

TEST_F(Grids, CellsAndOperations) {
    int g = (int)Num("ds_grid_create", {3, 2});
    EXPECT_EQ(Num("ds_grid_width", {g}), 3);
    EXPECT_EQ(Num("ds_grid_height", {g}), 2);
    // A new cell is a real, not undefined.
    EXPECT_EQ(Call("ds_grid_get", {g, 2, 1}).kind(), (uint32_t)VALUE_REAL);
    struct Case {
        const char* name;
        Val start;
        const char* op;
        Val operand;
        Val expected;
    } cases[] = {
        {"strings join", Val("ab"), "ds_grid_add", Val("cd"), Val("abcd")},
        {"string plus number takes the number", Val("ab"), "ds_grid_add", Val(1), Val(1)},
        {"int32 sum is a real", Val::Int32(2), "ds_grid_add", Val::Int32(3), Val(5)},
        {"multiply leaves a string", Val("s"), "ds_grid_multiply", Val(4), Val("s")},
        {"multiply numbers", Val(3), "ds_grid_multiply", Val(4), Val(12)},
    };
    for (const Case& c : cases) {
        // Each case overwrites cell (0, 0) first, so no case depends on the result of the one
        // before.
        Call("ds_grid_set", {g, 0, 0, c.start});
        Call(c.op, {g, 0, 0, c.operand});
        Val got = Call("ds_grid_get", {g, 0, 0});
        // The kind is checked apart from the value because 2 + 3 as int32 must come back as the
        // real 5, and the number alone would not show that.
        EXPECT_EQ(got.kind(), c.expected.kind()) << c.name;
        if (c.expected.kind() == VALUE_STRING)
            EXPECT_EQ(got.str(), c.expected.str()) << c.name;
        else
            EXPECT_EQ(got.real(), c.expected.real()) << c.name;
    }
    // A join longer than any fixed formatting buffer is kept whole.
    std::string a(1500, 'a'), b(1500, 'b');
    Call("ds_grid_set", {g, 1, 1, a});
    Call("ds_grid_add", {g, 1, 1, b});
    EXPECT_EQ(Call("ds_grid_get", {g, 1, 1}).str(), a + b);

    Call("ds_grid_set", {g, 0, 1, 7});
    // The post form returns the value it replaced, 7, while the pre form below returns the new
    // one, 9. The cell goes from 7 to 8 to 9.
    EXPECT_EQ(Num("ds_grid_set_post", {g, 0, 1, 8}), 7);
    EXPECT_EQ(Num("ds_grid_set_pre", {g, 0, 1, 9}), 9);
    // Columns run from 0 to 2, so x = 3 is the first one outside.
    EXPECT_TRUE(Call("ds_grid_get", {g, 3, 0}).undefined());
    // The text names grid 0, so this grid must be the first one created, with no index left over
    // from another test.
    EXPECT_TRUE(LineSeen("Grid 0, index out of bounds writing [3,0] - size is [3,2]"));

    // The release-mode accessors report nothing, and a bad grid or a cell outside it is still
    // neither read nor written.
    Function_Data_Structures_SetGridAccessors(false);
    // The out-of-bounds line logged above would otherwise make the check for silence below fail.
    Lines().clear();
    Errors().clear();
    EXPECT_TRUE(Call("ds_grid_get", {g, -1, 99}).undefined());
    Call("ds_grid_set", {g, 99, 99, 1});
    Call("ds_grid_set", {g + 5, 0, 0, 1});
    EXPECT_TRUE(Call("ds_grid_get", {g + 5, 0, 0}).undefined());
    Call("ds_grid_set", {g, 2, 1, "in"});
    EXPECT_EQ(Call("ds_grid_get", {g, 2, 1}).str(), "in");
    EXPECT_FALSE(LineSeen("index out of bounds"));
    EXPECT_TRUE(Errors().empty());
    // The switch keeps its setting between calls, so reporting is turned on again for code that
    // expects the messages.
    Function_Data_Structures_SetGridAccessors(true);
}

TEST_F(Grids, DisksAndRegionsCoverTheRightCells) {
    struct Case {
        const char* name;
        // A cell belongs to the disk when its distance from the centre is at most r. The corner
        // (4, 4) is about 1.414 from (5, 5), so 1.5 takes it in and 1 does not. From (5.5, 5.5)
        // the nearest cells are about 0.707 away, beyond 0.5. A radius of -1 must cover nothing,
        // although its square equals that of 1.
        double cx, cy, r;
        std::set<std::pair<int, int>> cells;
    } cases[] = {
        {"radius 1", 5, 5, 1, {{5, 4}, {4, 5}, {5, 5}, {6, 5}, {5, 6}}},
        {"radius 1.5", 5, 5, 1.5, {{4, 4}, {4, 5}, {4, 6}, {5, 4}, {5, 5}, {5, 6}, {6, 4}, {6, 5}, {6, 6}}},
        {"radius 0", 5, 5, 0, {{5, 5}}},
        {"between cells", 5.5, 5.5, 0.5, {}},
        {"negative radius", 5, 5, -1, {}},
    };
    for (const Case& c : cases) {
        int g = (int)Num("ds_grid_create", {10, 10});
        Call("ds_grid_set_disk", {g, c.cx, c.cy, c.r, 1});
        EXPECT_EQ(Covered(g, 10, 10), c.cells) << c.name;
        Call("ds_grid_destroy", {g});
    }
    int g = (int)Num("ds_grid_create", {10, 10});
    // The corners come in reverse order and both are included, which gives 4 x 4 = 16 cells.
    Call("ds_grid_set_region", {g, 3, 3, 0, 0, 1});
    EXPECT_EQ(Covered(g, 10, 10).size(), 16u);
    // The region lies wholly left of the grid, so there is no cell to take a maximum from and the
    // result is undefined.
    EXPECT_TRUE(Call("ds_grid_get_max", {g, -10, 0, -5, 3}).undefined());
    Call("ds_grid_add_region", {g, 0, 0, 9, 9, 2});
    // Cells (0, 0) and (1, 0) held 1 and gained 2, so the sum is 3 + 3.
    EXPECT_EQ(Num("ds_grid_get_sum", {g, 0, 0, 1, 0}), 6);
    // A radius of 0 touches the centre alone: 3 x 10 = 30.
    Call("ds_grid_multiply_disk", {g, 0, 0, 0, 10});
    EXPECT_EQ(Num("ds_grid_get", {g, 0, 0}), 30);
    EXPECT_EQ(Num("ds_grid_get_disk_sum", {g, 0, 0, 0}), 30);
}

TEST_F(Grids, GridToGridOverlapsReadBeforeWrite) {
    int g = (int)Num("ds_grid_create", {10, 1});
    for (int i = 0; i < 10; ++i) Call("ds_grid_set", {g, i, 0, i});
    // Cells 0 to 4 are copied onto cells 2 to 6 of the same row. Copying one by one from the left
    // would read cell 2 after it had become 0 and give 0, 1, 0, 1, 0 in place of 0, 1, 2, 3, 4, so
    // the source has to be read in full first.
    Call("ds_grid_set_grid_region", {g, g, 0, 0, 4, 0, 2, 0});
    const int expected[10] = {0, 1, 0, 1, 2, 3, 4, 7, 8, 9};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Num("ds_grid_get", {g, i, 0}), expected[i]) << i;

    int big = (int)Num("ds_grid_create", {4, 4});
    int small = (int)Num("ds_grid_create", {2, 2});
    Call("ds_grid_set_region", {small, 0, 0, 1, 1, 5});
    Call("ds_grid_add_grid_region", {big, small, 0, 0, 1, 1, 3, 3});  // only (3, 3) fits
    // The total over the whole grid shows that the three source cells that fell outside were
    // dropped and did not land elsewhere.
    EXPECT_EQ(Num("ds_grid_get_sum", {big, 0, 0, 3, 3}), 5);
    EXPECT_EQ(Num("ds_grid_get", {big, 3, 3}), 5);
}

TEST_F(Grids, AggregatesAndSearches) {
    int g = (int)Num("ds_grid_create", {3, 4});
    Call("ds_grid_set", {g, 0, 0, 1});
    Call("ds_grid_set", {g, 1, 0, 2});
    Call("ds_grid_set", {g, 2, 0, "x"});
    // The string is left out of both the sum and the count: (1 + 2) / 2 = 1.5, where counting it
    // would give 1.
    EXPECT_EQ(Num("ds_grid_get_mean", {g, 0, 0, 2, 0}), 1.5);
    // Unlike the mean, the sum reports an error when it meets the string.
    Call("ds_grid_get_sum", {g, 0, 0, 2, 0});
    EXPECT_TRUE(ErrorSeen("expecting a Number"));
    Lines().clear();
    Call("ds_grid_get_max", {g, 0, 0, 2, 0});
    EXPECT_TRUE(LineSeen("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values"));
    Function_Data_Structures_SetGridAccessors(false);
    Lines().clear();
    Call("ds_grid_get_max", {g, 0, 0, 2, 0});
    EXPECT_FALSE(LineSeen("Warning::"));
    Function_Data_Structures_SetGridAccessors(true);

    Call("ds_grid_set", {g, 1, 3, 9});
    // This replaces the "x", so the minimum below runs over numbers alone.
    Call("ds_grid_set", {g, 2, 0, 9});
    // Both (1, 3) and (2, 0) hold 9. The search finishes column 1 before it enters column 2, so it
    // finds (1, 3); going row by row would find (2, 0) first.
    EXPECT_EQ(Num("ds_grid_value_x", {g, 0, 0, 2, 3, 9}), 1);  // column order first
    EXPECT_EQ(Num("ds_grid_value_y", {g, 0, 0, 2, 3, 9}), 3);
    EXPECT_EQ(Num("ds_grid_value_exists", {g, 0, 0, 2, 3, 42}), 0);
    EXPECT_EQ(Num("ds_grid_value_disk_x", {g, 2, 0, 0.5, 9}), 2);
    // The 0 comes from cells that were never set.
    EXPECT_EQ(Num("ds_grid_get_min", {g, 0, 0, 2, 3}), 0);
    // Cell (1, 3) is exactly 1 away from the centre (1, 2), so the edge of the disk counts.
    EXPECT_EQ(Num("ds_grid_get_disk_max", {g, 1, 2, 1, 0}), 9);
}

TEST_F(Grids, SortShuffleResizeAndTextRoundTrip) {
    int g = (int)Num("ds_grid_create", {2, 3});
    // Indexed by y and then x, so each inner pair is one row of the grid.
    const int rows[3][2] = {{3, 10}, {1, 20}, {2, 30}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) Call("ds_grid_set", {g, x, y, rows[y][x]});
    // Sorts ascending by column 0 and moves whole rows: (1, 20), (2, 30), (3, 10). Column 1
    // follows along, which the next two checks rely on.
    Call("ds_grid_sort", {g, 0, 1});
    EXPECT_EQ(Num("ds_grid_get", {g, 1, 0}), 20);
    EXPECT_EQ(Num("ds_grid_get", {g, 1, 2}), 10);
    // A last argument of 0 sorts descending, so the row (3, 10) comes first.
    Call("ds_grid_sort", {g, 0, 0});
    EXPECT_EQ(Num("ds_grid_get", {g, 0, 0}), 3);
    // Columns 2 and -1 do not exist in a grid two wide. An ascending sort by column 0 would put 1
    // on top, so the 3 that stays shows nothing moved.
    Call("ds_grid_sort", {g, 2, 1});
    Call("ds_grid_sort", {g, -1, 1});
    EXPECT_EQ(Num("ds_grid_get", {g, 0, 0}), 3);

    std::string text = Call("ds_grid_write", {g}).str();
    int other = (int)Num("ds_grid_create", {7, 7});
    Call("ds_grid_read", {other, text});
    // The read takes its size from the text, and the 7 x 7 grid shrinks to 2 x 3.
    EXPECT_EQ(Num("ds_grid_width", {other}), 2);
    EXPECT_EQ(Num("ds_grid_get", {other, 1, 2}), 20);

    int a = (int)Num("ds_grid_create", {5, 5}), b = (int)Num("ds_grid_create", {5, 5});
    for (int i = 0; i < 25; ++i) {
        Call("ds_grid_set", {a, i % 5, i / 5, i});
        Call("ds_grid_set", {b, i % 5, i / 5, i});
    }
    Random_SetSeed(7);
    Call("ds_grid_shuffle", {a});
    // Seeding again restarts the random sequence, so two equal grids must end in the same order.
    Random_SetSeed(7);
    Call("ds_grid_shuffle", {b});
    double sum = 0;
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(Num("ds_grid_get", {a, i % 5, i / 5}), Num("ds_grid_get", {b, i % 5, i / 5}));
        sum += Num("ds_grid_get", {a, i % 5, i / 5});
    }
    // A shuffle only moves values, so the total stays 0 + 1 + ... + 24 = 300.
    EXPECT_EQ(sum, 300);

    int r = (int)Num("ds_grid_create", {3, 3});
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) Call("ds_grid_set", {r, x, y, 10 * x + y + 1});
    Call("ds_grid_resize", {r, 2, 4});
    // Cells keep their coordinates through a resize: (1, 2) still holds 10 + 2 + 1 = 13, and the
    // added row y = 3 is filled with 0.
    EXPECT_EQ(Num("ds_grid_get", {r, 1, 2}), 13);
    EXPECT_EQ(Num("ds_grid_get", {r, 1, 3}), 0);
    // 70000 x 70000 is 4.9 billion cells, past the 32-bit range. The resize is refused and the
    // grid keeps its width of 2.
    Call("ds_grid_resize", {r, 70000, 70000});
    EXPECT_TRUE(ErrorSeen("ds_grid_resize: grid size 70000 x 70000 is too large"));
    EXPECT_EQ(Num("ds_grid_width", {r}), 2);
}
