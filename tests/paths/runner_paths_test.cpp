// Paths and motion where a game meets them: the runner on data files whose PATH chunk paths are
// read by scripts and followed by instances, whose motion grids answer mp_grid_path, and whose
// planners walk around solid blocks.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Paths.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Fixture for the tests below. Each of them fills a Game with chunks, objects and a room, has it
// run, and compares the lines the game's scripts printed. The VMAssembler lambdas do not take part
// in the game itself: they emit script code beforehand, so a C++ loop in them is unrolled into
// that code and C++ values become constants in it.
class PathsRunner : public RunnerTestBase {
protected:
    PathsRunner() : RunnerTestBase("zk_paths_runner_") {}
};

// "(x,y)" for the first n points of the path held in the instance variable "p".
void PrintPoints(VMAssembler& a, const std::string& label, int n)
{
    // For n = 2 and the label "L" the format becomes "L ({0},{1}) ({2},{3})". The coordinates are
    // calls made by the script at the moment it prints, so the path has to be in "p" by then and
    // should have at least n points.
    std::string format = label;
    std::vector<Push> args;
    for (int i = 0; i < n; ++i) {
        // Point i owns the placeholders 2i and 2i+1, so its x and y must be pushed in that order
        // right below, or the printed pairs shift.
        format += " (" + std::string("{") + std::to_string(2 * i) + "},{" + std::to_string(2 * i + 1) + "})";
        args.push_back(Result("path_get_point_x", {V(-1, "p"), D(i)}));
        args.push_back(Result("path_get_point_y", {V(-1, "p"), D(i)}));
    }
    Print(a, format, args);
}

TEST_F(PathsRunner, ChunkPathsReachScriptsAndInstancesFollowThem)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // Gives no kind, closed flag or precision, so the values expected for path 0 (0, 0 and 4)
        // are the defaults of the spec.
        datafile::PathAssetSpec line{.name = "pth_line", .points = {{0, 0, 100}, {40, 0, 100}}};
        // Closed, so its length counts the way back as well: a leg of 30 by 40 is 50 long, and
        // there and back makes 100. Kind 2 and precision 12 are expected to reach the script
        // unchanged.
        datafile::PathAssetSpec odd{.name = "pth_odd", .kind = 2, .closed = true, .precision = 12,
                                    .points = {{0, 0, 100}, {30, 40, 100}}};
        // Smooth and closed, with the coarsest split. Each corner's curve runs between the middles
        // of its two sides and is cut once: for the corner (100,0) that gives x = 50/4 + 100/2 +
        // 100/4 = 87.5 and y = 50/4 = 12.5. The four such points form a square with sides of 75,
        // hence the length 300.
        datafile::PathAssetSpec round{.name = "", .kind = 1, .closed = true, .precision = 1,
                                      .points = {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}};
        // The empty second entry still takes up index 1, so pth_odd keeps index 2 and the smooth
        // square index 3. Index 1 must then answer as a path that does not exist: -1 for the
        // numbers, 0 for closed and undefined for the name.
        datafile::PathChunk(w, {line, std::nullopt, odd, round});
    });
    g.Object("obj_walker", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             // Unrolled into four separate prints with the index written into each label, so a
             // missing path shows up as its own line.
             for (int i = 0; i < 4; ++i) {
                 Print(a, "path " + std::to_string(i) + " exists={0} kind={1} closed={2} precision={3} number={4} length={5}",
                       {Result("path_exists", {D(i)}), Result("path_get_kind", {D(i)}), Result("path_get_closed", {D(i)}),
                        Result("path_get_precision", {D(i)}), Result("path_get_number", {D(i)}),
                        Result("path_get_length", {D(i)})});
             }
             Print(a, "path names {0} {1} {2}",
                   {Result("path_get_name", {D(0)}), Result("path_get_name", {D(1)}), Result("path_get_name", {D(2)})});
             // path_add gives 4, the index after the four entries of the chunk: the hole at index
             // 1 is not filled.
             Print(a, "path lookup {0} {1}", {Result("asset_get_index", {S("pth_odd")}), Result("path_add", {})});
             // The smooth square from its start (87.5, 12.5), a quarter of its length per step.
             Do(a, "path_start", {D(3), D(75), D(0), D(1)});
             // The instance is placed at (500,500), so reading (87.5,12.5) here shows that
             // path_start itself moves it to the start of the path, before any step has run.
             Print(a, "path start x={0} y={1}", {V(-1, "x"), V(-1, "y")});
         }},
        {EV_STEP, 2, [](VMAssembler& a) { Print(a, "path at x={0} y={1}", {V(-1, "x"), V(-1, "y")}); }},
        {EV_OTHER, 8, [](VMAssembler& a) {
             // The fourth step of 75 completes the length of 300 and raises this event. Ending the
             // game here means no fourth "path at" line follows, which fixes the event's place
             // before the end step.
             Print(a, "path end");
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.x = 500, .y = 500, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "path ");
    // Stops the test at once, since the lines of a run that had to be cut off say nothing. The
    // game has to end itself, and the scripts do so with game_end.
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "path 0 exists=1 kind=0 closed=0 precision=4 number=2 length=40",
                             "path 1 exists=0 kind=-1 closed=0 precision=-1 number=-1 length=-1",
                             "path 2 exists=1 kind=2 closed=1 precision=12 number=2 length=100",
                             "path 3 exists=1 kind=1 closed=1 precision=1 number=4 length=300",
                             "path names pth_line <undefined> pth_odd",
                             "path lookup 2 4",
                             "path start x=87.50 y=12.50",
                             "path at x=87.50 y=87.50",
                             "path at x=12.50 y=87.50",
                             "path at x=12.50 y=12.50",
                             "path end",
                         }))
        << run.all;
}

// A path scale of 0 divides the step by 0: with a speed the position runs out at once and the end
// action applies; without one the position stays (0 / 0 does not make the instance's place NaN).
TEST_F(PathsRunner, AScaleOfZeroRunsToTheEndWithASpeedAndStaysWithout)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::PathAssetSpec line{.name = "pth_line", .points = {{0, 0, 100}, {40, 0, 100}}};
        datafile::PathChunk(w, {line});
    });
    g.Object("obj_walker", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             // The scope -5 is the global one, which G reads back below; -1 is the instance that
             // runs the script.
             Set(a, -5, "frame", D(0));
             // Starts with speed 0, so nothing moves until the step event sets a speed. The
             // absolute flag puts the walker on the path's start (0,0) although the room places it
             // at (10,10).
             Do(a, "path_start", {D(0), D(0), D(0), D(1)});
             Set(a, -1, "path_scale", D(0));
         }},
        {EV_STEP, 2, [](VMAssembler& a) {
             // Counts the frames by hand. This is the end step event, so the print after it shows
             // the place and position that the frame's path motion left behind.
             a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame");
             Print(a, "path step {0} x={1} y={2} index={3} position={4}",
                   {G("frame"), V(-1, "x"), V(-1, "y"), V(-1, "path_index"), V(-1, "path_position")});
             const int go = a.Label();
             // Comparison 3 is equality and Bf jumps when it fails, so the speed is set in frame 2
             // only. As that happens after the frame's motion, the first motion with a speed is
             // that of frame 3.
             a.PushV(-5, "frame").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
             Set(a, -1, "path_speed", D(4));
             a.Bind(go);
             const int more = a.Label();
             // Frame 3 is the last one needed: by its end step the path has run out and its end
             // event has been raised.
             a.PushV(-5, "frame").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(more);
             Do(a, "game_end");
             a.Bind(more);
         }},
        {EV_OTHER, 8, [](VMAssembler& a) { Print(a, "path end"); }},
    });
    datafile::RoomSpec r;
    r.instances = {{.x = 10, .y = 10, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "path ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Steps 1 and 2 hold still at scale 0 without a speed. The end event then comes before the
    // line of step 3, because the motion runs ahead of the end step. Index -1 there means that end
    // action 0 has let go of the path, at position 1.
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "path step 1 x=0 y=0 index=0 position=0",
                             "path step 2 x=0 y=0 index=0 position=0",
                             "path end",
                             "path step 3 x=0 y=0 index=-1 position=1",
                         }))
        << run.all;
}

// Record offsets count from the start of the file: a record the PATH chunk's table points at
// loads wherever in the file it lies, here in a chunk the loader passes over.
TEST_F(PathsRunner, ARecordOutsideThePathChunkLoads)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // Written by hand and not through PathChunk, because the record has to lie outside the
        // chunk that lists it.
        datafile::ChunkWriter& table = w.Chunk("PATH");
        // A count of one entry, then a zero that holds the place of its offset at byte 4. RefAt
        // fills it in once the place of the record is known.
        table.U32(1).U32(0);
        datafile::ChunkWriter& far = w.Chunk("HELP");
        // The first chunk's reference is used here after a second chunk has been opened, so the
        // writer must not move its chunks when it adds one.
        table.RefAt(4, far.Here());
        // The fields of a record in file order: name, kind, closed flag, precision and number of
        // points. The points follow as x, y and speed, so the count of 2 has to match the six
        // floats below.
        far.Str("pth_far").I32(0).U32(0).I32(4).U32(2);
        far.F32(0).F32(0).F32(100).F32(30).F32(40).F32(100);
    });
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "path far {0} {1} {2} {3}",
                                     {Result("path_exists", {D(0)}), Result("path_get_name", {D(0)}),
                                      Result("path_get_number", {D(0)}), Result("path_get_length", {D(0)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "path ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // From (0,0) to (30,40) is 50. A record read from the wrong place would hardly give the name,
    // the count and this length together.
    EXPECT_EQ(run.lines, std::vector<std::string>{"path far 1 pth_far 2 50"}) << run.all;
}

TEST_F(PathsRunner, GridSearchFindsCellsByIndexAndRoutesAroundBlockedCells)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // 5 x 3 cells of 32; column 1 blocked in rows 0 and 1.
                               Set(a, -1, "g", Result("mp_grid_create", {D(0), D(0), D(5), D(3), D(32), D(32)}));
                               Set(a, -1, "p", Result("path_add", {}));
                               // 63 is the last coordinate inside column 1 and row 1. With 64 the
                               // rectangle would reach column 2 and row 2 (64 / 32 = 2) and close
                               // the corridor in the bottom row.
                               Do(a, "mp_grid_add_rectangle", {V(-1, "g"), D(32), D(0), D(63), D(63)});
                               // Runs one search into the path "p" and prints two lines: the
                               // result with the number of points, then the first n points. The
                               // arguments go to mp_grid_path unchanged: grid, path, start x and
                               // y, goal x and y, and whether diagonals are allowed.
                               auto route = [](VMAssembler& a, const std::string& label, std::vector<Push> args, int n) {
                                   Set(a, -1, "r", Result("mp_grid_path", args));
                                   Print(a, label + "={0} number={1}", {V(-1, "r"), Result("path_get_number", {V(-1, "p")})});
                                   PrintPoints(a, label, n);
                               };
                               // Without diagonals the one way from column 0 to column 4 is down
                               // to row 2, below the block, and up again. That is 9 cells,
                               // counting both ends: three down, one under the block, three up in
                               // column 2, and two to the right.
                               route(a, "grid corridor", {V(-1, "g"), V(-1, "p"), D(16), D(16), D(144), D(16), D(0)}, 9);
                               // Read after a search on purpose: whatever marks the search needs
                               // must be gone from the cells again. Cells the route went through
                               // read 0 and a blocked one reads -1; a leftover mark would change
                               // later searches too.
                               Print(a, "grid labels {0} {1} {2} {3} {4}",
                                     {Result("mp_grid_get_cell", {V(-1, "g"), D(0), D(2)}),
                                      Result("mp_grid_get_cell", {V(-1, "g"), D(2), D(2)}),
                                      Result("mp_grid_get_cell", {V(-1, "g"), D(4), D(0)}),
                                      Result("mp_grid_get_cell", {V(-1, "g"), D(1), D(0)}),
                                      Result("mp_grid_get_cell", {V(-1, "g"), D(0), D(0)})});
                               // With diagonals the blocked corner is not cut.
                               route(a, "grid around", {V(-1, "g"), V(-1, "p"), D(16), D(80), D(80), D(16), D(1)}, 5);
                               // Frees the cells again. Cell (1,1) is on the straight diagonal of
                               // the next route, which would otherwise have to go around it.
                               Do(a, "mp_grid_clear_all", {V(-1, "g")});
                               // Goes from cell (0,0) to (2,2) over (1,1). The first and last
                               // points are the coordinates as given, here (10,20) and (75,70);
                               // only the cells between them give their centres, 32 + 16 = 48.
                               route(a, "grid diagonal", {V(-1, "g"), V(-1, "p"), D(10), D(20), D(75), D(70), D(1)}, 3);
                               // One row below the grid a point has the index of the next
                               // column's top cell and is that cell: as goal and as start.
                               route(a, "grid below goal", {V(-1, "g"), V(-1, "p"), D(16), D(16), D(16), D(100), D(1)}, 2);
                               // Cells are numbered column by column, 3 to a column. The start
                               // (16,100) is column 0, row 3, so 0 * 3 + 3 = 3, which is also
                               // column 1, row 0. From there the goal in column 3 is two cells
                               // away, over the centre (80,16).
                               route(a, "grid below start", {V(-1, "g"), V(-1, "p"), D(16), D(100), D(112), D(16), D(0)}, 3);
                               // Below the last column, a whole cell left of the grid, and the goal
                               // blocked: refused, path kept.
                               Do(a, "mp_grid_add_cell", {V(-1, "g"), D(4), D(2)});
                               // The point (140,100) is column 4, row 3, so index 4 * 3 + 3 = 15,
                               // one past the last cell, 14; it is tried as goal and as start. -40
                               // / 32 is -1.25, a whole column outside. (140,70) lies in cell
                               // (4,2), blocked just above.
                               Print(a, "grid refused {0} {1} {2} {3}",
                                     {Result("mp_grid_path", {V(-1, "g"), V(-1, "p"), D(16), D(16), D(140), D(100), D(1)}),
                                      Result("mp_grid_path", {V(-1, "g"), V(-1, "p"), D(140), D(100), D(16), D(16), D(1)}),
                                      Result("mp_grid_path", {V(-1, "g"), V(-1, "p"), D(16), D(16), D(-40), D(16), D(1)}),
                                      Result("mp_grid_path", {V(-1, "g"), V(-1, "p"), D(16), D(16), D(140), D(70), D(1)})});
                               // The 3 points are those of the "grid below start" route: a refused
                               // search must not clear the path first.
                               Print(a, "grid kept number={0}", {Result("path_get_number", {V(-1, "p")})});
                               // Less than a cell left of the grid is its first column.
                               route(a, "grid near left", {V(-1, "g"), V(-1, "p"), D(80), D(80), D(-5), D(84), D(0)}, 3);
                               // A cell size of 0 is refused; a negative one makes a grid.
                               Print(a, "grid sizes {0} {1}",
                                     {Result("mp_grid_create", {D(0), D(0), D(4), D(4), D(0), D(8)}),
                                      Result("mp_grid_create", {D(0), D(0), D(4), D(4), D(8), D(-2)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "grid ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // In "grid near left" the goal x of -5 is cut to column 0 (-5 / 32 rounds towards zero), yet
    // the path ends on -5 itself. In the last line the grid of negative height gets index 1, right
    // after the first grid, so the refused one before it took up no index.
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "grid corridor=1 number=9",
                             "grid corridor (16,16) (16,48) (16,80) (48,80) (80,80) (80,48) (80,16) (112,16) (144,16)",
                             "grid labels 0 0 0 -1 0",
                             "grid around=1 number=5",
                             "grid around (16,80) (48,80) (80,80) (80,48) (80,16)",
                             "grid diagonal=1 number=3",
                             "grid diagonal (10,20) (48,48) (75,70)",
                             "grid below goal=1 number=2",
                             "grid below goal (16,16) (16,100)",
                             "grid below start=1 number=3",
                             "grid below start (16,100) (80,16) (112,16)",
                             "grid refused 0 0 0 0",
                             "grid kept number=3",
                             "grid near left=1 number=3",
                             "grid near left (80,80) (48,80) (-5,84)",
                             "grid sizes -1 1",
                         }))
        << run.all;
}

// A search whose wavefront holds more than 4095 cells at once grows the shared queue while it
// wraps around; a later search reuses it. Without diagonals the route from (1050, 1050) to
// (0, 0) runs up column 1050, then left along row 0: the start, 2099 centres and the goal.
TEST_F(PathsRunner, GridSearchesWithWideWavefrontsKeepTheirOrder)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // Without diagonals the cells at distance d from the start form a
                               // diamond of 4d cells. At d = 1024 that is 4096, the first ring
                               // above 4095, and the start at 1050 leaves at least 1049 cells on
                               // each side, so no edge cuts that ring short.
                               Set(a, -1, "g", Result("mp_grid_create", {D(0), D(0), D(2100), D(2100), D(1), D(1)}));
                               Set(a, -1, "p", Result("path_add", {}));
                               // The second round searches the same grid with the queue the first
                               // one has grown. Any difference between the two lines would mean
                               // that state was carried over.
                               for (int round = 0; round < 2; ++round) {
                                   Set(a, -1, "r", Result("mp_grid_path", {V(-1, "g"), V(-1, "p"), D(1050), D(1050), D(0), D(0), D(0)}));
                                   // Many routes of 2100 steps are equally short, and the order of
                                   // the queue decides between them. Point 1 shows the first step
                                   // up, point 1050 the corner in row 0 and point 1051 the first
                                   // step left, so the three tell this route from the others. The
                                   // cells are 1 wide, so centres end in .5.
                                   Print(a, "grid wide r={0} number={1} at1={2},{3} at1050={4},{5} at1051={6},{7}",
                                         {V(-1, "r"),
                                          Result("path_get_number", {V(-1, "p")}),
                                          Result("path_get_point_x", {V(-1, "p"), D(1)}), Result("path_get_point_y", {V(-1, "p"), D(1)}),
                                          Result("path_get_point_x", {V(-1, "p"), D(1050)}),
                                          Result("path_get_point_y", {V(-1, "p"), D(1050)}),
                                          Result("path_get_point_x", {V(-1, "p"), D(1051)}),
                                          Result("path_get_point_y", {V(-1, "p"), D(1051)})});
                               }
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "grid ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Distance 1050 + 1050 = 2100 steps, so 2101 points. Both rounds have to give exactly this
    // line.
    const std::string line = "grid wide r=1 number=2101 at1=1050.50,1049.50 at1050=1050.50,0.50 at1051=1049.50,0.50";
    EXPECT_EQ(run.lines, (std::vector<std::string>{line, line})) << run.all;
}

// A grid is refused only when its cells cannot be had: more than 32-bit cell indices reach, or
// more than the memory holds (the game goes on); a grid larger than 2^26 cells that fits is made.
TEST_F(PathsRunner, GridsAreRefusedOnlyWhenTheirCellsCannotBeHad)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // 10000 * 8000 is 80000000 cells, above 2^26 = 67108864. The reads
                               // below take its last cell, which is free, and the column after it,
                               // which answers -1 as a blocked cell does.
                               Set(a, -1, "big", Result("mp_grid_create", {D(0), D(0), D(10000), D(8000), D(8), D(8)}));
                               Print(a, "grid big {0} cell {1} outside {2}",
                                     {V(-1, "big"), Result("mp_grid_get_cell", {V(-1, "big"), D(9999), D(7999)}),
                                      Result("mp_grid_get_cell", {V(-1, "big"), D(10000), D(0)})});
                               // 2147483647 * 2 = 4294967294 cells, which a signed 32-bit index
                               // cannot number.
                               Print(a, "grid past indices {0}",
                                     {Result("mp_grid_create", {D(0), D(0), D(2147483647), D(2), D(8), D(8)})});
                               // With a single row the count is 2147483647, which still fits a
                               // signed 32-bit index, so here it is the allocation that has to
                               // fail and be turned into -1.
                               Print(a, "grid past memory {0}",
                                     {Result("mp_grid_create", {D(0), D(0), D(2147483647), D(1), D(8), D(8)})});
                               // Shows that the script runs on after the failed allocation, and
                               // that the two refused grids used up no index: the next one is 1.
                               Print(a, "grid next {0}", {Result("mp_grid_create", {D(0), D(0), D(2), D(2), D(8), D(8)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    // The limit makes the outcome the same on machines with plenty of memory. It has to leave room
    // for the 80000000 cells of the first grid but not for the 2147483647 of the third, so
    // changing a grid size means checking it again.
    RunResult run = RunGameMemoryLimited(g, dir, "grid ", 2048, {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"grid big 0 cell 0 outside -1", "grid past indices -1",
                                                   "grid past memory -1", "grid next 1"}))
        << run.all;
}

TEST_F(PathsRunner, GridCopiesIntoADataStructureGridOfItsSize)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -1, "g", Result("mp_grid_create", {D(0), D(0), D(3), D(2), D(16), D(16)}));
                               // One blocked cell off the diagonal: if columns and rows were
                               // swapped in the copy, the -1 would not arrive at (2,1).
                               Do(a, "mp_grid_add_cell", {V(-1, "g"), D(2), D(1)});
                               Set(a, -1, "d", Result("ds_grid_create", {D(3), D(2)}));
                               // A value that must be gone afterwards. The source cell is free,
                               // and reading 0 there proves that free cells are written too and
                               // not just blocked ones.
                               Do(a, "ds_grid_set", {V(-1, "d"), D(0), D(0), D(7)});
                               // The motion grid is the source and comes first; ds_grid_to_mp_grid
                               // below takes the two the other way round. Both grids are 3 by 2.
                               Do(a, "mp_grid_to_ds_grid", {V(-1, "g"), V(-1, "d")});
                               Print(a, "grid copy {0} {1} {2}",
                                     {Result("ds_grid_get", {V(-1, "d"), D(2), D(1)}), Result("ds_grid_get", {V(-1, "d"), D(0), D(0)}),
                                      Result("ds_grid_get", {V(-1, "d"), D(1), D(1)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "grid ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"grid copy -1 0 0"}) << run.all;
}

// ds_grid_to_mp_grid calls its third argument per cell only when it is a function: the function
// blocks the diagonal; a number calls nothing, and reading its unset answer is the error.
TEST_F(PathsRunner, GridFromADataStructureGridCallsOnlyAFunction)
{
    Game g;
    // Returns whether its second and third arguments are equal. Those are the cell's column and
    // row, so the answer is true on the diagonal and blocks it. The first argument is not read.
    VMAssembler diagonal("ksl_Script_scr_diagonal");
    diagonal.PushV(-6, "argument1").PushV(-6, "argument2").Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR).Ret();
    g.Script("scr_diagonal", diagonal, 3);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -1, "g", Result("mp_grid_create", {D(0), D(0), D(3), D(3), D(16), D(16)}));
                               Set(a, -1, "d", Result("ds_grid_create", {D(3), D(3)}));
                               // method turns the script's index into a function value. The plain
                               // index would be a number, which is the case tried further down.
                               Do(a, "ds_grid_to_mp_grid",
                                  {V(-1, "d"), V(-1, "g"), Result("method", {D(-1), Result("asset_get_index", {S("scr_diagonal")})})});
                               // Prints the nine cells row by row. The size of args before the
                               // push is the next placeholder, so the format runs from {0} to {8}.
                               auto cells = [&a](const std::string& label) {
                                   std::vector<Push> args;
                                   std::string format = label;
                                   for (int y = 0; y < 3; ++y)
                                       for (int x = 0; x < 3; ++x) {
                                           format += " {" + std::to_string(args.size()) + "}";
                                           args.push_back(Result("mp_grid_get_cell", {V(-1, "g"), D(x), D(y)}));
                                       }
                                   Print(a, format, args);
                               };
                               cells("grid function");
                               // The number 1 is no function, so the call has to raise an error.
                               // This script has no game_end: the error must end the run, or it
                               // would time out.
                               Do(a, "ds_grid_to_mp_grid", {V(-1, "d"), V(-1, "g"), D(1)});
                               Print(a, "grid not reached");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "grid ", {"-headless", "-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // A single line, so "grid not reached" must be missing: the script stopped at the failing
    // call.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"grid function -1 0 0 0 -1 0 0 0 -1"})) << run.all;
    // The message is no line printed by the script, so it is looked for in the whole output.
    EXPECT_NE(run.all.find("bool argument is unset"), std::string::npos) << run.all;
}

// A callable that destroys both grids ends the copy: nothing is written into the freed cells.
TEST_F(PathsRunner, GridFromADataStructureGridStopsWhenTheCallableDestroysTheGrids)
{
    Game g;
    // Destroys motion grid 0 and data structure grid 0, the first of each kind that this game
    // creates, while the copy is still walking over them. It then returns true, which asks for the
    // cell to be blocked: a copy that went on would write that answer into freed memory.
    VMAssembler destroyer("ksl_Script_scr_destroyer");
    Do(destroyer, "mp_grid_destroy", {D(0)});
    Do(destroyer, "ds_grid_destroy", {D(0)});
    // Leaves its result on the stack as the value for Ret; is_real of a number is true.
    Call(destroyer, "is_real", {D(1)});
    destroyer.Ret();
    g.Script("scr_destroyer", destroyer, 3);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // 64 by 64 gives 4096 cells. The first call already destroys the
                               // grids, so 4095 cells are left for a copy that fails to stop.
                               Set(a, -1, "g", Result("mp_grid_create", {D(0), D(0), D(64), D(64), D(16), D(16)}));
                               Set(a, -1, "d", Result("ds_grid_create", {D(64), D(64)}));
                               Do(a, "ds_grid_to_mp_grid",
                                  {V(-1, "d"), V(-1, "g"), Result("method", {D(-1), Result("asset_get_index", {S("scr_destroyer")})})});
                               // Gets index 0 again, the one the destroyed grid has given back.
                               // Its cells must read 0, so nothing of the stopped copy may end up
                               // in the new grid.
                               Set(a, -1, "n", Result("mp_grid_create", {D(0), D(0), D(2), D(2), D(16), D(16)}));
                               Print(a, "grid after {0} {1} {2}",
                                     {V(-1, "n"), Result("mp_grid_get_cell", {V(-1, "n"), D(0), D(0)}),
                                      Result("mp_grid_get_cell", {V(-1, "n"), D(1), D(1)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "grid ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"grid after 0 0 0"})) << run.all;
}

TEST_F(PathsRunner, StoredPrecisionBeyondTheScriptRangeLoadsWithBoundedCurves)
{
    // Long legs and the largest precision: split to that depth, the curves would need more
    // points than any machine holds.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // The points are left empty here and filled by the loop below: 64 of them with x jumping
        // between -3e30 and 3e30, so each leg is at least 6e30 long.
        datafile::PathAssetSpec deep{.name = "pth_deep", .kind = 1, .closed = true, .precision = 0x7FFFFFFF, .points = {}};
        for (int i = 0; i < 64; ++i)
            deep.points.push_back({i % 2 ? 3e30f : -3e30f, static_cast<float>(i) * 1e29f, 100});
        // Copied after the loop, so it has the same 64 points and differs in name and precision
        // only.
        datafile::PathAssetSpec negative = deep;
        negative.name = "pth_negative";
        negative.precision = -1;
        // The one path whose curve is checked by value. The corner's curve runs from (2000,0) to
        // (4000,2000), and the path is symmetric, so position 0.5 is the middle of that curve: x =
        // 2000/4 + 4000/2 + 4000/4 = 3500.
        datafile::PathAssetSpec twelve{.name = "pth_twelve", .kind = 1, .precision = 12,
                                       .points = {{0, 0, 100}, {4000, 0, 100}, {4000, 4000, 100}}};
        datafile::PathChunk(w, {deep, negative, twelve});
    });
    // path_get_number counts the points as stored and not those of the curve, so it stays at 64 or
    // 3 however deep the split goes. path_get_x is what makes the test depend on the curve.
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               for (int i = 0; i < 3; ++i)
                                   Print(a, "path " + std::to_string(i) + " precision={0} number={1} x={2}",
                                         {Result("path_get_precision", {D(i)}), Result("path_get_number", {D(i)}),
                                          Result("path_get_x", {D(i), D(0.5)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    // Under a memory limit a split without a bound shows up as a failed run and does not eat up
    // the machine's memory.
    RunResult run = RunGameMemoryLimited(g, dir, "path ", 2048, {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 3u) << run.all;
    // rfind with position 0 can match at the start only, so this compares the beginning of the
    // line. The x value is left open because it depends on how far the split is bounded.
    EXPECT_EQ(run.lines[0].rfind("path 0 precision=2147483647 number=64 x=", 0), 0u) << run.lines[0];
    EXPECT_EQ(run.lines[1].rfind("path 1 precision=-1 number=64 x=", 0), 0u) << run.lines[1];
    // A short path of precision 12 keeps its depth and its curve.
    EXPECT_EQ(run.lines[2], "path 2 precision=12 number=3 x=3500.00") << run.lines[2];
}

// A 16 x 16 bounding-box sprite for walkers and walls.
void AddBoxSprite(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16}});
        datafile::SpriteSpec s;
        s.name = "spr_box";
        s.width = s.height = 16;
        // The edges of the box are inclusive: 0 to 15 is 16 pixels.
        s.bboxRight = s.bboxBottom = 15;
        s.frames = pages;
        // The list holds this sprite alone, so its index is 0, the value the objects' sprite
        // fields are set to.
        datafile::WriteSprites(w, {s});
    });
}

TEST_F(PathsRunner, PlannersStepAndRecordPathsAroundSolidBlocks)
{
    Game g;
    AddBoxSprite(g);
    const int wall = g.Object("obj_wall", {});
    g.objects[static_cast<size_t>(wall)].sprite = 0;
    // The planner calls below pass 0 as their last argument, which makes them avoid solid
    // instances only; without this flag the walker would go straight through the wall.
    g.objects[static_cast<size_t>(wall)].solid = true;
    const int walker = g.Object("obj_walker", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "frame", D(0));
             Set(a, -1, "p", Result("path_add", {}));
             // A direction no planner would pick for a goal straight to the right, so the "plan
             // after" line shows whether planning a path changed it.
             Set(a, -1, "direction", D(90));
             // Straight at the wall (box 48..64): the path ends at the last free place.
             Set(a, -1, "r", Result("mp_linear_path", {V(-1, "p"), D(120), D(0), D(8), D(0)}));
             Print(a, "plan linear={0} number={1}", {V(-1, "r"), Result("path_get_number", {V(-1, "p")})});
             // The last point is x = 32: there the walker's box covers 32 to 47 and the wall
             // begins at 48. The next step, to 40, would overlap it. Steps of 8 from 0 to 32 make
             // 5 points, and the result is 0 because the goal was not reached.
             PrintPoints(a, "plan linear", 5);
             // Around it: the path ends on the goal; the walker stays where and as it was.
             Set(a, -1, "r", Result("mp_potential_path", {V(-1, "p"), D(120), D(0), D(4), D(4), D(0)}));
             Print(a, "plan potential={0} end=({1},{2})",
                   {V(-1, "r"), Result("path_get_x", {V(-1, "p"), D(1)}), Result("path_get_y", {V(-1, "p"), D(1)})});
             Print(a, "plan after x={0} y={1} direction={2}", {V(-1, "x"), V(-1, "y"), V(-1, "direction")});
             // Remembers the size of the potential path, so that the refused calls can be compared
             // with it. They are refused for a length factor of 0.5, which is below 1, and for a
             // step size of 0.
             Set(a, -1, "n", Result("path_get_number", {V(-1, "p")}));
             // Refused arguments leave the path as it was.
             Print(a, "plan refused {0} {1}",
                   {Result("mp_potential_path", {V(-1, "p"), D(120), D(0), D(4), D(0.5), D(0)}),
                    Result("mp_linear_path", {V(-1, "p"), D(120), D(0), D(0), D(0)})});
             Print(a, "plan kept before={0} after={1}", {V(-1, "n"), Result("path_get_number", {V(-1, "p")})});
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             // Unlike the path planners this moves the walker. It goes from 0 to 12 and 24; the
             // next step would put its box at 36 to 51, into the wall at 48, so it stays at 24. No
             // shorter step is taken, and 0 is returned as long as the goal is not reached.
             Set(a, -1, "r", Result("mp_linear_step", {D(120), D(0), D(12), D(0)}));
             Print(a, "plan step={0} x={1} direction={2}", {V(-1, "r"), V(-1, "x"), V(-1, "direction")});
             int skip = a.Label();
             // Four frames are enough for two free steps and two blocked ones, which shows that a
             // blocked walker stays put and does not creep on.
             a.PushV(-1, "frame").PushD(4).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
             Do(a, "game_end");
             a.Bind(skip);
         }},
    });
    g.objects[static_cast<size_t>(walker)].sprite = 0;
    datafile::RoomSpec r;
    r.instances = {{.x = 0, .y = 0, .objectIndex = walker, .id = 100001}, {.x = 48, .y = 0, .objectIndex = wall, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "plan ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "plan linear=0 number=5",
                             "plan linear (0,0) (8,0) (16,0) (24,0) (32,0)",
                             "plan potential=1 end=(120,0)",
                             "plan after x=0 y=0 direction=90",
                             "plan refused 0 0",
                             "plan kept before=37 after=37",
                             "plan step=0 x=12 direction=0",
                             "plan step=0 x=24 direction=0",
                             "plan step=0 x=24 direction=0",
                             "plan step=0 x=24 direction=0",
                         }))
        << run.all;
}

// The tried offsets are whole multiples of the rotation step below 180: with a step of 180/11
// the eleventh would be 180 itself, so the way straight back from the goal is never tried.
TEST_F(PathsRunner, PotentialStepsTryOffsetsBelowHalfATurnOnly)
{
    Game g;
    g.Object("obj_walker", {{EV_CREATE, 0, [](VMAssembler& a) {
                                 // 11 * 16.363636 is 179.999996, which rounds to 180 in single
                                 // precision. The tenth offset, about 163.6, is some 16.4 degrees
                                 // away from the walker's direction of 180, more than the largest
                                 // turn of 10. So no tried direction is allowed, and with turning
                                 // on the spot off the walker keeps its direction as well.
                                 Do(a, "mp_potential_settings", {D(10), D(16.363636), D(1), D(0)});
                                 Set(a, -1, "direction", D(180));
                                 // The goal lies straight to the right, direction 0, exactly
                                 // opposite to where the walker faces. If the offset 180 were
                                 // tried it would need no turn at all, and the walker would step
                                 // back to x = 90.
                                 Set(a, -1, "r", Result("mp_potential_step", {D(200), D(100), D(10), D(0)}));
                                 Print(a, "plan r={0} x={1} y={2} direction={3}", {V(-1, "r"), V(-1, "x"), V(-1, "y"), V(-1, "direction")});
                                 // Puts the planner settings back to GameMaker's defaults; they
                                 // are shared by the whole game and not kept per instance.
                                 Do(a, "mp_potential_settings", {D(30), D(10), D(3), D(1)});
                                 Do(a, "game_end");
                             }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "plan ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"plan r=0 x=100 y=100 direction=180"})) << run.all;
}

// Settings below 1 are raised to 1 and any other value is kept, a NaN one too: with a NaN
// largest turn no direction is too far, so a walker facing away from its goal steps straight at
// it, and a NaN rotation step still tries the goal's own direction first.
TEST_F(PathsRunner, PotentialSettingsKeepWhatIsNotBelowOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Game g;
    g.Object("obj_walker", {{EV_CREATE, 0, [nan](VMAssembler& a) {
                                 // Unrolled into three blocks of script code, one for each pair of
                                 // settings. In the last one 0.5 is raised to 1, still less than
                                 // the 10 degrees between the walker's direction of 180 and the
                                 // nearest tried one, 170, so it cannot move.
                                 for (const auto& [label, maxRot, rotStep] :
                                      std::vector<std::tuple<std::string, double, double>>{
                                          {"nan turn", nan, 10}, {"nan both", nan, nan}, {"low turn", 0.5, 10}}) {
                                     // Comparisons with NaN are false, so it does not count as
                                     // below 1 and is stored as it is; for the same reason no turn
                                     // is then found larger than it.
                                     Do(a, "mp_potential_settings", {D(maxRot), D(rotStep), D(1), D(0)});
                                     // Place and direction are set anew for each case, because a
                                     // case that moves leaves the walker at x = 110 facing 0,
                                     // where the next one would prove nothing.
                                     Set(a, -1, "x", D(100));
                                     Set(a, -1, "y", D(100));
                                     Set(a, -1, "direction", D(180));
                                     Set(a, -1, "r", Result("mp_potential_step", {D(200), D(100), D(10), D(0)}));
                                     Print(a, "plan " + label + " r={0} x={1} y={2} direction={3}",
                                           {V(-1, "r"), V(-1, "x"), V(-1, "y"), V(-1, "direction")});
                                 }
                                 Do(a, "mp_potential_settings", {D(30), D(10), D(3), D(1)});
                                 Do(a, "game_end");
                             }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "plan ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The moving cases go from 100 to 110, one whole step of 10, and turn by 180 degrees at once.
    // The result is 0 in each case because the goal at x = 200 is still far off.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"plan nan turn r=0 x=110 y=100 direction=0",
                                                   "plan nan both r=0 x=110 y=100 direction=0",
                                                   "plan low turn r=0 x=100 y=100 direction=180"}))
        << run.all;
}

// A goal, step or factor that is no number is walked like any other: a goal or step that is no
// number ends the walk at the step bound with the points gathered and gives 0, a factor that is
// no number never stops a walk that reaches its goal; the walker stays where it was.
TEST_F(PathsRunner, PathsToAGoalThatIsNoPointEndAtTheStepBound)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Game g;
    g.Object("obj_walker", {{EV_CREATE, 0, [nan](VMAssembler& a) {
                                 Set(a, -1, "p", Result("path_add", {}));
                                 // The distance to NaN is NaN, so the test for having arrived does
                                 // not come true. The 1000001 points are the start and one for
                                 // each of 1000000 steps, the bound that keeps the call from
                                 // running forever.
                                 Set(a, -1, "r", Result("mp_linear_path", {V(-1, "p"), D(nan), D(0), D(4), D(0)}));
                                 Print(a, "plan linear r={0} number={1} x={2} y={3}",
                                       {V(-1, "r"), Result("path_get_number", {V(-1, "p")}), V(-1, "x"), V(-1, "y")});
                                 // Writes into the same path. Its count is again 1000001 and not
                                 // the sum of both, so each planner starts with an emptied path.
                                 Set(a, -1, "r", Result("mp_potential_path", {V(-1, "p"), D(nan), D(nan), D(4), D(2), D(0)}));
                                 Print(a, "plan potential r={0} number={1} x={2} y={3}",
                                       {V(-1, "r"), Result("path_get_number", {V(-1, "p")}), V(-1, "x"), V(-1, "y")});
                                 // Here the goal is a real point but the step is not, so the
                                 // planned place turns into NaN. The instance must still read x =
                                 // 100 and y = 100 afterwards.
                                 Set(a, -1, "r", Result("mp_linear_path", {V(-1, "p"), D(120), D(100), D(nan), D(0)}));
                                 Print(a, "plan linear step r={0} number={1} x={2} y={3}",
                                       {V(-1, "r"), Result("path_get_number", {V(-1, "p")}), V(-1, "x"), V(-1, "y")});
                                 // From (100,100) the goal is 20 away, so 5 steps of 4 reach it:
                                 // with the start that is 6 points and the result 1. The earlier
                                 // calls have left the walker in place, which this count relies
                                 // on.
                                 Set(a, -1, "r", Result("mp_potential_path", {V(-1, "p"), D(120), D(100), D(4), D(nan), D(0)}));
                                 Print(a, "plan potential factor r={0} number={1} x={2} y={3}",
                                       {V(-1, "r"), Result("path_get_number", {V(-1, "p")}), V(-1, "x"), V(-1, "y")});
                                 Do(a, "game_end");
                             }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "plan ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"plan linear r=0 number=1000001 x=100 y=100",
                                                   "plan potential r=0 number=1000001 x=100 y=100",
                                                   "plan linear step r=0 number=1000001 x=100 y=100",
                                                   "plan potential factor r=1 number=6 x=100 y=100"}))
        << run.all;
}

TEST_F(PathsRunner, PathsAndGridsDrawOnTheFrame)
{
    Game g;
    // Window and room are both 64 by 64, so a room coordinate is also the pixel that draw_getpixel
    // reads.
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // The y of 10.5 is the middle of pixel row 10, so the line covers that row clearly, and
        // row 14 stays free of it.
        datafile::PathChunk(w, {datafile::PathAssetSpec{.name = "pth_bar", .points = {{2, 10.5f, 100}, {60, 10.5f, 100}}}});
    });
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                          // Covers x from 0 to 64 and y from 20 to 52, below the path at 10.5, so
                          // that grid and path can be read apart. The second cell, from x = 32 on,
                          // is then blocked to get the other colour.
                          Set(a, -1, "g", Result("mp_grid_create", {D(0), D(20), D(2), D(1), D(32), D(32)}));
                          Do(a, "mp_grid_add_cell", {V(-1, "g"), D(1), D(0)});
                      }},
                     {EV_STEP, 0, [](VMAssembler& a) {
                          // Clearing, drawing and reading back happen within one event, so the
                          // pixels read are the ones just drawn. The order counts: the grid has to
                          // come before the second path, which lies over it.
                          Do(a, "draw_clear", {D(0)});
                          Do(a, "mp_grid_draw", {V(-1, "g")});
                          Do(a, "draw_set_colour", {D(0xFFFFFF)});
                          // The last argument makes the drawing absolute, so the two zeros before
                          // it do not move the path.
                          Do(a, "draw_path", {D(0), D(0), D(0), D(1)});
                          // Relative: the path's start moves to (2, 40.5), over the grid.
                          Do(a, "draw_set_colour", {D(0xFF0000)});
                          // The path starts at (2,10.5), so it is moved down by 30 and crosses the
                          // grid at y = 40.5. The pixel (50,40) lies on it inside the blocked cell
                          // and has to show the path's colour and not the cell's.
                          Do(a, "draw_path", {D(0), D(2), D(40.5), D(0)});
                          Print(a, "draw path={0} off={1} green={2} red={3} moved={4}",
                                {Result("draw_getpixel", {D(30), D(10)}), Result("draw_getpixel", {D(30), D(14)}),
                                 Result("draw_getpixel", {D(10), D(30)}), Result("draw_getpixel", {D(40), D(30)}),
                                 Result("draw_getpixel", {D(50), D(40)})});
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "draw ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Colours keep red in the lowest byte and blue in the highest. So 255 is the red of the
    // blocked cell, 32768 = 0x008000 the green of the free one, 16711680 = 0xFF0000 the blue of
    // the moved path and 16777215 the white of the first.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"draw path=16777215 off=0 green=32768 red=255 moved=16711680"})) << run.all;
}

}  // namespace
