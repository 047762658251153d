// The section builder and the parse entry: tokens to `ParsedSong`, the process-wide parse cache,
// and the functions over the parsed model that several readers share.
#include "chordpro/parser.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "chordpro/force_inline.h"
#include "chordpro/lru_cache.h"
#include "chordpro/text_arena.h"
#include "chordpro/text_util.h"
#include "chordpro/tokenizer.h"
#include "core/container.h"
#include "core/main_thread.h"
#include "diagnostics/incidents.h"
#include "core/utf16.h"
#include "diagnostics/log.h"
#include "diagnostics/log_settings.h"

namespace qzv::chordpro {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isCommentToken(TokenType t) {
  return t == TokenType::COMMENT || t == TokenType::COMMENT_ITALIC || t == TokenType::COMMENT_BOX;
}

// A line feed, the end, a comment or a structural token: what ends a line of lyrics. The others
// are the tokens a line is read from.
constexpr bool endsSongLine(TokenType t) {
  return t != TokenType::TEXT && t != TokenType::CHORD && t != TokenType::METADATA_KEY && t != TokenType::METADATA_VALUE;
}
static_assert(endsSongLine(TokenType::NEWLINE) && endsSongLine(TokenType::EOF_) && endsSongLine(TokenType::COMMENT_BOX) &&
              endsSongLine(TokenType::START_OF_BLOCK) && endsSongLine(TokenType::CHORD_DIRECTIVE));

bool isSectionEnd(TokenType t) {
  switch (t) {
    case TokenType::END_OF_VERSE:
    case TokenType::END_OF_CHORUS:
    case TokenType::END_OF_PRE_CHORUS:
    case TokenType::END_OF_BRIDGE:
    case TokenType::END_OF_TAB:
    case TokenType::END_OF_GRID:
    case TokenType::END_OF_LYRICS:
    case TokenType::END_OF_COMMENT_BLOCK:
    case TokenType::END_OF_BLOCK:
      return true;
    default:
      return false;
  }
}

// How many times each chord text has been seen, in a small open-addressing table: songs use a
// handful of chords, each looked up once per occurrence. The texts are views of the token texts,
// which stay where they are for the whole build.
class ChordOccurrences {
 public:
  QZV_FORCE_INLINE int next(std::string_view chord) {
    const std::size_t h = hash(chord);
    if (grown_.empty()) [[likely]] {
      for (std::size_t i = h & (kFirstSize - 1);; i = (i + 1) & (kFirstSize - 1)) {
        Slot& slot = first()[i];
        if (((firstTaken_ >> i) & 1) == 0) {
          firstTaken_ |= std::uint64_t{1} << i;
          return add(slot, h, chord);
        }
        if (matches(slot, h, chord)) return slot.count++;
      }
    }
    const std::size_t mask = size_ - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = grown_[i];
      if (slot.count == 0) return add(slot, h, chord);
      if (matches(slot, h, chord)) return slot.count++;
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string_view text;
    int count = 0;  // 0: free (in a grown table)
  };

  // The first table's slots are left unset: a bit of `firstTaken_` tells which are in use. A
  // grown table's free slots have a count of 0.
  Slot* first() { return reinterpret_cast<Slot*>(firstStorage_); }

  QZV_FORCE_INLINE int add(Slot& slot, std::size_t h, std::string_view chord) {
    slot.hash = h;
    slot.text = chord;
    slot.count = 1;
    if (++used_ * 2 > size_) grow();
    return 0;
  }
  // Up to eight bytes the hash is one-to-one for a given length.
  QZV_FORCE_INLINE static bool matches(const Slot& slot, std::size_t h, std::string_view chord) {
    return slot.hash == h && slot.text.size() == chord.size() && (chord.size() <= 8 || slot.text == chord);
  }

  static std::size_t hash(std::string_view s) {
    if (s.size() <= 8) {  // nearly every chord: one multiplication
      // Every byte lands in `w` (whole loads that overlap for 4 to 8 bytes, single bytes below), so
      // for a given length the hash is one-to-one.
      const auto* p = reinterpret_cast<const unsigned char*>(s.data());
      const std::size_t n = s.size();
      std::uint64_t w = 0;
      if (n >= 4) {
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        w = lo | (static_cast<std::uint64_t>(hi) << 32);
      } else if (n > 0) {
        w = p[0] | (static_cast<std::uint64_t>(p[n >> 1]) << 8) | (static_cast<std::uint64_t>(p[n - 1]) << 16);
      }
      w = (w ^ n) * 0x9E3779B97F4A7C15ull;
      return static_cast<std::size_t>(w ^ (w >> 29));
    }
    std::size_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 32);
  }

  [[gnu::noinline]] void grow() {
    std::vector<Slot> table(size_ * 2);
    const std::size_t mask = table.size() - 1;
    const bool wasFirst = grown_.empty();
    Slot* slots = wasFirst ? first() : grown_.data();
    for (std::size_t k = 0; k < size_; ++k) {
      if (wasFirst ? ((firstTaken_ >> k) & 1) == 0 : slots[k].count == 0) continue;
      const Slot& slot = slots[k];
      std::size_t i = slot.hash & mask;
      while (table[i].count != 0) i = (i + 1) & mask;
      table[i] = slot;
    }
    grown_ = std::move(table);
    size_ = grown_.size();
  }

  // A song's chords fit the first table, kept in the builder itself (a bit of `firstTaken_` per
  // slot); more move to the heap.
  static constexpr std::size_t kFirstSize = 64;
  static_assert(kFirstSize <= 64);
  static_assert(std::is_trivially_destructible_v<Slot>);
  alignas(Slot) std::byte firstStorage_[sizeof(Slot) * kFirstSize];
  std::uint64_t firstTaken_ = 0;
  std::vector<Slot> grown_;
  std::size_t size_ = kFirstSize;
  std::size_t used_ = 0;
};

// Keys seen in the metadata map, so that only the first value of each is kept. Songs have a few
// keys: a short list is searched first, and a hash set takes over for texts with very many.
class MetadataKeys {
 public:
  bool firstTime(std::string_view key) {
    if (!set_) {
      std::string_view* list = listed();
      for (std::size_t i = 0; i < listed_; ++i) {
        if (list[i] == key) return false;
      }
      if (listed_ < kListed) {
        std::construct_at(list + listed_++, key);
        return true;
      }
      set_ = std::make_unique<std::unordered_set<std::string_view>>(list, list + listed_);
    }
    return set_->insert(key).second;
  }

 private:
  static constexpr std::size_t kListed = 16;
  std::string_view* listed() { return reinterpret_cast<std::string_view*>(listStorage_); }
  // The first `listed_` keys (the rest of the room unset), until the set takes over.
  alignas(std::string_view) std::byte listStorage_[sizeof(std::string_view) * kListed];
  std::size_t listed_ = 0;
  std::unique_ptr<std::unordered_set<std::string_view>> set_;
};

// The tokens around the builder's cursor. From a tokenizer run they arrive in batches, and only
// the last few of a batch are kept when the next one comes (the builder looks one token back and
// one ahead); a list made before is read in place.
class TokenWindow {
 public:
  // With `metadata`, the first value of each key is put there as the pairs arrive.
  TokenWindow(ChordProTokenizer& tokenizer, std::vector<std::pair<std::string_view, std::string_view>>* metadata)
      : tokenizer_(&tokenizer), metadata_(metadata), data_(own_) {}
  explicit TokenWindow(std::span<const TokenView> tokens)
      : data_(tokens.data()), size_(tokens.size()), done_(true) {}

  const TokenView& at(std::size_t i) {
    if (i - base_ < size_) [[likely]] return data_[i - base_];  // unsigned: also false below base_
    while (i >= base_ + size_ && !done_) receive();
    if (i >= base_ + size_) return eof_;
    assert(i >= base_);
    return data_[i - base_];
  }
  // Every token still in the tokenizer is received, and the count of all of them returned.
  std::size_t drain() {
    while (!done_) receive();
    return base_ + size_;
  }
  // The end offset of the last token.
  int lastEnd() const { return size_ ? data_[size_ - 1].end : 0; }

 private:
  static constexpr std::size_t kBatch = 64;  // 1 % fewer instructions a parse than 32 or 128
  static constexpr std::size_t kKeep = 8;  // kept from the batch before
  static constexpr std::size_t kMetadataReserved = 8;

  void receive() {
    if (size_ > kKeep) {
      std::copy(own_ + (size_ - kKeep), own_ + size_, own_);
      base_ += size_ - kKeep;
      size_ = kKeep;
    }
    const std::size_t n = tokenizer_->read(own_ + size_, kBatch - size_);
    if (n == 0) {
      done_ = true;
      return;
    }
    // Only a batch with a value can complete a pair (its name may end the batch before), and the
    // look ends at the batch's last value.
    const std::size_t values = tokenizer_->metadataValues();
    if (metadata_ && values != metadataValues_) {
      std::size_t left = values - metadataValues_;
      metadataValues_ = values;
      for (std::size_t i = size_ > 0 ? size_ : 1; left > 0 && i < size_ + n; ++i) {
        if (own_[i].type != TokenType::METADATA_VALUE) continue;
        --left;
        if (own_[i - 1].type == TokenType::METADATA_KEY && keys_.firstTime(own_[i - 1].text)) {
          if (metadata_->empty()) metadata_->reserve(kMetadataReserved);  // a song's header at once
          metadata_->emplace_back(own_[i - 1].text, own_[i].text);
        }
      }
    }
    size_ += n;
  }

  static TokenView makeEof() {
    TokenView t;
    t.type = TokenType::EOF_;
    return t;
  }

  ChordProTokenizer* tokenizer_ = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>>* metadata_ = nullptr;
  MetadataKeys keys_;
  std::size_t metadataValues_ = 0;  // the tokenizer's count at the last batch
  // Filled by the tokenizer before it is read (so left uninitialised here).
  alignas(TokenView) std::byte ownStorage_[sizeof(TokenView) * kBatch];
  TokenView* const own_ = reinterpret_cast<TokenView*>(ownStorage_);
  const TokenView* data_;
  std::size_t base_ = 0;  // the index of data_[0] among all tokens
  std::size_t size_ = 0;
  bool done_ = false;
  TokenView eof_ = makeEof();
};

// The tokens of a list made before, with the byte offsets of their UTF-16 offsets in `source`.
std::vector<TokenView> tokenViews(const std::vector<Token>& tokens, std::string_view source) {
  core::Utf16Cursor units(source);
  std::vector<TokenView> views;
  views.reserve(tokens.size());
  for (const Token& t : tokens) {
    const std::size_t byteStart = units.byteOf(static_cast<std::size_t>(t.start));
    const std::size_t byteEnd = units.byteOf(static_cast<std::size_t>(t.end));
    views.push_back(TokenView{t.type, t.text, t.line, t.column, t.start, t.end, static_cast<std::uint32_t>(byteStart),
                              static_cast<std::uint32_t>(byteEnd)});
  }
  return views;
}

// The first `c` in `text` from `from` up to `to`, or `to`: sixteen bytes at a time while they lie
// inside the text (a chord's "]" and the next "[" are mostly within the first sixteen).
QZV_FORCE_INLINE inline std::size_t findIn(std::string_view text, std::size_t from, std::size_t to, char c) {
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(c);
  for (; i < to && i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))) {
      return std::min(to, i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask))));
    }
  }
#endif
  while (i < to && text[i] != c) ++i;
  return std::min(i, to);
}

// The TEXT and CHORD tokens of the LYRIC_LINE token over bytes `from` to `to` of `text`, in order,
// as the tokenizer would have made them: `chord(bracket, close, name)` for a chord (the "[" and
// "]" at `bracket` and `close`, the trimmed name between them never empty), `lyric(start, end)`
// for a run of lyric text. A bracket without a name gives nothing, one without its "]" ends the
// line.
template <class Chord, class Lyric>
QZV_FORCE_INLINE inline void forEachLyricToken(std::string_view text, std::size_t from, std::size_t to, Chord chord,
                                                     Lyric lyric) {
  std::size_t i = from;
  while (i < to) {
    if (text[i] == '[') {
      const std::size_t close = findIn(text, i + 1, to, ']');
      if (close == to) return;
      if (const std::string_view name = trimView(text.substr(i + 1, close - i - 1)); !name.empty()) chord(i, close, name);
      i = close + 1;
    } else {
      const std::size_t next = findIn(text, i + 1, to, '[');
      lyric(i, next);
      i = next;
    }
  }
}

}  // namespace

namespace {

// What one pass over a text finds: its line feeds and "[" (for the room the song's lists take),
// and whether it is all ASCII.
struct TextCounts {
  std::size_t feeds = 0;
  std::size_t brackets = 0;
  bool ascii = true;
};

TextCounts countText(std::string_view text) {
  TextCounts counts;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  unsigned char any = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: each byte lane counts its matches (added up before it could pass 255).
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i bracket = _mm_set1_epi8('[');
  const __m128i zero = _mm_setzero_si128();
  __m128i high = zero;
  while (i + 16 <= n) {
    __m128i feeds = zero;
    __m128i brackets = zero;
    const auto add = [&](std::size_t at) QZV_FORCE_INLINE {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      feeds = _mm_sub_epi8(feeds, _mm_cmpeq_epi8(v, feed));
      brackets = _mm_sub_epi8(brackets, _mm_cmpeq_epi8(v, bracket));
      high = _mm_or_si128(high, v);
    };
    // Up to 254 blocks before the lanes are added up, two at a time.
    const std::size_t end = i + std::min<std::size_t>((n - i) / 16, 254) * 16;
    for (; i + 32 <= end; i += 32) {
      add(i);
      add(i + 16);
    }
    if (i < end) {
      add(i);
      i += 16;
    }
    const __m128i f = _mm_sad_epu8(feeds, zero);
    const __m128i b = _mm_sad_epu8(brackets, zero);
    counts.feeds += static_cast<std::size_t>(_mm_cvtsi128_si32(f)) + static_cast<std::size_t>(_mm_extract_epi16(f, 4));
    counts.brackets += static_cast<std::size_t>(_mm_cvtsi128_si32(b)) + static_cast<std::size_t>(_mm_extract_epi16(b, 4));
  }
  if (_mm_movemask_epi8(high) != 0) any = 0x80;
#endif
  for (; i < n; ++i) {
    counts.feeds += p[i] == '\n';
    counts.brackets += p[i] == '[';
    any |= static_cast<unsigned char>(p[i]);
  }
  counts.ascii = any < 0x80;
  return counts;
}

// The song's text in its storage: a copy, valid UTF-8, in one block with room for the lines and
// segments the text is likely to give: one line per line feed, one segment per line and per chord
// bracket (the lists take more room of their own when that falls short). Offsets into the text are
// kept in 31 bits, so a longer text is read up to that length.
// `kind` tells what the text in the storage is (never `invalid`); `counts` are those of that text.
std::shared_ptr<SongStorage> storageFor(std::string_view text, core::Utf8Kind& kind, TextCounts& counts) {
  counts = countText(text);
  core::Utf8Kind found = counts.ascii ? core::Utf8Kind::ascii : core::classifyUtf8(text);
  bool changed = false;
  std::string mended;
  if (found == core::Utf8Kind::invalid) {
    mended = core::sanitizeUtf8(text);
    text = mended;
    found = core::Utf8Kind::valid;
    changed = true;
  }
  constexpr std::size_t kLongest = INT32_MAX;
  if (text.size() > kLongest) {
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a character boundary
    text = text.substr(0, cut);
    changed = true;
  }
  if (changed) counts = countText(text);
  kind = found;
  return SongStorage::make(text, counts.feeds + 1, counts.feeds + counts.brackets + 1, counts.brackets);
}

class ChordProParserState {
 public:
  // Tokens straight from a tokenizer over `storage.text`: their texts live in that text or in the
  // tokenizer's kept texts (taken over after the build), and the metadata is gathered as they arrive.
  ChordProParserState(ChordProTokenizer& tokenizer, std::shared_ptr<SongStorage> storage, const TextCounts& counts)
      : window_(tokenizer, &song_.metadata), tokenizer_(&tokenizer), storage_(std::move(storage)), counts_(counts) {}
  // Tokens of a list made before from `storage.text`: their texts are copied into the storage.
  ChordProParserState(const std::vector<Token>& tokens, const std::vector<TokenView>& views,
                      std::shared_ptr<SongStorage> storage, const TextCounts& counts)
      : window_(views), storage_(std::move(storage)), counts_(counts), copyTexts_(true) {
    readMetadata(tokens);
  }

  ParsedSong build() {
    song_.sections.reserve(sectionRoom(counts_.feeds));
    while (type() != TokenType::EOF_) {
      const std::size_t before = cursor_;
      const int blank = countBlankLineRun();
      for (int i = 1; i < blank; ++i) song_.sections.push_back(spacer());
      const TokenView& at = token();
      if (at.type == TokenType::EOF_) break;
      if (auto section = readNextSection(at)) {
        const bool keep = !section->lines.empty() || section->kind == SectionType::newPage ||
                          section->kind == SectionType::columnBreak || section->kind == SectionType::chordDiagram;
        if (keep) song_.sections.push_back(std::move(*section));
      }
      if (cursor_ == before && type() != TokenType::EOF_) ++cursor_;
    }
    tokenCount_ = window_.drain() + lyricLineTokens_;
    if (tokenizer_) storage_->tokenTexts = tokenizer_->takeKeptTexts();
    fitSections();
    linkChordDefinitions();
    song_.storage = std::move(storage_);
    return std::move(song_);
  }

  // The number of tokens the feed gave, after `build`.
  std::size_t tokenCount() const { return tokenCount_; }
  // The end offset of the last token (the EOF token's: the length of the text), after `build`.
  std::size_t endOffset() const { return static_cast<std::size_t>(window_.lastEnd()); }

 private:
  const TokenView& token(std::size_t at) { return window_.at(at); }
  const TokenView& token() { return window_.at(cursor_); }
  TokenType type(std::size_t at) { return window_.at(at).type; }
  TokenType type() { return token().type; }
  bool consume(TokenType t) {
    if (type() == t) {
      ++cursor_;
      return true;
    }
    return false;
  }

  // A token text as the song keeps it.
  std::string_view kept(std::string_view text) { return copyTexts_ ? copied(text) : text; }
  [[gnu::noinline]] std::string_view copied(std::string_view text) { return storage_->texts.keep(text); }
  std::optional<std::string_view> labelAfterBar(std::string_view text) {
    const std::size_t bar = text.find('|');
    if (bar == npos) return std::nullopt;
    return kept(text.substr(bar + 1));
  }

  void readMetadata(const std::vector<Token>& tokens) {
    MetadataKeys keys;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].type != TokenType::METADATA_KEY || tokens[i + 1].type != TokenType::METADATA_VALUE) continue;
      const std::string_view key = kept(tokens[i].text);
      if (keys.firstTime(key)) song_.metadata.emplace_back(key, kept(tokens[i + 1].text));
    }
  }

  // The song's sections without room left over, when the first guess was well off.
  void fitSections() {
    std::vector<SongSection>& list = song_.sections;
    if (list.capacity() - list.size() > list.size() / 8 + 16) list.shrink_to_fit();
  }

  // Each chord diagram section gets its definition, now that their list no longer grows.
  void linkChordDefinitions() {
    const ChordDefinition* next = storage_->chordDefinitions.data();
    if (!next) return;
    for (SongSection& section : song_.sections) {
      if (section.kind == SectionType::chordDiagram) section.chordDefinition = next++;
    }
  }

  // Where the song keeps `text`: its place in the song text, or a copy behind it.
  std::pair<std::uint32_t, std::uint32_t> place(std::string_view text) {
    const std::string_view source = storage_->text;
    const auto length = static_cast<std::uint32_t>(text.size());
    if (text.empty()) return {0, 0};
    if (text.data() >= source.data() && text.data() + text.size() <= source.data() + source.size()) {
      return {static_cast<std::uint32_t>(text.data() - source.data()), length};
    }
    const auto offset = static_cast<std::uint32_t>(source.size() + storage_->extra.size());
    storage_->extra.append(text);
    return {offset, length};
  }

  void setText(SegmentRecord& seg, std::string_view text) {
    std::tie(seg.textOffset, seg.textLength) = place(text);
  }

  // Appends a segment to the song's list (its index is its id).
  QZV_FORCE_INLINE SegmentRecord& addSegment() { return storage_->segments.emplace_back(); }

  // Appends a line whose segments run from `firstSegment` to the end of the list.
  QZV_FORCE_INLINE LineRecord& addLine(std::size_t firstSegment, LineKind kind = LineKind::lyric) {
    LineRecord& line = storage_->lines.emplace_back();
    line.firstSegment = static_cast<std::uint32_t>(firstSegment);
    line.segmentCount = static_cast<std::uint32_t>(storage_->segments.size() - firstSegment);
    line.kind = static_cast<std::uint32_t>(kind);
    return line;
  }

  // The section's lines: those added since `firstLine`.
  void closeLines(SongSection& section, std::size_t firstLine) {
    section.lines = LineList(storage_.get(), nullptr, static_cast<std::uint32_t>(firstLine),
                             static_cast<std::uint32_t>(storage_->lines.size() - firstLine));
  }

  int countBlankLineRun() {
    int n = 0;
    while (consume(TokenType::NEWLINE)) ++n;
    return n;
  }

  // A line of one segment with `text` (none: an empty segment) that starts at `textStart`.
  void addSingleSegmentLine(std::string_view text = {}, std::optional<int> textStart = std::nullopt,
                            LineKind kind = LineKind::lyric) {
    const std::size_t first = storage_->segments.size();
    SegmentRecord& seg = addSegment();
    setText(seg, text);
    if (textStart) seg.textStart = *textStart;
    addLine(first, kind);
  }

  SongSection spacer() {
    SongSection s;
    s.kind = SectionType::verse;
    const std::size_t first = storage_->lines.size();
    addSingleSegmentLine();
    closeLines(s, first);
    return s;
  }

  // The section that starts at the cursor's token `head`, if any.
  std::optional<SongSection> readNextSection(const TokenView& head) {
    const TokenType t = head.type;
    switch (t) {
      case TokenType::METADATA_KEY:
        // With its value (the window gathered the pair).
        ++cursor_;
        consume(TokenType::METADATA_VALUE);
        return std::nullopt;
      case TokenType::METADATA_VALUE:
        ++cursor_;
        return std::nullopt;
      case TokenType::START_OF_VERSE:
        return readDelimitedSectionAt(head.text, SectionType::verse, TokenType::END_OF_VERSE);
      case TokenType::START_OF_CHORUS:
        return readDelimitedSectionAt(head.text, SectionType::chorus, TokenType::END_OF_CHORUS);
      case TokenType::START_OF_PRE_CHORUS:
        return readDelimitedSectionAt(head.text, SectionType::preChorus, TokenType::END_OF_PRE_CHORUS);
      case TokenType::START_OF_BRIDGE:
        return readDelimitedSectionAt(head.text, SectionType::bridge, TokenType::END_OF_BRIDGE);
      case TokenType::START_OF_TAB:
        return readDelimitedSectionAt(head.text, SectionType::tab, TokenType::END_OF_TAB);
      case TokenType::START_OF_GRID:
        return readDelimitedSectionAt(head.text, SectionType::grid, TokenType::END_OF_GRID);
      case TokenType::START_OF_LYRICS:
        return readDelimitedSectionAt(head.text, SectionType::lyrics, TokenType::END_OF_LYRICS, TokenType::END_OF_COMMENT_BLOCK);
      case TokenType::START_OF_COMMENT_BLOCK:
        return readCommentBlock();
      case TokenType::START_OF_BLOCK: {
        auto label = labelAfterBar(head.text);
        ++cursor_;
        return readCustomBlock(label);
      }
      case TokenType::VERSE:
        return readBareNameSection(head.text, SectionType::verse);
      case TokenType::CHORUS:
        return readBareNameSection(head.text, SectionType::chorus);
      case TokenType::BRIDGE:
        return readBareNameSection(head.text, SectionType::bridge);
      case TokenType::INTRO:
        return readBareNameSection(head.text, SectionType::intro);
      case TokenType::OUTRO:
        return readBareNameSection(head.text, SectionType::outro);
      case TokenType::PRE_CHORUS:
        return readBareNameSection(head.text, SectionType::preChorus);
      case TokenType::NEW_PAGE:
      case TokenType::COLUMN_BREAK: {
        ++cursor_;
        SongSection s;
        s.kind = t == TokenType::NEW_PAGE ? SectionType::newPage : SectionType::columnBreak;
        return s;
      }
      case TokenType::COMMENT:
      case TokenType::COMMENT_ITALIC:
      case TokenType::COMMENT_BOX: {
        SongSection s;
        s.kind = t == TokenType::COMMENT          ? SectionType::comment
                 : t == TokenType::COMMENT_ITALIC ? SectionType::commentItalic
                                                  : SectionType::commentBox;
        const std::size_t first = storage_->lines.size();
        addSingleSegmentLine(head.text);
        closeLines(s, first);
        ++cursor_;
        return s;
      }
      case TokenType::CHORD_DIRECTIVE: {
        const bool continues =
            cursor_ > 0 && (type(cursor_ - 1) == TokenType::TEXT || type(cursor_ - 1) == TokenType::CHORD);
        auto definition = parseChordDefinition(head.text);
        ++cursor_;
        if (!definition) return std::nullopt;
        // Songs that define chords mostly define several.
        if (storage_->chordDefinitions.empty()) storage_->chordDefinitions.reserve(kDefinitionsReserved);
        storage_->chordDefinitions.push_back(std::move(*definition));
        SongSection s;
        s.kind = SectionType::chordDiagram;
        s.continuesLine = continues;
        return s;
      }
      default:
        if (isSectionEnd(t)) {
          ++cursor_;
          return std::nullopt;
        }
        return readOpenSection(SectionType::verse, std::nullopt, false,
                               cursor_ > 0 && type(cursor_ - 1) == TokenType::CHORD_DIRECTIVE);
    }
  }

  // A section from its start token (whose text is `start`) to its end token.
  SongSection readDelimitedSectionAt(std::string_view start, SectionType kind, TokenType end,
                                     std::optional<TokenType> altEnd = std::nullopt) {
    SongSection s;
    s.kind = kind;
    s.label = labelAfterBar(start);
    s.isExplicit = true;
    const std::size_t firstLine = storage_->lines.size();
    ++cursor_;
    consume(TokenType::NEWLINE);
    while (true) {
      const TokenView& at = token();
      const TokenType t = at.type;
      if (t == TokenType::EOF_ || t == end || (altEnd && t == *altEnd) || t == TokenType::NEW_PAGE ||
          t == TokenType::COLUMN_BREAK || t == TokenType::CHORD_DIRECTIVE) {
        break;
      }
      const std::size_t before = cursor_;
      if (t == TokenType::START_OF_BLOCK) {
        readNestedBlock(at.text);
      } else if (isStructuralToken(t)) {
        ++cursor_;
      } else {
        readSongLine(at);
      }
      if (cursor_ == before) ++cursor_;
    }
    if (type() == end || (altEnd && type() == *altEnd)) ++cursor_;
    closeLines(s, firstLine);
    return s;
  }

  // A custom block inside an explicit section: its lines join the section's, marked with the
  // block's label or name (`text`, that of its start token at the cursor).
  void readNestedBlock(std::string_view text) {
    const std::size_t bar = text.find('|');
    storage_->blockLabels.push_back(kept(bar != npos ? text.substr(bar + 1) : text));
    const auto blockLabel = static_cast<std::uint32_t>(storage_->blockLabels.size());
    ++cursor_;
    const std::size_t firstLine = storage_->lines.size();
    readCustomBlockLines();
    RecordList<LineRecord>& lines = storage_->lines;
    for (std::size_t i = firstLine; i < lines.size(); ++i) lines[i].blockLabel = blockLabel;
  }

  void readCustomBlockLines() {
    consume(TokenType::NEWLINE);
    while (true) {
      const TokenView& at = token();
      if (at.type == TokenType::EOF_ || isStructuralToken(at.type)) break;
      readSongLine(at);
    }
    consume(TokenType::END_OF_BLOCK);
  }

  SongSection readCustomBlock(std::optional<std::string_view> label) {
    SongSection s;
    s.kind = SectionType::customBlock;
    s.label = label;
    s.isExplicit = true;
    const std::size_t firstLine = storage_->lines.size();
    readCustomBlockLines();
    closeLines(s, firstLine);
    return s;
  }

  // A section from a bare section name token (whose text is `name`) on.
  SongSection readBareNameSection(std::string_view name, SectionType kind) {
    auto label = labelAfterBar(name);
    ++cursor_;
    return readOpenSection(kind, label, true, false);
  }

  SongSection readOpenSection(SectionType kind, std::optional<std::string_view> label, bool isExplicit, bool continuesLine) {
    SongSection s;
    s.kind = kind;
    s.label = label;
    s.isExplicit = isExplicit;
    s.continuesLine = continuesLine;
    const std::size_t firstLine = storage_->lines.size();
    consume(TokenType::NEWLINE);
    while (true) {
      const TokenView& at = token();
      const TokenType t = at.type;
      if (t == TokenType::EOF_ || isStructuralToken(t) || (!isExplicit && isCommentToken(t))) break;
      readSongLine(at);
    }
    closeLines(s, firstLine);
    return s;
  }

  SongSection readCommentBlock() {
    SongSection s;
    s.kind = SectionType::commentBlock;
    s.isExplicit = true;
    const std::size_t firstLine = storage_->lines.size();
    ++cursor_;
    consume(TokenType::NEWLINE);
    auto atEnd = [&] {
      const TokenType t = type();
      return t == TokenType::EOF_ || t == TokenType::END_OF_COMMENT_BLOCK || t == TokenType::END_OF_LYRICS;
    };
    const std::string_view source = storage_->text;
    while (!atEnd()) {
      // The line's raw text runs from its first token's start to its last token's end.
      const std::size_t first = cursor_;
      int start = 0;
      std::size_t from = 0;
      std::size_t to = 0;
      bool ended = false;  // by a LYRIC_LINE token, which holds its line end
      while (!atEnd() && type() != TokenType::NEWLINE) {
        const TokenView& t = token();
        if (cursor_ == first) {
          start = t.start;
          from = to = t.byteStart;
        }
        to = t.end >= start ? t.byteEnd : from;
        if (t.type == TokenType::LYRIC_LINE) {
          // Up to the end of its last token (a bracket without a name or its "]" gives none).
          forEachLyricToken(
              source, t.byteStart, t.byteEnd, [&](std::size_t, std::size_t close, std::string_view) { to = close + 1; },
              [&](std::size_t, std::size_t end) { to = end; });
          ++cursor_;
          ended = true;
          break;
        }
        ++cursor_;
      }
      std::string_view text;
      std::string joined;
      if (cursor_ > first && to > from) {
        text = source.substr(from, to - from);
        if (text.find('\\') != npos) text = joined = joinLineContinuations(text);
      }
      addSingleSegmentLine(text, text.empty() ? std::nullopt : std::optional<int>(start));
      if (!ended) consume(TokenType::NEWLINE);
    }
    if (type() == TokenType::END_OF_COMMENT_BLOCK || type() == TokenType::END_OF_LYRICS) ++cursor_;
    closeLines(s, firstLine);
    return s;
  }

  // The line that starts at the cursor's token `head`.
  QZV_FORCE_INLINE void readSongLine(const TokenView& head) {
    const TokenType first = head.type;
    if (isCommentToken(first)) {
      const LineKind kind = first == TokenType::COMMENT          ? LineKind::comment
                            : first == TokenType::COMMENT_ITALIC ? LineKind::commentItalic
                                                                 : LineKind::commentBox;
      addSingleSegmentLine(head.text, std::nullopt, kind);
      ++cursor_;
      consume(TokenType::NEWLINE);
      return;
    }
    const std::size_t firstSegment = storage_->segments.size();
    if (first == TokenType::LYRIC_LINE) {
      readLyricLines(head);
      return;
    }
    while (true) {
      // Valid up to the next read of the window.
      const TokenView& at = token();
      const TokenType t = at.type;
      if (endsSongLine(t)) break;
      if (t == TokenType::CHORD) {
        const TokenView& chord = at;
        ChordRecord& c = storage_->chords.emplace_back();
        // The token texts stay where they are for the whole build, so the counts can view them.
        c.occurrence = occurrences_.next(chord.text);
        c.start = chord.start;
        c.end = chord.end;
        std::tie(c.offset, c.length) = place(chord.text);
        SegmentRecord& seg = addSegment();
        seg.chord = static_cast<std::int32_t>(storage_->chords.size() - 1);
        ++cursor_;
        if (const TokenView& text = token(); text.type == TokenType::TEXT) {
          setText(seg, text.text);
          if (!text.text.empty()) seg.textStart = text.start;
          ++cursor_;
        }
      } else if (t == TokenType::TEXT) {
        const TokenView& text = at;
        SegmentRecord& seg = addSegment();
        seg.textStart = text.start;
        setText(seg, text.text);
        ++cursor_;
      } else if (t == TokenType::METADATA_KEY) {
        ++cursor_;
        consume(TokenType::METADATA_VALUE);
      } else {
        ++cursor_;
      }
    }
    consume(TokenType::NEWLINE);
    if (storage_->segments.size() == firstSegment) addSegment();
    addLine(firstSegment);
  }

  // The lines of the LYRIC_LINE token `head` at the cursor and of those right after it, read in
  // one go (every section loop reads a LYRIC_LINE token as a line of its own), the ends of the
  // song's lists kept open across them.
  QZV_FORCE_INLINE void readLyricLines(const TokenView& head) {
    RecordList<SegmentRecord>::Tail segments(storage_->segments);
    RecordList<ChordRecord>::Tail chords(storage_->chords);
    RecordList<LineRecord>::Tail lines(storage_->lines);
    const TokenView* line = &head;
    while (true) {
      const std::size_t firstSegment = segments.size();
      readLyricLine(*line, segments, chords);
      LineRecord record;
      record.firstSegment = static_cast<std::uint32_t>(firstSegment);
      record.segmentCount = static_cast<std::uint32_t>(segments.size() - firstSegment);
      lines.append(record);
      ++cursor_;
      // The window may read on here: `line` is not used again before it is looked up anew.
      const TokenView& next = token();
      if (next.type != TokenType::LYRIC_LINE) break;
      line = &next;
    }
    segments.close();
    chords.close();
    lines.close();
  }

  // The segments of a LYRIC_LINE token, read from the text as `readSongLine` reads its TEXT and
  // CHORD tokens: a chord's segment takes the lyric text right behind it.
  // A line of ASCII alone (as many UTF-16 units as bytes) is read without counting units.
  QZV_FORCE_INLINE void readLyricLine(const TokenView& line, RecordList<SegmentRecord>::Tail& segments,
                                            RecordList<ChordRecord>::Tail& chords) {
    if (counts_.ascii || static_cast<std::uint32_t>(line.end - line.start) == line.byteEnd - line.byteStart) {
      readLyricLineAs<true>(line, segments, chords);
    } else {
      readLyricLineAs<false>(line, segments, chords);
    }
  }

  template <bool kAscii>
  QZV_FORCE_INLINE void readLyricLineAs(const TokenView& line, RecordList<SegmentRecord>::Tail& segments,
                                              RecordList<ChordRecord>::Tail& chords) {
    const std::string_view source = storage_->text;
    const int asciiShift = line.start - static_cast<int>(line.byteStart);
    std::size_t unitByte = line.byteStart;  // the last offset counted, and its UTF-16 offset
    int unit = line.start;
    const auto unitAt = [&](std::size_t byte) QZV_FORCE_INLINE {
      if constexpr (kAscii) {
        return static_cast<int>(byte) + asciiShift;
      } else {
        unit += utf16UnitsBetween(source, unitByte, byte);
        unitByte = byte;
        return unit;
      }
    };
    const std::size_t chordsBefore = chords.size();
    SegmentRecord* chordSegment = nullptr;  // the segment of a chord right before, still without text
    std::size_t lyrics = 0;
    forEachLyricToken(
        source, line.byteStart, line.byteEnd,
        [&](std::size_t bracket, std::size_t close, std::string_view name) {
          const int occurrence = occurrences_.next(name);
          chords.append(ChordRecord{static_cast<std::uint32_t>(name.data() - source.data()),
                                    static_cast<std::uint32_t>(name.size()), occurrence, unitAt(bracket), unitAt(close + 1)});
          chordSegment = &segments.append(SegmentRecord{0, 0, -1, static_cast<std::int32_t>(chords.size() - 1)});
        },
        [&](std::size_t start, std::size_t end) {
          SegmentRecord& seg = chordSegment ? *chordSegment : segments.append(SegmentRecord{});
          seg.textOffset = static_cast<std::uint32_t>(start);
          seg.textLength = static_cast<std::uint32_t>(end - start);
          seg.textStart = unitAt(start);
          chordSegment = nullptr;
          ++lyrics;
        });
    const std::size_t tokens = chords.size() - chordsBefore + lyrics;
    // The window counted the line as one; a NEWLINE token came after it where the text goes on.
    lyricLineTokens_ += tokens - 1 + (line.byteEnd < source.size() ? 1 : 0);
  }

  // Room for the sections of a typical song. A text of fewer lines gets room for as many as it has
  // lines and two more, at most 11 (880 bytes), which the allocator hands out from its per-thread
  // cache of small blocks; a list of 16 (1,280 bytes) is found the slow way, several hundred
  // instructions a parse, a twentieth of a short song's.
  static constexpr std::size_t kDefinitionsReserved = 4;
  static constexpr std::size_t kSectionsReserved = 16;
  static constexpr std::size_t kShortTextSections = 11;
  static constexpr std::size_t kShortTextLines = 24;
  static std::size_t sectionRoom(std::size_t lineFeeds) {
    return lineFeeds < kShortTextLines ? std::min(lineFeeds + 2, kShortTextSections) : kSectionsReserved;
  }

  ParsedSong song_;
  TokenWindow window_;
  ChordProTokenizer* tokenizer_ = nullptr;
  std::shared_ptr<SongStorage> storage_;
  TextCounts counts_;
  bool copyTexts_ = false;
  std::size_t cursor_ = 0;
  std::size_t tokenCount_ = 0;
  std::size_t lyricLineTokens_ = 0;  // tokens that LYRIC_LINE tokens stand for, one a line left out
  ChordOccurrences occurrences_;
};

bool isChordDefinitionKeyword(std::string_view lower) {
  return lower == "base-fret" || lower == "base_fret" || lower == "frets" || lower == "fingers" || lower == "keys" ||
         lower == "display";
}

// `word` lower-cased: the word itself when it has no upper-case letter and is ASCII (as the words
// of a chord definition nearly always are), else a lower-cased copy in `storage`.
std::string_view lowerWord(std::string_view word, std::string& storage) {
  unsigned char any = 0;
  bool upper = false;
  for (const char c : word) {
    any |= static_cast<unsigned char>(c);
    upper |= c >= 'A' && c <= 'Z';
  }
  if (any < 0x80 && !upper) return word;
  toLowerCase(word, storage);
  return storage;
}

bool readInt(std::string_view word, int& out) {
  // One or two digits (nearly every number of a definition) without the general reading.
  if (word.size() <= 2 && !word.empty() && word[0] >= '0' && word[0] <= '9' &&
      (word.size() == 1 || (word[1] >= '0' && word[1] <= '9'))) {
    out = word.size() == 1 ? word[0] - '0' : (word[0] - '0') * 10 + (word[1] - '0');
    return true;
  }
  long long v = 0;
  if (!parseInteger(word, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

std::size_t readChordDefinitionNumbers(std::span<const std::string_view> words, std::size_t i, int fallback,
                                       std::vector<int>& out) {
  std::string storage;
  out.reserve(out.size() + (words.size() - i));
  for (; i < words.size(); ++i) {
    const std::string_view lower = lowerWord(words[i], storage);
    if (isChordDefinitionKeyword(lower)) break;
    int v = fallback;
    if (lower != "x" && lower != "n" && !readInt(words[i], v)) v = fallback;
    out.push_back(v);
  }
  return i;
}

ChordDefinition readChordDefinitionWords(std::string name, std::span<const std::string_view> words) {
  ChordDefinition d;
  d.name = std::move(name);
  std::vector<int> frets, keys, fingers;
  bool hasFingers = false;
  int baseFret = 1;
  std::size_t i = 0;
  std::string storage;
  while (i < words.size()) {
    const std::string_view w = lowerWord(words[i], storage);
    if (w == "base-fret" || w == "base_fret") {
      if (i + 1 < words.size()) {
        int v = 0;
        if (readInt(words[i + 1], v)) baseFret = v;
        i += 2;
      } else {
        i += 1;
      }
    } else if (w == "frets") {
      i = readChordDefinitionNumbers(words, i + 1, -1, frets);
    } else if (w == "fingers") {
      hasFingers = true;
      i = readChordDefinitionNumbers(words, i + 1, 0, fingers);
    } else if (w == "keys") {
      i = readChordDefinitionNumbers(words, i + 1, 0, keys);
    } else if (w == "display") {
      if (i + 1 < words.size() && !isChordDefinitionKeyword(lowerWord(words[i + 1], storage))) {
        d.display = std::string(words[i + 1]);
        i += 2;
      } else {
        i += 1;
      }
    } else {
      ++i;
    }
  }
  if (!frets.empty() || !keys.empty()) {
    if (!frets.empty()) d.frets = std::move(frets);
    if (hasFingers) d.fingers = std::move(fingers);
    d.baseFret = baseFret > 0 ? baseFret : 1;
    if (!keys.empty()) d.keys = std::move(keys);
  }
  return d;
}

struct CacheKey {
  std::string text;
  bool keepHashComments;
  bool operator==(const CacheKey&) const = default;
};
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const { return std::hash<std::string>{}(k.text) ^ (k.keepHashComments ? 0x9e3779b9u : 0u); }
};

// The process-wide parse cache (one per service container).
class ParseCache {
 public:
  LruCache<CacheKey, std::shared_ptr<const ParsedSong>, CacheKeyHash> entries{128};
};

}  // namespace

namespace {

// The allocator of a shared object that asks for `extra` bytes more, behind the object (and its
// count of owners), and tells where they begin.
template <class T>
struct TrailingRoomAllocator {
  using value_type = T;
  TrailingRoomAllocator(std::size_t extraBytes, std::byte** roomAt) : extra(extraBytes), room(roomAt) {}
  template <class U>
  TrailingRoomAllocator(const TrailingRoomAllocator<U>& other) : extra(other.extra), room(other.room) {}

  T* allocate(std::size_t n) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    static_assert(alignof(T) <= kAlign);
    const std::size_t head = (n * sizeof(T) + kAlign - 1) / kAlign * kAlign;
    auto* at = static_cast<std::byte*>(::operator new(head + extra));
    *room = at + head;
    return reinterpret_cast<T*>(at);
  }
  void deallocate(T* p, std::size_t) { ::operator delete(static_cast<void*>(p)); }
  template <class U>
  bool operator==(const TrailingRoomAllocator<U>&) const {
    return true;
  }

  std::size_t extra;
  std::byte** room;
};

}  // namespace

std::shared_ptr<SongStorage> SongStorage::make(std::string_view source, std::size_t lineRoom, std::size_t segmentRoom,
                                               std::size_t chordRoom) {
  // The text, then the records (each kind aligned as it needs).
  const auto alignUp = [](std::size_t n, std::size_t to) { return (n + to - 1) / to * to; };
  const std::size_t linesAt = alignUp(source.size(), alignof(LineRecord));
  const std::size_t segmentsAt = alignUp(linesAt + lineRoom * sizeof(LineRecord), alignof(SegmentRecord));
  const std::size_t chordsAt = alignUp(segmentsAt + segmentRoom * sizeof(SegmentRecord), alignof(ChordRecord));
  const std::size_t size = chordsAt + chordRoom * sizeof(ChordRecord);
  static_assert(alignof(LineRecord) <= alignof(std::max_align_t) && alignof(SegmentRecord) <= alignof(std::max_align_t) &&
                alignof(ChordRecord) <= alignof(std::max_align_t));
  // One allocation for both, unless a block that the allocator would take from its per-thread cache
  // of small blocks (glibc: up to 1,032 bytes) would then be too large for it.
  constexpr std::size_t kSmallBlock = 1024;
  constexpr std::size_t kHead = sizeof(SongStorage) + 32;  // the storage and its count of owners, about
  std::byte* at = nullptr;
  std::shared_ptr<SongStorage> storage;
  if (size <= kSmallBlock && size + kHead > kSmallBlock) {
    storage = std::make_shared<SongStorage>();
    storage->ownBlock = std::make_unique_for_overwrite<std::byte[]>(size);
    at = storage->ownBlock.get();
  } else {
    storage = std::allocate_shared<SongStorage>(TrailingRoomAllocator<SongStorage>(size, &at));
  }
  if (!source.empty()) std::memcpy(at, source.data(), source.size());  // an empty text may have no data
  storage->text = {reinterpret_cast<const char*>(at), source.size()};
  storage->lines.place(reinterpret_cast<LineRecord*>(at + linesAt), lineRoom);
  storage->segments.place(reinterpret_cast<SegmentRecord*>(at + segmentsAt), segmentRoom);
  storage->chords.place(reinterpret_cast<ChordRecord*>(at + chordsAt), chordRoom);
  return storage;
}

std::optional<std::string_view> ParsedSong::meta(std::string_view key) const {
  for (const auto& [k, v] : metadata) {
    if (k == key) return v;
  }
  return std::nullopt;
}

bool SongLine::operator==(const SongLine& other) const {
  return kind == other.kind && blockLabel == other.blockLabel && std::ranges::equal(segments, other.segments);
}

bool SongSection::operator==(const SongSection& other) const {
  return kind == other.kind && label == other.label && isExplicit == other.isExplicit &&
         (chordDefinition && other.chordDefinition ? *chordDefinition == *other.chordDefinition
                                                   : chordDefinition == other.chordDefinition) &&
         continuesLine == other.continuesLine &&
         std::ranges::equal(lines, other.lines);
}

std::string_view sectionTypeName(SectionType type) {
  static constexpr std::string_view names[] = {
      "verse", "chorus",       "preChorus",  "bridge",       "intro",   "outro",   "tab",         "grid",        "lyrics",
      "comment", "commentItalic", "commentBox", "commentBlock", "customBlock", "newPage", "columnBreak", "chordDiagram"};
  return names[static_cast<std::size_t>(type)];
}

std::string_view lineKindName(LineKind kind) {
  static constexpr std::string_view names[] = {"lyric", "comment", "commentItalic", "commentBox"};
  return names[static_cast<std::size_t>(kind)];
}

ParsedSong buildParsedSong(const std::vector<Token>& tokens, std::string_view source) {
  core::Utf8Kind kind = core::Utf8Kind::valid;
  TextCounts counts;
  std::shared_ptr<SongStorage> storage = storageFor(source, kind, counts);
  const std::vector<TokenView> views = tokenViews(tokens, storage->text);
  return ChordProParserState(tokens, views, std::move(storage), counts).build();
}

ParsedSong parseChordPro(std::string_view text, bool keepHashComments) {
  constexpr std::string_view kChannel = "chordpro_parser";
  try {
    // Tokens go straight from the tokenizer to the builder; no token list is made.
    // The text is checked once: the tokenizer is told what the storage found.
    core::Utf8Kind kind = core::Utf8Kind::valid;
    TextCounts counts;
    std::shared_ptr<SongStorage> storage = storageFor(text, kind, counts);
    ChordProTokenizer tokenizer(storage->text, keepHashComments, kind, true);
    ChordProParserState state(tokenizer, std::move(storage), counts);
    ParsedSong song = state.build();
    // The parse's debug events are made only where a setting may keep them.
    if (!diagnostics::advancedLogLinesMayBeKept()) return song;
    const std::size_t tokenCount = state.tokenCount();
    const std::size_t length = state.endOffset();
    diagnostics::logAdvanced(kChannel, "parsed",
                             {{"in_lb", textLengthBucket(length)}, {"tokens", tokenCount}, {"sections", song.sections.size()}});
    if (song.sections.empty() && length > 64) {
      const auto count = [&](char c) { return static_cast<std::int64_t>(std::count(text.begin(), text.end(), c)); };
      diagnostics::logAdvanced(kChannel, "zero_sections_nonempty",
                               {{"in_len", length},
                                {"nl", count('\n')},
                                {"braces", count('{')},
                                {"brackets", count('[')},
                                {"directives", song.metadata.size()}});
    }
    return song;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const std::string bucket(textLengthBucket(core::utf16Length(text)));
    const std::string kind = diagnostics::classifyErrorKind(error);
    diagnostics::logBasic(kChannel, "parse failed", {{"kind", kind}, {"in_lb", bucket}});
    diagnostics::logToChannel(kChannel, "ChordPro parse failed", error, {{"in_lb", bucket}, {"kind", kind}});
    throw;
  }
}

std::shared_ptr<const ParsedSong> parseChordProCached(std::string_view text, bool keepHashComments) {
  // Database jobs (key detection while rows are read) parse off the main thread: without the cache.
  if (!core::isMainThread()) return std::make_shared<const ParsedSong>(parseChordPro(text, keepHashComments));
  auto& cache = core::Container::global().get<ParseCache>().entries;
  CacheKey key{std::string(text), keepHashComments};
  if (const auto* hit = cache.find(key)) return *hit;
  auto song = std::make_shared<const ParsedSong>(parseChordPro(text, keepHashComments));
  cache.insert(std::move(key), song);
  return song;
}

std::optional<ChordDefinition> parseChordDefinition(std::string_view value) {
  const std::string_view v = trimView(value);
  if (v.empty()) return std::nullopt;
  // The words of a definition: a name, a few keywords and a number per string.
  std::string_view room[32];
  std::vector<std::string_view> more;
  if (v.front() == '[') {
    const std::size_t close = v.find(']');
    if (close == npos || close <= 1) return std::nullopt;
    const std::string_view name = trimView(v.substr(1, close - 1));
    if (name.empty()) return std::nullopt;
    const std::string_view rest = trimView(v.substr(close + 1));
    if (rest.empty()) return ChordDefinition{std::string(name)};
    return readChordDefinitionWords(std::string(name), splitWhiteSpace(rest, room, more));
  }
  const std::span<const std::string_view> words = splitWhiteSpace(v, room, more);
  std::string name(words.front());
  if (words.size() == 1) return ChordDefinition{std::move(name)};
  return readChordDefinitionWords(std::move(name), words.subspan(1));
}

std::vector<SectionNumber> numberRepeatedSections(std::span<const SongSection> sections) {
  auto numbered = [](const SongSection& s) {
    switch (s.kind) {
      case SectionType::verse:
        return s.isExplicit;
      case SectionType::chorus:
      case SectionType::preChorus:
      case SectionType::bridge:
      case SectionType::intro:
      case SectionType::outro:
        return true;
      default:
        return false;
    }
  };
  int totals[static_cast<std::size_t>(SectionType::chordDiagram) + 1] = {};
  for (const SongSection& s : sections) {
    if (numbered(s)) ++totals[static_cast<std::size_t>(s.kind)];
  }
  int running[std::size(totals)] = {};
  std::vector<SectionNumber> out;
  out.reserve(sections.size());
  for (const SongSection& s : sections) {
    if (numbered(s)) {
      const auto k = static_cast<std::size_t>(s.kind);
      out.push_back(SectionNumber{++running[k], totals[k]});
    } else {
      out.push_back(SectionNumber{std::nullopt, 0});
    }
  }
  return out;
}

bool keepSectionLine(const SongLine& line) {
  if (line.segments.empty()) return false;
  if (line.segments.size() == 1) return true;
  for (const LineSegment& seg : line.segments) {
    if (seg.chord || !isBlank(seg.text)) return true;
  }
  return false;
}

SongSection dropEmptySectionLines(const SongSection& section) {
  if (std::ranges::all_of(section.lines, keepSectionLine)) return section;
  auto kept = std::make_shared<std::vector<LineRecord>>();
  for (std::size_t i = 0; i < section.lines.size(); ++i) {
    if (keepSectionLine(section.lines[i])) kept->push_back(section.lines.record(i));
  }
  SongSection out = section;
  out.lines = LineList(section.lines.storage(), kept->data(), 0, static_cast<std::uint32_t>(kept->size()));
  out.ownLines = std::move(kept);
  return out;
}

bool isBlankSongLine(const SongLine& line) {
  if (line.segments.size() != 1) return false;
  const LineSegment& seg = line.segments.front();
  return !seg.chord && seg.text.find_first_of("|/:") == std::string_view::npos && isBlank(seg.text);
}

std::optional<std::string> firstPresentMeta(const ParsedSong& song, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (const auto v = song.meta(name); v && !v->empty()) return std::string(*v);
  }
  return std::nullopt;
}

std::optional<std::string> firstPresentMeta(const ParsedSong& song, std::initializer_list<std::string_view> names) {
  return firstPresentMeta(song, std::span<const std::string_view>(names.begin(), names.size()));
}

SongHeaderMeta readSongHeaderMeta(const ParsedSong& song) {
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    if (const auto v = song.meta(key)) return std::string(*v);
    return std::nullopt;
  };
  SongHeaderMeta m;
  m.title = get("title");
  m.artist = firstPresentMeta(song, {"artist", "composer", "author", "subtitle"});
  m.key = get("key");
  m.capo = get("capo");
  m.album = get("album");
  m.duration = get("duration");
  m.composer = get("composer");
  m.lyricist = get("lyricist");
  m.arranger = get("arranger");
  m.copyright = get("copyright");
  return m;
}

SType sectionStyleKind(SectionType kind) {
  switch (kind) {
    case SectionType::verse: return SType::verse;
    case SectionType::chorus: return SType::chorus;
    case SectionType::preChorus: return SType::preChorus;
    case SectionType::bridge: return SType::bridge;
    case SectionType::intro: return SType::intro;
    case SectionType::outro: return SType::outro;
    case SectionType::tab: return SType::tab;
    case SectionType::grid: return SType::grid;
    case SectionType::lyrics: return SType::lyrics;
    case SectionType::customBlock: return SType::customBlock;
    case SectionType::comment:
    case SectionType::commentItalic:
    case SectionType::commentBox:
    case SectionType::commentBlock: return SType::comment;
    case SectionType::newPage:
    case SectionType::columnBreak: return SType::verse;
    case SectionType::chordDiagram: return SType::other;
  }
  return SType::other;
}

std::optional<std::string> sectionKindLabel(const SectionLabels& labels, SectionType kind) {
  switch (kind) {
    case SectionType::chorus: return labels.chorus;
    case SectionType::preChorus: return labels.preChorus;
    case SectionType::bridge: return labels.bridge;
    case SectionType::intro: return labels.intro;
    case SectionType::outro: return labels.outro;
    case SectionType::tab: return labels.tab;
    case SectionType::grid: return labels.grid;
    default: return std::nullopt;
  }
}

bool followsDirectly(const LineSegment& segment, const LineSegment& next) {
  if (!next.chordStart) return false;
  if (!segment.text.empty()) {
    return segment.textStart &&
           *segment.textStart + static_cast<int>(core::utf16Length(segment.text)) == *next.chordStart;
  }
  return segment.chord && segment.chordEnd && *segment.chordEnd == *next.chordStart;
}

std::vector<PrintItem> printSegmentsOfLine(const SongLine& line) {
  std::vector<PrintItem> items;
  const SegmentList& segs = line.segments;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::optional<std::string> chord;
    if (segs[i].chord && !segs[i].chord->empty()) chord.emplace(*segs[i].chord);
    if (!chord && segs[i].text.empty()) continue;
    const bool joins = i + 1 < segs.size() && followsDirectly(segs[i], segs[i + 1]);
    items.push_back(PrintItem{std::move(chord), std::string(segs[i].text), segs[i].id, joins});
  }
  return items;
}

std::string_view textLengthBucket(std::size_t units) {
  if (units == 0) return "e";
  if (units <= 16) return "s";
  if (units <= 64) return "m";
  if (units <= 256) return "l";
  if (units <= 4096) return "xl";
  return "xxl";
}

}  // namespace qzv::chordpro
