// The sprite scene as a game: a 1280 x 720 room holding N instances of "obj_ball", whose 32 x 32
// sprite of one colour is drawn by the default draw (the object has no Draw event). Each ball
// moves in its Step event by (1 + k mod 5, 1 + k mod 3), k its creation order, turning back when
// it passes 0 or the room's edge less 32. A controller turns the frame wait and vsync off
// (game_set_speed(0, 0), display_reset(0, false)), times the frames by get_timer from its first
// Step to the Step `frames` later, prints "sprites_bench <N> fps <frames per second>" and ends
// the game. The benchmark runs it beside the same scene in another engine; tests run it short.
//
// Two shapes of Step code move the balls the same way:
//   kSpeedVariables: v = v + speed, then the turn tested on v (speed in "dx" and "dy").
//   kLocalTemporary: the next position goes to a local first (n = v + speed); the turn is tested
//                    on the local and the position stored after it (speed in "vx" and "vy"),
//                    so every variable of self is read and written by its own push.v self /
//                    pop.v.v self, as a compiler writes `var n = x + vx; if (n < 0 || n > w)
//                    vx = -vx; x = n;`.
// Both print the same line; the data files differ in the object's Step code only. A round ball
// (round = true) is a disc of the colour, its corners transparent, so that the balls are blended
// however a renderer treats opaque sprites.
#pragma once

#include <cstdint>
#include <vector>

namespace scenegame {

constexpr int kRoomWidth = 1280, kRoomHeight = 720, kBallSize = 32;
// The ball's colour (red, green, blue).
constexpr uint8_t kBallColour[3] = {240, 160, 40};
// The room's background colour (0xBBGGRR).
constexpr uint32_t kRoomColour = 0x402010;

enum class StepShape { kSpeedVariables, kLocalTemporary };

std::vector<uint8_t> BuildSpriteSceneGame(int balls, int frames, StepShape shape = StepShape::kSpeedVariables,
                                          bool round = false);

}  // namespace scenegame
