#!/usr/bin/env bash
# Installs the npm packages that tests use into <build folder>/npm (the repository ignores it):
# the published dynamic-colour library, the oracle of the theme tests, and the backend vendor's
# JavaScript client with its websocket transport, the judge of the backend stand-in's wire form,
# and its realtime client (the version the client pins), the other member's device in the live
# session tests. Idempotent.
set -euo pipefail
build_dir=${1:-build}
packages=(@material/material-color-utilities@0.3.0 @supabase/supabase-js@2.120.0 @supabase/realtime-js@2.120.0 ws@8.18.0)
installed=true
for marker in @material/material-color-utilities/index.js @supabase/supabase-js/package.json \
              @supabase/realtime-js/package.json ws/package.json; do
  [ -f "$build_dir/npm/node_modules/$marker" ] || installed=false
done
if [ "$installed" != true ]; then
  # Debian's nodejs comes without npm (other builds of nodejs carry their own).
  if ! command -v npm >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends npm >/dev/null
  fi
  mkdir -p "$build_dir/npm"
  npm install --no-audit --no-fund --no-save --loglevel=error --prefix "$build_dir/npm" "${packages[@]}" >/dev/null
fi
