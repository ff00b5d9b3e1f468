// Region deletes of physics particles where a game meets them: a circle or box region given a
// negative size holds no particle, so the particles it covers stay; the same region with its
// size made positive removes them at the next step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Plays one small game whose two objects take turns through alarms and checks the particle counts
// it prints. A delete only marks particles until the world next steps, so every count that judges
// a delete is read in a later alarm. The printed lines are then compared in order, with the
// starting count as the reference.
class RunnerParticleRegions : public RunnerTestBase {
protected:
    RunnerParticleRegions() : RunnerTestBase("zk_particle_regions_") {}
};

TEST_F(RunnerParticleRegions, ANegativeRegionKeepsItsParticles)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              // Without gravity the group stays around (100, 100), inside the
                              // regions, until the last delete.
                              Do(a, "physics_world_gravity", {D(0), D(0)});
                              Do(a, "physics_particle_set_radius", {D(4)});
                              // A box of particles 40 x 40 pixels around (100, 100).
                              Do(a, "physics_particle_group_begin",
                                 {D(0), D(0), D(100), D(100), D(0), D(0), D(0), D(0), D(255), D(1), D(1), D(0)});
                              Do(a, "physics_particle_group_box", {D(20), D(20), D(0)});
                              Do(a, "physics_particle_group_end");
                              Print(a, "T:start {0}", {Result("physics_particle_count", {})});
                              // The group's corners lie about 28 pixels from the centre, well
                              // within 50, so a region that ignored the sign would take every
                              // particle.
                              Do(a, "physics_particle_delete_region_circle", {D(100), D(100), D(-50)});
                              Do(a, "physics_particle_delete_region_box", {D(100), D(100), D(-50), D(-50)});
                              // Frames must pass before the count, or the particles would still be
                              // there even if marked.
                              a.PushShort(2).Pop(-1, "alarm", VMT_INT);
                          }},
                          {EV_ALARM, 0, [](VMAssembler& a) {
                              Print(a, "T:negative {0}", {Result("physics_particle_count", {})});
                              Do(a, "physics_particle_delete_region_circle", {D(100), D(100), D(50)});
                          }}});
    // Alarm 5 comes three frames after the positive delete at alarm 2, leaving time for a step to
    // remove the particles.
    g.Object("obj_end", {{EV_CREATE, 0, [](VMAssembler& a) { a.PushShort(5).Pop(-1, "alarm", VMT_INT); }},
                         {EV_ALARM, 0, [](VMAssembler& a) {
                              Print(a, "T:positive {0}", {Result("physics_particle_count", {})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.name = "rm_regions";
    r.width = 200;
    r.height = 200;
    r.physics = true;
    r.pixelToMetre = 0.1f;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Guards the indexing below.
    ASSERT_EQ(run.lines.size(), 3u) << run.all;
    const std::string start = run.lines[0].substr(std::string("T:start ").size());
    // With no particles at the start, the two later comparisons would pass without proving
    // anything.
    EXPECT_NE(start, "0") << run.all;
    EXPECT_EQ(run.lines[1], "T:negative " + start) << run.all;
    EXPECT_EQ(run.lines[2], "T:positive 0") << run.all;
    // Searches the whole output, not just the T: lines.
    EXPECT_EQ(run.all.find("ERROR"), std::string::npos) << run.all;
}

}  // namespace
