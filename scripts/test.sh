#!/usr/bin/env bash
# Builds everything and runs every test through ctest: headless tests directly, tests that need a
# window system under Xvfb. Prints ctest's summary; exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/test_tools.sh "${QZV_BUILD_DIR:-build}"
cd "${QZV_BUILD_DIR:-build}"
jobs=$(nproc)
status=0
echo "== headless tests"
ctest --output-on-failure -j "$jobs" -LE display || status=$?
if [ -n "$(ctest -N -L display | grep -E '^ +Test +#' || true)" ]; then
  echo "== display tests (Xvfb)"
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    ctest --output-on-failure -j "$jobs" -L display || status=$?
fi
exit $status
