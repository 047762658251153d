// A song's tab blocks set as units for print: the lines of a tab are read down their strings, so
// every line of one block takes the same size (the size at which its widest line fits the column,
// never below kSmallestTabSize), and a block that does not fit even at that size is wrapped as a
// whole: each staff (the lines between blank lines) is cut at the same character column, at a bar
// line all of its strings share where there is one, and its parts follow one another.
#pragma once

#include "printing/engine/song_layout_context.h"
#include "printing/pdf/pdf_layout.h"

namespace qzv::printing {

// The smallest size (in points) a tab block is set in to fit its column; below it the block wraps.
inline constexpr double kSmallestTabSize = 8.0;

// Rewrites the tab lines of `ctx.blocks` as above, measuring them as the painters lay them out.
void fitTabBlocks(SongLayoutContext& ctx, PdfLayoutContext& layout);

}  // namespace qzv::printing
