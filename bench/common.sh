# Steps shared by the benchmarks that run the runner on the interpreter's benchmark games
# (startup.sh, vm_compare.sh, vm_instructions.sh): sourced from the project's root with
# BUILD_DIR and RELEASE_DIR set.

# Builds test_interpreter (which writes the games) in BUILD_DIR and, unless RUNNER names a runner
# already, the Release runner in RELEASE_DIR; RUNNER is then the runner to measure.
bench_build_runner() {
  [ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" --target test_interpreter >/dev/null
  if [ -z "${RUNNER:-}" ]; then
    [ -f "$RELEASE_DIR/build.ninja" ] || cmake -S . -B "$RELEASE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF >/dev/null
    cmake --build "$RELEASE_DIR" --target runner >/dev/null
  fi
  RUNNER="${RUNNER:-$RELEASE_DIR/runner}"
}

# A work folder ($work, removed at exit) holding the games, with the save area inside it.
bench_make_games() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  export XDG_DATA_HOME="$work/xdg"
  ZK_VM_BENCH_DIR="$work" "$BUILD_DIR/tests/test_interpreter" --gtest_also_run_disabled_tests \
    --gtest_filter='VMRunnerBench.*' >/dev/null
}
