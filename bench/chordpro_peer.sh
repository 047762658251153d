#!/usr/bin/env bash
# Our ChordPro reader and transposer beside ChordSheetJS (its ChordProParser; song.transpose with
# ChordProFormatter), file by file: per file both parse times and their ratio, our MB/s, and the
# transposition +1..+11 of the file on both sides; then the summary (median and minimum ratio, the
# files under 60x, the parse's MB/s beside the transposer's on a text it has not seen and per step of
# the eleven, the transposition's ratio).
#
# ChordSheetJS is installed from the npm registry at a pinned version into a cache folder outside
# the repository (QZV_PEER_CACHE, default ~/.cache/qzv-chordpro-peer). The files are a folder's
# (every regular file in it), or by default a corpus gathered here: the ChordPro songs the
# repository ships (assets/demo/songs), the ChordPro seeds of the reader's fuzz corpus, the
# benchmark's generated songs of every kind (short, typical, long with grids, tabs and chord
# definitions, not ASCII, a hundred generated ones of 100 bytes to 10 KB) written to files, and 120
# files in the shape of collected songbooks (bench/corpus/song_corpus.h, as song-0001.cho, ...).
#
# Both sides are measured in ROUNDS interleaved rounds (default 2), each file's figure the median
# over the rounds (ours: google-benchmark's median of 5 repetitions; the peer's: the median of seven
# passes over all files, each warmed, see chordpro_peer.mjs; a round takes a few minutes). Run it on
# the two cores the figures are for (node compiles and collects on threads of its own), e.g.
#   taskset -c 9,10 bench/chordpro_peer.sh build [folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
folder="${2:-}"
rounds="${ROUNDS:-2}"
version=15.5.2
cache="${QZV_PEER_CACHE:-$HOME/.cache/qzv-chordpro-peer}/chordsheetjs-$version"
bench="$build/bench/bench_chordpro"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ ! -f "$cache/node_modules/chordsheetjs/package.json" ]; then
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-audit --no-fund --no-save "chordsheetjs@$version" >&2
fi

if [ -z "$folder" ]; then
  folder="$work/corpus"
  mkdir -p "$folder"
  for f in "$here"/../assets/demo/songs/*.cho; do cp "$f" "$folder/demo_$(basename "$f")"; done
  for f in "$here"/../app_core/chordpro/fuzz/corpus/song*; do cp "$f" "$folder/seed_$(basename "$f").cho"; done
  QZV_CHORDPRO_CORPUS_OUT="$folder" "$bench" --benchmark_filter='^$' >/dev/null 2>&1 || true
  "$build/bench/song_corpus" folder "$folder" 120 >&2
fi
echo "$(ls "$folder" | wc -l) files from $folder, $(du -sb "$folder" | cut -f1) bytes; load: $(cut -d' ' -f1-3 /proc/loadavg)"

ours=()
peer=()
for round in $(seq "$rounds"); do
  QZV_CHORDPRO_FILES="$folder" "$bench" --benchmark_filter='^BM_(Parse|Transpose)File(Fresh)?/' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 \
    --benchmark_format=json --benchmark_out_format=json --benchmark_out="$work/ours-$round.json" >/dev/null 2>&1
  QZV_CHORDSHEETJS_PREFIX="$cache" node "$here/chordpro_peer.mjs" measure "$folder" "$work/peer-$round.json"
  ours+=("$work/ours-$round.json")
  peer+=("$work/peer-$round.json")
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
QZV_CHORDSHEETJS_PREFIX="$cache" node "$here/chordpro_peer.mjs" report "${ours[@]}" -- "${peer[@]}"
