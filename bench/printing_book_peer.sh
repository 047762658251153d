#!/usr/bin/env bash
# The peer figures of the song book benchmarks, beside our own builds of the same songs: chordii and
# Ghostscript's ps2pdf (Debian packages chordii and ghostscript), piped and through a temporary .ps
# file. The songs are the generated songbook corpus (bench/corpus/song_corpus.h: files of 100 B to
# 9 KB as songbooks collect them, with chord definitions, tabs, grids, comments and lyrics that are
# not ASCII), every chord with its diagram in our books (chordii prints its diagrams at each song's
# end; it knows neither grid nor text block directives and warns about them). Two books: a hundred
# songs and a thousand. For the hundred-song book each side's CPU time (user + system, all threads)
# and peak memory are measured with GNU time, and the two PDFs' faces, font objects and sizes
# compared (with the characters any composite subset stands for). Our figure is the whole benchmark
# process's: the same process making no book (its libraries, fonts and start-up) is measured too, so
# that the book writer's own share shows; the 364-, 728- and 1,000-song books' peaks, each in a
# process of its own, show how memory grows with the pages (beside the peer's 1,000-song figure at
# the end). Each of our books is checked with qpdf --check. Run it under the cores the figures are
# for (`taskset -c 0,1 bench/...`): a book lays its songs out on a thread per 4 MB of their text,
# no more than the cores the process may use. Usage: bench/printing_book_peer.sh <build folder>
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench="$build/bench/bench_printing_book_pdf"

measure() {  # <label> <command...>: CPU seconds and peak memory of the command (and its children)
  local label="$1"
  shift
  /usr/bin/time -f "$label: wall %e s, CPU %U s user + %S s system, peak %M KB" "$@" 2>"$work/time" >/dev/null || {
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

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== a hundred songs with diagrams"
QZV_BOOK_CHORDPRO="$work/hundred.cho" QZV_BOOK_PDF="$work/hundred-ours.pdf" \
  "$bench" --benchmark_filter="BM_BookPdf/100/" 2>/dev/null | grep BM_BookPdf
# The whole process once more under GNU time (it also makes the songs; it saves the book as the
# program does and takes the page count from the book, so no PDF reader runs in it).
measure "ours (whole benchmark process)" "$bench" --benchmark_filter='BM_BookPdf/100/'
measure "ours (the same process making no book)" "$bench" --benchmark_filter='^$'
echo "ours: $(fonts "$work/hundred-ours.pdf"), qpdf: $(qpdf_check "$work/hundred-ours.pdf")"
composites "$work/hundred-ours.pdf"
measure "peer chordii" chordii -P a4 -o "$work/hundred.ps" "$work/hundred.cho"
measure "peer ps2pdf" ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true "$work/hundred.ps" "$work/hundred-peer.pdf"
echo "peer: $(fonts "$work/hundred-peer.pdf")"

echo "== peak memory by book length (ours, one process each)"
for songs in 364 728 1000; do
  measure "ours, $songs songs" "$bench" --benchmark_filter="BM_BookPdf/$songs/"
done

echo "== 1,000 generated songs"
QZV_BOOK_CHORDPRO="$work/songs.cho" QZV_BOOK_PDF="$work/ours.pdf" \
  "$bench" --benchmark_filter="BM_BookPdf/1000/" 2>/dev/null | grep BM_BookPdf
echo "ours: $(fonts "$work/ours.pdf"), qpdf: $(qpdf_check "$work/ours.pdf")"
composites "$work/ours.pdf"
pdffonts "$work/ours.pdf" | awk 'NR > 2 && $(NF-4) != "yes" { bad = 1 } END { print (bad ? "a face is not embedded" : "every face embedded") }'
start=$(date +%s.%N)
chordii -P a4 -i "$work/songs.cho" 2>/dev/null | ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true - "$work/peer-pipe.pdf"
piped=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
chordii -P a4 -i -o "$work/songs.ps" "$work/songs.cho" 2>/dev/null
ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true "$work/songs.ps" "$work/peer-file.pdf"
filed=$(echo "$(date +%s.%N) - $start" | bc)
echo "peer piped: ${piped} s, $(pdfinfo "$work/peer-pipe.pdf" | grep Pages)"
echo "peer through a .ps file: ${filed} s, $(pdfinfo "$work/peer-file.pdf" | grep Pages)"
measure "peer chordii + ps2pdf (1,000 songs)" bash -c "chordii -P a4 -i -o '$work/songs2.ps' '$work/songs.cho' 2>/dev/null && ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true '$work/songs2.ps' '$work/peer2.pdf'"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
