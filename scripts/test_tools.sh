#!/usr/bin/env bash
# Installs the npm packages that tests use into <build folder>/npm (the repository ignores it):
# the published dynamic-colour library, the oracle of the theme tests. Idempotent.
set -euo pipefail
build_dir=${1:-build}
oracle="$build_dir/npm/node_modules/@material/material-color-utilities/index.js"
if [ ! -f "$oracle" ]; then
  # Debian's nodejs comes without npm (other builds of nodejs carry their own).
  if ! command -v npm >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends npm >/dev/null
  fi
  mkdir -p "$build_dir/npm"
  npm install --no-audit --no-fund --no-save --prefix "$build_dir/npm" @material/material-color-utilities@0.3.0 >/dev/null
fi
