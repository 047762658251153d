#!/usr/bin/env bash
# Builds the ChordPro fuzz target with clang in a build folder of its own and runs it for a bounded
# time over the seed corpus. Used by the "chordpro_fuzz" test; by hand:
#   app_core/chordpro/fuzz/run_fuzz.sh <source dir> <build dir> <clang++> <seconds>
set -euo pipefail
src=$1
out=$2
cxx=$3
seconds=${4:-60}
cc=${cxx/clang++/clang}
cmake -S "$src" -B "$out" -G Ninja -DQZV_BUILD_FUZZ=ON -DQZV_HEADLESS_ONLY=ON -DQZV_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$out" --target chordpro_fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the seeds are only read.
"$out/fuzz/chordpro_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$out/" "$work" "$src/app_core/chordpro/fuzz/corpus"
