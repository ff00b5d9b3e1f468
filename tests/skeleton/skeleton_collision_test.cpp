// Instances collide through their skeleton: a skeletal sprite whose collision kind is the
// skeleton's own bounds takes its bounding box from the posed bounding polygons, and the precise
// shape tests follow the polygon; a precise kind makes point tests and collisions follow it. Also:
// an instance's skeleton state goes with the instance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "skeleton_fixture.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Skeleton.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// One bone with a red body and a bounding triangle pointing right: (0, -8), (16, 0), (0, 8) from
// the skeleton's position (symmetric about the bone's axis, so either y direction gives the
// same triangle).
const char* const kTriangleJson = R"({
 "skeleton": {"spine": "4.0.31", "x": -8, "y": -8, "width": 24, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [
  {"name": "body", "bone": "root", "attachment": "red"},
  {"name": "hit", "bone": "root", "attachment": "tri"}
 ],
 "skins": [{"name": "default", "attachments": {
  "body": {"red": {"width": 8, "height": 8}},
  "hit": {"tri": {"type": "boundingbox", "vertexCount": 3, "vertices": [0, -8, 16, 0, 0, 8]}}
 }}],
 "animations": {"idle": {}}
})";

// The triangle above, turned half round about the skeleton's position over its one second.
const char* const kSpinningTriangleJson = R"({
 "skeleton": {"spine": "4.0.31", "x": -8, "y": -8, "width": 24, "height": 16},
 "bones": [{"name": "root"}],
 "slots": [
  {"name": "body", "bone": "root", "attachment": "red"},
  {"name": "hit", "bone": "root", "attachment": "tri"}
 ],
 "skins": [{"name": "default", "attachments": {
  "body": {"red": {"width": 8, "height": 8}},
  "hit": {"tri": {"type": "boundingbox", "vertexCount": 3, "vertices": [0, -8, 16, 0, 0, 8]}}
 }}],
 "animations": {"spin": {"bones": {"root": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 180}]}}}}
})";

class SkeletonCollision : public RunnerTestBase {
protected:
    SkeletonCollision() : RunnerTestBase("zk_skeleton_collision_") {}
};

// Sprite 0: the triangle skeleton, colliding by its own bounds (or by the collision kind given),
// whose SPRT box would cover the whole 64 x 64 area around its origin; sprite 1: a 2 x 2 box sprite.
void AddSprites(Game& g, int32_t collisionKind = 3, const char* json = kTriangleJson, std::vector<std::vector<uint8_t>> dotMasks = {})
{
    g.extraChunks.push_back([collisionKind, json, dotMasks](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 16, .srcH = 8, .dstW = 16, .dstH = 8, .boundW = 16, .boundH = 8},
                                                    {.srcW = 2, .srcH = 2, .dstW = 2, .dstH = 2, .boundW = 2, .boundH = 2}});
        datafile::SkeletonBlockSpec block;
        block.pages = {pages[0]};
        block.json = json;
        block.atlas = skeltest::kAtlas;
        block.pageSizes = {{16, 8}};
        datafile::SpriteSpec skel = datafile::SkeletalSprite("spr_tri", 64, 64, block);
        skel.originX = skel.originY = 32;
        skel.bboxRight = skel.bboxBottom = 63;
        skel.bboxMode = 0;
        skel.collisionKind = collisionKind;
        skel.playbackSpeed = 30;
        datafile::SpriteSpec dot;
        dot.name = "spr_dot";
        dot.width = dot.height = 2;
        dot.bboxRight = dot.bboxBottom = 1;
        dot.frames = {pages[1]};
        dot.masks = dotMasks;
        datafile::WriteSprites(w, {skel, dot});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(16, 8, skeltest::PagePixels());
        w.Textures({t});
    });
}

// With the skeleton's own bounds (kind 3) the box is the polygon's box once a pose has made the
// polygon (read in the Create event, before any pose, it is the position alone; the collision tests
// that follow pose the skeleton), precise shape tests follow the polygon, and a precise point test
// and the collision with a box-kind instance take the box;
// with a precise kind (1) the box is the sprite's, the precise point test and the collision follow
// the polygon, and the shape tests the sprite's pixel test (a skeletal sprite has no mask).
TEST_F(SkeletonCollision, EventsAndQueriesFollowTheBoundingPolygon)
{
    struct Case {
        int32_t kind;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {3,
         {"T:bbox 32 32 32 32", "T:point in=ref 100001 corner=ref 100001 corner_box=ref 100001 outside=-4",
          "T:line across=ref 100001 past_the_tip=-4", "T:rect edge=ref 100001 corner=-4", "T:hit step 1", "T:hit step 2",
          "T:hit step 4"}},
        {1,
         {"T:bbox 0 0 64 64", "T:point in=ref 100001 corner=-4 corner_box=ref 100001 outside=-4",
          "T:line across=ref 100001 past_the_tip=ref 100001", "T:rect edge=ref 100001 corner=ref 100001", "T:hit step 1",
          "T:hit step 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Game g;
        AddSprites(g, c.kind);
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        // The triangle of the instance at (32, 32) spans x 32..48 and y 24..40; at x 45 it is only
        // y 30.5..33.5 tall.
        const int skel = g.Object("obj_skel", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                  Print(a, "T:bbox {0} {1} {2} {3}",
                                                        {Result("round", {V(-1, "bbox_left")}), Result("round", {V(-1, "bbox_top")}),
                                                         Result("round", {V(-1, "bbox_right")}), Result("round", {V(-1, "bbox_bottom")})});
                                              }}});
        g.objects[static_cast<size_t>(skel)].sprite = 0;
        struct Place {
            int x, y;
            const char* why;
        };
        // Probe positions, one a step (the probe is 2 x 2 from its position).
        const std::vector<Place> places = {
            {34, 31, "inside the triangle"},
            {45, 25, "inside the polygon's box, outside the triangle"},
            {12, 30, "inside the sprite's own box only"},
            {40, 31, "inside again"},
        };
        const int probe = g.Object(
            "obj_probe",
            {{EV_CREATE, 0,
              [&](VMAssembler& a) {
                  Set(a, -5, "frame", D(0));
                  auto point = [&](double x, double y, double precise) {
                      return Result("collision_point", {D(x), D(y), D(skel), D(precise), D(0)});
                  };
                  auto line = [&](double x1, double y1, double x2, double y2) {
                      return Result("collision_line", {D(x1), D(y1), D(x2), D(y2), D(skel), D(1), D(0)});
                  };
                  auto rect = [&](double x1, double y1, double x2, double y2) {
                      return Result("collision_rectangle", {D(x1), D(y1), D(x2), D(y2), D(skel), D(1), D(0)});
                  };
                  // Results are the instance or noone (-4).
                  Print(a, "T:point in={0} corner={1} corner_box={2} outside={3}",
                        {point(36, 32, 1), point(46, 26, 1), point(46, 26, 0), point(12, 30, 1)});
                  Print(a, "T:line across={0} past_the_tip={1}", {line(40, 20, 40, 44), line(47, 20, 47, 28)});
                  Print(a, "T:rect edge={0} corner={1}", {rect(30, 30, 34, 34), rect(44, 24, 47, 27)});
              }},
             {EV_STEP, 0,
              [&](VMAssembler& a) {
                  a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame");
                  for (size_t k = 0; k < places.size(); ++k) {
                      const int skip = a.Label();
                      a.PushV(-5, "frame").PushD(static_cast<double>(k + 1)).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                      Set(a, -1, "x", D(places[k].x));
                      Set(a, -1, "y", D(places[k].y));
                      a.Bind(skip);
                  }
                  const int go = a.Label();
                  a.PushV(-5, "frame").PushD(static_cast<double>(places.size() + 1)).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
                  Do(a, "game_end");
                  a.Bind(go);
              }},
             {EV_COLLISION, static_cast<uint32_t>(skel), [](VMAssembler& a) { Print(a, "T:hit step {0}", {G("frame")}); }}});
        g.objects[static_cast<size_t>(probe)].sprite = 1;
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 64;
        r.instances = {{.x = 32, .y = 32, .objectIndex = skel, .id = 100001}, {.x = 0, .y = 0, .objectIndex = probe, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, c.want) << run.all;
    }
}

// A skeleton with precise collision meets another instance through that instance's sprite mask
// whatever the sprite's collision kind: the probe's 2 x 2 box sprite inside the triangle meets it
// with a solid file mask and not with a clear one.
TEST_F(SkeletonCollision, AnInstanceIsMetThroughItsSpritesMaskWhateverItsKind)
{
    for (const uint8_t row : {uint8_t{0xC0}, uint8_t{0x00}}) {
        SCOPED_TRACE(row);
        Game g;
        AddSprites(g, 1, kTriangleJson, {{row, row}});
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        const int skel = g.Object("obj_skel", {});
        g.objects[static_cast<size_t>(skel)].sprite = 0;
        const int probe = g.Object("obj_probe", {{EV_STEP, 2, [](VMAssembler& a) { Do(a, "game_end"); }},  // end step: after the collisions
                                                 {EV_COLLISION, static_cast<uint32_t>(skel), [](VMAssembler& a) { Print(a, "K:hit"); }}});
        g.objects[static_cast<size_t>(probe)].sprite = 1;
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 64;
        r.instances = {{.x = 32, .y = 32, .objectIndex = skel, .id = 100001}, {.x = 34, .y = 31, .objectIndex = probe, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "K:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines.empty(), row == 0) << run.all;
    }
}

// The shape tests cross the polygon's edges and never test containment: a rectangle inside the
// triangle, or one holding the whole triangle clear of its diagonal, misses it; an ellipse tests
// its pixels and finds the triangle around it. A second skeleton collides where the edges cross.
TEST_F(SkeletonCollision, ShapesCrossThePolygonsEdgesWithoutContainment)
{
    Game g;
    AddSprites(g);
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    const int skel = g.Object("obj_skel", {});
    g.objects[static_cast<size_t>(skel)].sprite = 0;
    const int probe = g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                                 auto shape = [&](const char* f, double x1, double y1, double x2, double y2) {
                                                     return Result(f, {D(x1), D(y1), D(x2), D(y2), D(skel), D(1), D(0)});
                                                 };
                                                 Print(a, "S:rect inside={0} around={1} edge={2}",
                                                       {shape("collision_rectangle", 36, 31, 38, 33), shape("collision_rectangle", 0, 23, 100, 100),
                                                        shape("collision_rectangle", 30, 30, 34, 34)});
                                                 Print(a, "S:ellipse inside={0} outside={1}",
                                                       {shape("collision_ellipse", 35, 30, 39, 34), shape("collision_ellipse", 44, 22, 48, 26)});
                                                 Do(a, "game_end");
                                             }}});
    const int other = g.Object("obj_other", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                                 Print(a, "S:skeleton crossing={0} apart={1}",
                                                       {Result("instance_place", {D(40), D(32), D(skel)}), Result("instance_place", {D(60), D(32), D(skel)})});
                                             }}});
    g.objects[static_cast<size_t>(other)].sprite = 0;
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.x = 32, .y = 32, .objectIndex = skel, .id = 100001},
                   {.x = 0, .y = 0, .objectIndex = other, .id = 100002},
                   {.x = 0, .y = 0, .objectIndex = probe, .id = 100003}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "S:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> want = {
        "S:skeleton crossing=ref 100001 apart=-4",
        "S:rect inside=-4 around=-4 edge=ref 100001",
        "S:ellipse inside=ref 100001 outside=-4",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// sprite_collision_mask refuses vector sprites only: on a skeletal sprite it raises no error for
// any mask kind, and the box and its mode stay as they were.
TEST_F(SkeletonCollision, CollisionMaskOnASkeletalSpriteIsNoError)
{
    for (const int32_t maskKind : {0, 1, 2}) {
        SCOPED_TRACE(maskKind);
        Game g;
        AddSprites(g, maskKind == 1 ? 1 : 0);
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        const int skel = g.Object("obj_skel", {});
        g.objects[static_cast<size_t>(skel)].sprite = 0;
        g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                      Print(a, "M:kind={0}", {Result("sprite_get_bbox_mode", {D(0)})});
                      Do(a, "sprite_collision_mask", {D(0), D(0), D(1), D(0), D(0), D(0), D(0), D(maskKind), D(0)});
                      Print(a, "M:after");
                      Print(a, "M:kind={0}", {Result("sprite_get_bbox_mode", {D(0)})});
                      Do(a, "game_end");
                  }}});
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 64;
        r.instances = {{.x = 32, .y = 32, .objectIndex = skel, .id = 100001}, {.x = 0, .y = 0, .objectIndex = 1, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "M:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"M:kind=0", "M:after", "M:kind=0"})) << run.all;
        EXPECT_EQ(run.all.find("not supported"), std::string::npos) << run.all;
    }
}

// In process: the instance's skeleton state is made on first use and freed with the instance.
TEST(SkeletonInstanceRecords, GoWithTheirInstance)
{
    Sprite_Init();
    const int32_t index = Sprite_AddEmpty();
    CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    s->kind = SPRITE_KIND_SKELETON;
    s->frameCount = SPRITE_SKELETON_FRAMES;
    s->skeleton = new CSkeletonSprite();
    ASSERT_TRUE(s->skeleton->LoadFromText(skeltest::kJson, std::strlen(skeltest::kJson), skeltest::kAtlas, std::strlen(skeltest::kAtlas),
                                          "no-such-folder/", {}, {}));
    const size_t before = Skeleton_InstanceRecordCount();
    auto* a = new CInstance(0, 0, 190001, -1);
    auto* b = new CInstance(0, 0, 190002, -1);
    a->sprite_index = b->sprite_index = index;
    ASSERT_NE(Skeleton_ForInstance(a), nullptr);
    ASSERT_NE(Skeleton_ForInstance(b), nullptr);
    EXPECT_EQ(Skeleton_InstanceRecordCount(), before + 2);
    delete a;
    EXPECT_EQ(Skeleton_InstanceRecordCount(), before + 1) << "the deleted instance's record is freed at once";
    {
        // While a pose runs event scripts, the record leaves the table and is freed afterwards.
        SkeletonPoseGuard guard;
        delete b;
        EXPECT_EQ(Skeleton_InstanceRecordCount(), before);
    }
    Sprite_FreeAll();
}

// A skeleton that turns without moving keeps the tree entry of the box it had when it was last
// recomputed: a probe walking where the turned triangle now points is never met by the stage.
// The ellipse test scans every pixel the skeleton's box and the ellipse share, up to what half a
// second holds: the triangle scaled by 200 spans x 32..3232 and y -1568..1632, and an ellipse over
// its whole box (ten million pixels) finds it, one in the corner above its upper edge does not.
TEST_F(SkeletonCollision, EllipseScansALargeBox)
{
    Game g;
    AddSprites(g);
    const int skel = g.Object("obj_skel", {{EV_CREATE, 0, [](VMAssembler& a) {
                                              Set(a, -1, "image_xscale", D(200));
                                              Set(a, -1, "image_yscale", D(200));
                                          }}});
    g.objects[static_cast<size_t>(skel)].sprite = 0;
    const int probe = g.Object("obj_probe", {{EV_STEP, 0, [&](VMAssembler& a) {
                                                 auto ellipse = [&](double x1, double y1, double x2, double y2) {
                                                     return Result("collision_ellipse", {D(x1), D(y1), D(x2), D(y2), D(skel), D(1), D(0)});
                                                 };
                                                 Print(a, "E:whole={0} corner={1}",
                                                       {ellipse(32, -1568, 3232, 1632), ellipse(1800, -1568, 3200, -700)});
                                                 Do(a, "game_end");
                                             }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.x = 32, .y = 32, .objectIndex = skel, .id = 100001}, {.x = 0, .y = 0, .objectIndex = probe, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "E:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"E:whole=ref 100001 corner=-4"})) << run.all;
}

TEST_F(SkeletonCollision, ATurningSkeletonKeepsItsTreeEntryUntilItsBoxIsRecomputed)
{
    Game g;
    AddSprites(g, 3, kSpinningTriangleJson);
    const int skel = g.Object("obj_skel", {});
    g.objects[static_cast<size_t>(skel)].sprite = 0;
    const int probe = g.Object(
        "obj_probe",
        {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }},
         {EV_STEP, 0,
          [](VMAssembler& a) {
              a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame");
              // Back and forth by a pixel each step, so that it is a collider in every stage.
              Set(a, -1, "x", D(21));
              a.PushV(-5, "frame").PushD(2).Op(VMOP_MOD, VMT_DOUBLE, VMT_VAR).PushD(0).Set(3, VMT_DOUBLE, VMT_VAR);
              const int odd = a.Label();
              a.Bf(odd);
              Set(a, -1, "x", D(20));
              a.Bind(odd);
              const int go = a.Label();
              a.PushV(-5, "frame").PushD(90).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
              Print(a, "T:end");
              Do(a, "game_end");
              a.Bind(go);
          }},
         {EV_COLLISION, static_cast<uint32_t>(skel), [](VMAssembler& a) { Print(a, "T:hit step {0}", {G("frame")}); }}});
    g.objects[static_cast<size_t>(probe)].sprite = 1;
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.x = 32, .y = 32, .objectIndex = skel, .id = 100001}, {.x = 20, .y = 31, .objectIndex = probe, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:end"})) << run.all;
}

}  // namespace
