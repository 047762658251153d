#!/usr/bin/env bash
# Runs the backend vendor's own JavaScript client (lane.mjs, on Debian's nodejs) against a fresh
# local stand-in, as the outside judge of the gateway's wire form, or another script of this folder
# (SCRIPT, with its ARGUMENTS) in the same way. The client's packages are those
# scripts/test_tools.sh installs into <build folder>/npm.
#   tests/backend/vendor/run_lane.sh SOURCE_DIR GATEWAY_PROGRAM BUILD_DIR [SCRIPT [ARGUMENTS...]]
set -euo pipefail
src=$1
gateway=$2
npm_dir="$3/npm"
script=${4:-lane.mjs}
shift $(( $# < 4 ? $# : 4 ))
[ -f "$npm_dir/node_modules/@supabase/supabase-js/package.json" ] \
  || { echo "run_lane.sh: the vendor client is not installed (scripts/test_tools.sh $3)" >&2; exit 1; }
# The script beside its packages (ES modules resolve imports from their own folder).
cp "$src/tests/backend/vendor/$script" "$npm_dir/backend_vendor_$script"
folder="$(mktemp -d /tmp/qzv-vendor-lane-XXXXXX)"
trap '"$src/backend/stop" "$folder" >/dev/null 2>&1 || true; rm -rf "$folder"' EXIT
started="$(QZV_BACKEND_GATEWAY="$gateway" "$src/backend/start" "$folder")"
while IFS='=' read -r name value; do
  case "$name" in
    QZV_BACKEND_URL|QZV_BACKEND_PUBLISHABLE_KEY|QZV_BACKEND_SOCKET|QZV_BACKEND_JWT_SECRET_FILE|PGPORT) export "$name=$value" ;;
  esac
done <<<"$started"
node "$npm_dir/backend_vendor_$script" "$@"
