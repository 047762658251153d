#!/usr/bin/env bash
# Runs a fuzz target (the ChordPro one unless told otherwise) for a bounded time over its seeds; any sanitizer report stops
# the run and fails it. Used by the "chordpro_fuzz" test; by hand:
#   app_core/chordpro/fuzz/run_fuzz.sh <source dir> <chordpro_fuzz program> <seconds> [<seed folder>]
#   app_core/chordpro/fuzz/run_fuzz.sh <source dir> --build <build dir> <clang++> <seconds>
# The second form first builds the target with clang in a build folder of its own (for builds whose
# compiler cannot build libFuzzer targets).
set -euo pipefail
src=$1
if [ "$2" = "--build" ]; then
  out=$3
  cxx=$4
  seconds=${5:-60}
  cmake -S "$src" -B "$out" -G Ninja -DQZV_BUILD_FUZZ=ON -DQZV_HEADLESS_ONLY=ON -DQZV_BUILD_BENCH=OFF \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${cxx/clang++/clang}" >/dev/null
  cmake --build "$out" --target chordpro_fuzz >/dev/null
  program="$out/fuzz/chordpro_fuzz"
else
  program=$2
  seconds=${3:-60}
  seeds=${4:-}
fi
seeds=${seeds:-$src/app_core/chordpro/fuzz/corpus}
# The target is built with -fno-sanitize-recover; the options make sure that a report halts the run
# whatever the caller's environment says.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the seeds are only read. A failing input is kept beside the
# program.
"$program" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$(dirname "$program")/" "$work" "$seeds"
