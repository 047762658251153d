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
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan_suppressions.txt:print_suppressions=0}"
cd "${QZV_BUILD_DIR:-build}"
jobs=$(nproc)
status=0
echo "== headless tests"
ctest --output-on-failure -j "$jobs" -LE display || status=$?
if [ -n "$(ctest -N -L display | grep -E '^ +Test +#' || true)" ]; then
  echo "== display tests (Xvfb)"
  # Leak checking stays with the headless tests: GTK's start-up on a fresh session bus now and then
  # leaves a small allocation that only a slow full unwind could place.
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    ctest --output-on-failure -j "$jobs" -L display || status=$?
fi
exit $status
