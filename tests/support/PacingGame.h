// The pacing game: a 640 x 480 room at a game speed of S frames per second (game_set_speed(S, 0),
// vsync left on) whose controller times its Steps by get_timer and, `frames` Steps after its
// first, prints
//   "pacing_bench <S> held <rate> steady <rate> fps <fps> fps_real <fps_real>"
// (the frames per second it held from its first Step, and from the Step a second of game time
// later, or half the run when that is shorter; then the built-ins fps and fps_real of that last
// frame), then ends the game. bench/pacing_xvfb.sh runs it on a virtual display; tests run it short.
#pragma once

#include <cstdint>
#include <vector>

namespace pacinggame {

std::vector<uint8_t> BuildPacingGame(int speed, int frames);

}  // namespace pacinggame
