// room_assign as a game sees it: the target room takes the source's settings and records, and
// the source's placed instances are made in it at once (no creation events run for them there);
// entering the room creates its instances from the records.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RoomAssign : public RunnerTestBase {
protected:
    RoomAssign() : RunnerTestBase("zk_room_assign_") {}
};

TEST_F(RoomAssign, MakesTheSourcesPlacedInstancesAtOnce)
{
    Game g;
    g.Object("obj_p", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Print(a, "rs create {0}", {V(-1, "id")});
                            Do(a, "game_end");
                        }}});
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "room_assign", {D(2), D(1)});
                               Print(a, "rs assigned {0} {1}",
                                     {Result("instance_number", {D(0)}), Result("instance_exists", {D(100002)})});
                               Do(a, "room_goto", {D(2)});
                           }}},
             -1, true);
    datafile::RoomSpec main, source, target;
    main.name = "rm_main";
    main.instances = {{.objectIndex = 1, .id = 100001}};
    source.name = "rm_source";
    source.instances = {{.objectIndex = 0, .id = 100002}};
    target.name = "rm_target";
    g.rooms = {main, source, target};

    RunResult run = RunGame(g, dir, "rs ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"rs assigned 1 1", "rs create ref 100002"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
