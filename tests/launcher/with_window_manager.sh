#!/bin/sh
# Runs a program on a display of its own, under a window manager (openbox), with a session bus.
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- sh -c '
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  i=0
  while [ $i -lt 200 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    sleep 0.05
    i=$((i + 1))
  done
  "$@"
  status=$?
  kill $wm 2>/dev/null
  exit $status' sh "$@"
