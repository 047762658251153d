#!/usr/bin/env bash
# The peer figures of the song book benchmarks, beside our own builds of the same songs: chordii and
# Ghostscript's ps2pdf (Debian packages chordii and ghostscript), piped and through a temporary .ps
# file. The songs are the generated songbook corpus (bench/corpus/song_corpus.h: files of 100 B to
# 9 KB as songbooks collect them, with chord definitions, tabs, grids, comments and lyrics that are
# not ASCII, and short files that are mostly directives), every chord with its diagram in our books
# (chordii prints its diagrams at each song's end; it knows neither grid nor text block directives
# and warns about them). Two books: a hundred songs and a thousand.
#
# What each side's count holds: the songs are first written, outside every count, into a library
# through the program's own write (BM_WriteBookLibrary) and, the same songs, into one .cho file.
# Ours is then the whole process that makes the book from that library: its start (libraries,
# fonts), opening the library and reading every song back, their chord shapes, the layout and the
# PDF written into its file. The peer's is chordii reading the .cho file and writing PostScript,
# plus ps2pdf making the PDF of it. Each side's CPU time (user + system, all threads) and peak
# memory (of its largest process) come from GNU time, in interleaved pairs (QZV_BOOK_PAIRS, 5) with
# their medians; the two PDFs' faces, font objects and sizes are compared (with the characters any
# composite subset stands for); the same process making no book (its libraries and start-up) is
# measured too, and the 364-, 728- and 1,000-song books' peaks, each in a process of its own, show
# how memory grows with the pages. Each of our books is checked with qpdf --check. Everything runs
# pinned to QZV_BOOK_CORES (12,13): a book lays its songs out on a thread per 4 MB of their text, no
# more than the cores the process may use. Usage: bench/printing_book_peer.sh <build folder>
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench="$build/bench/bench_printing_book_pdf"
cores="${QZV_BOOK_CORES:-12,13}"
pairs="${QZV_BOOK_PAIRS:-5}"
pin() { taskset -c "$cores" "$@"; }

measure() {  # <label> <command...>: CPU seconds and peak memory of the command (and its children)
  local label="$1"
  shift
  pin /usr/bin/time -f "$label: wall %e s, CPU %U s user + %S s system, peak %M KB" "$@" 2>"$work/time" >/dev/null || {
    cat "$work/time" >&2
    return 1
  }
  grep "^$label:" "$work/time"
}

fonts() {  # <pdf>: embedded faces, font objects and size
  local faces objects
  faces=$(pdffonts "$1" | awk 'NR > 2 { sub(/^[A-Z]+\+/, "", $1); print $1 }' | sort -u | wc -l)
  objects=$(pdffonts "$1" | awk 'NR > 2' | wc -l)
  echo "$faces faces in $objects font objects, $(stat -c %s "$1") bytes, $(pdfinfo "$1" | awk '/^Pages/ { print $2 }') pages"
}

composites() {  # <pdf>: the glyphs each face's composite subset holds, as the characters they stand for
  # Cairo embeds a face as one subset in the WinAnsi encoding and puts every other glyph (a
  # ligature, a character WinAnsi lacks, a second glyph for one character) into a second,
  # composite one: a face has two font objects exactly when its text needs such a glyph.
  pdffonts "$1" | awk 'NR > 2 && $2 == "CID" { sub(/^[A-Z]+\+/, "", $1); print $1, $(NF - 1) }' | while read -r name id; do
    local map
    map=$(qpdf --show-object="$(qpdf --show-object="$id" "$1" | grep -o '/ToUnicode [0-9]*' | cut -d' ' -f2)" \
      --filtered-stream-data "$1" | awk '/beginbfchar/ { on = 1; next } /endbfchar/ { on = 0 } /beginbfrange/ { printf "(ranges) " }
        on { h = $2; gsub(/[<>]/, "", h); s = ""; for (j = 1; j < length(h); j += 4) s = s (j > 1 ? "+" : "") "U+" substr(h, j, 4); printf "%s ", s }')
    echo "  $name, composite subset: ${map:-empty}"
  done
}

qpdf_check() {  # <pdf>: "clean", "warnings" (with the first of them) or "errors"
  local status=0
  qpdf --check "$1" >"$work/qpdf" 2>&1 || status=$?
  case $status in
    0) echo clean ;;
    3) echo "warnings ($(grep -c WARNING "$work/qpdf"), the first: $(grep -m1 WARNING "$work/qpdf"))" ;;
    *) echo "errors ($status): $(head -1 "$work/qpdf")" ;;
  esac
}

library() {  # <songs> <name>: the songs' library <name>.db, written through the program, and <name>.cho
  QZV_BOOK_LIBRARY="$work/$2.db" QZV_BOOK_CHORDPRO="$work/$2.cho" \
    pin "$bench" --benchmark_filter="BM_WriteBookLibrary/$1/" >/dev/null 2>&1
}

ours() {  # <songs> <name> [label]: our book of the library <name>.db into <name>-ours.pdf, whole process
  QZV_BOOK_LIBRARY="$work/$2.db" QZV_BOOK_PDF="$work/$2-ours.pdf" \
    measure "${3:-ours}" "$bench" --benchmark_filter="BM_BookPdf/$1/"
}

peer() {  # <name> [label]: chordii + ps2pdf of <name>.cho, through a .ps file
  measure "${2:-peer}" bash -c "chordii -P a4 -i -o '$work/$1.ps' '$work/$1.cho' 2>/dev/null && \
    ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true '$work/$1.ps' '$work/$1-peer.pdf'"
}

pairs() {  # <songs> <name>: interleaved pairs, each figure with the load beside it, then the medians
  local i
  : >"$work/pairs"
  for ((i = 1; i <= pairs; ++i)); do
    local a b
    a=$(ours "$1" "$2")
    b=$(peer "$2")
    echo "pair $i (load $(cut -d' ' -f1 /proc/loadavg)): $a | $b"
    echo "$a|$b" >>"$work/pairs"
  done
  awk -F'|' '
    function cpu(s, u, y) { match(s, /CPU [0-9.]+ s user/); u = substr(s, RSTART + 4, RLENGTH - 11)
      match(s, /[0-9.]+ s system/); y = substr(s, RSTART, RLENGTH - 9); return u + y }
    function peak(s) { match(s, /peak [0-9]+ KB/); return substr(s, RSTART + 5, RLENGTH - 8) / 1024 }
    function median(a, n, t, i, j) { for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    { n++; oc[n] = cpu($1); pc[n] = cpu($2); om[n] = peak($1); pm[n] = peak($2); r[n] = pc[n] / oc[n] }
    END { printf "medians of %d pairs: ours CPU %.2f s, peak %.1f MiB; peer CPU %.2f s, peak %.1f MiB; peer/ours CPU %.2fx (pairs %.2f-%.2fx), memory ours/peer %.2f\n",
      n, median(oc, n), median(om, n), median(pc, n), median(pm, n), median(r, n), minr(), maxr(), median(om, n) / median(pm, n) }
    function minr(i, m) { m = r[1]; for (i = 2; i <= n; ++i) if (r[i] < m) m = r[i]; return m }
    function maxr(i, m) { m = r[1]; for (i = 2; i <= n; ++i) if (r[i] > m) m = r[i]; return m }' "$work/pairs"
}

echo "load: $(uptime | sed 's/.*load/load/'), cores $cores"
library 100 hundred
library 1000 songs
echo "== a hundred songs with diagrams"
QZV_BOOK_LIBRARY="$work/hundred.db" QZV_BOOK_PDF="$work/hundred-ours.pdf" \
  pin "$bench" --benchmark_filter="BM_BookPdf/100/" 2>/dev/null | grep BM_BookPdf
measure "ours (the same process making no book)" "$bench" --benchmark_filter='^$'
pairs 100 hundred
echo "ours: $(fonts "$work/hundred-ours.pdf"), qpdf: $(qpdf_check "$work/hundred-ours.pdf")"
composites "$work/hundred-ours.pdf"
echo "peer: $(fonts "$work/hundred-peer.pdf")"

echo "== peak memory by book length (ours, one process each, qpdf on each book)"
for songs in 364 728; do
  library "$songs" "book$songs"
  ours "$songs" "book$songs" "ours, $songs songs"
  echo "  qpdf: $(qpdf_check "$work/book$songs-ours.pdf")"
done

echo "== 1,000 generated songs"
QZV_BOOK_LIBRARY="$work/songs.db" QZV_BOOK_PDF="$work/songs-ours.pdf" \
  pin "$bench" --benchmark_filter="BM_BookPdf/1000/" 2>/dev/null | grep BM_BookPdf
pairs 1000 songs
echo "ours: $(fonts "$work/songs-ours.pdf"), qpdf: $(qpdf_check "$work/songs-ours.pdf")"
composites "$work/songs-ours.pdf"
pdffonts "$work/songs-ours.pdf" | awk 'NR > 2 && $(NF-4) != "yes" { bad = 1 } END { print (bad ? "a face is not embedded" : "every face embedded") }'
start=$(date +%s.%N)
pin chordii -P a4 -i "$work/songs.cho" 2>/dev/null | pin ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true - "$work/peer-pipe.pdf"
piped=$(echo "$(date +%s.%N) - $start" | bc)
echo "peer piped: ${piped} s wall, $(pdfinfo "$work/peer-pipe.pdf" | grep Pages); through a .ps file: $(pdfinfo "$work/songs-peer.pdf" | grep Pages)"
echo "load after: $(uptime | sed 's/.*load/load/')"
