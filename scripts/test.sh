#!/usr/bin/env bash
# Builds everything and runs every test through ctest: headless tests directly, tests that need a
# window system under Xvfb. Prints ctest's summary; exits non-zero when a test fails. Arguments go
# to CMake's configure step (.ci/run passes the sanitizer build's options this way).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh "$@"
scripts/test_tools.sh "${QZV_BUILD_DIR:-build}"
# Sanitizer options, read only by a build with -DQZV_SANITIZE=ON: stop at the first report, and
# leave out the leaks that GTK, fontconfig and the graphics drivers keep until exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_init_order=1}"
# The system's fonts without those that PDF output reads by file (tests/fonts/fonts.conf says why).
export FONTCONFIG_FILE="$PWD/tests/fonts/fonts.conf"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan_suppressions.txt:print_suppressions=0}"
# Reports name functions, files and lines: the sanitizer runtime does not take the symbolizer
# through the symbolic link on PATH, so it is given the file itself.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(readlink -f "$(command -v llvm-symbolizer)")"
fi
cd "${QZV_BUILD_DIR:-build}"
# Every test program runs in a home of its own (app_core/test_main.cc), but the session bus starts
# its services (the accessibility bus, dconf) with the run's own environment: the run gets a home
# of its own as well, so that it leaves the user's home as it was.
run_home=$(mktemp -d)
trap 'rm -rf "$run_home"' EXIT
export HOME="$run_home" XDG_CONFIG_HOME="$run_home/.config" XDG_DATA_HOME="$run_home/.local/share" \
  XDG_CACHE_HOME="$run_home/.cache" XDG_STATE_HOME="$run_home/.local/state"
# Two tests per core: much of a test's time is spent waiting (a frame to be drawn, the backend
# stand-in's answers, a program starting), and one per core left the cores idle for a third of
# the run (on two cores: headless tests 304 s at one per core, 216 s at two; display tests 394 s
# and 282 s).
jobs=$(( $(nproc) * 2 ))
status=0
if [ -n "$(ctest -N -L display | grep -E '^ +Test +#' || true)" ]; then
  # One ctest run for all tests, so that the display tests fill the cores while the last headless
  # tests end (and the other way round) instead of each kind waiting for its own slowest test.
  # It runs under Xvfb and a session bus of its own; the headless tests run without either
  # (cmake/test_groups.cmake). Display tests check leaks too. What the libraries allocate while
  # they start (GLib's quark table from its constructor) the test main leaves out of the check, so
  # the allocations' stacks need no full unwind through the libraries' frames (which took two
  # thirds of these tests' time). QZV_DISPLAY_LEAK_CHECK=0 runs the display test
  # programs' tests without the check.
  echo "== tests (display tests under Xvfb)"
  # xvfb-run -a takes the first free display number from the one given: runs started at the same
  # moment (two checkouts testing side by side) would race for the same one, so each starts its
  # search at a random number.
  xvfb-run -a -n $((100 + RANDOM % 30000)) -s "-screen 0 1920x1080x24" dbus-run-session -- \
    ctest --output-on-failure -j "$jobs" || status=$?
else
  echo "== tests"
  ctest --output-on-failure -j "$jobs" || status=$?
fi
exit $status
