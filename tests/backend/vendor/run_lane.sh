#!/usr/bin/env bash
# Runs the backend vendor's own JavaScript client (lane.mjs, on Debian's nodejs) against a fresh
# local stand-in, as the outside judge of the gateway's wire form. The client's packages are
# installed from the npm registry into WORK with `npm ci` (pinned by package-lock.json), again only
# when the lock file changed.
#   tests/backend/vendor/run_lane.sh SOURCE_DIR GATEWAY_PROGRAM WORK
set -euo pipefail
src=$1
gateway=$2
work=$3
lane="$src/tests/backend/vendor"
mkdir -p "$work"
if ! cmp -s "$lane/package-lock.json" "$work/installed.lock"; then
  cp "$lane/package.json" "$lane/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$lane/package-lock.json" "$work/installed.lock"
fi
# The script beside its packages (ES modules resolve imports from their own folder).
cp "$lane/lane.mjs" "$work/lane.mjs"
folder="$(mktemp -d /tmp/qzv-vendor-lane-XXXXXX)"
trap '"$src/backend/stop" "$folder" >/dev/null 2>&1 || true; rm -rf "$folder"' EXIT
started="$(QZV_BACKEND_GATEWAY="$gateway" "$src/backend/start" "$folder")"
while IFS='=' read -r name value; do
  case "$name" in
    QZV_BACKEND_URL|QZV_BACKEND_PUBLISHABLE_KEY|QZV_BACKEND_SOCKET|PGPORT) export "$name=$value" ;;
  esac
done <<<"$started"
node "$work/lane.mjs"
