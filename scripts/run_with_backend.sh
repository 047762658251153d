#!/usr/bin/env bash
# Builds the program and starts it against a local stand-in of the hosted backend (PostgreSQL and
# its gateway, on loopback, in build/backend-local). The stand-in is stopped when the program ends,
# and the next run wipes the stopped one and starts an empty one: accounts and synced rows of an
# earlier run are gone (a second run while the first one's stand-in still runs shares it). The account's mails land in the stand-in's mail sink: `backend/mails build/backend-local`
# lists them, `backend/mails build/backend-local --open` opens the newest one's link in the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
folder="${QZV_BUILD_DIR:-build}/backend-local"
if [ -f "$folder/connection.env" ] && [ -f "$folder/gateway.pid" ] && kill -0 "$(cat "$folder/gateway.pid")" 2>/dev/null; then
  url="$(sed -n 's/^URL=//p' "$folder/gateway.out")"
  key="$(cat "$folder/publishable_key")"
else
  [ ! -e "$folder" ] || { backend/stop "$folder" >/dev/null 2>&1 || true; rm -rf "$folder"; }
  out="$(backend/start "$folder")"
  url="$(printf '%s\n' "$out" | sed -n 's/^QZV_BACKEND_URL=//p')"
  key="$(printf '%s\n' "$out" | sed -n 's/^QZV_BACKEND_PUBLISHABLE_KEY=//p')"
  printf '%s' "$key" >"$folder/publishable_key"
fi
echo "Backend stand-in: $url (mails: backend/mails $folder)"
trap 'backend/stop "$folder" >/dev/null 2>&1 || true' EXIT
QZV_BACKEND_URL="$url" QZV_BACKEND_PUBLISHABLE_KEY="$key" scripts/run.sh "$@"
