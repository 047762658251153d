#include "chordpro/parser.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "chordpro/lru_cache.h"
#include "chordpro/text_util.h"
#include "chordpro/tokenizer.h"
#include "core/container.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "core/utf16.h"

namespace qzv::chordpro {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Byte offsets of UTF-16 offsets in valid UTF-8, for offsets visited mostly in increasing order.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view s) : s_(s) {}
  std::size_t byteAt(std::size_t unit) {
    while (unit_ < unit && byte_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[byte_]);
      const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      unit_ += len == 4 ? 2 : 1;
      byte_ += len;
    }
    while (unit_ > unit && byte_ > 0) {
      std::size_t b = byte_ - 1;
      while (b > 0 && (static_cast<unsigned char>(s_[b]) & 0xC0) == 0x80) --b;
      unit_ -= (byte_ - b == 4) ? 2 : 1;
      byte_ = b;
    }
    return byte_;
  }

 private:
  std::string_view s_;
  std::size_t byte_ = 0;
  std::size_t unit_ = 0;
};

std::optional<std::string> labelAfterBar(const std::string& text) {
  const std::size_t bar = text.find('|');
  if (bar == std::string::npos) return std::nullopt;
  return text.substr(bar + 1);
}

bool isCommentToken(TokenType t) {
  return t == TokenType::COMMENT || t == TokenType::COMMENT_ITALIC || t == TokenType::COMMENT_BOX;
}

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

// How many times each chord text has been seen. Songs use a handful of chords: a short list is
// searched first, and a hash map takes over when a text holds very many different ones.
class ChordOccurrences {
 public:
  int next(const std::string& chord) {
    if (map_.empty()) {
      for (auto& [text, count] : list_) {
        if (text == chord) return count++;
      }
      if (list_.size() < 32) {
        list_.emplace_back(chord, 1);
        return 0;
      }
      for (auto& [text, count] : list_) map_.emplace(std::move(text), count);
      list_.clear();
    }
    return map_[chord]++;
  }

 private:
  std::vector<std::pair<std::string, int>> list_;
  std::unordered_map<std::string, int> map_;
};

class ChordProParserState {
 public:
  ChordProParserState(const std::vector<Token>& tokens, std::string_view source)
      : tokens_(tokens), source_(source), cursor16_(source) {}
  // The token texts are moved into the song instead of copied.
  ChordProParserState(std::vector<Token>&& tokens, std::string_view source)
      : tokens_(tokens), owned_(&tokens), source_(source), cursor16_(source) {}

  ParsedSong build() {
    ParsedSong song;
    readMetadata(song);
    while (cursor_ < tokens_.size() && type() != TokenType::EOF_) {
      const std::size_t before = cursor_;
      const int blank = countBlankLineRun();
      for (int i = 1; i < blank; ++i) song.sections.push_back(spacer());
      if (type() == TokenType::EOF_) break;
      if (auto section = readNextSection()) {
        const bool keep = !section->lines.empty() || section->kind == SectionType::newPage ||
                          section->kind == SectionType::columnBreak || section->kind == SectionType::chordDiagram;
        if (keep) song.sections.push_back(std::move(*section));
      }
      if (cursor_ == before && type() != TokenType::EOF_) ++cursor_;
    }
    return song;
  }

 private:
  TokenType type(std::size_t at) const { return at < tokens_.size() ? tokens_[at].type : TokenType::EOF_; }
  TokenType type() const { return type(cursor_); }
  const Token& token() const { return tokens_[cursor_]; }
  std::string takeText(std::size_t at) { return owned_ ? std::move((*owned_)[at].text) : tokens_[at].text; }
  bool consume(TokenType t) {
    if (cursor_ < tokens_.size() && tokens_[cursor_].type == t) {
      ++cursor_;
      return true;
    }
    return false;
  }

  void readMetadata(ParsedSong& song) {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
      if (tokens_[i].type != TokenType::METADATA_KEY || tokens_[i + 1].type != TokenType::METADATA_VALUE) continue;
      if (seen.insert(tokens_[i].text).second) song.metadata.emplace_back(tokens_[i].text, tokens_[i + 1].text);
    }
  }

  int countBlankLineRun() {
    int n = 0;
    while (consume(TokenType::NEWLINE)) ++n;
    return n;
  }

  LineSegment emptySegment() { return LineSegment{nextId_++, std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }

  SongSection spacer() {
    SongSection s;
    s.kind = SectionType::verse;
    s.lines.push_back(SongLine{{emptySegment()}, LineKind::lyric, std::nullopt});
    return s;
  }

  std::optional<SongSection> readNextSection() {
    const TokenType t = type();
    switch (t) {
      case TokenType::METADATA_KEY:
      case TokenType::METADATA_VALUE:
        ++cursor_;
        return std::nullopt;
      case TokenType::START_OF_VERSE:
        return readDelimitedSectionAt(SectionType::verse, TokenType::END_OF_VERSE);
      case TokenType::START_OF_CHORUS:
        return readDelimitedSectionAt(SectionType::chorus, TokenType::END_OF_CHORUS);
      case TokenType::START_OF_PRE_CHORUS:
        return readDelimitedSectionAt(SectionType::preChorus, TokenType::END_OF_PRE_CHORUS);
      case TokenType::START_OF_BRIDGE:
        return readDelimitedSectionAt(SectionType::bridge, TokenType::END_OF_BRIDGE);
      case TokenType::START_OF_TAB:
        return readDelimitedSectionAt(SectionType::tab, TokenType::END_OF_TAB);
      case TokenType::START_OF_GRID:
        return readDelimitedSectionAt(SectionType::grid, TokenType::END_OF_GRID);
      case TokenType::START_OF_LYRICS:
        return readDelimitedSectionAt(SectionType::lyrics, TokenType::END_OF_LYRICS, TokenType::END_OF_COMMENT_BLOCK);
      case TokenType::START_OF_COMMENT_BLOCK:
        return readCommentBlock();
      case TokenType::START_OF_BLOCK: {
        auto label = labelAfterBar(token().text);
        ++cursor_;
        return readCustomBlock(std::move(label));
      }
      case TokenType::VERSE:
        return readBareNameSection(SectionType::verse);
      case TokenType::CHORUS:
        return readBareNameSection(SectionType::chorus);
      case TokenType::BRIDGE:
        return readBareNameSection(SectionType::bridge);
      case TokenType::INTRO:
        return readBareNameSection(SectionType::intro);
      case TokenType::OUTRO:
        return readBareNameSection(SectionType::outro);
      case TokenType::PRE_CHORUS:
        return readBareNameSection(SectionType::preChorus);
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
        LineSegment seg = emptySegment();
        seg.text = takeText(cursor_);
        s.lines.push_back(SongLine{{std::move(seg)}, LineKind::lyric, std::nullopt});
        ++cursor_;
        return s;
      }
      case TokenType::CHORD_DIRECTIVE: {
        const bool continues =
            cursor_ > 0 && (type(cursor_ - 1) == TokenType::TEXT || type(cursor_ - 1) == TokenType::CHORD);
        auto definition = parseChordDefinition(token().text);
        ++cursor_;
        if (!definition) return std::nullopt;
        SongSection s;
        s.kind = SectionType::chordDiagram;
        s.chordDefinition = std::move(definition);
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

  SongSection readDelimitedSectionAt(SectionType kind, TokenType end,
                                     std::optional<TokenType> altEnd = std::nullopt) {
    SongSection s;
    s.kind = kind;
    s.label = labelAfterBar(token().text);
    s.isExplicit = true;
    ++cursor_;
    consume(TokenType::NEWLINE);
    while (true) {
      const TokenType t = type();
      if (t == TokenType::EOF_ || t == end || (altEnd && t == *altEnd) || t == TokenType::NEW_PAGE ||
          t == TokenType::COLUMN_BREAK || t == TokenType::CHORD_DIRECTIVE) {
        break;
      }
      const std::size_t before = cursor_;
      if (t == TokenType::START_OF_BLOCK) {
        readNestedBlock(s);
      } else if (isStructuralToken(t)) {
        ++cursor_;
      } else {
        s.lines.push_back(readSongLine());
      }
      if (cursor_ == before) ++cursor_;
    }
    if (type() == end || (altEnd && type() == *altEnd)) ++cursor_;
    return s;
  }

  void readNestedBlock(SongSection& into) {
    const std::string& text = token().text;
    const std::size_t bar = text.find('|');
    std::string name = text.substr(0, bar);
    std::optional<std::string> label;
    if (bar != std::string::npos) label = text.substr(bar + 1);
    ++cursor_;
    SongSection block = readCustomBlock(label);
    const std::string blockLabel = label ? *label : name;
    for (SongLine& line : block.lines) {
      line.blockLabel = blockLabel;
      into.lines.push_back(std::move(line));
    }
  }

  SongSection readCustomBlock(std::optional<std::string> label) {
    SongSection s;
    s.kind = SectionType::customBlock;
    s.label = std::move(label);
    s.isExplicit = true;
    consume(TokenType::NEWLINE);
    while (type() != TokenType::EOF_ && !isStructuralToken(type())) s.lines.push_back(readSongLine());
    consume(TokenType::END_OF_BLOCK);
    return s;
  }

  SongSection readBareNameSection(SectionType kind) {
    auto label = labelAfterBar(token().text);
    ++cursor_;
    return readOpenSection(kind, std::move(label), true, false);
  }

  SongSection readOpenSection(SectionType kind, std::optional<std::string> label, bool isExplicit, bool continuesLine) {
    SongSection s;
    s.kind = kind;
    s.label = std::move(label);
    s.isExplicit = isExplicit;
    s.continuesLine = continuesLine;
    consume(TokenType::NEWLINE);
    while (true) {
      const TokenType t = type();
      if (t == TokenType::EOF_ || isStructuralToken(t) || (!isExplicit && isCommentToken(t))) break;
      s.lines.push_back(readSongLine());
    }
    return s;
  }

  SongSection readCommentBlock() {
    SongSection s;
    s.kind = SectionType::commentBlock;
    s.isExplicit = true;
    ++cursor_;
    consume(TokenType::NEWLINE);
    auto atEnd = [&] {
      const TokenType t = type();
      return t == TokenType::EOF_ || t == TokenType::END_OF_COMMENT_BLOCK || t == TokenType::END_OF_LYRICS;
    };
    while (!atEnd()) {
      const std::size_t first = cursor_;
      while (!atEnd() && type() != TokenType::NEWLINE) ++cursor_;
      LineSegment seg = emptySegment();
      if (cursor_ > first) {
        const Token& a = tokens_[first];
        const Token& b = tokens_[cursor_ - 1];
        const std::size_t from = cursor16_.byteAt(static_cast<std::size_t>(a.start));
        const std::size_t to = cursor16_.byteAt(static_cast<std::size_t>(std::max(a.start, b.end)));
        std::string_view raw = source_.substr(from, to - from);
        seg.text = raw.find('\\') != npos ? joinLineContinuations(raw) : std::string(raw);
        if (!seg.text.empty()) seg.textStart = a.start;
      }
      s.lines.push_back(SongLine{{std::move(seg)}, LineKind::lyric, std::nullopt});
      consume(TokenType::NEWLINE);
    }
    if (type() == TokenType::END_OF_COMMENT_BLOCK || type() == TokenType::END_OF_LYRICS) ++cursor_;
    return s;
  }

  SongLine readSongLine() {
    SongLine line;
    const TokenType first = type();
    if (isCommentToken(first)) {
      line.kind = first == TokenType::COMMENT          ? LineKind::comment
                  : first == TokenType::COMMENT_ITALIC ? LineKind::commentItalic
                                                       : LineKind::commentBox;
      LineSegment seg = emptySegment();
      seg.text = takeText(cursor_);
      line.segments.push_back(std::move(seg));
      ++cursor_;
      consume(TokenType::NEWLINE);
      return line;
    }
    line.segments.reserve(6);
    while (true) {
      const TokenType t = type();
      if (t == TokenType::NEWLINE || t == TokenType::EOF_ || isCommentToken(t) || isStructuralToken(t)) break;
      if (t == TokenType::CHORD) {
        const Token& chord = token();
        ++cursor_;
        LineSegment seg;
        seg.chordOccurrence = occurrences_.next(chord.text);
        seg.chordStart = chord.start;
        seg.chordEnd = chord.end;
        seg.chord = takeText(cursor_ - 1);
        if (type() == TokenType::TEXT) {
          seg.text = takeText(cursor_);
          if (!seg.text.empty()) seg.textStart = token().start;
          ++cursor_;
        }
        seg.id = nextId_++;
        line.segments.push_back(std::move(seg));
      } else if (t == TokenType::TEXT) {
        LineSegment seg = emptySegment();
        seg.textStart = token().start;
        seg.text = takeText(cursor_);
        line.segments.push_back(std::move(seg));
        ++cursor_;
      } else if (t == TokenType::METADATA_KEY) {
        ++cursor_;
        consume(TokenType::METADATA_VALUE);
      } else {
        ++cursor_;
      }
    }
    consume(TokenType::NEWLINE);
    if (line.segments.empty()) line.segments.push_back(emptySegment());
    return line;
  }

  const std::vector<Token>& tokens_;
  std::vector<Token>* owned_ = nullptr;
  std::string_view source_;
  Utf16Cursor cursor16_;
  std::size_t cursor_ = 0;
  int nextId_ = 0;
  ChordOccurrences occurrences_;
};

bool isChordDefinitionKeyword(std::string_view lower) {
  return lower == "base-fret" || lower == "base_fret" || lower == "frets" || lower == "fingers" || lower == "keys" ||
         lower == "display";
}

bool readInt(std::string_view word, int& out) {
  long long v = 0;
  if (!parseInteger(word, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

std::size_t readChordDefinitionNumbers(const std::vector<std::string_view>& words, std::size_t i, int fallback,
                                       std::vector<int>& out) {
  for (; i < words.size(); ++i) {
    const std::string lower = toLowerCase(words[i]);
    if (isChordDefinitionKeyword(lower)) break;
    int v = fallback;
    if (lower != "x" && lower != "n" && !readInt(words[i], v)) v = fallback;
    out.push_back(v);
  }
  return i;
}

ChordDefinition readChordDefinitionWords(std::string name, const std::vector<std::string_view>& words) {
  ChordDefinition d;
  d.name = std::move(name);
  std::vector<int> frets, keys, fingers;
  bool hasFingers = false;
  int baseFret = 1;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string w = toLowerCase(words[i]);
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
      if (i + 1 < words.size() && !isChordDefinitionKeyword(toLowerCase(words[i + 1]))) {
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

const std::string* ParsedSong::meta(std::string_view key) const {
  for (const auto& [k, v] : metadata) {
    if (k == key) return &v;
  }
  return nullptr;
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
  std::string sanitized;
  if (!core::isValidUtf8(source)) {
    sanitized = core::sanitizeUtf8(source);
    source = sanitized;
  }
  return ChordProParserState(tokens, source).build();
}

ParsedSong parseChordPro(std::string_view text, bool keepHashComments) {
  constexpr std::string_view kChannel = "chordpro_parser";
  try {
    std::string sanitized;
    if (!core::isValidUtf8(text)) {
      sanitized = core::sanitizeUtf8(text);
      text = sanitized;
    }
    std::vector<Token> tokens = tokenizeChordPro(text, keepHashComments);
    const std::size_t length = static_cast<std::size_t>(tokens.back().end);  // the EOF token's offset
    const std::size_t tokenCount = tokens.size();
    ParsedSong song = ChordProParserState(std::move(tokens), text).build();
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
  if (v.front() == '[') {
    const std::size_t close = v.find(']');
    if (close == npos || close <= 1) return std::nullopt;
    const std::string_view name = trimView(v.substr(1, close - 1));
    if (name.empty()) return std::nullopt;
    const std::string_view rest = trimView(v.substr(close + 1));
    if (rest.empty()) return ChordDefinition{std::string(name)};
    return readChordDefinitionWords(std::string(name), splitWhiteSpace(rest));
  }
  std::vector<std::string_view> words = splitWhiteSpace(v);
  std::string name(words.front());
  if (words.size() == 1) return ChordDefinition{std::move(name)};
  words.erase(words.begin());
  return readChordDefinitionWords(std::move(name), words);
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
  SongSection out = section;
  std::erase_if(out.lines, [](const SongLine& l) { return !keepSectionLine(l); });
  return out;
}

bool isBlankSongLine(const SongLine& line) {
  if (line.segments.size() != 1) return false;
  const LineSegment& seg = line.segments.front();
  return !seg.chord && seg.text.find_first_of("|/:") == std::string::npos && isBlank(seg.text);
}

std::optional<std::string> firstPresentMeta(const ParsedSong& song, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (const std::string* v = song.meta(name); v && !v->empty()) return *v;
  }
  return std::nullopt;
}

std::optional<std::string> firstPresentMeta(const ParsedSong& song, std::initializer_list<std::string_view> names) {
  return firstPresentMeta(song, std::span<const std::string_view>(names.begin(), names.size()));
}

SongHeaderMeta readSongHeaderMeta(const ParsedSong& song) {
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    if (const std::string* v = song.meta(key)) return *v;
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
           *segment.textStart + static_cast<int>(utf16Units(segment.text)) == *next.chordStart;
  }
  return segment.chord && segment.chordEnd && *segment.chordEnd == *next.chordStart;
}

std::vector<PrintItem> printSegmentsOfLine(const SongLine& line) {
  std::vector<PrintItem> items;
  const auto& segs = line.segments;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::optional<std::string> chord = segs[i].chord;
    if (chord && chord->empty()) chord.reset();
    if (!chord && segs[i].text.empty()) continue;
    const bool joins = i + 1 < segs.size() && followsDirectly(segs[i], segs[i + 1]);
    items.push_back(PrintItem{std::move(chord), segs[i].text, segs[i].id, joins});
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
