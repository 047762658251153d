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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  // is read once: `kind` must be what that check found. With `lyricLines` a line that can be read
  // without tokens comes as one LYRIC_LINE token in place of its TEXT and CHORD tokens (and the
  // line and column counters are not kept): the feed of the section builder.
  ChordProTokenizer(std::string_view text, bool keepHashComments, core::Utf8Kind kind, bool lyricLines = false);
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

// The UTF-16 units of `text` (valid UTF-8) from byte `from` to byte `to`, both character starts,
// sixteen or eight bytes at a time: each byte but a continuation byte starts a character, a
// four-byte one two units. The last block is read whole and the bytes past `to` masked off, where
// the text goes on that far.
[[gnu::always_inline]] inline int utf16UnitsBetween(std::string_view text, std::size_t from, std::size_t to) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // The bytes with the high bit set in `marks`, added up by one multiplication (no population
  // count instruction is assumed).
  const auto count = [](std::uint64_t marks) { return static_cast<int>(((marks >> 7) * 0x0101010101010101ull) >> 56); };
  const auto unitsOf = [&](std::uint64_t w) {
    const std::uint64_t continuation = w & ~(w << 1) & kHigh;
    const std::uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
    return count(fourByteLead) - count(continuation);
  };
  int units = static_cast<int>(to - from);
  std::size_t i = from;
#ifdef __SSE2__
  // Sixteen bytes at a time where the vector unit is there for it: each byte counts 1, a
  // continuation byte 0 and a four-byte lead 2, added up by one sum of absolute differences.
  const auto unitsOf16 = [](__m128i v, __m128i keep) {
    const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));  // 0x80..0xBF: all ones
    const __m128i fourByteLead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, _mm_setzero_si128()));
    const __m128i perByte = _mm_and_si128(_mm_sub_epi8(_mm_add_epi8(_mm_set1_epi8(1), continuation), fourByteLead), keep);
    const __m128i sum = _mm_sad_epu8(perByte, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4);
  };
  const __m128i all = _mm_set1_epi8(-1);
  units = 0;
  for (; i + 16 <= to; i += 16) {
    units += unitsOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), all);
  }
  if (i == to) return units;
  if (i + 16 <= text.size()) {
    static constexpr signed char kFirst[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirst + 16 - (to - i)));
    return units + unitsOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), keep);
  }
  units += static_cast<int>(to - i);
#endif
  for (; i + 8 <= to; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & kHigh) units += unitsOf(w);
  }
  if (i == to) return units;
  if (std::endian::native == std::endian::little && i + 8 <= text.size()) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    w &= ~std::uint64_t{0} >> (64 - 8 * (to - i));  // little-endian: the first bytes are the low ones
    return units + unitsOf(w);
  }
  for (; i < to; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    units += -static_cast<int>((c & 0xC0) == 0x80) + static_cast<int>(c >= 0xF0);
  }
  return units;
}

// `text` without line continuations: every backslash, optional carriage return, line feed and the
// blanks and tabs after it removed. A text without a backslash comes back as it is.
std::string joinLineContinuations(std::string_view text);

}  // namespace qzv::chordpro
