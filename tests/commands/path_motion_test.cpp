// Paths, path following, motion grids with their path search and the motion planners: curves,
// the path table and chunk, instances stepping along paths with each end action, grid cells,
// rectangles and instances, routes on small grids, planners against walls.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "commands_fixture.h"
#include "Files/Function/Function_Game.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Motion/MotionPlanning.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Instance.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {

using Pts = std::vector<std::tuple<float, float>>;

// Collects the control points as they were added, leaving out their speeds, so a test can compare
// the path with a plain list. The tuples compare floats exactly, so this suits only values without
// rounding; the rotation test below reads single points with a tolerance instead.
Pts PointsOf(const CPath& p) {
    Pts out;
    for (int i = 0; i < p.GetNumber(); ++i) out.emplace_back(p.GetPoint(i).x, p.GetPoint(i).y);
    return out;
}
// Collects the computed curve, which for a smooth path differs from the control points in both
// place and number.
Pts CurveOf(const CPath& p) {
    Pts out;
    for (int i = 0; i < p.GetCurveCount(); ++i) out.emplace_back(p.GetCurvePoint(i).x, p.GetCurvePoint(i).y);
    return out;
}
// Kind 0 joins the points with straight lines, kind 1 smooths them. Each point gets the same
// speed, so paths whose speed varies have to be built point by point, as the ramp further down is.
CPath MakePath(int kind, bool closed, int precision, Pts points, float speed = 100) {
    CPath p;
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (auto& [x, y] : points) p.AddPoint(x, y, speed);
    return p;
}

// ---- curves ----

TEST(PathCurve, NewPathDefaultsAndEmptyPositions) {
    CPath p;
    EXPECT_EQ(p.GetNumber(), 0);
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_TRUE(p.IsClosed());
    EXPECT_EQ(p.GetPrecision(), 4);
    float x, y, s;
    // With no points to interpolate, the position falls back to the origin at speed 100.
    p.GetPosition(0.3f, &x, &y, &s);
    EXPECT_EQ(std::make_tuple(x, y, s), std::make_tuple(0.0f, 0.0f, 100.0f));
    // An index out of range yields a stand-by point with speed 1, which is a different fallback
    // from the 100 above.
    EXPECT_EQ(p.GetPoint(-1).speed, 1.0f);
}

// A closed curve repeats its first point at the end, so the square's length is 4 * 100 = 400. A
// smooth path bends between the midpoints of neighbouring segments, with the shared point as the
// control point. For (0,0), (100,0), (100,100) the bend runs from (50,0) to (100,50), and its
// middle is x = 0.25*50 + 0.5*100 + 0.25*100 = 87.5 and y = 0.25*50 = 12.5. Precision 2 halves
// each part once more. An open smooth path also keeps its two end points, a closed one has only
// bends.
TEST(PathCurve, CurvesOfStraightAndSmoothPaths) {
    struct Case {
        const char* name;
        CPath path;
        Pts curve;
        float length;
    } cases[] = {
        {"straight closed square", MakePath(0, true, 4, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
         {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, 400},
        {"smooth open precision 1", MakePath(1, false, 1, {{0, 0}, {100, 0}, {100, 100}}),
         {{0, 0}, {87.5f, 12.5f}, {100, 100}}, -1},
        {"smooth open precision 2", MakePath(1, false, 2, {{0, 0}, {100, 0}, {100, 100}}),
         {{0, 0}, {71.875f, 3.125f}, {87.5f, 12.5f}, {96.875f, 28.125f}, {100, 100}}, -1},
        {"smooth closed square precision 1", MakePath(1, true, 1, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
         {{87.5f, 12.5f}, {87.5f, 87.5f}, {12.5f, 87.5f}, {12.5f, 12.5f}, {87.5f, 12.5f}}, 300},
        {"smooth closed pair wraps", MakePath(1, true, 1, {{0, 0}, {100, 0}}), {{75, 0}, {25, 0}, {75, 0}}, 100},
        {"smooth closed precision 0 is empty", MakePath(1, true, 0, {{0, 0}, {100, 0}, {50, 50}}), {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurveOf(c.path), c.curve) << c.name;
        // A negative length in the table means that the length is not checked for that case.
        if (c.length >= 0) {
            EXPECT_FLOAT_EQ(c.path.GetLength(), c.length) << c.name;
        }
    }
}

// Positions are fractions of the whole length: 0.125 of 400 is 50 units along the top side, 0.5 is
// 200 units and so the opposite corner. Values outside 0..1 land on an end of the path, and both
// ends of a closed path are the same point.
TEST(PathCurve, PositionsAlongTheSquareAndSpeeds) {
    CPath sq = MakePath(0, true, 4, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    const std::tuple<float, float, float> table[] = {
        {0.125f, 50, 0}, {0.5f, 100, 100}, {1.0f, 0, 0}, {7.0f, 0, 0}, {-1.0f, 0, 0}};
    for (auto& [f, x, y] : table) {
        EXPECT_FLOAT_EQ(sq.GetX(f), x) << f;
        EXPECT_FLOAT_EQ(sq.GetY(f), y) << f;
    }
    // Speed is interpolated between the points as well: halfway from 100 to 50 it is 75.
    CPath ramp;
    ramp.SetClosed(false);
    ramp.AddPoint(0, 0, 100);
    ramp.AddPoint(100, 0, 50);
    EXPECT_FLOAT_EQ(ramp.GetSpeed(0.5f), 75);
    // The first two points coincide, so the first segment has length 0. It must neither divide by
    // its own length nor shift the result: half of the total length of 100 is still x = 50.
    CPath zero = MakePath(0, false, 4, {{0, 0}, {0, 0}, {100, 0}});
    EXPECT_FLOAT_EQ(zero.GetX(0.5f), 50);
}

TEST(PathCurve, EditsAndTransforms) {
    CPath p = MakePath(0, false, 4, {{0, 0}, {100, 0}, {100, 50}});
    // Mirroring flips x about the middle of the path's extent, here 50, so x = 0 and x = 100 trade
    // places. The average of the points would be about 66.7 and give other numbers. The order of
    // the points does not change.
    p.Mirror();
    EXPECT_EQ(PointsOf(p), (Pts{{100, 0}, {0, 0}, {0, 50}}));
    p.Reverse();
    EXPECT_EQ(PointsOf(p), (Pts{{0, 50}, {0, 0}, {100, 0}}));
    p.InsertPoint(4, 1, 1, 100);  // beyond the end: nothing
    p.InsertPoint(-1, 1, 1, 100);
    EXPECT_EQ(p.GetNumber(), 3);
    // Source and target are the same path here. The copy has to stop at the count it started with,
    // 3, because the list grows while it is being read.
    p.Append(&p);
    EXPECT_EQ(p.GetNumber(), 6);
    // Neither setter takes its value as given: kind 2 ends up as 0 and precision 12 is cut to 8.
    p.SetKind(2);
    EXPECT_EQ(p.GetKind(), 0);
    p.SetPrecision(12);
    EXPECT_EQ(p.GetPrecision(), 8);
    CPath r = MakePath(0, false, 4, {{0, 0}, {100, 0}});
    // The rotation is counter-clockwise on a y axis that points down, about the centre (50,0). The
    // left end therefore swings to the bottom, (50,50), and the right end to the top, y = -50. The
    // tolerance absorbs the rounding of sine and cosine.
    r.Rotate(90);
    EXPECT_NEAR(r.GetPoint(0).x, 50, 1e-3);
    EXPECT_NEAR(r.GetPoint(0).y, 50, 1e-3);
    EXPECT_NEAR(r.GetPoint(1).y, -50, 1e-3);
}

// ---- the table and its chunk ----

class PathTableTest : public CommandsTest {
protected:
    // The path table is global. Without emptying it here, the next test's first Path_Add would not
    // return 0, which these tests count on.
    void TearDown() override {
        Path_FreeAll();
        CommandsTest::TearDown();
    }
};

TEST_F(PathTableTest, IndicesNamesDeleteAssignAndDuplicate) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_STREQ(Path_GetName(0), "__newpath0");
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_EQ(Path_Add(), 2);
    Path_Get(0)->AddPoint(5, 6, 100);
    // Deleting leaves a hole in the table: the index stops existing and its name reads
    // "<undefined>", but later indices do not move up.
    EXPECT_TRUE(Path_Delete(2));
    EXPECT_FALSE(Path_Exists(2));
    EXPECT_STREQ(Path_GetName(2), "<undefined>");
    EXPECT_EQ(Path_Add(), 3) << "a deleted index is never reused";
    // Assigning to the deleted index fills the hole again with a copy of path 0.
    EXPECT_TRUE(Path_Assign(2, 0));
    EXPECT_EQ(Path_Get(2)->GetNumber(), 1);
    // The refilled slot exists but was never given a name, so the result is null. That differs
    // from the "<undefined>" of an index without a path, and callers have to cope with both.
    EXPECT_EQ(Path_GetName(2), nullptr);
    EXPECT_EQ(Path_FindByName("__newpath0"), 0);
    EXPECT_EQ(Path_FindByName("__NEWPATH0"), -1);
    EXPECT_FALSE(Path_Assign(3, 3));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "ERROR: Can not assign a path to itself!");
    EXPECT_FALSE(Path_Assign(9, 0));
    // The duplicate goes to the end of the table, index 4 after 3, and owns its points: adding one
    // to it leaves the source at a single point.
    int dup = Path_Duplicate(0);
    EXPECT_EQ(dup, 4);
    Path_Get(dup)->AddPoint(1, 1, 100);
    EXPECT_EQ(Path_Get(0)->GetNumber(), 1);
    EXPECT_EQ(Path_Duplicate(-1), -1);
}

// Writes the value in little-endian order, lowest byte first, and grows the buffer if the four
// bytes would not fit. The damage cases below use it to overwrite a single field of an otherwise
// valid file.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int k = 0; k < 4; ++k) b[at + k] = (uint8_t)(v >> (8 * k));
}
// Copies the bit pattern through memcpy, since a cast would convert the number to an integer.
void PutF32(std::vector<uint8_t>& b, size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(b, at, v);
}

TEST_F(PathTableTest, ChunkLoadsAndDamagedChunksAreRefused) {
    // File: [0..8) "PATH"+size, body at 8 up to 100: count 2, offsets {40, 0}, record at 40;
    // the name at 100 (a string chunk's text).
    std::vector<uint8_t> file(120, 0);
    PutU32(file, 8, 2);
    PutU32(file, 12, 40);
    PutU32(file, 16, 0);
    // A record starts with five 32-bit fields, 20 bytes in all: name offset, kind, closed,
    // precision and point count. The points follow at 60 with 12 bytes each, as x, y and speed.
    // The name offset leads straight to the text, not to a length in front of it.
    PutU32(file, 40, 100);
    PutU32(file, 44, 0);   // straight
    PutU32(file, 48, 0);   // open
    PutU32(file, 52, 4);
    PutU32(file, 56, 2);   // two points
    PutF32(file, 60, 0), PutF32(file, 64, 0), PutF32(file, 68, 100);
    PutF32(file, 72, 30), PutF32(file, 76, 40), PutF32(file, 80, 100);
    std::memcpy(&file[100], "pth_a", 6);
    // The chunk body is passed on its own, but the whole file goes with it because the offsets are
    // resolved against the file. The size 92 is the distance from the body at 8 to its end at 100.
    ASSERT_TRUE(Path_LoadChunk(&file[8], 92, file.data(), file.size()));
    EXPECT_EQ(Path_Count(), 1);  // the empty slot (offset 0) is not counted
    ASSERT_TRUE(Path_Exists(0));
    // The empty slot still takes up index 1, so the paths after it in a chunk would keep their
    // numbers.
    EXPECT_FALSE(Path_Exists(1));
    // The points (0,0) and (30,40) are the ends of a 30-40-50 triangle's long side.
    EXPECT_FLOAT_EQ(Path_Get(0)->GetLength(), 50);
    EXPECT_EQ(Path_FindByName("pth_a"), 0);
    // Offsets count from the start of the file: a record past the chunk's body, still inside
    // the file, loads (here from byte 90: a path without a name or points).
    std::vector<uint8_t> past = file;
    // The 20-byte header at 90 runs across the name text at 100, so its closed flag and precision
    // are made of letters. Only the name offset at 90, the kind at 94 and the point count at 106
    // are zero, which is why the test looks at nothing but the number of points.
    PutU32(past, 16, 90);
    ASSERT_TRUE(Path_LoadChunk(&past[8], 60, past.data(), past.size()));
    EXPECT_EQ(Path_Count(), 2);
    EXPECT_EQ(Path_Get(1)->GetNumber(), 0);
    // The body size is not consulted: offsets past it, still inside the file, are read.
    ASSERT_TRUE(Path_LoadChunk(&past[8], 4, past.data(), past.size()));
    // Loading replaces the table and does not add to it: after the repeated load there are still 2
    // paths, not 4.
    EXPECT_EQ(Path_Count(), 2);

    // Each case overwrites one field of the valid file, and several sit right at the limit. A
    // record at 101 needs 20 bytes and would end at 121 in a file of 120. Six points end at 60 +
    // 6*12 = 132, whereas five would end exactly at 120. A name at 120 starts on the first byte
    // after the file.
    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
    } damages[] = {{"count beyond the body", 8, 1000},           {"record beyond the file", 12, 101},
                   {"points beyond the file", 56, 6},            {"points far beyond the file", 56, 100000000},
                   {"negative point count", 56, 0xFFFFFFFF},     {"name beyond the file", 40, 120}};
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = file;
        PutU32(bad, d.at, d.value);
        std::string error;
        EXPECT_FALSE(Path_LoadChunk(&bad[8], 92, bad.data(), bad.size(), &error)) << d.name;
        EXPECT_FALSE(error.empty()) << d.name;
        // A refused chunk leaves an empty table. Neither the paths read before the damage nor
        // those of an earlier load remain; in the first round that means the two paths loaded
        // above.
        EXPECT_EQ(Path_Count(), 0) << d.name;
    }
}

// ---- instances, grids and planners in a room ----

enum : int { WALL = 0, WALKER = 1 };

// Gives each test a fresh room with two objects that share one sprite box: a solid wall and a
// walker that is not solid. Most planner calls pass false as their last argument, so that only
// solid instances stand in the way and walkers left over from earlier steps do not.
class PathMotionTest : public CommandsTest {
protected:
    // The variable tables and the built-in functions are set up once per process. The static flag
    // covers the case that the suite is set up again, for instance when the tests are repeated.
    static void SetUpTestSuite() {
        static bool once = false;
        if (!once) {
            once = true;
            Variable_InitTables(16, 1024, 0);
            GameFunctions_Register();
        }
    }
    void SetUp() override {
        CommandsTest::SetUp();
        Object_Init();
        Collision_ClearSprites();
        CollisionSpriteInfo box;
        // Right and bottom are the last pixels inside the box, so 15 makes it 16 wide and high. An
        // instance at x = 80 covers 80..96, and the positions expected in the tests below are
        // worked out from that size.
        box.right = 15;
        box.bottom = 15;
        Collision_SetSprite(0, box);
        CObject* wall = Object_Add(WALL, "wall");
        wall->flags |= OBJECT_SOLID;
        Object_Add(WALKER, "walker");
        // Relies on the object indices being the values of the enum, 0 and 1.
        for (int k = 0; k < 2; ++k) Object_Find(k)->spriteIndex = 0;
        g_RunRoom = new CRoom();
        g_RoomIndex = 0;
        g_NewRoom = -1;
        Collision_ResetTree();
        g_CollisionAllInTree = false;
    }
    void TearDown() override {
        // The instances leave the collision data while the room still lists them; once the room is
        // deleted there is no list left to walk.
        for (CInstance* i : g_RunRoom->active) Collision_RemoveInstance(i);
        delete g_RunRoom;
        g_RunRoom = nullptr;
        Collision_ResetTree();
        Object_Free();
        Path_FreeAll();
        MPGrid_FreeAll();
        g_NewRoom = -1;
        // The planner settings are global and some tests change them. The later tests count on a
        // turn of at most 30 degrees per step, so the values are put back here.
        MP_SetPotentialSettings(30, 10, 3, true);
        CommandsTest::TearDown();
    }
    CInstance* Make(int object, float x, float y) {
        CInstance* i = Command_InstanceCreateDepth(object, x, y, 0, nullptr, nullptr);
        // This has to be EXPECT and not ASSERT, because a failing ASSERT returns without a value
        // and does not compile in a function that returns one.
        EXPECT_NE(i, nullptr);
        return i;
    }
    // Runs a built-in by its script name with the given instance as self and no other instance. An
    // unknown name fails the test and returns the untouched result instead of calling through an
    // invalid id. The Call used elsewhere runs without a self.
    Val CallAs(CInstance* self, const char* name, std::vector<Val> args) {
        int id = -1;
        Val result;
        if (!Function_Find(name, &id)) {
            ADD_FAILURE() << name;
            return result;
        }
        std::vector<RValue> raw(args.size());
        for (size_t k = 0; k < args.size(); ++k) raw[k] = args[k].v;
        Function_Entry(id)->function(result.v, self, nullptr, (int)raw.size(), raw.data());
        return result;
    }
    // A path index holding an open straight path through the points.
    static int NewPath(Pts points, bool closed = false) {
        int index = Path_Add();
        CPath* p = Path_Get(index);
        // A new path is closed by default, so this has to be set even for an open one. The point
        // speed of 100 leaves the instance's path speed unscaled: a speed of 25 moves it 25 units
        // per step.
        p->SetClosed(closed);
        for (auto& [x, y] : points) p->AddPoint(x, y, 100);
        return index;
    }
    static CInstancePathData* PathData(CInstance* i) { return Instance_PathData(i, false); }
    // Notes the place after each step and drops the step's return value. Tests that care about
    // reaching the end call Instance_StepPath themselves.
    static Pts Positions(CInstance* i, int steps) {
        Pts out;
        for (int k = 0; k < steps; ++k) {
            Instance_StepPath(i);
            out.emplace_back(i->x, i->y);
        }
        return out;
    }
};

TEST_F(PathMotionTest, PathStartRelativeAndAbsoluteMoveAlongThePath) {
    int line = NewPath({{0, 0}, {100, 0}});
    CInstance* a = Make(WALKER, 10, 20);
    // The arguments after the path are speed, end action and whether the path's coordinates are
    // absolute. In relative mode the path is shifted so that its start lies on the instance at
    // (10,20), which puts its end at (110,20).
    CallAs(a, "path_start", {Val(line), Val(25), Val(0), BoolVal(false)});
    EXPECT_EQ(PathData(a)->path_index, line);
    EXPECT_EQ(Positions(a, 3), (Pts{{35, 20}, {60, 20}, {85, 20}})) << "relative: starts on the instance";
    EXPECT_EQ(Instance_State(a).direction, 0.0f);
    // The path moves the instance by its position alone. The direction follows the path, while the
    // instance's own speed stays 0, as otherwise it would be moved twice.
    EXPECT_EQ(Instance_State(a).speed, 0.0f);
    // The step returns true when it arrives at the end of the path: 4 * 25 = 100 units. With the
    // path gone, the next call returns false.
    EXPECT_TRUE(Instance_StepPath(a)) << "the end is reached on the fourth step";
    EXPECT_EQ(std::make_tuple(a->x, a->y), std::make_tuple(110.0f, 20.0f));
    EXPECT_EQ(PathData(a)->path_index, -1) << "end action 0 stops";
    EXPECT_FALSE(Instance_StepPath(a));

    CInstance* b = Make(WALKER, 500, 500);
    // A negative speed starts at the end of the path and runs towards its start, so the first step
    // leads from 100 to 50 and the direction is 180.
    CallAs(b, "path_start", {Val(line), Val(-50), Val(0), BoolVal(true)});
    EXPECT_EQ(std::make_tuple(b->x, b->y), std::make_tuple(100.0f, 0.0f)) << "absolute, backwards: at the end";
    EXPECT_EQ(Positions(b, 1), (Pts{{50, 0}}));
    EXPECT_EQ(Instance_State(b).direction, 180.0f);
}

TEST_F(PathMotionTest, EndActionsRestartContinueAndReverse) {
    int line = NewPath({{0, 0}, {100, 0}});
    // At speed 60 on a length of 100 the second step would reach 120 and triggers the end action;
    // the extra 20 units are dropped. Action 1 jumps back to the start. Action 2 stays at 100 and
    // lays the path on from there, giving 160 next. Action 3 stays at 100 and turns the speed to
    // -60, giving 40 next. Any other number, here 7, holds the instance at the end with its path
    // and speed kept.
    struct Case {
        int action;
        Pts positions;
        float speedAfter;
    } cases[] = {
        {1, {{60, 0}, {0, 0}, {60, 0}}, 60},
        {2, {{60, 0}, {100, 0}, {160, 0}}, 60},
        {3, {{60, 0}, {100, 0}, {40, 0}}, -60},
        {7, {{60, 0}, {100, 0}, {100, 0}}, 60},
    };
    for (const Case& c : cases) {
        CInstance* i = Make(WALKER, 0, 0);
        CallAs(i, "path_start", {Val(line), Val(60), Val(c.action), BoolVal(false)});
        Pts got = Positions(i, 3);
        ASSERT_EQ(got.size(), c.positions.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(std::get<0>(got[k]), std::get<0>(c.positions[k]), 1e-3) << "end action " << c.action << " step " << k;
            EXPECT_NEAR(std::get<1>(got[k]), std::get<1>(c.positions[k]), 1e-3) << "end action " << c.action << " step " << k;
        }
        EXPECT_EQ(PathData(i)->path_speed, c.speedAfter) << "end action " << c.action;
    }
}

TEST_F(PathMotionTest, PathStartErrorsAndPathEnd) {
    CInstance* a = Make(WALKER, 10, 10);
    int dot = NewPath({{5, 5}});  // no length
    // A path with a single point has length 0, so there is nothing to move along; 42 and -1 are
    // not in the table. Each is refused before the instance is touched: although the start is
    // absolute, it stays at (10,10).
    for (int bad : {dot, 42, -1}) {
        CallAs(a, "path_start", {Val(bad), Val(4), Val(0), BoolVal(true)});
        EXPECT_EQ(PathData(a)->path_index, -1) << bad;
        EXPECT_EQ(std::make_tuple(a->x, a->y), std::make_tuple(10.0f, 10.0f)) << bad;
    }
    int line = NewPath({{0, 0}, {100, 0}});
    CallAs(a, "path_start", {Val(line), Val(4), Val(0), BoolVal(false)});
    EXPECT_EQ(PathData(a)->path_index, line);
    CallAs(a, "path_end", {});
    EXPECT_EQ(PathData(a)->path_index, -1);
    EXPECT_FALSE(Instance_StepPath(a));
    Call("path_start", {Val(line), Val(4), Val(0), BoolVal(false)});  // no self: nothing
    EXPECT_TRUE(Errors().empty());
}

// The collision code reaches path motion through function pointers. One step of 10 on a length of
// 100 advances the position to 0.1, and restoring goes back to the stored previous position.
TEST_F(PathMotionTest, CollisionHooksStepAndRestoreThePathPosition) {
    int line = NewPath({{0, 0}, {100, 0}});
    CInstance* a = Make(WALKER, 0, 0);
    CallAs(a, "path_start", {Val(line), Val(10), Val(0), BoolVal(false)});
    Instance_SetPathPositionPrevious(a, 0.0f);
    // An ASSERT, since the next line calls through this pointer and would crash on null.
    ASSERT_NE(g_pfnCollisionStepPath, nullptr);
    g_pfnCollisionStepPath(a);
    EXPECT_FLOAT_EQ(PathData(a)->path_position, 0.1f);
    g_pfnCollisionRestorePath(a);
    EXPECT_FLOAT_EQ(PathData(a)->path_position, 0.0f);
}

TEST_F(PathMotionTest, GridCellsRectanglesAndSlots) {
    // The arguments are left, top, columns, rows, cell width and cell height: 4 by 3 cells of 32
    // pixels.
    int g = Call("mp_grid_create", {Val(0), Val(0), Val(4), Val(3), Val(32), Val(32)}).Num();
    EXPECT_EQ(g, 0);
    EXPECT_EQ(Call("mp_grid_create", {Val(0), Val(0), Val(2), Val(2), Val(8), Val(8)}).Num(), 1);
    EXPECT_EQ(Call("mp_grid_create", {Val(0), Val(0), Val(2), Val(2), Val(8), Val(8)}).Num(), 2);
    // Unlike path indices, the slot of a destroyed grid is handed out again: the next grid gets 1,
    // not 3.
    Call("mp_grid_destroy", {Val(1)});
    EXPECT_EQ(Call("mp_grid_create", {Val(0), Val(0), Val(2), Val(2), Val(8), Val(8)}).Num(), 1);
    int maxIndex = 0, allocated = 0;
    EXPECT_EQ(MPGrid_CountUsed(&maxIndex, &allocated), 3);
    EXPECT_EQ(std::make_tuple(maxIndex, allocated), std::make_tuple(2, 3));
    // A cell size of 0, a negative count, and more cells than 32-bit indices reach are refused.
    for (auto bad : {std::make_tuple(0, 0), std::make_tuple(-1, 4), std::make_tuple(600000000, 8)}) {
        // The pair holds the column count and the cell width. In the last case 600000000 columns
        // by 4 rows are 2.4 billion cells, more than the 2147483647 a signed 32-bit index can
        // hold.
        EXPECT_EQ(Call("mp_grid_create", {Val(0), Val(0), Val(std::get<0>(bad)), Val(4), Val(std::get<1>(bad)),
                                          Val(8)})
                      .Num(),
                  -1);
    }

    // A blocked cell reads -1 and a free one 0. Cells outside the grid and grids that do not exist
    // read -1 too, so the result alone does not tell these apart.
    auto cell = [&](int x, int y) { return Call("mp_grid_get_cell", {Val(g), Val(x), Val(y)}).Num(); };
    Call("mp_grid_add_cell", {Val(g), Val(1), Val(2)});
    EXPECT_EQ(cell(1, 2), -1);
    Call("mp_grid_clear_cell", {Val(g), Val(1), Val(2)});
    EXPECT_EQ(cell(1, 2), 0);
    EXPECT_EQ(cell(4, 0), -1) << "outside the grid";
    EXPECT_EQ(Call("mp_grid_get_cell", {Val(9), Val(0), Val(0)}).Num(), -1) << "no such grid";
    Call("mp_grid_add_cell", {Val(9), Val(0), Val(0)});  // ignored

    // Corners inclusive, swapped corners alike, left of the grid truncates into column 0.
    Call("mp_grid_add_rectangle", {Val(g), Val(32), Val(0), Val(0), Val(0)});
    // The pixel x = 32 is the first one of column 1, and because corners count as inside, columns
    // 0 and 1 are both blocked while column 2 and row 1 stay free.
    EXPECT_EQ(std::make_tuple(cell(0, 0), cell(1, 0), cell(2, 0), cell(0, 1)), std::make_tuple(-1, -1, 0, 0));
    Call("mp_grid_clear_all", {Val(g)});
    Call("mp_grid_add_rectangle", {Val(g), Val(-40), Val(40), Val(-5), Val(40)});
    EXPECT_EQ(std::make_tuple(cell(0, 1), cell(1, 1)), std::make_tuple(-1, 0));
    // A rectangle far larger than the grid is cut to it, so that all 12 cells are blocked and
    // nothing outside is written.
    Call("mp_grid_add_rectangle", {Val(g), Val(-100000), Val(-100000), Val(100000), Val(100000)});
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y) EXPECT_EQ(cell(x, y), -1);
    // Pixels 0..63 cover columns 0 and 1, and 0..31 only row 0. Column 2 starts at 64 and stays
    // blocked.
    Call("mp_grid_clear_rectangle", {Val(g), Val(0), Val(0), Val(63), Val(31)});
    EXPECT_EQ(std::make_tuple(cell(0, 0), cell(1, 0), cell(2, 0)), std::make_tuple(0, 0, -1));
}

// Routes as lists of points; the grid has 32-pixel cells from (0, 0).
TEST_F(PathMotionTest, GridPathRoutes) {
    int path = NewPath({});
    // A route starts at the exact start point, goes through the centres of the cells in between
    // and ends at the exact goal, so neither the first nor the last cell adds its centre. Cells
    // are numbered column * rows + row. With 3 rows the point (40,100) is column 1, row 3, so 1*3
    // + 3 = 6, the number of column 2, row 0. That is why its route goes on through (48,16). Where
    // several routes are equally short, the expected one also fixes the order in which neighbours
    // are tried.
    struct Case {
        const char* name;
        int columns, rows;
        std::vector<std::tuple<int, int>> blocked;
        int sx, sy, gx, gy;
        bool diagonal;
        bool found;
        Pts points;
    } cases[] = {
        {"same cell", 3, 3, {}, 3, 4, 20, 25, false, true, {{3, 4}, {20, 25}}},
        {"corridor", 5, 1, {}, 5, 5, 140, 5, false, true, {{5, 5}, {48, 16}, {80, 16}, {112, 16}, {140, 5}}},
        {"3x3 diagonal", 3, 3, {}, 0, 0, 70, 70, true, true, {{0, 0}, {48, 48}, {70, 70}}},
        {"3x3 straight", 3, 3, {}, 0, 0, 70, 70, false, true, {{0, 0}, {16, 48}, {16, 80}, {48, 80}, {70, 70}}},
        {"3x3 straight back", 3, 3, {}, 70, 70, 0, 0, false, true, {{70, 70}, {80, 48}, {80, 16}, {48, 16}, {0, 0}}},
        {"blocked corner", 2, 2, {{1, 0}}, 0, 0, 40, 40, true, true, {{0, 0}, {16, 48}, {40, 40}}},
        {"over the top", 4, 3, {{0, 0}, {2, 1}}, 100, 40, 10, 40, true, true,
         {{100, 40}, {112, 16}, {80, 16}, {48, 16}, {48, 48}, {10, 40}}},
        {"enclosed goal", 3, 3, {{1, 0}, {0, 1}, {1, 1}}, 80, 80, 5, 5, true, false, {{1, 1}}},
        {"blocked start", 3, 3, {{0, 0}}, 5, 5, 80, 80, true, false, {{1, 1}}},
        {"outside", 3, 3, {}, 5, 5, 500, 500, true, false, {{1, 1}}},
        // One row below the grid a point has the index of the next column's top cell and is
        // that cell; below the last column it is off the grid.
        {"goal one row below the grid", 3, 3, {}, 5, 5, 5, 100, true, true, {{5, 5}, {5, 100}}},
        {"start one row below the grid", 3, 3, {}, 40, 100, 5, 5, true, true, {{40, 100}, {48, 16}, {5, 5}}},
        {"goal below the last column", 3, 3, {}, 5, 5, 80, 100, true, false, {{1, 1}}},
        // Less than a cell before the grid truncates into its first column or row; a whole
        // cell before it is off the grid.
        {"goal just left of the grid", 3, 3, {}, 5, 5, -5, 5, true, true, {{5, 5}, {-5, 5}}},
        {"goal just above the grid", 3, 3, {}, 40, 5, 5, -5, true, true, {{40, 5}, {5, -5}}},
        {"goal a cell left of the grid", 3, 3, {}, 5, 5, -40, 5, true, false, {{1, 1}}},
        {"goal a cell above the grid", 3, 3, {}, 5, 5, 5, -40, true, false, {{1, 1}}},
    };
    for (const Case& c : cases) {
        int g = MPGrid_Create(0, 0, c.columns, c.rows, 32, 32);
        for (auto& [x, y] : c.blocked) MPGrid_AddCell(g, x, y);
        Path_Get(path)->Clear();
        // A marker point: a search that fails must leave the path as it was, so these cases expect
        // just (1,1), while a found route replaces it.
        Path_Get(path)->AddPoint(1, 1, 100);
        Val r = Call("mp_grid_path", {Val(g), Val(path), Val(c.sx), Val(c.sy), Val(c.gx), Val(c.gy),
                                      BoolVal(c.diagonal)});
        EXPECT_EQ(r.Num(), c.found ? 1 : 0) << c.name;
        EXPECT_EQ(PointsOf(*Path_Get(path)), c.points) << c.name;
        if (c.found) {
            // Routes are open, even though a new path is closed by default.
            EXPECT_FALSE(Path_Get(path)->IsClosed()) << c.name;
        }
        for (int x = 0; x < c.columns; ++x) {
            for (int y = 0; y < c.rows; ++y) {
                // The search uses the grid's own cells for its labels. They have to be back at 0
                // or -1 afterwards, or the next search on the same grid would start from old
                // labels.
                int v = MPGrid_GetCell(g, x, y);
                EXPECT_TRUE(v == 0 || v == -1) << c.name << " leaves its labels behind";
            }
        }
        MPGrid_Destroy(g);
    }
    Val missing = Call("mp_grid_path", {Val(0), Val(77), Val(0), Val(0), Val(0), Val(0), BoolVal(true)});
    // A path that does not exist gives undefined together with an error, which differs from the
    // plain 0 for a route that was not found.
    EXPECT_TRUE(missing.IsUndefined());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Trying to assign to a non-existing path.");
}

TEST_F(PathMotionTest, GridAddInstancesAndDataGridCopies) {
    int g = MPGrid_Create(0, 0, 4, 2, 16, 16);
    Make(WALL, 32, 0);   // box 32..48: with the edge allowance only column 2
    Make(WALKER, 0, 16);
    // Neither this wall nor the walker may block a cell: the wall is deactivated and the walker
    // belongs to another object than the one asked for. Cells (0,0) and (0,1) therefore stay free.
    CInstance* gone = Make(WALL, 0, 0);
    gone->m_flags |= INSTANCE_DEACTIVATED;
    Call("mp_grid_add_instances", {Val(g), Val(WALL), BoolVal(false)});
    EXPECT_EQ(std::make_tuple(MPGrid_GetCell(g, 1, 0), MPGrid_GetCell(g, 2, 0), MPGrid_GetCell(g, 3, 0),
                              MPGrid_GetCell(g, 0, 0), MPGrid_GetCell(g, 0, 1)),
              std::make_tuple(0, -1, 0, 0, 0));

    int small = MPGrid_Create(0, 0, 2, 2, 10, 10);
    MPGrid_AddCell(small, 1, 0);
    int ds = DsGrid_Create(2, 2);
    Call("mp_grid_to_ds_grid", {Val(small), Val(ds)});
    EXPECT_EQ(RValue_GetReal(DsGrid_Get(ds)->Cell(1, 0)), -1);
    EXPECT_EQ(RValue_GetReal(DsGrid_Get(ds)->Cell(0, 1)), 0);
    // The sizes have to match exactly. A data grid of 3 by 2 is refused for a grid of 2 by 2, and
    // a call without the second argument gives a different message.
    int wide = DsGrid_Create(3, 2);
    Call("mp_grid_to_ds_grid", {Val(small), Val(wide)});
    Call("mp_grid_to_ds_grid", {Val(small)});
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    EXPECT_EQ(Errors()[1], "Invalid source or destination grid");

    // When reading back, anything other than 0 blocks the cell. The values 0.5 and NaN are chosen
    // because both could be lost on the way: 0.5 would become 0 if it were cut to an integer
    // first.
    RValue_AssignReal(DsGrid_Get(ds)->Cell(0, 0), 0.5);
    RValue_AssignReal(DsGrid_Get(ds)->Cell(1, 0), 0);
    RValue_AssignReal(DsGrid_Get(ds)->Cell(0, 1), NAN);
    RValue_AssignReal(DsGrid_Get(ds)->Cell(1, 1), 0);
    MPGrid_FromDsGrid(small, ds, nullptr);
    EXPECT_EQ(std::make_tuple(MPGrid_GetCell(small, 0, 0), MPGrid_GetCell(small, 1, 0), MPGrid_GetCell(small, 0, 1),
                              MPGrid_GetCell(small, 1, 1)),
              std::make_tuple(-1, 0, -1, 0));
    MPGrid_FromDsGrid(small, wide, nullptr);
    EXPECT_EQ(Errors().back(), "ds_grid_to_mp_grid :: Error, grid sizes do not match");
    // The fixture's own TearDown frees paths and motion grids but no data grids, so the test does
    // it.
    DsGrid_DestroyIndex(ds);
    DsGrid_DestroyIndex(wide);
}

TEST_F(PathMotionTest, PointDirectionsAndSettings) {
    // Angles are in degrees, counter-clockwise from the right, with y pointing down: (1,1) lies
    // below and gives 315, (1,-1) lies above and gives 45. Two equal points have no direction and
    // give 0.
    const std::tuple<float, float, float, float, float> table[] = {
        {0, 0, 1, 1, 315}, {0, 0, 1, -1, 45}, {0, 0, 0, 5, 270}, {0, 0, -1, 0, 180}, {3, 3, 3, 3, 0}};
    for (auto& [x1, y1, x2, y2, d] : table) EXPECT_NEAR(MP_PointDirection(x1, y1, x2, y2), d, 1e-3);
    // Zeros are raised to 1 for both angles and the look-ahead factor.
    Call("mp_potential_settings", {Val(0), Val(0), Val(0), BoolVal(false)});
    const PotentialSettings& s = MP_GetPotentialSettings();
    EXPECT_EQ(std::make_tuple(s.max_rotation, s.rotation_step, s.ahead_factor, s.rotate_on_spot),
              std::make_tuple(1.0f, 1.0f, 1.0f, false));
}

TEST_F(PathMotionTest, LinearPlannerStepsAndPaths) {
    CInstance* a = Make(WALKER, 0, 0);
    EXPECT_EQ(CallAs(a, "mp_linear_step", {Val(100), Val(0), Val(10), BoolVal(false)}).Num(), 0);
    EXPECT_EQ(std::make_tuple(a->x, a->y), std::make_tuple(10.0f, 0.0f));
    // Only 5 units are left for a step of 10. The walker lands on the goal itself without
    // overshooting, and the step returns 1 for having arrived.
    EXPECT_EQ(CallAs(a, "mp_linear_step", {Val(15), Val(0), Val(10), BoolVal(false)}).Num(), 1);
    EXPECT_EQ(a->x, 15.0f);
    EXPECT_EQ(CallAs(a, "mp_linear_step", {Val(15), Val(0), Val(10), BoolVal(false)}).Num(), 1) << "on the goal";

    Make(WALL, 80, 0);  // box 80..96 blocks the way along y = 0
    EXPECT_EQ(CallAs(a, "mp_linear_step", {Val(100), Val(0), Val(30), BoolVal(false)}).Num(), 0);
    EXPECT_EQ(a->x, 45.0f);
    // The next place would be 75, whose box 75..91 overlaps the wall at 80. The step is given up
    // whole; the walker does not move up to the wall.
    EXPECT_EQ(CallAs(a, "mp_linear_step", {Val(100), Val(0), Val(30), BoolVal(false)}).Num(), 0);
    EXPECT_EQ(a->x, 45.0f) << "blocked: stays";
    // Naming an object makes instances of that object the only obstacles, so the same step now
    // goes into the wall.
    EXPECT_EQ(CallAs(a, "mp_linear_step_object", {Val(100), Val(0), Val(30), Val(WALKER)}).Num(), 0);
    EXPECT_EQ(a->x, 75.0f) << "only walkers block";

    int path = NewPath({});
    CInstance* b = Make(WALKER, 0, 100);
    EXPECT_EQ(CallAs(b, "mp_linear_path", {Val(path), Val(50), Val(100), Val(20), BoolVal(false)}).Num(), 1);
    EXPECT_EQ(PointsOf(*Path_Get(path)), (Pts{{0, 100}, {20, 100}, {40, 100}, {50, 100}}));
    EXPECT_EQ(std::make_tuple(b->x, b->y), std::make_tuple(0.0f, 100.0f)) << "put back";
    CInstance* c = Make(WALKER, 0, 0);
    c->x = 0;
    EXPECT_EQ(CallAs(c, "mp_linear_path", {Val(path), Val(200), Val(0), Val(20), BoolVal(false)}).Num(), 0);
    // From 0 in steps of 20 the walker gets to 60, with the box 60..76 still free. At 80 it would
    // stand in the wall, so the path ends there and the call returns 0.
    EXPECT_EQ(PointsOf(*Path_Get(path)).back(), std::make_tuple(60.0f, 0.0f)) << "ends at the last free place";
    // A step of 0 would never get nearer to the goal, so it must return at once instead of
    // looping.
    EXPECT_EQ(CallAs(c, "mp_linear_path", {Val(path), Val(200), Val(0), Val(0), BoolVal(false)}).Num(), 0);

    Val missing = CallAs(c, "mp_linear_path", {Val(99), Val(50), Val(0), Val(10), BoolVal(false)});
    EXPECT_TRUE(missing.IsUndefined());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Trying to assign to a non-existing path.");
}

TEST_F(PathMotionTest, PotentialPlannerGoesAroundAndTurnsOnTheSpot) {
    Make(WALL, 40, 0);  // box 40..56, 0..16 in the straight way
    CInstance* a = Make(WALKER, 0, 0);
    int path = NewPath({});
    // After the path come the goal, the step size and a factor that limits how much longer than
    // the straight way the route may be.
    EXPECT_EQ(CallAs(a, "mp_potential_path", {Val(path), Val(120), Val(0), Val(4), Val(4), BoolVal(false)}).Num(), 1);
    const CPath& p = *Path_Get(path);
    EXPECT_EQ(PointsOf(p).back(), std::make_tuple(120.0f, 0.0f));
    for (int i = 0; i < p.GetNumber(); ++i) {
        const PathPoint& q = p.GetPoint(i);
        // The check uses the walker's own box at each point, since a point may lie outside the
        // wall while the box around it does not. It works only because the planner has put the
        // instance back and left it unchanged.
        EXPECT_TRUE(Command_IsFree(a, q.x, q.y)) << "point " << i << " runs into the wall";
    }
    EXPECT_EQ(std::make_tuple(a->x, a->y), std::make_tuple(0.0f, 0.0f));
    EXPECT_EQ(CallAs(a, "mp_potential_path", {Val(path), Val(120), Val(0), Val(4), Val(0.5), BoolVal(false)}).Num(), 0)
        << "factor below 1";
    EXPECT_TRUE(CallAs(a, "mp_potential_path_object", {Val(99), Val(1), Val(1), Val(4), Val(2), Val(WALL)}).IsUndefined());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Trying to assign to a non-existing path.");

    // Boxed in: each step turns 30 degrees counter-clockwise.
    CInstance* boxed = Make(WALKER, 300, 300);
    for (auto [x, y] : {std::make_tuple(280, 300), std::make_tuple(320, 300), std::make_tuple(300, 280),
                        std::make_tuple(300, 320), std::make_tuple(280, 280), std::make_tuple(320, 320),
                        std::make_tuple(280, 320), std::make_tuple(320, 280)}) {
        // The eight walls stand 20 pixels away in both axes, so only 4 free pixels remain on each
        // side of the 16-pixel box. A step of 8 hits a wall in every direction the planner tries.
        Make(WALL, (float)x, (float)y);
    }
    Instance_SetDirection(boxed, 0);
    EXPECT_EQ(CallAs(boxed, "mp_potential_step", {Val(400), Val(300), Val(8), BoolVal(false)}).Num(), 0);
    EXPECT_EQ(Instance_State(boxed).direction, 30.0f);
    EXPECT_EQ(std::make_tuple(boxed->x, boxed->y), std::make_tuple(300.0f, 300.0f));
    CInstance* free = Make(WALKER, 0, 200);
    EXPECT_EQ(CallAs(free, "mp_potential_step_object", {Val(100), Val(200), Val(10), Val(WALL)}).Num(), 0);
    EXPECT_EQ(std::make_tuple(free->x, free->y), std::make_tuple(10.0f, 200.0f));
}

// One tried direction against the instance's own: both are brought into 0..360 before they are
// compared, the step itself follows the direction as given.
TEST_F(PathMotionTest, TryDirectionNormalisesBothDirections) {
    // The two directions may differ by at most the 30 degrees of the settings, with the limit
    // included: 30 passes and 30.5 does not. The difference is taken the short way round, so 350
    // and 10 are 20 apart, and 90 and 271 are 179 apart. A step of 10 at 30 degrees adds 8.66 to x
    // and takes 5 from y, as y points down.
    struct Case {
        float current, tried;
        bool moves;
        float x, y;  // where a step of 10 from (100, 100) lands
    } cases[] = {
        {0, 30, true, 108.660255f, 95},    {0, 30.5f, false, 100, 100}, {350, 10, true, 109.848078f, 98.263518f},
        {0, 360, true, 110, 100},          {0, 720, true, 110, 100},    {0, -30, true, 108.660255f, 105},
        {90, 271, false, 100, 100},        {180, -180, true, 90, 100},
    };
    for (const Case& c : cases) {
        CInstance* i = Make(WALKER, 100, 100);
        Instance_SetDirection(i, c.current);
        EXPECT_EQ(MP_TryDirection(c.tried, i, 10, TARGET_ALL, false), c.moves) << c.current << " -> " << c.tried;
        EXPECT_NEAR(i->x, c.x, 1e-3) << c.current << " -> " << c.tried;
        EXPECT_NEAR(i->y, c.y, 1e-3) << c.current << " -> " << c.tried;
        // Moves the used walker far off, so that it does not stand on the place where the next
        // case starts.
        Instance_SetPosition(i, -1000, -1000);
    }
}

// A saved game's direction is loaded as it stands, unreduced: 360-degree loops alone would never
// end from 2^33 on (adding 360 no longer changes it) and take tens of milliseconds per tried
// direction just below. Each such direction compares as its remainder of 360, at once.
TEST_F(PathMotionTest, TryDirectionOnARawSavedDirectionEnds) {
    for (float raw : {3.0e9f, -3.0e9f, 17179869184.0f, 1.0e20f, -1.0e20f}) {
        // Works out the expected direction separately. fmod keeps the sign of its first argument,
        // so a negative remainder needs 360 added to fall into 0..360.
        float reduced = std::fmod(raw, 360.0f);
        if (reduced < 0) reduced += 360.0f;
        // The reduced direction is the same as the raw one, so the step is taken. Turning a
        // further 90 degrees is over the limit of 30 and is refused, also when the sum lies above
        // 360.
        for (auto [tried, moves] : {std::pair{reduced, true}, std::pair{reduced + 90, false}}) {
            CInstance* i = Make(WALKER, 100, 100);
            // Written straight into the state, past Instance_SetDirection, to stand for a value
            // that was loaded unreduced.
            Instance_State(i).direction = raw;
            EXPECT_EQ(MP_TryDirection(tried, i, 10, TARGET_ALL, false), moves) << raw << " -> " << tried;
            Instance_SetPosition(i, -1000, -1000);
        }
    }
    // An infinite direction has no remainder: every direction may be taken.
    CInstance* i = Make(WALKER, 100, 100);
    Instance_State(i).direction = INFINITY;
    EXPECT_TRUE(MP_TryDirection(45, i, 10, TARGET_ALL, false));
}

// The path forms against walls: what they return, how many points they gather and that the
// instance ends where and as it started.
TEST_F(PathMotionTest, PlannerPathsStallLimitAndRestoreTheInstance) {
    // A walker boxed in at (300, 300) and a wall across the way at (48, 0).
    for (auto [x, y] : {std::make_tuple(280, 300), std::make_tuple(320, 300), std::make_tuple(300, 280),
                        std::make_tuple(300, 320), std::make_tuple(280, 280), std::make_tuple(320, 320),
                        std::make_tuple(280, 320), std::make_tuple(320, 280), std::make_tuple(48, 0)}) {
        Make(WALL, (float)x, (float)y);
    }
    // The point counts include the start. The linear walk into the wall notes 0, 8, 16, 24 and 32,
    // as the box at 40 would reach 56 and overlap the wall at 48, which makes 5. The nearly
    // straight walk needs 101 steps for 400 units, one more than 400 / 4, because of its bend. A
    // goal nearer than one linear step is accepted without a test for walls: from 24 to 40 with a
    // step of 30 gives 1 and 2 points, though the box at 40 overlaps the wall.
    struct Case {
        const char* name;
        const char* builtin;
        float sx, sy;
        std::vector<Val> args;  // after the path index
        bool onSpot;
        // A point count of -1 means that the number of points is not checked.
        int result, points;
    } cases[] = {
        {"boxed in stalls on its 101st step", "mp_potential_path", 300, 300, {Val(400), Val(300), Val(4), Val(4), BoolVal(false)},
         false, 0, 102},
        {"boxed in turning on the spot stalls alike", "mp_potential_path", 300, 300,
         {Val(400), Val(300), Val(4), Val(4), BoolVal(false)}, true, 0, 102},
        // Facing 45 degrees, the first step may turn only 30 of them: a slight bend, still within
        // the factor.
        {"nearly straight at factor 1", "mp_potential_path", 0, 100, {Val(400), Val(100), Val(4), Val(1), BoolVal(false)}, true, 1,
         102},
        {"a detour longer than factor 1", "mp_potential_path", 0, 4, {Val(120), Val(4), Val(4), Val(1), BoolVal(false)}, true, 0, -1},
        {"goal on the start", "mp_potential_path", 0, 100, {Val(0), Val(100), Val(4), Val(2), BoolVal(false)}, true, 1, 2},
        {"linear into the wall", "mp_linear_path", 0, 0, {Val(120), Val(0), Val(8), BoolVal(false)}, true, 0, 5},
        {"linear blocked goal within a step", "mp_linear_path", 24, 0, {Val(40), Val(0), Val(30), BoolVal(false)}, true, 1, 2},
        {"linear goal on the start", "mp_linear_path", 5, 5, {Val(5), Val(5), Val(8), BoolVal(false)}, true, 1, 2},
        // A goal that is not a number is walked like any other and never reached: the walk gives
        // 0 and the instance is put back.
        {"linear goal not a number", "mp_linear_path", 0, 200, {Val(std::nan("")), Val(0), Val(8), BoolVal(false)}, true, 0, -1},
        {"potential goal not a number", "mp_potential_path", 0, 200, {Val(0), Val(std::nan("")), Val(4), Val(2), BoolVal(false)},
         true, 0, -1},
    };
    for (const Case& c : cases) {
        MP_SetPotentialSettings(30, 10, 3, c.onSpot);
        CInstance* i = Make(WALKER, c.sx, c.sy);
        // The planners turn the instance as they walk. Starting at 45 rather than at 0 makes it
        // show if the direction is not put back.
        Instance_SetDirection(i, 45);
        // The path starts with a point of its own. The expected counts leave no room for it, so
        // they also show that the planner empties the path first.
        int path = NewPath({{7, 7}});
        std::vector<Val> args = {Val(path)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(CallAs(i, c.builtin, args).Num(), c.result) << c.name;
        if (c.points >= 0) {
            EXPECT_EQ(Path_Get(path)->GetNumber(), c.points) << c.name;
        }
        // Compared exactly and not within a tolerance: the position and direction have to be the
        // stored values, not the walk undone step by step.
        EXPECT_EQ(std::make_tuple(i->x, i->y, Instance_State(i).direction), std::make_tuple(c.sx, c.sy, 45.0f)) << c.name;
        Instance_SetPosition(i, -1000, -1000);
    }
}

}  // namespace
