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
// A carriage return right before a line feed belongs to the line end: the NEWLINE token spans both
// (its text is the line feed), so that texts written with CRLF line ends read as the same lines;
// a carriage return anywhere else is ordinary text.
// A backslash at the end of a line joins it with the next (the blanks that start the next line are
// dropped). Offsets and columns count UTF-16 code units of the text; text that is not valid UTF-8 is
// read as if each ill-formed sequence were U+FFFD, which keeps the offsets those of `core::toUtf16`.
// The column counter is the sum of the token texts emitted on the line so far (a chord "[Am]" moves
// it by 2), and a multi-line comment directive does not move the line counter for its line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/text_arena.h"
#include "chordpro/token.h"
#include "core/utf16.h"

namespace qzv::chordpro {

std::vector<Token> tokenizeChordPro(std::string_view text, bool keepHashComments = false);

// A token whose text is borrowed instead of owned: from the text being read, or from storage of
// the tokenizer run that made it (for texts the source does not hold as they stand, such as
// lower-cased names). Valid as long as that run.
struct TokenView {
  TokenType type = TokenType::TEXT;
  std::string_view text;
  int line = 1;
  int column = 0;
  int start = 0;  // UTF-16 offsets, as in `Token`
  int end = 0;
  // The same offsets in bytes of `ChordProTokenizer::source()` (in 32 bits, as the UTF-16 offsets
  // are: a token is 48 bytes, read and written a few times over).
  std::uint32_t byteStart = 0;
  std::uint32_t byteEnd = 0;
};
static_assert(sizeof(TokenView) == 48);

// One run of the tokenizer over one text, handing out tokens a batch at a time, so that a reader
// can consume them as they are made instead of keeping the whole list (`tokenizeChordPro` collects
// them). Used for one text and then dropped.
class ChordProTokenizer {
 public:
  ChordProTokenizer(std::string_view text, bool keepHashComments);
  // The same over a text that the caller has already checked (`core::classifyUtf8`), so that it
  // is read once: `kind` must be what that check found.
  ChordProTokenizer(std::string_view text, bool keepHashComments, core::Utf8Kind kind);
  ~ChordProTokenizer();
  ChordProTokenizer(const ChordProTokenizer&) = delete;
  ChordProTokenizer& operator=(const ChordProTokenizer&) = delete;

  // Writes the next tokens in source order to `out` (`capacity` at least 2) and returns how many;
  // 0 once the EOF_ token has been handed out.
  std::size_t read(TokenView* out, std::size_t capacity);
  // How many METADATA_VALUE tokens `read` has handed out so far.
  std::size_t metadataValues() const;
  // The text the byte offsets refer to: `text`, or a copy with U+FFFD for each ill-formed sequence.
  std::string_view source() const;
  // The storage of the token texts that `source()` does not hold, taken over so that those texts
  // outlive the run. No token may be read after it.
  TextArena takeKeptTexts();

  class Run;

 private:
  // The run lives inside the tokenizer (no allocation per text); tokenizer.cc checks that it fits.
  static constexpr std::size_t kRunSize = 384;
  alignas(std::max_align_t) std::byte runStorage_[kRunSize];
  Run* run_;
};

// `text` without line continuations: every backslash, optional carriage return, line feed and the
// blanks and tabs after it removed. A text without a backslash comes back as it is.
std::string joinLineContinuations(std::string_view text);

}  // namespace qzv::chordpro
