// The ChordPro tokenizer: the first stage of reading a song.
//
// `tokenizeChordPro` turns a song text into a flat list of tokens: runs of lyric text, chords in
// square brackets, line feeds, directives in braces (classified with the vocabulary of
// directives.h) and, on request, lines that begin with "#". It never fails: every text, including
// the empty one and text that is not valid UTF-8, gives a list that ends with exactly one EOF_
// token. Malformed input (an unclosed bracket or brace, an unknown directive) is absorbed by fixed
// rules, never reported:
//   - "[" without "]" on its line: the bracket and the rest of the line vanish;
//   - "{" never balanced, or a directive spanning lines that is not a comment: the rest of the line
//     from the "{" becomes one TEXT token;
//   - a directive without a colon that names nothing known, or one whose body starts with a colon,
//     vanishes; "name: value" with an unknown name is a METADATA_KEY/METADATA_VALUE pair.
// A backslash at the end of a line joins it with the next (the blanks that start the next line are
// dropped). Offsets and columns count UTF-16 code units of the text; text that is not valid UTF-8 is
// read as if each ill-formed sequence were U+FFFD, which keeps the offsets those of `core::toUtf16`.
// The column counter is the sum of the token texts emitted on the line so far (a chord "[Am]" moves
// it by 2), and a multi-line comment directive does not move the line counter for its line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chordpro/token.h"

namespace qzv::chordpro {

std::vector<Token> tokenizeChordPro(std::string_view text, bool keepHashComments = false);

// `text` without line continuations: every backslash, optional carriage return, line feed and the
// blanks and tabs after it removed. A text without a backslash comes back as it is.
std::string joinLineContinuations(std::string_view text);

}  // namespace qzv::chordpro
