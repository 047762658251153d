#!/bin/sh
# Runs a test program on a session bus of its own, with a runtime folder of its own:
#
#   own_session_bus.sh <program> [arguments]
#
# The session bus starts the accessibility bus's launcher, which puts the accessibility bus's
# socket at a path fixed by the display alone ($XDG_RUNTIME_DIR/at-spi/bus_<display>, or "bus"
# without a display, under the cache folder when there is no runtime folder). Two such buses of
# one test run (two tests side by side, or a test's and the run's own) would take the same path,
# and the later one's launcher takes the socket from the earlier's programs.
set -u
runtime=$(mktemp -d "${TMPDIR:-/tmp}/qzv-run.XXXXXX") || exit 1
status=0
XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$@" || status=$?
rm -rf "$runtime"
exit $status
