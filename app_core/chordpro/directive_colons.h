// Directive arguments written after white space alone, turned into the colon form.
#pragma once

#include <string>
#include <string_view>

namespace qzv::chordpro {

// ChordPro allows a directive's argument after a colon or after white space alone ("{title Song}",
// "{define G base-fret 1 frets 3 2 0 0 0 3}"). Gives the text with a colon written after the name of
// every such directive of a known name that takes an argument, so that readers of the colon form
// see it; section starts, bare section names and directives that already have a colon are left as
// written.
std::string withDirectiveColons(std::string_view text);

}  // namespace qzv::chordpro
