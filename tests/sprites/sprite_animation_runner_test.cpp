// Instance image animation through the runner: a sprite without a sequence advances by its own
// speed, in frames per second (scaled by the game speed) or frames per game frame, times
// image_speed, and wraps with Animation End.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Builds a small game file with two four-frame sprites, runs it in the runner and compares the
// printed lines, in order, with a hand-worked list. Three hidden objects differ in sprite and
// image_speed and print image_index once a step, plus a line when the index wraps. A controller
// object ends the game on the third step, which fixes the length of the output.
class SpriteAnimationRunner : public RunnerTestBase {
protected:
    SpriteAnimationRunner() : RunnerTestBase("zk_sprites_animation_") {}
};

TEST_F(SpriteAnimationRunner, ImagesAdvanceByTheSpritesOwnSpeed)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
        datafile::SpriteSpec perSecond;
        perSecond.name = "spr_per_second";
        perSecond.width = perSecond.height = 4;
        // One page entry stands in for the four frames, since the test reads image_index and not
        // pixels. What matters is the count of 4, where the index wraps.
        perSecond.frames = {pages[0], pages[0], pages[0], pages[0]};
        perSecond.playbackSpeed = 30;  // half a frame a step at 60 steps a second
        perSecond.playbackSpeedType = 0;
        // Copied after the frames are set, so both sprites wrap at 4 and differ in name and speed
        // alone.
        datafile::SpriteSpec perStep = perSecond;
        perStep.name = "spr_per_step";
        perStep.playbackSpeed = 2;
        perStep.playbackSpeedType = 1;
        datafile::WriteSprites(w, {perSecond, perStep});
    });
    auto animated = [&](const std::string& name, int sprite, double speed) {
        const int o = g.Object(name, {{EV_CREATE, 0, [speed](VMAssembler& a) { Set(a, -1, "image_speed", D(speed)); }},
                                      {EV_STEP, 2,
                                       [name](VMAssembler& a) {
                                           Print(a, "A " + name + " {0}", {V(-1, "image_index")});
                                       }},
                                      {EV_OTHER, 7, [name](VMAssembler& a) { Print(a, "A " + name + " end"); }}});
        g.objects[static_cast<size_t>(o)].sprite = sprite;
        g.objects[static_cast<size_t>(o)].visible = false;
        return o;
    };
    const int a = animated("fps", 0, 1);
    const int b = animated("step", 1, 1);
    const int c = animated("half", 1, 0.5);
    const int ctl = g.Object("ctl", {{EV_CREATE, 0, [](VMAssembler& as) { Set(as, -5, "n", D(0)); }},
                                     {EV_STEP, 2, [](VMAssembler& as) {
                                          // n becomes 1, 2, 3 over the steps and the branch skips
                                          // game_end until it is 3, matching the three groups in
                                          // the expected list.
                                          as.PushV(-5, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "n");
                                          const int skip = as.Label();
                                          as.PushV(-5, "n").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                          Do(as, "game_end");
                                          as.Bind(skip);
                                      }}});
    datafile::RoomSpec r;
    // The room speed divides the per-second rate: 30 / 60 gives 0.5 a step. The per-step sprite
    // does not depend on it.
    r.speed = 60;
    r.instances = {{.objectIndex = a, .id = 100001}, {.objectIndex = b, .id = 100002}, {.objectIndex = c, .id = 100003},
                   {.objectIndex = ctl, .id = 100004}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "A ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The step object goes to 2, then 2 + 2 = 4 wraps to 0 with its end line, then 2 again. At
    // image_speed 0.5 the same sprite goes 1, 2, 3 and stays below 4.
    const std::vector<std::string> want = {
        "A fps 0.50", "A step 2", "A half 1",         // step 1
        "A step end", "A fps 1", "A step 0", "A half 2",  // step 2: 4 reaches the frame count, before the steps
        "A fps 1.50", "A step 2", "A half 3",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
