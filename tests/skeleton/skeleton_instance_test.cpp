// The per-instance skeleton state in process: frame-to-seconds stepping with its wrap and
// direction rules, animation changes with and without a mix, frame counts, the data-file text
// scrambling and the skeleton block of a SPRT entry.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "skeleton_fixture.h"
#include "tests/support/DataFileWriter_Skeleton.h"

namespace {

class SkeletonInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GameSpeed_SetFPS(30);
        sprite.kind = SPRITE_KIND_SKELETON;
        sprite.playbackSpeed = 30;
        sprite.playbackSpeedType = 0;
        sprite.skeleton = new CSkeletonSprite();
        ASSERT_TRUE(sprite.skeleton->LoadFromText(skeltest::kJson, std::strlen(skeltest::kJson), skeltest::kAtlas, std::strlen(skeltest::kAtlas),
                                                  "no-such-folder/", {}, {}))
            << sprite.skeleton->error;
    }
    void TearDown() override { GameSpeed_Reset(); }

    float TrackTime(const CSkeletonInstance& si) { return si.state->GetCurrent(0)->trackTime; }

    CSprite sprite;
};

TEST_F(SkeletonInstanceTest, StepsFollowTheFrameWithWrapAndDirection)
{
    CSkeletonInstance si(&sprite);
    ASSERT_TRUE(si.Valid());
    EXPECT_EQ(si.GetAnimationName(0), "walk") << "the first animation is set at creation";
    EXPECT_EQ(si.GetSkinName(), "default");
    // 30 frames a second over a one-second animation: 30 frames.
    const struct {
        float frame;
        float time;     // track time after the pose
        int direction;  // after the pose
    } steps[] = {
        {28, 28 / 30.0f, 0},  // from 0: more than half the animation away, taken forward once
        {29, 29 / 30.0f, 1},
        {0, 30 / 30.0f, 0},   // across the loop end, forward because the last step was
        {1, 31 / 30.0f, 1},
        {1, 31 / 30.0f, 1},   // the same frame again: no step
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.frame);
        si.SetPose(s.frame, 0, 0, 1, 1, 0, nullptr, &sprite);
        EXPECT_NEAR(TrackTime(si), s.time, 1e-5);
        EXPECT_EQ(si.direction, s.direction);
    }
    EXPECT_FALSE(si.SetPose(1, 0, 0, 1, 1, 0, nullptr, &sprite)) << "nothing changed: no pose";
    EXPECT_TRUE(si.SetPose(1, 5, 0, 1, 1, 0, nullptr, &sprite)) << "a new position poses again";
}

TEST_F(SkeletonInstanceTest, SteppingBackRewindsTheTracks)
{
    CSkeletonInstance si(&sprite);
    si.SetPose(20, 0, 0, 1, 1, 0, nullptr, &sprite);
    EXPECT_NEAR(TrackTime(si), 20 / 30.0f, 1e-5);
    si.SetPose(10, 0, 0, 1, 1, 0, nullptr, &sprite);
    EXPECT_NEAR(TrackTime(si), 10 / 30.0f, 1e-5);
    EXPECT_EQ(si.direction, -1);
    // The pose at frame 10 turned the body by a third of a turn.
    EXPECT_NEAR(si.skeleton->bones[1].rotation, 120, 1e-3);
    // A non-looping entry that would go below 0 stops at 0.
    si.SetAnimation("jump", false, nullptr);
    si.SetPose(5, 0, 0, 1, 1, 0, nullptr, &sprite);
    si.SetPose(1, 0, 0, 1, 1, 0, nullptr, &sprite);
    si.SetPose(20, 0, 0, 1, 1, 0, nullptr, &sprite);  // more than half of 45 frames back: a jump, taken as it comes
    EXPECT_GE(TrackTime(si), 0.0f);
}

TEST_F(SkeletonInstanceTest, AnimationChangesRestartUnlessMixed)
{
    CSkeletonInstance si(&sprite);
    si.SetPose(10, 0, 0, 1, 1, 0, nullptr, &sprite);
    EXPECT_FALSE(si.SetAnimation("jump", true, nullptr)) << "no mix: the frame count restarts";
    EXPECT_EQ(si.lastFrame, 0);
    EXPECT_TRUE(si.dirty);
    si.SetPose(3, 0, 0, 1, 1, 0, nullptr, &sprite);
    si.SetMix("jump", "walk", 0.2f);
    EXPECT_TRUE(si.SetAnimation("walk", true, nullptr)) << "mixed: the last frame stays";
    EXPECT_EQ(si.lastFrame, 3);
    EXPECT_FALSE(si.SetAnimation("nope", true, nullptr));
    EXPECT_EQ(si.GetAnimationName(0), "walk");
    EXPECT_EQ(si.GetAnimationFrameCount("jump"), 45) << "1.5 s at 30 frames a second";
    EXPECT_EQ(si.GetAnimationFrameCount("nope"), 0);
    EXPECT_FALSE(si.SetAnimationOnTrack(nullptr, 2, true, nullptr)) << "no name on another track finds nothing";
    EXPECT_FALSE(si.SetAnimationOnTrack("jump", 2, false, nullptr));
    EXPECT_EQ(si.GetAnimationName(2), "jump");
    EXPECT_FALSE(si.IsTrackLooping(2));
    si.ClearTrack(2);
    EXPECT_EQ(si.GetAnimationName(2), "");
    si.ClearTrack(99);  // out of range: nothing
}

TEST_F(SkeletonInstanceTest, WorldPositionsAndSlotColours)
{
    CSkeletonInstance si(&sprite);
    si.SetPose(0, 100, 50, 1, 1, 0, nullptr, &sprite);
    const skel::Bone& arm = si.skeleton->bones[2];
    EXPECT_FLOAT_EQ(arm.worldX, 116);
    // Slot colours read back packed with 255 in the top byte.
    si.SetSlotColour("body", 0x007FFF);
    EXPECT_EQ(si.GetSlotColour("body"), 4278222847.0);
    EXPECT_EQ(si.GetSlotColour("nope"), 4294967295.0);
    EXPECT_FLOAT_EQ(si.GetSlotAlpha("nope"), 1.0f);
}

// A world target moves a bone through its parent's transform, or the root through its own;
// with the target where the bone already is, "x" and "y" set it locally.
TEST_F(SkeletonInstanceTest, BoneStatesReachTheirWorldTarget)
{
    CSkeletonInstance si(&sprite);
    si.SetPose(0, 100, 50, 1, 1, 0, nullptr, &sprite);
    const skel::Bone& root = si.skeleton->bones[0];
    const skel::Bone& arm = si.skeleton->bones[2];
    auto set = [&](const char* bone, std::initializer_list<std::pair<const char*, double>> keys) {
        const int map = DsMap_Create(8);
        for (const auto& [k, v] : keys) DsMap_AddDouble(map, k, v);
        EXPECT_TRUE(si.SetBoneState(bone, map));
        DsMap_Destroy(map);
        si.UpdateWorld();
    };
    set("body", {{"angle", 90}});  // the arm now hangs along the body's turned x axis
    const float armX = arm.worldX, armY = arm.worldY;
    set("arm", {{"worldX", armX + 5}});
    EXPECT_NEAR(arm.worldX, armX + 5, 1e-3);
    EXPECT_NEAR(arm.worldY, armY, 1e-3);
    EXPECT_NEAR(arm.x, 16, 1e-3) << "the step runs across the turned parent: its local y moves";
    set("arm", {{"worldX", arm.worldX}, {"x", 10}});
    EXPECT_FLOAT_EQ(arm.x, 10);
    // The root, 3 pixels off the skeleton's position, converts the target by its own transform:
    // its local position becomes the target's offset from where the root is (7 right, 10 down).
    set("root", {{"x", 3}});
    ASSERT_FLOAT_EQ(root.worldX, 103);
    ASSERT_FLOAT_EQ(root.worldY, 50);
    set("root", {{"worldX", 110}, {"worldY", 60}});
    EXPECT_FLOAT_EQ(root.x, 7);
    EXPECT_FLOAT_EQ(root.worldX, 107);
    EXPECT_FLOAT_EQ(root.worldY, 60);
    const int map = DsMap_Create(1);
    EXPECT_FALSE(si.SetBoneState("nope", map)) << "an unknown bone";
    DsMap_Destroy(map);
    EXPECT_FALSE(si.SetBoneState("arm", map)) << "a map that is gone";
}

TEST_F(SkeletonInstanceTest, CollisionTestsAgainstTheBoundingPolygon)
{
    CSkeletonInstance a(&sprite), b(&sprite), far(&sprite);
    a.SetPose(0, 32, 32, 1, 1, 0, nullptr, &sprite);
    b.SetPose(0, 37, 32, 1, 1, 0, nullptr, &sprite);
    far.SetPose(0, 100, 100, 1, 1, 0, nullptr, &sprite);
    float box[4];
    ASSERT_TRUE(a.GetBoundingBox(box, 0, 32, 32, 1, 1, 0));
    EXPECT_FLOAT_EQ(box[0], 28);
    EXPECT_FLOAT_EQ(box[3], 36);
    const struct {
        const char* what;
        bool hit;
        bool got;
    } cases[] = {
        {"point inside", true, a.CollisionPoint(32, 32)},
        {"point outside", false, a.CollisionPoint(40, 32)},
        {"line across", true, a.CollisionLine(20, 32, 44, 32)},
        {"rectangle across an edge", true, a.CollisionRectangle(34, 30, 40, 34)},
        {"rectangle wholly inside: no edge crosses, no containment test", false, a.CollisionRectangle(30, 30, 34, 34)},
        {"ellipse over the polygon", true, a.CollisionEllipse(std::array<float, 4>{30, 30, 34, 34}.data())},
        {"ellipse elsewhere", false, a.CollisionEllipse(std::array<float, 4>{0, 0, 4, 4}.data())},
        // Its pixels at the centre column are 0 / 0 from it, which is not outside the ellipse.
        {"ellipse of no width through the polygon", true, a.CollisionEllipse(std::array<float, 4>{32, 28, 32, 36}.data())},
        {"ellipse around everything (only the box is scanned)", true, a.CollisionEllipse(std::array<float, 4>{-1e8f, -1e8f, 1e8f, 1e8f}.data())},
        {"overlapping skeletons", true, a.CollisionSkeleton(b)},
        {"distant skeletons", false, a.CollisionSkeleton(far)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.hit) << c.what;
    // A bitmap sprite without masks counts every pixel of its frame.
    CSprite gem;
    gem.frameCount = 1;
    gem.width = gem.height = 4;
    const float inside[4] = {30, 30, 33, 33}, outside[4] = {50, 50, 53, 53};
    EXPECT_TRUE(a.CollisionSprite(&gem, inside, 0, 30, 30, 1, 1, 0));
    EXPECT_FALSE(a.CollisionSprite(&gem, outside, 0, 50, 50, 1, 1, 0));
}

TEST(SkeletonScramble, RoundTripsAndTheWriterAgrees)
{
    std::string text = skeltest::kJson;
    std::string stored = datafile::ScrambleSkeletonText(text);
    EXPECT_NE(stored, text);
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(stored.data()), stored.size());
    EXPECT_EQ(stored, text);
    Skeleton_Scramble(reinterpret_cast<uint8_t*>(stored.data()), stored.size());
    EXPECT_EQ(stored, datafile::ScrambleSkeletonText(text));
}

TEST(SkeletonBlock, ShortBlocksAreRefused)
{
    // format 3, J = 10, A = 10, P = 1, and no text after it.
    const uint32_t words[] = {3, 0, 10, 10, 1};
    std::vector<uint8_t> image(sizeof words);
    std::memcpy(image.data(), words, sizeof words);
    CSkeletonSprite s;
    std::string err;
    EXPECT_FALSE(s.LoadFromChunk(image.data(), image.size(), 0, nullptr, 0, err));
    EXPECT_NE(err.find("past the end"), std::string::npos) << err;
    for (size_t n = 0; n < image.size(); ++n) {
        CSkeletonSprite t;
        EXPECT_FALSE(t.LoadFromChunk(image.data(), n, 0, nullptr, 0, err)) << n;
    }
    // A format above 3 keeps the sprite without data.
    const uint32_t future[] = {4, 0, 0, 0};
    CSkeletonSprite f;
    EXPECT_TRUE(f.LoadFromChunk(reinterpret_cast<const uint8_t*>(future), sizeof future, 0, nullptr, 0, err));
    EXPECT_FALSE(f.IsLoaded());
    EXPECT_NE(f.error.find("format 4"), std::string::npos);
}

}  // namespace
