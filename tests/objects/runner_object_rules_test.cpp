// Object and instance rules where a game meets them, through the runner: path values without a
// path, a rotated nine-slice sprite's collision area, object_add and object_delete with the
// object registry's count, searches over a family of objects, move_contact_solid's maximum, and
// queries under integer bounding boxes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerObjectRules : public RunnerTestBase {
protected:
    RunnerObjectRules() : RunnerTestBase("zk_objects_rules_") {}
};

Push M(const std::string& var, const std::string& member)
{
    return [=](VMAssembler& a) { a.PushV(-1, var).PushV(-9, member); };
}
void SetM(VMAssembler& a, const std::string& var, const std::string& member, const Push& value)
{
    value(a);
    a.PushV(-1, var).Pop(-9, member);
}

// Sprite 0: a 12 x 4 nine-slice panel (borders 2 left and right) with a rotated-box mask over
// columns 1 to 10; sprite 1: a plain 4 x 4 box.
void AddSprites(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 12, .srcH = 4, .dstW = 12, .dstH = 4, .boundW = 12, .boundH = 4},
                                                    {.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(12, 4, std::vector<uint8_t>(12 * 4 * 4, 255));
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec panel;
        panel.name = "spr_panel";
        panel.width = 12;
        panel.height = 4;
        panel.bboxMode = 2;
        panel.bboxLeft = 1;
        panel.bboxRight = 10;
        panel.bboxBottom = 3;
        panel.collisionKind = 2;
        panel.frames = {pages[0]};
        panel.entryVersion = 3;
        panel.nineSlice = {2, 0, 2, 0, 1, 0, 0, 0, 0, 0};
        datafile::SpriteSpec box;
        box.name = "spr_box";
        box.width = 4;
        box.height = 4;
        box.bboxRight = 3;
        box.bboxBottom = 3;
        box.frames = {pages[1]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {panel, box});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

TEST_F(RunnerObjectRules, PathsRegistryFamiliesAndCollisionAreas)
{
    Game g;
    AddSprites(g);
    const int parent = g.Object("obj_parent", {});
    const int goneA = g.Object("obj_gone_a", {});
    const int goneB = g.Object("obj_gone_b", {});
    const int panel = g.Object("obj_panel", {});
    g.objects[panel].sprite = 0;
    const int wall = g.Object("obj_wall", {});
    g.objects[wall].sprite = 1;
    g.objects[wall].solid = true;
    const int mover = g.Object("obj_mover", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                  // A maximum beyond any step count still walks to contact.
                                                  Do(a, "move_contact_solid", {D(0), D(1e30)});
                                                  Print(a, "T:contact {0}", {V(-1, "x")});
                                              }}});
    g.objects[mover].sprite = 1;
    const int child = 7;  // past the deleted objects, beyond the number of records left
    const int probe = g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
        Print(a, "T:path {0} {1} {2} {3} {4} {5}",
              {V(-1, "path_index"), V(-1, "path_scale"), V(-1, "path_speed"), V(-1, "path_position"),
               V(-1, "path_positionprevious"), V(-1, "path_orientation")});

        // Registry: deleting objects leaves gaps; a search still reaches a child past them.
        Print(a, "T:delete {0} {1}", {Result("object_delete", {D(goneA)}), Result("object_delete", {D(goneB)})});
        Set(a, -1, "first", Result("instance_create_depth", {D(510), D(500), D(0), D(child)}));
        Set(a, -1, "second", Result("instance_create_depth", {D(500), D(510), D(0), D(parent)}));
        Print(a, "T:family {0}", {Result("instance_number", {D(parent)})});
        // Of two instances at the same distance the one that joined the family first is nearest.
        Print(a, "T:nearest {0}", {Result("object_get_name", {
                                      [](VMAssembler& b) { Result("instance_nearest", {D(500), D(500), D(0)})(b); b.PushV(-9, "object_index"); }})});

        // object_add never reuses an index, not even the newest one deleted; added objects are
        // visible.
        Set(a, -1, "added", Result("object_add", {}));
        Do(a, "object_delete", {V(-1, "added")});
        Set(a, -1, "again", Result("object_add", {}));
        Set(a, -1, "made", Result("instance_create_depth", {D(0), D(0), D(0), V(-1, "again")}));
        Print(a, "T:add {0} {1} {2} {3}",
              {V(-1, "added"), V(-1, "again"), Result("object_get_visible", {V(-1, "again")}), M("made", "visible")});

        // A rotated nine-slice panel collides over its scaled box, borders kept.
        Set(a, -1, "p", Result("instance_create_depth", {D(100), D(100), D(0), D(panel)}));
        SetM(a, "p", "image_xscale", D(3));
        SetM(a, "p", "image_angle", D(180));
        Print(a, "T:panel {0} {1} {2}",
              {Result("collision_point", {D(97.5), D(97.5), D(panel), D(0), D(0)}), V(-1, "p"),
               Result("collision_point", {D(40), D(97.5), D(panel), D(0), D(0)})});

        Do(a, "instance_create_depth", {D(20), D(0), D(0), D(wall)});
        Do(a, "instance_create_depth", {D(0), D(0), D(0), D(mover)});
        Do(a, "game_end");
    }}});
    ASSERT_EQ(g.Object("obj_child", {}, parent), child);
    datafile::RoomSpec r;
    r.width = 640;
    r.height = 640;
    r.instances = {{.objectIndex = probe, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "T:path -1 1 0 0 0 0",
        "T:delete 1 1",
        "T:family 2",
        "T:nearest obj_child",
        "T:add 9 10 1 1",
        "T:contact 16",
    };
    std::vector<std::string> lines = run.lines;
    // The panel line names the instance hit: the panel itself, then none.
    std::string panelLine;
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (it->rfind("T:panel ", 0) == 0) {
            panelLine = *it;
            lines.erase(it);
            break;
        }
    EXPECT_EQ(lines, want) << run.all;
    // "T:panel <hit> <panel> -4" with the hit and the panel the same instance.
    const std::string prefix = "T:panel ", suffix = " -4";
    ASSERT_GT(panelLine.size(), prefix.size() + suffix.size()) << run.all;
    ASSERT_EQ(panelLine.substr(panelLine.size() - suffix.size()), suffix) << run.all;
    const std::string both = panelLine.substr(prefix.size(), panelLine.size() - prefix.size() - suffix.size());
    const size_t half = both.size() / 2;
    EXPECT_EQ(both.substr(0, half), both.substr(half + 1)) << run.all;
    EXPECT_EQ(both[half], ' ') << run.all;
}

// Under integer bounding boxes position_meeting asks the collision tree at the point made whole,
// then tests the area at the point itself: 13.6 rounds past the box [10, 13], 12.6 does not.
TEST_F(RunnerObjectRules, PositionMeetingUnderIntegerBoxesAsksTheTreeAtTheWholePoint)
{
    Game g;
    AddSprites(g);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::OptionsSpec o;
        o.flags |= 1u << 27;  // integer bounding boxes
        w.Options(o);
    });
    const int box = g.Object("obj_box", {});
    g.objects[box].sprite = 1;
    const int probe = g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
        Do(a, "instance_create_depth", {D(10), D(10), D(0), D(box)});
        Print(a, "T:meeting {0} {1} {2}",
              {Result("position_meeting", {D(12.6), D(11), D(box)}), Result("position_meeting", {D(13.6), D(11), D(box)}),
               Result("instance_position", {D(13.6), D(11), D(box)})});
        Do(a, "game_end");
    }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = probe, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    // instance_position tests every instance of the object and finds it.
    EXPECT_EQ(run.lines[0].rfind("T:meeting 1 0 ref ", 0), 0u) << run.all;
}

// Under integer bounding boxes a 4-pixel box at 10 ends at 13 and covers up to 14: a line through
// its last column or row meets it whether the query walks the collision tree (by object) or tests
// the instance directly (by id), as the tree's line test reaches one pixel past an entry; a
// rectangle query asks the tree with its own rectangle, so one starting in the last column is
// found by id only; a line past the box meets neither.
TEST_F(RunnerObjectRules, ShapeQueriesUnderIntegerBoxesAndTheLastColumn)
{
    Game g;
    AddSprites(g);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::OptionsSpec o;
        o.flags |= 1u << 27;  // integer bounding boxes
        w.Options(o);
    });
    const int box = g.Object("obj_box", {});
    g.objects[box].sprite = 1;
    const int probe = g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
        Set(a, -1, "w", Result("instance_create_depth", {D(10), D(10), D(0), D(box)}));
        Print(a, "T:column {0} {1}",
              {Result("collision_line", {D(13.5), D(0), D(13.5), D(30), D(box), D(0), D(0)}),
               Result("collision_line", {D(13.5), D(0), D(13.5), D(30), V(-1, "w"), D(0), D(0)})});
        Print(a, "T:row {0} {1}",
              {Result("collision_line", {D(0), D(13.5), D(30), D(13.5), D(box), D(0), D(0)}),
               Result("collision_line", {D(0), D(13.5), D(30), D(13.5), V(-1, "w"), D(0), D(0)})});
        Print(a, "T:rect {0} {1}",
              {Result("collision_rectangle", {D(13.5), D(0), D(30), D(30), D(box), D(0), D(0)}),
               Result("collision_rectangle", {D(13.5), D(0), D(30), D(30), V(-1, "w"), D(0), D(0)})});
        Print(a, "T:past {0} {1}",
              {Result("collision_line", {D(14.5), D(0), D(14.5), D(30), D(box), D(0), D(0)}),
               Result("collision_line", {D(14.5), D(0), D(14.5), D(30), V(-1, "w"), D(0), D(0)})});
        Do(a, "game_end");
    }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 100, .y = 100, .objectIndex = probe, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    for (size_t k = 0; k < 2; ++k) {
        const std::string& line = run.lines[k];
        const size_t first = line.find(" ref ");
        ASSERT_NE(first, std::string::npos) << line;
        const size_t second = line.find(" ref ", first + 1);
        ASSERT_NE(second, std::string::npos) << line << " (the tree query missed the box)";
        EXPECT_EQ(line.substr(first, second - first), line.substr(second)) << line;  // the same instance both ways
    }
    EXPECT_EQ(run.lines[2].rfind("T:rect -4 ref ", 0), 0u) << run.all;
    EXPECT_EQ(run.lines[3], "T:past -4 -4") << run.all;
}

// An object that becomes a child of an already queried object is not queried itself; its new
// instances are still found by the queries against the parent.
TEST_F(RunnerObjectRules, NewInstanceOfAQueriedObjectsLaterChildIsFound)
{
    Game g;
    AddSprites(g);
    const int base = g.Object("obj_base", {});
    g.objects[base].sprite = 1;
    const int kid = g.Object("obj_kid", {});
    g.objects[kid].sprite = 1;
    const int probe = g.Object("obj_probe", {{EV_STEP, 0, [&](VMAssembler& a) {
        Do(a, "instance_create_depth", {D(10), D(10), D(0), D(base)});
        Set(a, -1, "before", Result("place_meeting", {D(10), D(10), D(base)}));  // obj_base becomes queried
        Do(a, "object_set_parent", {D(kid), D(base)});
        Do(a, "instance_create_depth", {D(50), D(50), D(0), D(kid)});
        Print(a, "T:family {0} {1} {2} {3}",
              {V(-1, "before"), Result("place_meeting", {D(50), D(50), D(base)}),
               Result("collision_point", {D(51), D(51), D(base), D(0), D(0)}),
               Result("instance_number", {D(base)})});
        Do(a, "game_end");
    }}});
    g.objects[probe].sprite = 1;
    datafile::RoomSpec r;
    r.instances = {{.x = 200, .y = 200, .objectIndex = probe, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    EXPECT_EQ(run.lines[0].rfind("T:family 1 1 ref ", 0), 0u) << run.all;
    EXPECT_EQ(run.lines[0].substr(run.lines[0].size() - 2), " 2") << run.all;  // both instances
}

}  // namespace

// The start-up line on the objects counts the indices in use, the runtime's own object included:
// an index the data file leaves empty still counts, so the line agrees with object_add's index.
TEST_F(RunnerObjectRules, PreparingLineCountsEveryIndexInUse)
{
    Game g;
    g.Object("obj_first", {});
    datafile::ObjectSpec gap;
    gap.empty = true;
    g.objects.push_back(gap);
    const int last = g.Object("obj_last", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                Print(a, "T:add {0}", {Result("object_add", {})});
                                                Do(a, "game_end");
                                            }}});
    ASSERT_EQ(last, 2);
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = last, .id = 100001}};
    g.rooms = {r};
    const std::string log = dir + "/debug.txt";
    RunResult run = RunGame(g, dir, "T:", {"-debugoutput", log});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"T:add 4"}) << run.all;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = run.all + text.str();
    EXPECT_NE(all.find("Preparing 4 objects:\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("Preparing 3 objects:"), std::string::npos) << all;
}

// The solid response re-tests the pair on the boxes as they stood: the moves of the response only
// mark them dirty. A mover that turns round in its Collision event is therefore still met and
// ends the stage where it was before the step, not one step back along its new speed.
TEST_F(RunnerObjectRules, SolidReTestUsesTheBoxesAsTheyStood)
{
    Game g;
    AddSprites(g);
    const int wall = g.Object("obj_wall", {});
    g.objects[wall].sprite = 1;
    g.objects[wall].solid = true;
    const int mover = g.Object("obj_mover", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "hspeed", D(4)); }},
        {EV_COLLISION, static_cast<uint32_t>(wall), [](VMAssembler& a) { Set(a, -1, "hspeed", D(-4)); }},
        {EV_STEP, 2, [](VMAssembler& a) {
             Print(a, "T:end {0} {1}", {V(-1, "x"), V(-1, "hspeed")});
             Do(a, "game_end");
         }},
    });
    g.objects[mover].sprite = 1;
    datafile::RoomSpec r;
    r.instances = {{.x = 20, .y = 0, .objectIndex = wall, .id = 100001}, {.x = 14, .y = 0, .objectIndex = mover, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Stepped to 18 (box 18..22 meets the wall's 20..24), backed off to 14, turned round, stepped
    // to 10 and backed off again: the re-test saw the box of 18.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:end 14 -4"})) << run.all;
}

// An object entry without a name string has an empty name; a missing object reads "<undefined>".
TEST_F(RunnerObjectRules, AnEntryWithoutANameHasAnEmptyName)
{
    Game g;
    const int nameless = g.Object("obj_nameless", {});
    g.objects[nameless].noName = true;
    const int probe = g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
        Print(a, "T:names [{0}] [{1}] {2}",
              {Result("object_get_name", {D(nameless)}), Result("object_get_name", {D(40)}),
               Result("object_exists", {D(nameless)})});
        Do(a, "game_end");
    }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = probe, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:names [] [<undefined>] 1"})) << run.all;
}

namespace {
// Object names are looked up through the object registry's 512 buckets (index & 511) in bucket
// order, each chain in the order its objects joined: of two objects with one name, 600 (bucket
// 88) comes before 100 (bucket 100), and 5 before 517 (both bucket 5).
TEST_F(RunnerObjectRules, ObjectNamesAreFoundInRegistryOrder)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Print(a, "N {0} {1} {2}",
                                    {Result("asset_get_index", {S("obj_dup")}), Result("asset_get_index", {S("obj_low")}),
                                     Result("asset_get_index", {S("obj_plain")})});
                              Do(a, "game_end");
                          }}});
    for (int k = 1; k <= 600; ++k) {
        const char* name = (k == 100 || k == 600) ? "obj_dup" : (k == 5 || k == 517) ? "obj_low" : nullptr;
        g.Object(name ? name : (k == 300 ? "obj_plain" : "obj_" + std::to_string(k)).c_str(), {});
    }
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "N ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"N 600 5 300"}) << run.all;
}
}  // namespace
