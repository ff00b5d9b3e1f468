// Skeleton constraints in the runtime: IK turns one bone to face its target and bends a two-bone
// chain to reach it (bendPositive choosing the elbow's side), a transform constraint pulls its
// bones' world rotation, position and scale towards the target's by its mixes, bones below a
// constrained bone follow it, and constraints naming bones that do not exist are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Host/Skeleton/Skeleton.h"
#include "skeleton_fixture.h"

using namespace skel;

namespace {

// Bones in skeleton space (y up): an arm (upper at the origin pointing along x, 10 long; lower
// at its end, 10 long; a hand on the lower's end), a target, and a follower with a child.
std::string Json(const std::string& constraints)
{
    return R"({"skeleton": {"spine": "4.0.31"},
 "bones": [
  {"name": "root"},
  {"name": "upper", "parent": "root", "length": 10},
  {"name": "lower", "parent": "upper", "x": 10, "length": 10},
  {"name": "hand", "parent": "lower", "x": 10},
  {"name": "target", "parent": "root", "x": 10, "y": 10, "rotation": 90, "scaleX": 2},
  {"name": "follower", "parent": "root", "x": -20},
  {"name": "tail", "parent": "follower", "x": 5}
 ],)" + constraints + "}";
}

std::unique_ptr<SkeletonData> Load(const std::string& constraints, std::string* error = nullptr)
{
    Atlas atlas;
    std::string err;
    EXPECT_TRUE(ParseAtlas(skeltest::kAtlas, std::strlen(skeltest::kAtlas), "", atlas, err, nullptr, nullptr)) << err;
    const std::string text = Json(constraints);
    auto d = ReadSkeletonJson(text.data(), text.size(), atlas, err);
    if (error) *error = err;
    return d;
}

// A point of the skeleton in y-up skeleton space (the skeleton poses y down by default).
struct P {
    float x, y;
};
P At(const Bone& b) { return {b.worldX, -b.worldY}; }

TEST(SkeletonConstraints, TwoBoneIkReachesTheTargetOnTheBendSide)
{
    const struct {
        const char* bend;
        P elbow;  // where the lower bone starts
    } cases[] = {
        {"true", {10, 0}},   // the elbow bends counter-clockwise: upper stays along x
        {"false", {0, 10}},  // clockwise: upper points up, lower to the right
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bend);
        auto data = Load(std::string(R"("ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target", "bendPositive": )") + c.bend +
                         "}],");
        ASSERT_NE(data, nullptr);
        EXPECT_FALSE(data->hasConstraints) << "an applied constraint brings no warning";
        Skeleton sk(data.get());
        sk.UpdateWorldTransform();
        const Bone &lower = sk.bones[2], &hand = sk.bones[3];
        EXPECT_NEAR(At(lower).x, c.elbow.x, 1e-3);
        EXPECT_NEAR(At(lower).y, c.elbow.y, 1e-3);
        EXPECT_NEAR(At(hand).x, 10, 1e-3) << "the chain's end is on the target";
        EXPECT_NEAR(At(hand).y, 10, 1e-3);
        EXPECT_FLOAT_EQ(sk.bones[1].rotation, 0) << "the animated local pose is kept";
    }
}

TEST(SkeletonConstraints, IkMixesAndStretchesTowardsDistantTargets)
{
    // One bone turns to face the target, half way with mix 0.5.
    auto half = Load(R"("ik": [{"name": "look", "bones": ["upper"], "target": "target", "mix": 0.5}],)");
    ASSERT_NE(half, nullptr);
    Skeleton a(half.get());
    a.UpdateWorldTransform();
    EXPECT_NEAR(At(a.bones[2]).x, 10 * std::cos(22.5 * M_PI / 180), 1e-3);
    EXPECT_NEAR(At(a.bones[2]).y, 10 * std::sin(22.5 * M_PI / 180), 1e-3);
    // A target beyond the chain's reach stretches the chain straight towards it.
    auto far = Load(R"("ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}],)");
    ASSERT_NE(far, nullptr);
    Skeleton b(far.get());
    b.bones[4].x = 0;
    b.bones[4].y = 100;
    b.UpdateWorldTransform();
    EXPECT_NEAR(At(b.bones[3]).x, 0, 1e-3) << "straight up to the distant target";
    EXPECT_NEAR(At(b.bones[3]).y, 20, 1e-3);
}

TEST(SkeletonConstraints, TransformConstraintsPullBonesTowardsTheTarget)
{
    const struct {
        const char* mixes;
        float x, y, angle, scale;  // follower's world position, x-axis angle (degrees) and x scale
    } cases[] = {
        {R"("mixRotate": 1, "mixX": 1, "mixScaleX": 1, "mixShearY": 0)", 10, 10, 90, 2},
        {R"("mixRotate": 0.5, "mixX": 0.5, "mixScaleX": 0.5, "mixShearY": 0)", -5, 5, 45, 1.5},
        {R"("mixRotate": 0, "mixX": 0, "mixScaleX": 0, "mixShearY": 0)", -20, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mixes);
        auto data = Load(std::string(R"("transform": [{"name": "copy", "bones": ["follower"], "target": "target", )") + c.mixes + "}],");
        ASSERT_NE(data, nullptr);
        Skeleton sk(data.get());
        sk.UpdateWorldTransform();
        const Bone& f = sk.bones[5];
        EXPECT_NEAR(At(f).x, c.x, 1e-3);
        EXPECT_NEAR(At(f).y, c.y, 1e-3);
        EXPECT_NEAR(-std::atan2(f.c, f.a) * 180 / M_PI, c.angle, 1e-3);
        EXPECT_NEAR(std::hypot(f.a, f.c), c.scale, 1e-3);
        // The follower's child follows: 5 along the follower's x axis.
        const Bone& tail = sk.bones[6];
        EXPECT_NEAR(At(tail).x, c.x + 5 * c.scale * std::cos(c.angle * M_PI / 180), 1e-3);
        EXPECT_NEAR(At(tail).y, c.y + 5 * c.scale * std::sin(c.angle * M_PI / 180), 1e-3);
    }
}

TEST(SkeletonConstraints, DamagedConstraintsAreRefused)
{
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"("ik": [{"name": "x", "bones": ["upper"], "target": "nope"}],)", "target bone \"nope\" does not exist"},
        {R"("ik": [{"name": "x", "bones": ["nope"], "target": "target"}],)", "bone 0 does not exist"},
        {R"("ik": [{"name": "x", "bones": ["upper", "lower", "hand"], "target": "target"}],)", "more than two bones"},
        {R"("ik": [{"name": "x", "bones": ["upper", "hand"], "target": "target"}],)", "not a child of the first"},
        {R"("ik": [{"name": "x", "bones": [], "target": "target"}],)", "no bones"},
        {R"("transform": [{"name": "x", "bones": [7], "target": "target"}],)", "bone 0 does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string err;
        EXPECT_EQ(Load(c.json, &err), nullptr);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // Path constraints and the options not applied are read, with the warning flag set.
    std::string err;
    auto soft = Load(R"("ik": [{"name": "x", "bones": ["upper"], "target": "target", "softness": 3}],)", &err);
    ASSERT_NE(soft, nullptr) << err;
    EXPECT_TRUE(soft->hasConstraints);
}

}  // namespace
