// The ChordPro tokenizer: song text to tokens (lyric runs, chords, line feeds, classified
// directives), read a token at a time by the section builder or collected into a list.
#include "chordpro/tokenizer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "chordpro/directives.h"
#include "chordpro/force_inline.h"
#include "chordpro/text_util.h"
#include "core/utf16.h"

namespace qzv::chordpro {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Length of the line continuation starting at `i` ("\\", optional "\r", "\n", then blanks and
// tabs), or 0 when there is none.
std::size_t continuationAt(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != '\\') return 0;
  std::size_t k = i + 1;
  if (k < s.size() && s[k] == '\r') ++k;
  if (k >= s.size() || s[k] != '\n') return 0;
  ++k;
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
  return k - i;
}

bool asciiEqualsIgnoreCase(std::string_view s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != word[i]) return false;
  }
  return true;
}

bool isAsciiWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The quoted text of the first `keyword\s*=\s*"([^"]*)"` in `body`, ASCII case ignored;
// with `wordStart` the keyword must not follow a word character (the "\b" of the pattern).
std::optional<std::string_view> quotedAttribute(std::string_view body, std::string_view keyword, bool wordStart) {
  if (body.find('"') == npos) return std::nullopt;  // nearly every body: nothing is quoted
  std::size_t from = 0;
  while (from + keyword.size() <= body.size()) {
    std::size_t i = npos;
    for (std::size_t k = from; k + keyword.size() <= body.size(); ++k) {
      if (asciiEqualsIgnoreCase(body, k, keyword) && (!wordStart || k == 0 || !isAsciiWordChar(body[k - 1]))) {
        i = k;
        break;
      }
    }
    if (i == npos) return std::nullopt;
    std::size_t p = i + keyword.size();
    while (std::size_t n = patternSpaceAt(body, p)) p += n;
    if (p < body.size() && body[p] == '=') {
      ++p;
      while (std::size_t n = patternSpaceAt(body, p)) p += n;
      if (p < body.size() && body[p] == '"') {
        const std::size_t close = body.find('"', p + 1);
        // Without a closing quote no later occurrence can match either.
        if (close == npos) return std::nullopt;
        return body.substr(p + 1, close - p - 1);
      }
    }
    from = i + 1;
  }
  return std::nullopt;
}

// The trimmed text after the first colon (at `colon`, npos for none), or none when there is no
// colon or it is empty.
std::optional<std::string_view> textAfterColon(std::string_view body, std::size_t colon) {
  if (colon == npos) return std::nullopt;
  std::string_view t = trimView(body.substr(colon + 1));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string_view> directiveLabelAttribute(std::string_view body, std::string_view name, std::size_t colon) {
  // The name alone ("{start_of_verse}", "{SOV}"): the name of a section is ASCII without a quote or colon.
  if (body.size() == name.size()) return std::nullopt;
  if (auto label = quotedAttribute(body, "label", true)) {
    std::string_view t = trimView(*label);
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (colon != npos) return textAfterColon(body, colon);
  const std::size_t nameUnits = core::utf16Length(name);
  if (core::utf16Length(body) > nameUnits) {
    std::string_view rest = trimView(body.substr(core::byteOffset(body, nameUnits)));
    if (rest.empty()) return std::nullopt;
    return rest;
  }
  return std::nullopt;
}

std::optional<std::string_view> gridShapeAttribute(std::string_view body, std::size_t colon) {
  if (auto shape = quotedAttribute(body, "shape", false)) return shape;
  if (auto label = quotedAttribute(body, "label", false)) return label;
  return textAfterColon(body, colon);
}

// The lower-cased trimmed body of a directive and the name taken from it: the part before the
// first colon, else before the first space (tabs do not separate), else all of it; trimmed. When
// the body has a colon and only ASCII before it, only that part is lower-cased (ASCII lower-cases
// letter by letter, so the name is the same), and the name is then also the directive's key.
struct DirectiveHead {
  DirectiveHead() = default;
  // `readableEnd`: how far the memory that holds `body` may be read (at least its end).
  DirectiveHead(std::string_view body, std::string& lowerStorage, const char* readableEnd) {
    // One pass up to the first colon: whether the text before it is ASCII, and whether it has an
    // upper-case letter.
    std::size_t bodyColon = 0;
    unsigned char any = 0;
    bool upper = false;
#ifdef __SSE2__
    // Sixteen bytes at a time while they can be read (most names and their colon lie in the first).
    while (bodyColon < body.size() && body.data() + bodyColon + 16 <= readableEnd) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(body.data() + bodyColon));
      const auto colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
      const std::size_t left = body.size() - bodyColon;
      // The bytes before the colon, or before the body's end.
      const std::size_t stop = std::min<std::size_t>(colons ? std::countr_zero(colons) : 16, left);
      const unsigned before = stop >= 16 ? 0xFFFFu : (1u << stop) - 1;
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const auto upperCase = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)))));
      if (high & before) any = 0x80;
      upper |= (upperCase & before) != 0;
      bodyColon += stop;
      if (stop < 16) break;
    }
#endif
    for (; bodyColon < body.size() && body[bodyColon] != ':'; ++bodyColon) {
      const auto c = static_cast<unsigned char>(body[bodyColon]);
      any |= c;
      upper |= c >= 'A' && c <= 'Z';
    }
    if (bodyColon == body.size()) bodyColon = npos;
    asciiKey = bodyColon != npos && any < 0x80;
    const std::string_view lowered = asciiKey ? body.substr(0, bodyColon + 1) : body;
    // Names are mostly written in lower case: then the views stay in the text, and the tokens made
    // of them need no copies. (Without a colon the pass above has seen all of the body.)
    if (any < 0x80 && !upper && (asciiKey || bodyColon == npos)) {
      lower = lowered;
    } else {
      toLowerCase(lowered, lowerStorage);
      lower = lowerStorage == lowered ? lowered : std::string_view(lowerStorage);
    }
    colon = asciiKey ? bodyColon : lower.find(':');
    bodyColon_ = bodyColon;
    std::string_view n = lower;
    if (colon != npos) {
      n = n.substr(0, colon);
    } else if (const std::size_t space = lower.find(' '); space != npos) {
      n = n.substr(0, space);
    }
    name = trimView(n);
  }
  // A break is known only in a body without a colon.
  bool isBreak() const { return colon == npos && pageBreakKind(lower).has_value(); }

  std::string_view lower;  // all of the lower-cased body, or up to its colon with `asciiKey`
  std::size_t colon = npos;
  std::string_view name;
  bool asciiKey = false;  // `name` is the trimmed, lower-cased text before the body's first colon
  std::size_t bodyColon_ = npos;  // the first colon of the body itself
};

bool isCommentName(std::string_view canonical) {
  return canonical == "comment" || canonical == "comment_italic" || canonical == "comment_box";
}

bool isCommentDirectiveName(std::string_view name) {
  if (name.ends_with(':')) name.remove_suffix(1);
  return isCommentName(canonicalDirectiveName(name));
}

// `text` without line continuations, written into `out`.
void joinLineContinuations(std::string_view text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t slash = text.find('\\', i);
    if (slash == npos) break;
    out.append(text, i, slash - i);
    if (const std::size_t c = continuationAt(text, slash)) {
      i = slash + c;
    } else {
      out += '\\';
      i = slash + 1;
    }
  }
  if (i < text.size()) out.append(text, i);
}

// Positions that the directive reader looks up instead of rescanning, so that texts full of
// unbalanced or nested braces are still read in linear time. Built on the first directive.
struct DirectiveIndex {
  explicit DirectiveIndex(std::string_view s) : braces(s) {
    lineFeeds.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')));
    colons.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), ':')));
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '\n') {
        const bool continued = (i >= 1 && s[i - 1] == '\\') || (i >= 2 && s[i - 1] == '\r' && s[i - 2] == '\\');
        (continued ? continuationFeeds : lineFeeds).push_back(static_cast<std::uint32_t>(i));
      } else if (c == ':') {
        colons.push_back(static_cast<std::uint32_t>(i));
      }
    }
  }
  static std::size_t countIn(const std::vector<std::uint32_t>& v, std::size_t from, std::size_t to) {
    return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), to) - std::lower_bound(v.begin(), v.end(), from));
  }

  BraceMatches braces;
  std::size_t nextBrace = 0;  // where `braces` found the last "{" asked for
  // Positions in 32 bits, as `braces` keeps them.
  std::vector<std::uint32_t> lineFeeds;          // line feeds that end a line
  std::vector<std::uint32_t> continuationFeeds;  // line feeds of a backslash continuation
  std::vector<std::uint32_t> colons;
};

// The characters that end a run of lyric text (a backslash only when it starts a continuation).
struct TextStops {
  constexpr TextStops() {
    for (unsigned char c : {'{', '[', '\n', '\\', '\r'}) stop[c] = true;
  }
  bool stop[256] = {};
};
constexpr TextStops kTextStops;

// The high bit of each byte of `word` that equals `c`.
constexpr std::uint64_t bytesEqual(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7f7f7f7f7f7f7f7full, kHigh = ~kLow7;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// The first of `kTextStops` at or after `i` (or the end): eight bytes at a time while none is among
// them, then byte by byte.
std::size_t nextTextStop(std::string_view s, std::size_t i) {
#ifdef __SSE2__
  // Sixteen bytes at a time where the vector unit is there for it.
  const __m128i open = _mm_set1_epi8('{'), bracket = _mm_set1_epi8('['), feed = _mm_set1_epi8('\n'),
                slash = _mm_set1_epi8('\\'), ret = _mm_set1_epi8('\r');
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, bracket)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, feed), _mm_cmpeq_epi8(v, slash)),
                                                  _mm_cmpeq_epi8(v, ret)));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  const auto bytesOf = bytesEqual;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t any = bytesOf(w, '{') | bytesOf(w, '[') | bytesOf(w, '\n') | bytesOf(w, '\\') | bytesOf(w, '\r');
    if (any) return i + static_cast<std::size_t>(std::countr_zero(any)) / 8;
    i += 8;
  }
  while (i < s.size() && !kTextStops.stop[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace

// The state of one run: the text, the position, the line and column counters, where the tokens
// of the current batch go, and the storage of token texts that the source does not hold.
class ChordProTokenizer::Run {
 public:
  Run(std::string_view text, bool keepHashComments, core::Utf8Kind kind, bool lyricLines)
      : keepHashComments_(keepHashComments), lyricLines_(lyricLines) {
    ascii_ = kind == core::Utf8Kind::ascii;
    if (kind != core::Utf8Kind::invalid) {
      src_ = text;
    } else {
      sanitized_ = core::sanitizeUtf8(text);
      src_ = sanitized_;
    }
    units_ = core::Utf16Cursor(src_, true);  // valid: the text as given or sanitized
  }

  std::string_view source() const { return src_; }
  std::size_t metadataValues() const { return metadataValues_; }

  std::size_t read(TokenView* out, std::size_t capacity) {
    // One turn of the main loop gives at most two tokens.
    out_ = out;
    count_ = 0;
    while (!finished_ && capacity - count_ >= 2) readOne();
    return count_;
  }

 private:
  // One turn of the main loop: the character at the position decides what is read.
  QZV_FORCE_INLINE void readOne() {
    const std::size_t n = src_.size();
    if (pos_ >= n) {
      emitToken(TokenType::EOF_, {}, n, n);
      finished_ = true;
      return;
    }
    const char c = src_[pos_];
    if (c == '\\') {
      if (const std::size_t len = continuationAt(src_, pos_)) {
        pos_ += len;
        ++line_;
        return;
      }
    }
    if (c == '\n' || (c == '\r' && pos_ + 1 < n && src_[pos_ + 1] == '\n')) {
      // A carriage return and line feed end a line as a line feed alone does; the token spans both.
      const std::size_t len = c == '\r' ? 2 : 1;
      emitToken(TokenType::NEWLINE, src_.substr(pos_ + len - 1, 1), pos_, pos_ + len, TextHome::asciiSource);
      ++line_;
      column_ = 0;
      pos_ += len;
    } else if (c == '{') {
      readDirective();
    } else if (c == '#' && (pos_ == 0 || src_[pos_ - 1] == '\n')) {
      readHashComment();
    } else if (lyricLines_ && lineStart_ && readLyricLine()) {
      return;
    } else if (c == '[') {
      readChordBracket();
    } else {
      readTextRun();
    }
  }

  // Every token starts and ends at a character start (or the text's end): at or right behind an
  // ASCII byte that the scan stopped at, in a text of valid UTF-8.
  QZV_FORCE_INLINE int unitAt(std::size_t byte) {
    if (ascii_) return static_cast<int>(byte);
#ifdef QZV_CHORDPRO_FUZZ_CHECKS
    if (!startsCharacter(byte)) std::abort();
#endif
    // A token mostly starts where the one before it ended.
    if (byte == lastByte_) return lastUnit_;
    // A directive's name and value tokens both span the directive.
    if (byte == backByte_) return backUnit_;
    backByte_ = lastByte_;
    backUnit_ = lastUnit_;
    // A step forward from one character to another is counted here (the text is valid UTF-8):
    // each byte but a continuation byte starts a character, a four-byte one two units.
    const int units = byte > lastByte_ ? lastUnit_ + unitsBetween(lastByte_, byte) : static_cast<int>(units_.unitOf(byte));
    lastByte_ = byte;
    lastUnit_ = units;
    return units;
  }

  // The UTF-16 units of `src_` from `from` to `to` (character starts).
  QZV_FORCE_INLINE int unitsBetween(std::size_t from, std::size_t to) const { return utf16UnitsBetween(src_, from, to); }

  bool startsCharacter(std::size_t byte) const {
    return byte == src_.size() || (byte < src_.size() && (static_cast<unsigned char>(src_[byte]) & 0xC0) != 0x80);
  }

  // Where a token's text lives: a view of the source, a constant of the program (kept as it is),
  // or either of those or a working buffer (then found out, and a buffer's text kept); `asciiSource`
  // is a view of the source for a token whose source is all ASCII (a line end), whose end offset
  // is then its start's and its length.
  enum class TextHome { source, lasting, unknown, asciiSource };

  QZV_FORCE_INLINE void emitToken(TokenType type, std::string_view text, std::size_t start, std::size_t end,
                                        TextHome home = TextHome::unknown) {
    const bool inSource = home == TextHome::source || home == TextHome::asciiSource ||
                          (home == TextHome::unknown && text.data() >= src_.data() &&
                           text.data() + text.size() <= src_.data() + src_.size());
    if (home == TextHome::unknown && !inSource && !text.empty()) text = kept_.keep(text);
    const int s = ascii_ ? static_cast<int>(start) : unitAt(start);
    int e;
    if (ascii_) {
      e = static_cast<int>(end);
    } else if (home == TextHome::asciiSource) {
      e = s + static_cast<int>(end - start);
      backByte_ = lastByte_;
      backUnit_ = lastUnit_;
      lastByte_ = end;
      lastUnit_ = e;
    } else {
      e = unitAt(end);
    }
    out_[count_++] =
        TokenView{type, text, line_, column_, s, e, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
    lineStart_ = type == TokenType::NEWLINE;
    // A token whose text is all of its source (lyric text) is as long as its offsets say.
    if (lyricLines_) {
      // The builder reads no columns.
    } else if (ascii_) {
      column_ += static_cast<int>(text.size());
    } else if (text.data() == src_.data() + start && text.size() == end - start) {
      column_ += e - s;
    } else if (inSource && e - s == static_cast<int>(end - start)) {
      // A token whose source is all ASCII (a chord in brackets, mostly) has ASCII text.
      column_ += static_cast<int>(text.size());
    } else if (inSource) {
      const auto at = static_cast<std::size_t>(text.data() - src_.data());
      column_ += unitsBetween(at, at + text.size());
    } else {
      column_ += static_cast<int>(core::utf16LengthOfValidUtf8(text));
    }
  }

  // At the start of a line (after a NEWLINE token or none), the line as one LYRIC_LINE token when
  // its tokens would all be TEXT and CHORD and at least one: no "{" up to the line feed, no line
  // continuation at its end, and a first "[" at its start that makes a chord. False when the line is
  // to be read token by token.
  QZV_FORCE_INLINE bool readLyricLine() {
    const std::string_view src = src_;
    const std::size_t start = pos_;
    std::size_t i = start;
#ifdef __SSE2__
    const __m128i open = _mm_set1_epi8('{'), feed = _mm_set1_epi8('\n');
    for (;; i += 16) {
      if (i + 16 > src.size()) break;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.data() + i));
      if (const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, feed)))) {
        i += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        break;
      }
    }
#endif
    while (i < src.size() && src[i] != '{' && src[i] != '\n') ++i;
    if (i < src.size() && src[i] == '{') return false;
    std::size_t end = i;
    if (end < src.size()) {
      if (src[end - 1] == '\r') --end;  // the line end is "\r\n" (the line is not empty here)
      if (end > start && src[end - 1] == '\\') return false;  // a continuation
    }
    if (end == start) return false;
    if (src[start] == '[') {
      std::size_t close = start + 1;
      while (close < end && src[close] != ']') ++close;
      if (close == end || trimView(src.substr(start + 1, close - start - 1)).empty()) return false;
    }
    emitToken(TokenType::LYRIC_LINE, src.substr(start, end - start), start, end, TextHome::source);
    // The line end goes with it.
    pos_ = end == src.size() ? end : end + (src[end] == '\r' ? 2 : 1);
    lineStart_ = true;
    return true;
  }

  QZV_FORCE_INLINE void readTextRun() {
    const std::size_t start = pos_;
    const std::string_view src = src_;
    std::size_t i = start;  // a local, so that the scan keeps it in a register
    while (i < src.size()) {
      i = nextTextStop(src, i);
      if (i == src.size()) break;
      const char c = src[i];
      if ((c != '\\' || continuationAt(src, i)) && (c != '\r' || (i + 1 < src.size() && src[i + 1] == '\n'))) break;
      ++i;
    }
    pos_ = i;
    if (i > start) emitToken(TokenType::TEXT, src.substr(start, i - start), start, i, TextHome::source);
  }

  QZV_FORCE_INLINE void readChordBracket() {
    const std::size_t start = pos_;
    std::size_t k = pos_ + 1;
#ifdef __SSE2__
    // A chord and its "]" nearly always lie within the next sixteen bytes.
    if (k + 16 <= src_.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_.data() + k));
      const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
      k += mask ? static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask))) : 16;
    }
#endif
    while (k < src_.size() && src_[k] != ']' && src_[k] != '\n') ++k;
    if (k >= src_.size() || src_[k] == '\n') {
      pos_ = k;
      return;
    }
    std::string_view inner = trimView(src_.substr(start + 1, k - start - 1));
    pos_ = k + 1;
    if (!inner.empty()) emitToken(TokenType::CHORD, inner, start, pos_, TextHome::source);
  }

  void readHashComment() {
    const std::size_t start = pos_;
    std::size_t k = src_.find('\n', pos_ + 1);
    if (k == npos) k = src_.size();
    pos_ = k;
    if (keepHashComments_) {
      if (k < src_.size() && k > start + 1 && src_[k - 1] == '\r') pos_ = --k;  // the line end is "\r\n"
      std::string_view t = trimView(src_.substr(start + 1, k - start - 1));
      if (!t.empty()) emitToken(TokenType::COMMENT, t, start, k);
    } else if (k < src_.size()) {
      ++line_;
      column_ = 0;
      pos_ = k + 1;
    }
  }

  void emitLineAsText(std::size_t from) {
    std::size_t lf = src_.find('\n', from);
    if (lf == npos) lf = src_.size();
    if (lf > from && lf < src_.size() && src_[lf - 1] == '\r') --lf;  // the line end is "\r\n"
    emitToken(TokenType::TEXT, src_.substr(from, lf - from), from, lf);
    pos_ = lf;
  }

  DirectiveIndex& index() {
    if (!index_) index_ = std::make_unique<DirectiveIndex>(src_);
    return *index_;
  }

  // Skips white space and line continuations from `i` up to `end`; `sawSpace` tells whether a
  // plain space (outside a continuation) was passed.
  std::size_t skipBlank(std::size_t i, std::size_t end, bool* sawSpace = nullptr) const {
    while (i < end) {
      if (const std::size_t c = continuationAt(src_, i); c && i + c <= end) {
        i += c;
        continue;
      }
      const std::size_t w = whiteSpaceAt(src_, i);
      if (!w) break;
      if (sawSpace && src_[i] == ' ') *sawSpace = true;
      i += w;
    }
    return i;
  }

  // For a directive body that spans lines, whether it can still be a directive (empty, a break or
  // a comment); false means it is certainly read as text. Decided from the first word of the body
  // and what follows it, so that the cost does not grow with the body.
  bool multiLineMayBeDirective(std::size_t e, std::size_t close) {
    const std::size_t lead = skipBlank(e, close);
    if (lead == close) return true;
    std::string word;
    std::size_t j = lead;
    std::size_t budget = 4096;
    while (j < close && budget--) {
      if (const std::size_t c = continuationAt(src_, j); c && j + c <= close) {
        j += c;
        continue;
      }
      if (src_[j] == ':' || whiteSpaceAt(src_, j)) break;
      word += src_[j++];
      if (word.size() > 17) return false;  // longer than every break and comment name
    }
    if (budget == static_cast<std::size_t>(-1)) return true;  // unusual; let the full reading decide
    const std::string lower = toLowerCase(word);
    bool sawSpace = false;
    const std::size_t k = skipBlank(j, close, &sawSpace);
    if (k == close) return pageBreakKind(lower) || isCommentDirectiveName(lower);
    if (src_[k] == ':') return isCommentDirectiveName(lower);
    // More text follows the first word: only "c text" without any colon names a comment.
    if (DirectiveIndex::countIn(index().colons, k, close) > 0) return false;
    return sawSpace && isCommentDirectiveName(lower);
  }

  // The scan of a directive body from `e` with a brace depth of 1, for bodies that close within a
  // short distance (nearly all of them); false when it gives up. The index decides then, and for
  // every later directive of the text, so that texts full of open braces cost linear time.
  bool scanShortDirective(std::size_t e, std::size_t& close, std::size_t& lineFeeds, std::size_t& continuations) const {
    constexpr std::size_t kLimit = 512;
    const std::size_t stop = std::min(src_.size(), e + kLimit);
    int depth = 1;
    for (std::size_t i = e; i < stop; ++i) {
      // Sixteen or eight bytes at a time past what needs no look (nearly all of a directive's body).
      bool found = false;
#ifdef __SSE2__
      while (i + 16 <= stop) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_.data() + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')), _mm_cmpeq_epi8(v, _mm_set1_epi8('}'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        if (const int mask = _mm_movemask_epi8(hit)) {
          i += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
          found = true;
          break;
        }
        i += 16;
      }
#endif
      while (!found && i + 8 <= stop) {
        std::uint64_t w;
        std::memcpy(&w, src_.data() + i, 8);
        const std::uint64_t any = bytesEqual(w, '{') | bytesEqual(w, '}') | bytesEqual(w, '\\') | bytesEqual(w, '\n');
        if (any) {
          i += static_cast<std::size_t>(std::countr_zero(any)) / 8;
          break;
        }
        i += 8;
      }
      if (i >= stop) break;
      const char c = src_[i];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) {
          close = i;
          return true;
        }
      } else if (c == '\\') {
        if (const std::size_t len = continuationAt(src_, i)) {
          ++continuations;
          i += len - 1;
        }
      } else if (c == '\n') {
        ++lineFeeds;
      }
    }
    return false;
  }

  // The body between e and the closing brace without line continuations: a view of the text, or
  // of `joined_` when continuations had to be removed.
  std::string_view joinedBody(std::size_t e, std::size_t close, std::size_t continuations) {
    const std::string_view raw = src_.substr(e, close - e);
    if (continuations == 0) return raw;
    joinLineContinuations(raw, joined_);
    return joined_;
  }

  // How far the memory that holds `text` (a view of the source or of a working buffer) may be read.
  const char* readableEnd(std::string_view text) const {
    const char* const sourceEnd = src_.data() + src_.size();
    if (text.data() >= src_.data() && text.data() + text.size() <= sourceEnd) return sourceEnd;
    return text.data() + text.size();
  }

  // `name`, then "|" and the attribute when there is one, in `shortText_` or `text_`.
  std::string_view withAttribute(std::string_view name, std::optional<std::string_view> attribute) {
    if (!attribute) return name;
    const std::size_t size = name.size() + 1 + attribute->size();
    char* out = shortText_;
    if (size > sizeof shortText_) {
      text_.resize(size);
      out = text_.data();
    }
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '|';
    if (!attribute->empty()) std::memcpy(out + name.size() + 1, attribute->data(), attribute->size());
    return {out, size};
  }

  // The common directive: "{name: value}" or "{name}" on one line, its name right after the brace
  // and in lower-case ASCII (as all of the body without a colon), closed before any other brace or
  // backslash. Read in one pass of sixteen bytes at a time that finds the closing brace and the
  // colon and looks at the name, in place of the general scan; false (nothing read) for any other.
  QZV_FORCE_INLINE bool readPlainDirective() {
#ifdef __SSE2__
    const std::size_t a = pos_;
    const std::size_t n = src_.size();
    if (a + 1 >= n || !(src_[a + 1] > ' ' && src_[a + 1] < 0x7F)) return false;
    constexpr std::size_t kLimit = 512;  // longer bodies are left to the general scan
    std::size_t i = a + 1;
    std::size_t colon = npos;
    unsigned odd = 0;  // bytes before the colon (all of the body without one): not ASCII or upper case
    while (true) {
      __m128i v;
      if (i + 16 <= n) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_.data() + i));
      } else {
        // The end of the text, read from a copy padded with zeros (none of the bytes looked for).
        alignas(16) char tail[16] = {};
        std::memcpy(tail, src_.data() + i, n - i);
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      }
      const auto mask = [v](char c) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)))); };
      const unsigned stops = mask('{') | mask('}') | mask('\\') | mask('\n');
      const unsigned within = stops ? (stops & (0u - stops)) - 1 : 0xFFFFu;  // the bytes before the first stop
      if (colon == npos) {
        const unsigned upper = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)))));
        const unsigned notPlain = static_cast<unsigned>(_mm_movemask_epi8(v)) | upper;
        const unsigned colons = mask(':') & within;
        odd |= notPlain & (colons ? (colons & (0u - colons)) - 1 : within);
        if (colons) colon = i + static_cast<std::size_t>(std::countr_zero(colons));
      }
      if (stops) {
        i += static_cast<std::size_t>(std::countr_zero(stops));
        break;
      }
      i += 16;
      if (i >= n || i - a > kLimit) return false;
    }
    if (odd || src_[i] != '}') return false;
    const std::string_view body = trimView(std::string_view(src_.data() + a + 1, i - a - 1));  // begins with a visible character
    DirectiveHead head;
    if (colon != npos) {
      const std::size_t c = colon - (a + 1);
      head.lower = std::string_view(body.data(), c + 1);
      head.colon = head.bodyColon_ = c;
      head.asciiKey = true;
      head.name = trimView(std::string_view(body.data(), c));
    } else {
      head.lower = body;
      head.name = trimView(body.substr(0, body.find(' ')));
    }
    readDirectiveBody(a, i + 1, body, head, false);
    return true;
#else
    return false;
#endif
  }

  void readDirective() {
    if (!index_ && readPlainDirective()) return;
    const std::size_t a = pos_;
    std::size_t e = a + 1;
    while (e < src_.size() && (src_[e] == ' ' || src_[e] == '\t' || src_[e] == '\r')) ++e;
    std::size_t close = npos;
    std::size_t lineFeeds = 0;
    std::size_t continuations = 0;
    if (index_ || !scanShortDirective(e, close, lineFeeds, continuations)) {
      DirectiveIndex& idx = index();
      close = idx.braces.closeOf(a, idx.nextBrace);
      if (close == npos) {
        // The scan ran to the end of the text, counting the continuations it passed.
        line_ += static_cast<int>(DirectiveIndex::countIn(idx.continuationFeeds, e, src_.size()));
        emitLineAsText(a);
        return;
      }
      lineFeeds = DirectiveIndex::countIn(idx.lineFeeds, e, close);
      continuations = DirectiveIndex::countIn(idx.continuationFeeds, e, close);
    }
    const bool multiLine = lineFeeds > 0;
    line_ += static_cast<int>(continuations);
    if (multiLine && !multiLineMayBeDirective(e, close)) {
#ifdef QZV_CHORDPRO_FUZZ_CHECKS
      // The shortcut must agree with the full reading below.
      const std::string_view checkedBody = trimView(joinedBody(e, close, continuations));
      if (checkedBody.empty()) std::abort();
      const DirectiveHead checkedHead(checkedBody, lower_, readableEnd(checkedBody));
      if (checkedHead.isBreak() || isCommentDirectiveName(checkedHead.name)) std::abort();
#endif
      emitLineAsText(a);
      return;
    }
    const std::string_view body = trimView(joinedBody(e, close, continuations));
    const std::size_t next = close + 1;
    if (body.empty()) {
      pos_ = next;
      return;
    }
    readDirectiveBody(a, next, body, DirectiveHead(body, lower_, readableEnd(body)), multiLine);
  }

  // The directive from `a` to `next` (behind its closing brace) with its trimmed body, not empty.
  QZV_FORCE_INLINE void readDirectiveBody(std::size_t a, std::size_t next, std::string_view body, const DirectiveHead& head,
                                                bool multiLine) {
    // One look-up tells what the name is; a break is known by all of a body without a colon.
    const std::string_view name = head.name;
    const DirectiveNameInfo* const info = findDirectiveName(name);
    if (head.colon == npos) {
      const DirectiveNameInfo* const whole = head.lower.size() == name.size() ? info : findDirectiveName(head.lower);
      if (whole && whole->pageBreak != TokenType::EOF_) {
        emitToken(whole->pageBreak, head.lower, a, next);
        pos_ = next;
        return;
      }
    }
    if (multiLine && !isCommentDirectiveName(name)) {
      emitLineAsText(a);
      return;
    }
    pos_ = next;
    const std::size_t colon = head.bodyColon_;  // the body's first colon
    if (info && info->section != TokenType::EOF_) {
      const TokenType type = info->section;
      if (type >= TokenType::START_OF_VERSE && type <= TokenType::START_OF_COMMENT_BLOCK) {
        const auto attribute =
            type == TokenType::START_OF_GRID ? gridShapeAttribute(body, colon) : directiveLabelAttribute(body, name, colon);
        emitToken(type, withAttribute(name, attribute), a, next);
      } else if (type >= TokenType::END_OF_VERSE && type <= TokenType::END_OF_COMMENT_BLOCK) {
        emitToken(type, name, a, next);
      } else if (type == TokenType::START_OF_BLOCK) {
        emitToken(type, withAttribute(kBlock, textAfterColon(body, colon)), a, next);
      } else if (type == TokenType::END_OF_BLOCK) {
        emitToken(type, kBlock, a, next);
      } else {
        emitToken(type, withAttribute(name, directiveLabelAttribute(body, name, colon)), a, next);
      }
      return;
    }
    // Custom blocks with a name of their own ("start_of_solo", "eo_solo"; the whole names are in
    // the table): only a name with one of their prefixes is asked about.
    const auto prefixed = [name](std::string_view shortPrefix, std::string_view longPrefix) {
      return !name.empty() && name.front() == shortPrefix.front() &&
             (name.starts_with(shortPrefix) || name.starts_with(longPrefix));
    };
    if (prefixed("so_", "start_of_")) {
      if (auto block = customBlockStartName(name)) {
        emitToken(TokenType::START_OF_BLOCK, withAttribute(*block, textAfterColon(body, colon)), a, next);
        return;
      }
    } else if (prefixed("eo_", "end_of_")) {
      if (auto blockEnd = customBlockEndName(name)) {
        text_ = std::move(*blockEnd);
        emitToken(TokenType::END_OF_BLOCK, text_, a, next);
        return;
      }
    }
    if (colon == 0) return;
    std::string_view lowerKey = name;
    const DirectiveNameInfo* keyInfo = info;
    std::string_view value;
    if (colon == npos) {
      // The argument may follow the name after white space alone ("{title Song}"), on one line.
      const std::size_t space = body.find(' ');
      if (space == npos || name.empty() || multiLine) return;
      value = trimView(body.substr(space + 1));
      if (value.empty()) return;
    } else {
      if (!head.asciiKey) {
        toLowerCase(trimView(body.substr(0, colon)), text_);
        lowerKey = text_;
        keyInfo = findDirectiveName(lowerKey);
      }
      std::string_view rest = body.substr(colon + 1);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);  // mostly all there is to trim
      value = trimView(rest);
    }
    // An alias's canonical name is a constant of the directive table.
    const bool alias = keyInfo && keyInfo->canonical.data() != keyInfo->name.data();
    const std::string_view key = alias ? keyInfo->canonical : lowerKey;
    const TokenType valueType = keyInfo ? keyInfo->value : TokenType::METADATA_KEY;
    if (valueType == TokenType::COMMENT || valueType == TokenType::COMMENT_ITALIC || valueType == TokenType::COMMENT_BOX ||
        (valueType == TokenType::CHORD_DIRECTIVE && !value.empty())) {
      emitToken(valueType, value, a, next);
    } else {
      emitToken(TokenType::METADATA_KEY, key, a, next, alias ? TextHome::lasting : TextHome::unknown);
      emitToken(TokenType::METADATA_VALUE, value, a, next);
      ++metadataValues_;
    }
  }

  // The name of the blocks opened and closed by their whole names ("{sobl}", "{end_of_block}").
  static constexpr std::string_view kBlock = "block";

  std::string sanitized_;
  std::string_view src_;
  bool ascii_ = false;  // offsets in bytes are then offsets in UTF-16 units
  bool keepHashComments_;
  bool lyricLines_;  // LYRIC_LINE tokens for the builder
  bool lineStart_ = true;  // no token yet, or a NEWLINE the last
  bool finished_ = false;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 0;
  TokenView* out_ = nullptr;  // where `read` puts the tokens
  std::size_t count_ = 0;
  core::Utf16Cursor units_{{}};
  std::size_t lastByte_ = 0;  // the last offset `unitAt` was asked for, and its answer
  int lastUnit_ = 0;
  std::size_t metadataValues_ = 0;
  std::size_t backByte_ = 0;  // the one asked for before it
  int backUnit_ = 0;
  std::unique_ptr<DirectiveIndex> index_;
  // Working storage of the directive reader, reused from directive to directive.
  std::string lower_;
  std::string joined_;
  std::string text_;
  char shortText_[40];  // a section start's name and label, mostly (no allocation for them)

  // Token texts that the source does not hold.
  TextArena kept_;

 public:
  TextArena takeKeptTexts() { return std::move(kept_); }
};

ChordProTokenizer::ChordProTokenizer(std::string_view text, bool keepHashComments)
    : ChordProTokenizer(text, keepHashComments, core::classifyUtf8(text), false) {}

ChordProTokenizer::ChordProTokenizer(std::string_view text, bool keepHashComments, core::Utf8Kind kind, bool lyricLines) {
  static_assert(sizeof(Run) <= kRunSize && alignof(Run) <= alignof(std::max_align_t));
  run_ = new (runStorage_) Run(text, keepHashComments, kind, lyricLines);
}
ChordProTokenizer::~ChordProTokenizer() { run_->~Run(); }
std::size_t ChordProTokenizer::read(TokenView* out, std::size_t capacity) { return run_->read(out, capacity); }
std::string_view ChordProTokenizer::source() const { return run_->source(); }
std::size_t ChordProTokenizer::metadataValues() const { return run_->metadataValues(); }
TextArena ChordProTokenizer::takeKeptTexts() { return run_->takeKeptTexts(); }

std::string_view tokenTypeName(TokenType type) {
  static constexpr std::string_view names[] = {
      "TEXT",           "CHORD",           "NEWLINE",
      "METADATA_KEY",   "METADATA_VALUE",  "COMMENT",
      "COMMENT_ITALIC", "COMMENT_BOX",     "CHORD_DIRECTIVE",
      "START_OF_VERSE", "START_OF_CHORUS", "START_OF_PRE_CHORUS",
      "START_OF_BRIDGE", "START_OF_TAB",   "START_OF_GRID",
      "START_OF_LYRICS", "START_OF_COMMENT_BLOCK", "END_OF_VERSE",
      "END_OF_CHORUS",  "END_OF_PRE_CHORUS", "END_OF_BRIDGE",
      "END_OF_TAB",     "END_OF_GRID",     "END_OF_LYRICS",
      "END_OF_COMMENT_BLOCK", "START_OF_BLOCK", "END_OF_BLOCK",
      "VERSE",          "CHORUS",          "PRE_CHORUS",
      "BRIDGE",         "INTRO",           "OUTRO",
      "NEW_PAGE",       "COLUMN_BREAK",    "EOF",            "LYRIC_LINE",
  };
  static_assert(std::size(names) == static_cast<std::size_t>(TokenType::LYRIC_LINE) + 1);
  return names[static_cast<std::size_t>(type)];
}

std::string Token::toString() const {
  std::string out = "Token(TokenType.";
  out += tokenTypeName(type);
  out += ", \"" + text + "\", " + std::to_string(line) + ":" + std::to_string(column) + " @ " + std::to_string(start) +
         ".." + std::to_string(end) + ")";
  return out;
}

std::vector<Token> tokenizeChordPro(std::string_view text, bool keepHashComments) {
  ChordProTokenizer tokenizer(text, keepHashComments);
  std::vector<Token> tokens;
  tokens.reserve(tokenizer.source().size() / 6 + 4);
  TokenView batch[64];
  while (const std::size_t n = tokenizer.read(batch, std::size(batch))) {
    for (const TokenView& t : std::span(batch, n)) {
      tokens.push_back(Token{t.type, std::string(t.text), t.line, t.column, t.start, t.end});
    }
  }
  return tokens;
}

std::string joinLineContinuations(std::string_view text) {
  if (text.find('\\') == npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  joinLineContinuations(text, out);
  return out;
}

}  // namespace qzv::chordpro
