#!/usr/bin/env bash
# The sprite scene beside LOVE 11.4 (Debian package love), whole programs run the way a user runs
# them: a 1280 x 720 room with N moving 32 x 32 sprites (N = 0, 1, 1000, 10000), no frame wait,
# vsync off, frames per second over 300 frames as each program times them itself.
#
#   engine: the runner of the Release build that scripts/run makes (RELEASE_DIR, default
#           build-release, configured as scripts/run does when missing) on the data files that the
#           test fixtures write (tests/support/SpriteSceneGame; written by test_draw from
#           BUILD_DIR, default build); the balls are drawn by the default draw. Two scenes differ
#           in the shape of the balls' Step code only: "speed" moves a position by its speed
#           variable and tests the turn on it; "local" moves it through a local temporary and
#           stores it after the turn (every variable of self read and written by its own
#           push.v self / pop.v.v self). The balls of both are opaque squares, which a software
#           rasterizer draws unblended; "round" is the "speed" scene with round balls (corners
#           transparent), which are blended, shown beside them and left out of the goal line.
#   LOVE:   bench/love/sprites/main.lua, one image drawn N times per frame.
#
# Both run under the same environment: SDL's offscreen video driver (VIDEO=offscreen, the
# default) or SDL's x11 driver on a virtual X display of SCREEN (default 1920x1080) pixels
# (VIDEO=x11, Xvfb through xvfb-run), Mesa's llvmpipe held to OpenGL 3.3 core, no sound device.
# The two differ where the programs meet the display: the offscreen driver's display is a
# nominal 1024 x 768, so the engine fits its 1280 x 720 window to it (1024 x 720) and draws its
# application surface scaled into the window, and a swap presents nothing, so neither program
# waits for the rasterizer when it swaps; on the X display the window keeps its size and every
# swap waits for the frame and copies it to the X server, in both programs. RUNS (default 5)
# rounds run the two programs in turn, scene by scene, so that both meet the same load on a
# shared machine, and the best rate of each is kept.
# Beside them runs bench/frame/sprites_frame.cpp, the engine's frame as bare OpenGL calls with no
# engine (built here with the system's compiler), its sprites blended: the rate the drawing
# alone allows on this driver, set beside the round scene.
# Prints the rates of the three scenes, the ratios engine / LOVE (at least 1.0 is as fast; at
# least 1.5 at 1,000 and 10,000 sprites is the goal), the frame-time ratio engine / LOVE (for
# the empty room at most 1.5 is the goal), and the round scene against the bare frame (at least
# 0.95 at 1,000 and 10,000 sprites is the goal, on an X display: offscreen, a swap presents
# nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
RELEASE_DIR="${RELEASE_DIR:-build-release}"
RUNS="${RUNS:-5}"
SCENES="${SCENES:-0 1 1000 10000}"
VIDEO="${VIDEO:-offscreen}"
SCREEN="${SCREEN:-1920x1080}"
case "$VIDEO" in
  offscreen | x11) ;;
  *) echo "VIDEO is offscreen or x11, not $VIDEO" >&2; exit 2 ;;
esac
# On x11 the whole comparison runs again inside one virtual display (set up and built once).
if [ -z "${SPRITES_COMPARE_IN_XVFB:-}" ]; then
  scripts/setup bench
  if [ "$VIDEO" = x11 ]; then
    exec env SPRITES_COMPARE_IN_XVFB=1 xvfb-run -a -s "-screen 0 ${SCREEN}x24" "$0" "$@"
  fi
fi
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target test_draw >/dev/null
[ -f "$RELEASE_DIR/build.ninja" ] || cmake -S . -B "$RELEASE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF >/dev/null
cmake --build "$RELEASE_DIR" --target runner >/dev/null

export SDL_VIDEODRIVER="$VIDEO" SDL_AUDIODRIVER=dummy GALLIUM_DRIVER=llvmpipe
export MESA_GL_VERSION_OVERRIDE=3.3 MESA_GLSL_VERSION_OVERRIDE=330
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/config"

c++ -O2 -std=c++20 -pthread bench/frame/sprites_frame.cpp $(pkg-config --cflags --libs sdl2) -lGL -o "$work/sprites_frame"
ZK_DRAW_BENCH_DIR="$work" "$BUILD_DIR/tests/test_draw" --gtest_also_run_disabled_tests \
  --gtest_filter='DrawBench.DISABLED_WriteSpriteScenes' >/dev/null

rate() {  # the rate a program printed: "sprites_bench <N> fps <rate>"
  grep -o "sprites_bench $1 fps [0-9.]*" | awk '{print $4}' | tail -1
}

for _ in $(seq "$RUNS"); do
  for n in $SCENES; do
    r=$("$RELEASE_DIR/runner" -game "$work/sprites_$n.win" -noerrors 2>&1 | rate "$n" || true)
    echo "${r:-0}" >>"$work/engine_$n"
    r=$("$RELEASE_DIR/runner" -game "$work/sprites_local_$n.win" -noerrors 2>&1 | rate "$n" || true)
    echo "${r:-0}" >>"$work/local_$n"
    r=$("$RELEASE_DIR/runner" -game "$work/sprites_round_$n.win" -noerrors 2>&1 | rate "$n" || true)
    echo "${r:-0}" >>"$work/round_$n"
    r=$(love bench/love/sprites "$n" 2>/dev/null | rate "$n" || true)
    echo "${r:-0}" >>"$work/love_$n"
    r=$("$work/sprites_frame" "$n" 2>/dev/null | rate "$n" || true)
    echo "${r:-0}" >>"$work/frame_$n"
  done
done

best() { sort -g "$1" | tail -1; }

display="SDL offscreen"
[ "$VIDEO" = x11 ] && display="SDL x11 on Xvfb $SCREEN"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs; $display; best of $RUNS runs"
printf "%-8s %-7s %12s %12s %14s %16s\n" "sprites" "scene" "engine fps" "LOVE fps" "engine / LOVE" "frame ms ratio"
for n in $SCENES; do
  l=$(best "$work/love_$n")
  for scene in speed local round; do
    case "$scene" in
      speed) e=$(best "$work/engine_$n") ;;
      local) e=$(best "$work/local_$n") ;;
      *) e=$(best "$work/round_$n") ;;
    esac
    printf "%-8s %-7s %12.1f %12.1f %14s %16s\n" "$n" "$scene" "$e" "$l" \
      "$(awk "BEGIN{ if ($l > 0) printf \"%.2f\", $e / $l; else print \"-\" }")" \
      "$(awk "BEGIN{ if ($e > 0) printf \"%.2f\", $l / $e; else print \"-\" }")"
  done
done
echo "the frame alone (bench/frame/sprites_frame.cpp: the same drawing as bare OpenGL calls, no engine):"
printf "%-8s %12s %14s %24s\n" "sprites" "frame fps" "frame / LOVE" "round scene / frame"
for n in $SCENES; do
  l=$(best "$work/love_$n")
  b=$(best "$work/frame_$n")
  e=$(best "$work/round_$n")
  printf "%-8s %12.1f %14s %24s\n" "$n" "$b" \
    "$(awk "BEGIN{ if ($l > 0) printf \"%.2f\", $b / $l; else print \"-\" }")" \
    "$(awk "BEGIN{ if ($b > 0) printf \"%.2f\", $e / $b; else print \"-\" }")"
done

# The goal: 1.5 times LOVE's rate or better at 1,000 and at 10,000 sprites, in both scenes.
verdict="met"
lowest=""
for n in 1000 10000; do
  case " $SCENES " in *" $n "*) ;; *) continue ;; esac
  l=$(best "$work/love_$n")
  for f in "$work/engine_$n" "$work/local_$n"; do
    ratio=$(awk "BEGIN{ if ($l > 0) printf \"%.2f\", $(best "$f") / $l; else print 0 }")
    if [ -z "$lowest" ] || awk "BEGIN{exit !($ratio < $lowest)}"; then lowest=$ratio; fi
    awk "BEGIN{exit !($ratio < 1.5)}" && verdict="not met"
  done
done
[ -n "$lowest" ] && echo "goal (engine / LOVE at least 1.50 at 1,000 and 10,000 sprites, scenes speed and local): $verdict (lowest $lowest)"

# The goal beside the driver's limit: the round scene at 0.95 of the bare frame's rate or better
# at 1,000 and at 10,000 sprites.
verdict="met"
lowest=""
for n in 1000 10000; do
  case " $SCENES " in *" $n "*) ;; *) continue ;; esac
  b=$(best "$work/frame_$n")
  ratio=$(awk "BEGIN{ if ($b > 0) printf \"%.2f\", $(best "$work/round_$n") / $b; else print 0 }")
  if [ -z "$lowest" ] || awk "BEGIN{exit !($ratio < $lowest)}"; then lowest=$ratio; fi
  awk "BEGIN{exit !($ratio < 0.95)}" && verdict="not met"
done
[ -n "$lowest" ] && echo "goal (round scene / bare frame at least 0.95 at 1,000 and 10,000 sprites): $verdict (lowest $lowest)"
exit 0
