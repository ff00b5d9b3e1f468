// A sequence's particle track where a game meets it: the track's particle system lives in a
// persistent room that the game leaves and enters again, while another room makes a system of
// its own in the meantime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

class ParticleTrackRunner : public RunnerTestBase {
protected:
    ParticleTrackRunner() : RunnerTestBase("zk_sequences_particles_") {}
};

TEST_F(ParticleTrackRunner, ATrackInARevisitedRoomLeavesSystemsItDoesNotOwnAlone)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        ParticleTrackAssets(w);
        datafile::TrackSpec track = SparksTrack({{0, 1000, false, false, {datafile::WordKey(0)}}});
        datafile::SequenceSpec seq;
        seq.name = "seq_sparks";
        seq.length = 1000;
        seq.tracks = {track};
        datafile::SequenceChunk(w, {seq});
    });
    // The probe lives in the persistent room: it leaves after three frames; once back it gives
    // the other room's system particles of six frames' life and counts them four frames later.
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -5, "phase", D(0));
                            Set(a, -5, "frames", D(0));
                        }},
                       {EV_STEP, 0, [](VMAssembler& a) {
                            Set(a, -5, "frames", [](VMAssembler& b) {
                                G("frames")(b);
                                D(1)(b);
                                b.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
                            });
                            const int notLeaving = a.Label(), notBack = a.Label(), notCounting = a.Label();
                            IfGlobalIs(a, "phase", 0, notLeaving);
                            IfGlobalIs(a, "frames", 3, notLeaving);
                            Set(a, -5, "phase", D(1));
                            // The track's system runs (its stream emitted a particle a frame).
                            Print(a, "T:track system {0} count={1}", {Result("part_system_exists", {D(0)}), Result("part_particles_count", {D(0)})});
                            Do(a, "room_goto", {D(1)});
                            a.Bind(notLeaving);
                            IfGlobalIs(a, "phase", 2, notBack);
                            Do(a, "part_particles_create", {G("mine"), D(0), D(0), G("pt"), D(5)});
                            Set(a, -5, "frames", D(0));
                            Set(a, -5, "phase", D(3));
                            a.Bind(notBack);
                            IfGlobalIs(a, "phase", 3, notCounting);
                            IfGlobalIs(a, "frames", 4, notCounting);
                            Print(a, "T:mine exists={0} count={1}",
                                  {Result("part_system_exists", {G("mine")}), Result("part_particles_count", {G("mine")})});
                            Do(a, "game_end");
                            a.Bind(notCounting);
                        }}});
    // The other room's object makes a system (it takes the lowest free index) and goes back.
    g.Object("maker", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -5, "mine", Result("part_system_create", {}));
                            Set(a, -5, "pt", Result("part_type_create", {}));
                            Do(a, "part_type_life", {G("pt"), D(6), D(6)});
                            Set(a, -5, "phase", D(2));
                            Do(a, "room_goto", {D(0)});
                        }}});
    datafile::RoomSpec a;
    a.name = "rm_stage";
    a.persistent = true;
    a.entryVersion = 3;
    a.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec seqs = datafile::AssetLayer("Seqs", 2, 10);
    seqs.assetSequences = {{.name = "sparks", .sequence = 0, .x = 16, .y = 16}};
    a.layers = {inst, seqs};
    datafile::RoomSpec b;
    b.name = "rm_other";
    b.instances = {{.objectIndex = 1, .id = 100002}};
    g.rooms = {a, b};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Updated once a frame (by the game only), the particles are four frames old: all alive.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:track system 1 count=2", "T:mine exists=1 count=5"})) << run.all;
}

}  // namespace
