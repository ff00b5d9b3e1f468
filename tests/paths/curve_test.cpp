// Path curves: the edge cases of straight and smooth, open and closed paths as one table of
// exact curve points and lengths, and straight paths built point by point matching a rebuild.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "Files/Path/Path_Class.h"

namespace {

using Pts = std::vector<std::tuple<float, float>>;

Pts CurveOf(const CPath& p)
{
    Pts out;
    for (int i = 0; i < p.GetCurveCount(); ++i) out.emplace_back(p.GetCurvePoint(i).x, p.GetCurvePoint(i).y);
    return out;
}

CPath Make(int kind, bool closed, int precision, const Pts& points)
{
    CPath p;
    p.SetKind(kind);
    p.SetClosed(closed);
    p.SetPrecision(precision);
    for (auto& [x, y] : points) p.AddPoint(x, y, 100);
    return p;
}

TEST(PathCurves, EdgeCasesGiveExactlyTheirPointsAndLengths)
{
    struct Case {
        const char* name;
        CPath path;
        Pts curve;
        float length;
        Pts positions;  // at fractions 0, 0.5 and 1
    } cases[] = {
        {"straight open single point", Make(0, false, 4, {{7, 9}}), {{7, 9}}, 0, {{7, 9}, {7, 9}, {7, 9}}},
        {"straight closed single point", Make(0, true, 4, {{7, 9}}), {{7, 9}, {7, 9}}, 0, {{7, 9}, {7, 9}, {7, 9}}},
        {"straight with a zero-length leg", Make(0, false, 4, {{0, 0}, {0, 0}, {100, 0}}), {{0, 0}, {0, 0}, {100, 0}},
         100, {{0, 0}, {50, 0}, {100, 0}}},
        {"smooth open pair is the line", Make(1, false, 4, {{0, 0}, {100, 0}}), {{0, 0}, {100, 0}}, 100,
         {{0, 0}, {50, 0}, {100, 0}}},
        {"smooth open single point twice", Make(1, false, 4, {{3, 4}}), {{3, 4}, {3, 4}}, 0, {{3, 4}, {3, 4}, {3, 4}}},
        {"smooth open precision 0", Make(1, false, 0, {{0, 0}, {100, 0}, {100, 100}}), {{0, 0}, {100, 100}},
         141.42136f, {{0, 0}, {50, 50}, {100, 100}}},
        {"smooth closed single point", Make(1, true, 4, {{5, 6}}), {{5, 6}, {5, 6}}, 0, {{5, 6}, {5, 6}, {5, 6}}},
        {"smooth open precision 1", Make(1, false, 1, {{0, 0}, {100, 0}, {100, 100}}),
         {{0, 0}, {87.5f, 12.5f}, {100, 100}}, -1, {}},
        {"smooth closed square starts off the control points", Make(1, true, 1, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
         {{87.5f, 12.5f}, {87.5f, 87.5f}, {12.5f, 87.5f}, {12.5f, 12.5f}, {87.5f, 12.5f}}, 300,
         {{87.5f, 12.5f}, {12.5f, 87.5f}, {87.5f, 12.5f}}},
        // Each half stops splitting once its control leg is 4 pixels or shorter.
        {"smooth short legs stop early", Make(1, false, 8, {{0, 0}, {16, 0}, {16, 16}}),
         {{0, 0}, {11.5f, 0.5f}, {14, 2}, {15.5f, 4.5f}, {16, 16}}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CurveOf(c.path), c.curve);
        if (c.length >= 0) {
            EXPECT_FLOAT_EQ(c.path.GetLength(), c.length);
        }
        const float fractions[] = {0, 0.5f, 1};
        for (size_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_FLOAT_EQ(c.path.GetX(fractions[i]), std::get<0>(c.positions[i])) << "fraction " << fractions[i];
            EXPECT_FLOAT_EQ(c.path.GetY(fractions[i]), std::get<1>(c.positions[i])) << "fraction " << fractions[i];
        }
    }
}

TEST(PathCurves, StoredDepthsUpToTwelveAreKeptAndOnlyHugeCurvesLoseDepth)
{
    // Legs long enough that every split goes to the full depth.
    auto stored = [](int32_t precision, int pieces) {
        std::vector<PathPoint> points;
        for (int i = 0; i < pieces + 2; ++i) points.push_back({i % 2 ? 1e30f : 0.0f, static_cast<float>(i) * 1e30f, 100});
        CPath p;
        p.Load(1, false, precision, points.data(), static_cast<int32_t>(points.size()));
        return p.GetCurveCount();
    };
    struct Case {
        int32_t precision;
        int pieces;
        int32_t curve;  // points: the ends and (2^depth - 1) per piece
    } cases[] = {
        {8, 1, 2 + 255},            // the scripts' largest depth: as stored
        {8, 100, 2 + 100 * 255},
        {12, 1, 2 + 4095},          // a stored precision is kept as it is
        {13, 1, 2 + 8191},
        {12, 100, 2 + 100 * 4095},
        {30, 100, 2 + 100 * 65535},
        {12, 2048, 2 + 2048 * 4095},
        {12, 2049, 2 + 2049 * 2047},  // past 2^23 points the depth goes down
        {12, 40000, 2 + 40000 * 255},  // but never below 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "precision " << c.precision << ", " << c.pieces << " pieces");
        EXPECT_EQ(stored(c.precision, c.pieces), c.curve);
    }
    // The deepest splits, and those of a negative precision, stop within 2^23 points; single
    // precision runs out of distinct midpoints just short of that depth.
    for (int32_t precision : {0x7FFFFFFF, -1}) {
        SCOPED_TRACE(testing::Message() << "precision " << precision);
        const int32_t curve = stored(precision, 1);
        EXPECT_LE(curve, 2 + 8388607);
        EXPECT_GT(curve, 2 + 4194303);
    }
}

TEST(PathCurves, SpeedsAndEditsKeepTheRules)
{
    CPath p = Make(1, true, 4, {{0, 0}, {100, 0}, {50, 50}});
    p.Clear();
    EXPECT_EQ(std::make_tuple(p.GetKind(), p.IsClosed(), p.GetPrecision(), p.GetCurveCount()), std::make_tuple(1, true, 4, 0));
    p.SetPrecision(-3);
    EXPECT_EQ(p.GetPrecision(), 0);
    p.SetKind(-1);
    EXPECT_EQ(p.GetKind(), 0);

    CPath copy;
    copy.Assign(Make(1, false, 2, {{0, 0}, {100, 0}, {100, 100}}));
    EXPECT_EQ(std::make_tuple(copy.GetKind(), copy.IsClosed(), copy.GetPrecision(), copy.GetCurveCount()),
              std::make_tuple(1, false, 2, 5));

    // A smooth path's speeds are weighted like its coordinates.
    CPath s;
    s.SetKind(1);
    s.SetClosed(false);
    s.SetPrecision(1);
    s.AddPoint(0, 0, 0);
    s.AddPoint(100, 0, 100);
    s.AddPoint(100, 100, 200);
    EXPECT_FLOAT_EQ(s.GetCurvePoint(1).speed, 100);
    EXPECT_FLOAT_EQ(s.GetCurvePoint(2).speed, 200);
    // A stored precision below 0 splits until the legs are short: the points stay bounded.
    CPath deep;
    PathPoint pts[3] = {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}};
    deep.Load(1, false, -1, pts, 3);
    CPath eight;
    eight.Load(1, false, 8, pts, 3);
    EXPECT_EQ(CurveOf(deep), CurveOf(eight));
}

// Paths built point by point (as the planners build them) equal the same points loaded at once,
// to the bit: every curve point, every running length and the total.
TEST(PathCurves, StraightPathsBuiltPointByPointMatchARebuild)
{
    const std::vector<PathPoint> points = {{0.1f, 0.3f, 100}, {33.7f, 12.9f, 50}, {33.7f, 12.9f, 70},
                                           {-14.2f, 91.05f, 100}, {1e4f, -3.3f, 20}, {7, 7, 100}};
    for (int kind : {0, 2}) {
        for (bool closed : {false, true}) {
            SCOPED_TRACE(std::string(closed ? "closed" : "open") + " kind " + std::to_string(kind));
            for (size_t n = 1; n <= points.size(); ++n) {
                CPath built;
                built.Load(kind, closed, 4, nullptr, 0);
                for (size_t k = 0; k < n; ++k) built.AddPoint(points[k].x, points[k].y, points[k].speed);
                CPath loaded;
                loaded.Load(kind, closed, 4, points.data(), static_cast<int32_t>(n));
                ASSERT_EQ(built.GetCurveCount(), loaded.GetCurveCount()) << n << " points";
                for (int i = 0; i < loaded.GetCurveCount(); ++i) {
                    EXPECT_EQ(std::memcmp(&built.GetCurvePoint(i), &loaded.GetCurvePoint(i), sizeof(PathCurvePoint)), 0)
                        << n << " points, curve point " << i;
                }
                EXPECT_EQ(built.GetLength(), loaded.GetLength()) << n << " points";
            }
        }
    }
    // Inserting before the end and deleting rebuild as well.
    CPath p;
    p.SetClosed(false);
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 100);
    p.InsertPoint(1, 50, 50, 100);
    EXPECT_FLOAT_EQ(p.GetLength(), 2 * 70.710678f);
    p.DeletePoint(1);
    EXPECT_FLOAT_EQ(p.GetLength(), 100);
    p.AddPoint(100, 100, 100);
    EXPECT_FLOAT_EQ(p.GetLength(), 200);
}

}  // namespace
