#!/usr/bin/env bash
# Builds the program and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
program="${QZV_BUILD_DIR:-build}/bin/tamberlokorvel"
if [ ! -x "$program" ]; then
  echo "Built the application's core libraries and their tests. There is nothing to start yet:"
  echo "the launcher (the program with its window) is not written yet."
  exit 0
fi
exec "$program" "$@"
