#!/usr/bin/env bash
# Builds the program and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
program="${QZV_BUILD_DIR:-build}/bin/tamberlokorvel"
if [ ! -x "$program" ]; then
  echo "The build ended without the program ($program): look for its errors in the build's output above." >&2
  exit 1
fi
# The program handles its own "tamberlokorvel:" links (the account's confirmation and recovery
# e-mails): its desktop entry is registered for this user, so a link opened on the desktop
# (xdg-open, gio open, a mail client) reaches the running program.
entry="$(dirname "$program")/data/com.tamberlokorvel.desktop"
if [ -f "$entry" ]; then
  applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$applications"
  cp "$entry" "$applications/"
  command -v update-desktop-database >/dev/null && update-desktop-database "$applications" 2>/dev/null || true
  command -v xdg-mime >/dev/null && xdg-mime default com.tamberlokorvel.desktop x-scheme-handler/tamberlokorvel 2>/dev/null || true
fi
exec "$program" "$@"
