#!/usr/bin/env bash
# The peer figures of the song book benchmark: the same 1,000 songs through chordii and Ghostscript's
# ps2pdf (Debian packages chordii and ghostscript), piped and through a temporary .ps file, beside
# our own book build. Usage: bench/printing_book_peer.sh <build folder>
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
QZV_BOOK_CHORDPRO="$work/songs.cho" QZV_BOOK_PDF="$work/ours.pdf" \
  "$build/bench/bench_printing_book_pdf" --benchmark_filter='BM_BookPdf/1000'
echo "ours: $(pdfinfo "$work/ours.pdf" | grep Pages), qpdf: $(qpdf --check "$work/ours.pdf" >/dev/null 2>&1 && echo clean || echo problems)"
pdffonts "$work/ours.pdf" | awk 'NR > 2 && $(NF-4) != "yes" { bad = 1 } END { print (bad ? "a face is not embedded" : "every face embedded") }'
start=$(date +%s.%N)
chordii -P a4 -i "$work/songs.cho" | ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true - "$work/peer-pipe.pdf"
piped=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
chordii -P a4 -i -o "$work/songs.ps" "$work/songs.cho"
ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true "$work/songs.ps" "$work/peer-file.pdf"
filed=$(echo "$(date +%s.%N) - $start" | bc)
echo "peer piped: ${piped} s, $(pdfinfo "$work/peer-pipe.pdf" | grep Pages)"
echo "peer through a .ps file: ${filed} s, $(pdfinfo "$work/peer-file.pdf" | grep Pages)"
