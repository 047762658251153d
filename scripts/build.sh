#!/usr/bin/env bash
# Configures and builds into build/ (or $QZV_BUILD_DIR). Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QZV_BUILD_DIR:-build}
# clang 16 builds the project: GCC 12 destroys a capturing lambda that is a temporary inside a
# co_await expression twice, and clang 14 cannot assemble sanitizer builds of coroutines.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 "$@" >/dev/null
cmake --build "$build_dir"
