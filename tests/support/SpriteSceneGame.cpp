// The sprite scene game (see SpriteSceneGame.h).
#include "tests/support/SpriteSceneGame.h"

#include <string>

#include "Files/Code/VM.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

namespace scenegame {

namespace {

using namespace rungame;

// Comparison kinds for VMAssembler::Set. The operand pushed first is the left side, so v, then
// limit, with kGreater tests v > limit.
constexpr int kLess = 1, kEqual = 3, kGreater = 6;

// v = v + speed; when v < 0 or v > limit, speed = -speed (self variables).
void Move(VMAssembler& a, const std::string& v, const std::string& speed, double limit)
{
    // A position below 0 jumps straight to the turn; otherwise the second test either skips to
    // done or falls through into it. The position is stored before the tests, so it may pass the
    // edge by one step: 1247 + 3 = 1250 against a limit of 1248 flips the speed, and the next Step
    // returns to 1247. Landing exactly on 0 or the limit does not turn.
    const int turn = a.Label(), done = a.Label();
    a.PushV(-1, v).PushV(-1, speed).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, v);
    a.PushV(-1, v).PushD(0).Set(kLess, VMT_DOUBLE, VMT_VAR).Bt(turn);
    a.PushV(-1, v).PushD(limit).Set(kGreater, VMT_DOUBLE, VMT_VAR).Bf(done);
    a.Bind(turn).PushV(-1, speed).Unary(VMOP_NEG, VMT_VAR).Pop(-1, speed);
    a.Bind(done);
}

// n = v + speed (a local); when n < 0 or n > limit, speed = -speed; v = n.
void MoveThroughLocal(VMAssembler& a, const std::string& v, const std::string& speed, double limit)
{
    const int turn = a.Label(), store = a.Label();
    a.PushV(-1, v).PushV(-1, speed).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "n");
    a.PushV(-7, "n").PushD(0).Set(kLess, VMT_DOUBLE, VMT_VAR).Bt(turn);
    a.PushV(-7, "n").PushD(limit).Set(kGreater, VMT_DOUBLE, VMT_VAR).Bf(store);
    a.Bind(turn).PushV(-1, speed).Unary(VMOP_NEG, VMT_VAR).Pop(-1, speed);
    // Bound after the turn so that both paths store the position; a branch past this line would
    // leave the ball where it was.
    a.Bind(store).PushV(-7, "n").Pop(-1, v);
}

}  // namespace

// Puts together two objects, one clock and the balls, which meet only in global.ball_k: the
// clock's Create event zeroes it, and each ball's Create event reads it for its speeds and then
// adds one. frames must be at least 1, because with 0 the clock's closing count of 1 is taken by
// its first-Step branch and game_end is never reached.
std::vector<uint8_t> BuildSpriteSceneGame(int balls, int frames, StepShape shape, bool round)
{
    const bool local = shape == StepShape::kLocalTemporary;
    const std::string sx = local ? "vx" : "dx", sy = local ? "vy" : "dy";
    Game g;
    g.header.gameName = "sprites_bench";
    g.header.windowWidth = kRoomWidth;
    g.header.windowHeight = kRoomHeight;
    const int ball = g.Object("obj_ball", {
        {EV_CREATE, 0, [sx, sy](VMAssembler& a) {
             // dx = 1 + global.ball_k mod 5; dy = 1 + global.ball_k mod 3; global.ball_k += 1
             a.PushD(1).PushV(-5, "ball_k").PushD(5).Op(VMOP_MOD, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_DOUBLE).Pop(-1, sx);
             // The type pairs name the top of the stack first: the remainder is a variable entry
             // above the double 1. Ball 7 gets a horizontal speed of 1 + 7 mod 5 = 3 and a
             // vertical one of 1 + 7 mod 3 = 2.
             a.PushD(1).PushV(-5, "ball_k").PushD(3).Op(VMOP_MOD, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_DOUBLE).Pop(-1, sy);
             a.PushV(-5, "ball_k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "ball_k");
         }},
        {EV_STEP, 0, [local, sx, sy](VMAssembler& a) {
             // Both functions share one signature, so a single pointer serves either shape. The
             // local n can be used for both axes because x is stored before y is worked out.
             auto move = local ? MoveThroughLocal : Move;
             move(a, "x", sx, kRoomWidth - kBallSize);
             move(a, "y", sy, kRoomHeight - kBallSize);
         }},
    });
    // Sprite 0 is the single sprite written by the extra chunk below.
    g.objects[static_cast<size_t>(ball)].sprite = 0;
    const int clock = g.Object("obj_clock", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "game_set_speed", {D(0), D(0)});
             Do(a, "display_reset", {D(0), D(0)});
             Set(a, -1, "frames", D(0));
             Set(a, -5, "ball_k", D(0));  // the clock is created before the balls
         }},
        {EV_STEP, 0, [balls, frames](VMAssembler& a) {
             const int notFirst = a.Label(), done = a.Label();
             a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
             a.PushV(-1, "frames").PushD(1).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(notFirst);
             Set(a, -1, "started", Result("get_timer", {}));
             a.B(done);
             // The timer starts in Step 1 and is read in Step frames + 1, which spans exactly
             // frames intervals: for 100 frames, from Step 1 to Step 101.
             a.Bind(notFirst).PushV(-1, "frames").PushD(frames + 1).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(done);
             // rate = frames * 1000000 / (get_timer() - started)
             a.PushD(frames * 1000000.0);
             Call(a, "get_timer").PushV(-1, "started").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
             a.Op(VMOP_DIV, VMT_VAR, VMT_DOUBLE).Pop(-1, "rate");
             Print(a, "sprites_bench {0} fps {1}", {D(balls), V(-1, "rate")});
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    datafile::RoomSpec room;
    room.name = "rm_sprites";
    room.width = kRoomWidth;
    room.height = kRoomHeight;
    room.backgroundColour = kRoomColour;
    // The clock goes into the list ahead of the balls, whose Create events read the counter it
    // sets.
    room.instances.push_back({.objectIndex = clock, .id = 100001});
    // The strides scatter the balls the same way on each run, and the remainders keep every start
    // inside the range the turn tests allow. Ball 40 starts at 1480 mod 1248 = 232 and 2120 mod
    // 688 = 56.
    for (int k = 0; k < balls; ++k)
        room.instances.push_back({.x = (k * 37) % (kRoomWidth - kBallSize), .y = (k * 53) % (kRoomHeight - kBallSize),
                                  .objectIndex = ball, .id = 100002 + k});
    g.rooms = {room};
    // One past the last ball's id: 10 balls use 100002 to 100011, and this is 100012.
    g.header.lastInstanceId = static_cast<uint32_t>(100002 + balls);
    g.extraChunks.push_back([round](datafile::DataFileWriter& w) {
        // The page entries are written first because the sprite's frames refer to what this call
        // returns.
        auto pages = datafile::WritePageEntries(
            w, {{.srcW = kBallSize, .srcH = kBallSize, .dstW = kBallSize, .dstH = kBallSize, .boundW = kBallSize, .boundH = kBallSize}});
        datafile::SpriteSpec s;
        s.name = "spr_ball";
        s.width = s.height = kBallSize;
        // The box edges are inclusive, hence 31 for a sprite 32 wide.
        s.bboxRight = s.bboxBottom = kBallSize - 1;
        s.frames = pages;
        datafile::WriteSprites(w, {s});
        std::vector<uint8_t> rgba(kBallSize * kBallSize * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const int x = static_cast<int>(i / 4) % kBallSize, y = static_cast<int>(i / 4) / kBallSize;
            // Doubling keeps the centre, which lies between texels 15 and 16, in whole numbers: x
            // = 0 gives -31 and x = 16 gives 1.
            const int dx = 2 * x + 1 - kBallSize, dy = 2 * y + 1 - kBallSize;  // from the centre, in half texels
            rgba[i] = kBallColour[0];
            rgba[i + 1] = kBallColour[1];
            rgba[i + 2] = kBallColour[2];
            // The radius is 32 half texels, so the limit is 1024. The corner (0, 0) gives 961 +
            // 961 = 1922 and is transparent; the edge texel (0, 15) gives 961 + 1 = 962 and is
            // opaque.
            rgba[i + 3] = !round || dx * dx + dy * dy <= kBallSize * kBallSize ? 255 : 0;
        }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(kBallSize, kBallSize, rgba);
        w.Textures({t});
    });
    return g.Build();
}

}  // namespace scenegame
