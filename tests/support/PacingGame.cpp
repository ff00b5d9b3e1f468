// The pacing game (see PacingGame.h).
#include "tests/support/PacingGame.h"

#include <algorithm>

#include "Files/Code/VM.h"
#include "tests/support/RunnerGame.h"

namespace pacinggame {

std::vector<uint8_t> BuildPacingGame(int speed, int frames)
{
    using namespace rungame;
    constexpr int kEqual = 3;
    Game g;
    g.header.gameName = "pacing_bench";
    g.header.windowWidth = 640;
    g.header.windowHeight = 480;
    const int clock = g.Object("obj_pacing", {
        {EV_CREATE, 0, [speed](VMAssembler& a) {
             Do(a, "game_set_speed", {D(speed), D(0)});
             Set(a, -1, "frames", D(0));
         }},
        {EV_STEP, 0, [speed, frames](VMAssembler& a) {
             // The first Step, the one a second of game time later (half the run at most), the last.
             const int settle = std::min(speed, frames / 2) + 1;
             const int notFirst = a.Label(), notSettled = a.Label(), done = a.Label();
             // The counter starts at 0 in Create and goes up before the tests, so the first Step
             // sees 1.
             a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
             a.PushV(-1, "frames").PushD(1).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(notFirst);
             Set(a, -1, "started", Result("get_timer", {}));
             a.Bind(notFirst).PushV(-1, "frames").PushD(settle).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(notSettled);
             Set(a, -1, "settled", Result("get_timer", {}));
             // frames intervals lie between Step 1 and Step frames + 1, so the end is one Step
             // past the count.
             a.Bind(notSettled).PushV(-1, "frames").PushD(frames + 1).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(done);
             Set(a, -1, "ended", Result("get_timer", {}));
             // held = frames * 1000000 / (ended - started), steady the same from the settled Step
             a.PushD(frames * 1000000.0);
             a.PushV(-1, "ended").PushV(-1, "started").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
             a.Op(VMOP_DIV, VMT_VAR, VMT_DOUBLE).Pop(-1, "held");
             // Only the intervals after the settled Step count: 601 - 61 = 540 in the 600-frame
             // example.
             a.PushD((frames + 1 - settle) * 1000000.0);
             a.PushV(-1, "ended").PushV(-1, "settled").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
             a.Op(VMOP_DIV, VMT_VAR, VMT_DOUBLE).Pop(-1, "steady");
             Print(a, "pacing_bench {0} held {1} steady {2} fps {3} fps_real {4}",
                   {D(speed), V(-1, "held"), V(-1, "steady"), V(-6, "fps"), V(-6, "fps_real")});
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    datafile::RoomSpec room;
    room.name = "rm_pacing";
    room.width = 640;
    room.height = 480;
    room.backgroundColour = 0x202020;
    room.instances.push_back({.objectIndex = clock, .id = 100001});
    g.rooms = {room};
    // Kept above the one instance id in use, 100001.
    g.header.lastInstanceId = 100002;
    return g.Build();
}

}  // namespace pacinggame
