// The closed vocabulary of ChordPro directive names, and the line normaliser that removes
// directives outside it from a song text.
#include "chordpro/directives.h"
#include "chordpro/directive_colons.h"

#include <array>
#include <cctype>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "chordpro/text_util.h"

namespace qzv::chordpro {

namespace {

template <std::size_t N>
std::optional<TokenType> lookup(const std::array<std::pair<std::string_view, TokenType>, N>& table,
                                std::string_view name) {
  // A table's names mostly share their first letter ("s" for every start): the length and the last
  // letter turn most of them away before the whole name is compared.
  if (name.empty()) return std::nullopt;
  for (const auto& [key, type] : table) {
    if (key.size() == name.size() && key.back() == name.back() && key == name) return type;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, TokenType>, 17> kSectionStarts{{
    {"start_of_verse", TokenType::START_OF_VERSE},
    {"sov", TokenType::START_OF_VERSE},
    {"start_of_chorus", TokenType::START_OF_CHORUS},
    {"soc", TokenType::START_OF_CHORUS},
    {"start_of_pre_chorus", TokenType::START_OF_PRE_CHORUS},
    {"start_of_prechorus", TokenType::START_OF_PRE_CHORUS},
    {"sop", TokenType::START_OF_PRE_CHORUS},
    {"start_of_bridge", TokenType::START_OF_BRIDGE},
    {"sob", TokenType::START_OF_BRIDGE},
    {"start_of_tab", TokenType::START_OF_TAB},
    {"sot", TokenType::START_OF_TAB},
    {"start_of_grid", TokenType::START_OF_GRID},
    {"sog", TokenType::START_OF_GRID},
    {"start_of_lyrics", TokenType::START_OF_LYRICS},
    {"sol", TokenType::START_OF_LYRICS},
    {"start_of_comment", TokenType::START_OF_COMMENT_BLOCK},
    {"socm", TokenType::START_OF_COMMENT_BLOCK},
}};

constexpr std::array<std::pair<std::string_view, TokenType>, 17> kSectionEnds{{
    {"end_of_verse", TokenType::END_OF_VERSE},
    {"eov", TokenType::END_OF_VERSE},
    {"end_of_chorus", TokenType::END_OF_CHORUS},
    {"eoc", TokenType::END_OF_CHORUS},
    {"end_of_pre_chorus", TokenType::END_OF_PRE_CHORUS},
    {"end_of_prechorus", TokenType::END_OF_PRE_CHORUS},
    {"eop", TokenType::END_OF_PRE_CHORUS},
    {"end_of_bridge", TokenType::END_OF_BRIDGE},
    {"eob", TokenType::END_OF_BRIDGE},
    {"end_of_tab", TokenType::END_OF_TAB},
    {"eot", TokenType::END_OF_TAB},
    {"end_of_grid", TokenType::END_OF_GRID},
    {"eog", TokenType::END_OF_GRID},
    {"end_of_lyrics", TokenType::END_OF_LYRICS},
    {"eol", TokenType::END_OF_LYRICS},
    {"end_of_comment", TokenType::END_OF_COMMENT_BLOCK},
    {"eocm", TokenType::END_OF_COMMENT_BLOCK},
}};

constexpr std::array<std::pair<std::string_view, TokenType>, 7> kBareSections{{
    {"chorus", TokenType::CHORUS},
    {"verse", TokenType::VERSE},
    {"bridge", TokenType::BRIDGE},
    {"intro", TokenType::INTRO},
    {"outro", TokenType::OUTRO},
    {"prechorus", TokenType::PRE_CHORUS},
    {"pre_chorus", TokenType::PRE_CHORUS},
}};

constexpr std::array<std::pair<std::string_view, TokenType>, 7> kBreaks{{
    {"new_page", TokenType::NEW_PAGE},
    {"np", TokenType::NEW_PAGE},
    {"new_physical_page", TokenType::NEW_PAGE},
    {"npp", TokenType::NEW_PAGE},
    {"column_break", TokenType::COLUMN_BREAK},
    {"colb", TokenType::COLUMN_BREAK},
    {"cb", TokenType::COLUMN_BREAK},
}};

constexpr std::array<std::string_view, 10> kReservedBlockNames{
    "verse", "chorus", "pre_chorus", "prechorus", "bridge", "tab", "grid", "lyrics", "comment", "footer"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kAliases{{
    {"t", "title"},
    {"st", "subtitle"},
    {"a", "artist"},
    {"art", "artist"},
    {"au", "author"},
    {"y", "year"},
    {"k", "key"},
    {"c", "comment"},
    {"ci", "comment_italic"},
    {"cb", "comment_box"},
    {"highlight", "comment"},
}};

constexpr std::array<std::string_view, 49> kKnownNames{
    "title",    "subtitle",  "artist",    "composer", "author",     "lyricist",  "arranger",
    "copyright", "album",    "year",      "key",      "time",       "tempo",     "duration",
    "capo",     "transpose", "transpositionlevel",    "playtime",   "meta",      "comment",
    "comment_italic",        "comment_box",           "sorttitle",  "sortartist", "define",
    "chord",    "textfont",  "textsize",  "chordfont", "chordsize", "columns",   "grid",
    "pagetype", "pagewidth", "pageheight", "image",   "footer",     "toc",       "doctype",
    "lang",     "verse",     "chorus",    "bridge",   "intro",      "outro",     "prechorus",
    "pre_chorus", "tag",     "tags"};

constexpr bool allBeginWith(const auto& table, char letter) {
  for (const auto& entry : table)
    if (entry.first.front() != letter) return false;
  return true;
}
static_assert(allBeginWith(kSectionStarts, 's') && allBeginWith(kSectionEnds, 'e'));

// The first letters of the bare section names.
struct FirstLetters {
  template <std::size_t N>
  constexpr explicit FirstLetters(const std::array<std::pair<std::string_view, TokenType>, N>& table) {
    for (const auto& entry : table) letter[static_cast<unsigned char>(entry.first.front())] = true;
  }
  constexpr bool has(char c) const { return letter[static_cast<unsigned char>(c)]; }
  bool letter[256] = {};
};
constexpr FirstLetters kBareSectionLetters(kBareSections);
static_assert([] {
  for (const auto& entry : kBreaks)
    if (entry.first.front() != 'n' && entry.first.front() != 'c') return false;
  return true;
}());
static_assert([] {
  for (const auto& [alias, canonical] : kAliases)
    if (alias.size() > 3 && alias.size() != 9) return false;
  return true;
}());

// The entries of `findDirectiveName`, gathered from the tables above.
constexpr std::array<std::string_view, 6> kWholeBlockNames{"start_of_block", "sobl", "so_block",
                                                           "end_of_block", "eobl", "eo_block"};
constexpr std::array<std::pair<std::string_view, TokenType>, 4> kValueNames{{
    {"comment", TokenType::COMMENT},
    {"comment_italic", TokenType::COMMENT_ITALIC},
    {"comment_box", TokenType::COMMENT_BOX},
    {"chord", TokenType::CHORD_DIRECTIVE},
}};
constexpr std::size_t kNameEntries =
    kSectionStarts.size() + kSectionEnds.size() + kBareSections.size() + kBreaks.size() + kAliases.size() +
    kValueNames.size() + kWholeBlockNames.size() - 1;  // "cb" is a break and an alias

struct NameEntries {
  constexpr NameEntries() {
    const auto entry = [&](std::string_view name) -> DirectiveNameInfo& {
      for (std::size_t i = 0; i < size; ++i)
        if (list[i].name == name) return list[i];
      list[size].name = name;
      list[size].canonical = name;
      return list[size++];
    };
    for (const auto& table : {kSectionStarts, kSectionEnds})
      for (const auto& [name, type] : table) entry(name).section = type;
    for (const auto& [name, type] : kBareSections) entry(name).section = type;
    for (const auto& [name, type] : kBreaks) entry(name).pageBreak = type;
    for (std::size_t i = 0; i < kWholeBlockNames.size(); ++i)
      entry(kWholeBlockNames[i]).section = i < 3 ? TokenType::START_OF_BLOCK : TokenType::END_OF_BLOCK;
    for (const auto& [name, type] : kValueNames) entry(name).value = type;
    for (const auto& [alias, canonical] : kAliases) {
      DirectiveNameInfo& e = entry(alias);
      e.canonical = canonical;
      for (const auto& [name, type] : kValueNames)
        if (name == canonical) e.value = type;
    }
  }
  std::array<DirectiveNameInfo, kNameEntries> list{};
  std::size_t size = 0;
};
constexpr NameEntries kNameEntryList;
static_assert(kNameEntryList.size == kNameEntries);

// The entries by a hash of the length and three letters of the name, with linear probing: index + 1
// of the entry, 0 for an empty slot. The hash spreads the names so that a look-up compares one name
// mostly, at most two, and a name that is none of them mostly meets an empty slot at once.
constexpr std::size_t kNameSlots = 256;
constexpr std::size_t nameSlot(std::string_view name) {
  const std::size_t n = name.size();
  return (n * 36 + static_cast<unsigned char>(name[0]) * 5 + static_cast<unsigned char>(name[n - 1]) * 3 +
          static_cast<unsigned char>(name[n / 2])) %
         kNameSlots;
}
struct NameSlots {
  constexpr NameSlots() {
    for (std::size_t i = 0; i < kNameEntryList.size; ++i) {
      std::size_t at = nameSlot(kNameEntryList.list[i].name);
      std::size_t probes = 1;
      while (slot[at]) {
        at = (at + 1) % kNameSlots;
        ++probes;
      }
      slot[at] = static_cast<std::uint8_t>(i + 1);
      if (probes > longestProbe) longestProbe = probes;
    }
  }
  std::uint8_t slot[kNameSlots] = {};
  std::size_t longestProbe = 0;
};
constexpr NameSlots kNameSlotTable;
static_assert(kNameSlotTable.longestProbe <= 2);
constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < kNameEntryList.size; ++i) longest = std::max(longest, kNameEntryList.list[i].name.size());
  return longest;
}();
static_assert(kLongestName <= 24);

// "^[a-z][a-z0-9_]*$"
bool isBlockNamePattern(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::optional<std::string> blockName(std::string_view name, std::initializer_list<std::string_view> whole,
                                     std::string_view longPrefix, std::string_view shortPrefix) {
  // The whole names and both prefixes begin with the same letter.
  if (name.empty() || name.front() != longPrefix.front()) return std::nullopt;
  for (std::string_view w : whole) {
    if (name == w) return std::string("block");
  }
  std::string_view candidate;
  if (name.starts_with(longPrefix)) {
    candidate = name.substr(longPrefix.size());
  } else if (name.starts_with(shortPrefix)) {
    candidate = name.substr(shortPrefix.size());
  } else {
    return std::nullopt;
  }
  if (candidate.empty() || isReservedBlockName(candidate) || !isBlockNamePattern(candidate)) return std::nullopt;
  return std::string(candidate);
}

bool isSectionOrBlockDirective(std::string_view name) {
  return chordProSectionAliases(name) || chordProSectionEndAliases(name) || customBlockStartName(name) ||
         customBlockEndName(name);
}

bool isKnownName(std::string_view name) {
  for (std::string_view k : kKnownNames) {
    if (k == name) return true;
  }
  return false;
}

bool isKnownBareDirective(std::string_view body) {
  std::string lower = toLowerCase(trimView(body));
  if (lower.empty() || lower.find(':') != std::string::npos) return false;
  std::string_view word = lower;
  const std::size_t space = lower.find(' ');
  if (space != std::string::npos && space > 0) word = trimView(word.substr(0, space));
  return chordProSectionAliases(word) || chordProSectionEndAliases(word) || bareSectionKind(word) ||
         pageBreakKind(word) || customBlockStartName(word) || customBlockEndName(word);
}

}  // namespace

// Every section start begins with "s" and every end with "e": other names are turned away at once.
std::optional<TokenType> chordProSectionAliases(std::string_view name) {
  if (name.empty() || name.front() != 's') return std::nullopt;
  return lookup(kSectionStarts, name);
}
std::optional<TokenType> chordProSectionEndAliases(std::string_view name) {
  if (name.empty() || name.front() != 'e') return std::nullopt;
  return lookup(kSectionEnds, name);
}
std::optional<TokenType> bareSectionKind(std::string_view name) {
  if (name.empty() || !kBareSectionLetters.has(name.front())) return std::nullopt;
  return lookup(kBareSections, name);
}
std::optional<TokenType> pageBreakKind(std::string_view name) {
  if (name.empty() || (name.front() != 'n' && name.front() != 'c')) return std::nullopt;
  return lookup(kBreaks, name);
}

bool isReservedBlockName(std::string_view name) {
  for (std::string_view r : kReservedBlockNames) {
    if (r == name) return true;
  }
  return false;
}

std::optional<std::string> customBlockStartName(std::string_view name) {
  return blockName(name, {"start_of_block", "sobl", "so_block"}, "start_of_", "so_");
}

std::optional<std::string> customBlockEndName(std::string_view name) {
  return blockName(name, {"end_of_block", "eobl", "eo_block"}, "end_of_", "eo_");
}

const DirectiveNameInfo* findDirectiveName(std::string_view name) {
  const std::size_t n = name.size();
  if (n == 0 || n > kLongestName) return nullptr;
  // Equal texts of n bytes (1 to 24), compared in words that overlap instead of byte by byte.
  const auto same = [n](const char* a, const char* b) {
    const auto word = [](const char* p, auto w) {
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    if (n >= 8) {
      const std::uint64_t w = 0;
      return word(a, w) == word(b, w) && word(a + n - 8, w) == word(b + n - 8, w) && (n <= 16 || word(a + 8, w) == word(b + 8, w));
    }
    if (n >= 4) {
      const std::uint32_t w = 0;
      return word(a, w) == word(b, w) && word(a + n - 4, w) == word(b + n - 4, w);
    }
    return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
  };
  for (std::size_t at = nameSlot(name);; at = (at + 1) % kNameSlots) {
    const std::uint8_t slot = kNameSlotTable.slot[at];
    if (!slot) return nullptr;
    const DirectiveNameInfo& entry = kNameEntryList.list[slot - 1];
    if (entry.name.size() == n && same(entry.name.data(), name.data())) return &entry;
  }
}

std::string_view canonicalDirectiveName(std::string_view name) {
  // The aliases are of one to three letters, and "highlight".
  if (name.size() > 3 && name.size() != 9) return name;
  for (const auto& [alias, canonical] : kAliases) {
    if (alias.size() == name.size() && alias.front() == name.front() && alias == name) return canonical;
  }
  return name;
}

std::string normalizedDirectiveName(std::string_view text) {
  const std::string lower = toLowerCase(trimView(text));
  return std::string(canonicalDirectiveName(lower));
}

std::span<const std::string_view> knownDirectiveNames() { return kKnownNames; }

bool isKnownDirective(std::string_view body) {
  const std::string_view trimmed = trimView(body);
  if (trimmed.empty()) return true;
  const std::string lower = toLowerCase(trimmed);
  const std::size_t colon = lower.find(':');
  if (colon == std::string::npos) return isKnownBareDirective(trimmed);
  const std::string_view name = trimView(std::string_view(lower).substr(0, colon));
  const std::string_view canonical = canonicalDirectiveName(name);
  if (isSectionOrBlockDirective(name) || isSectionOrBlockDirective(canonical)) return true;
  return isKnownName(canonical);
}

std::string stripUnknownDirectives(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  const BraceMatches braces(line);
  while (i < line.size()) {
    const char c = line[i];
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t close = braces.closeOf(i);
    if (close == std::string_view::npos) {
      out += c;
      ++i;
      continue;
    }
    const std::string_view body = line.substr(i + 1, close - i - 1);
    if (isKnownDirective(body)) out.append(line.substr(i, close - i + 1));
    i = close + 1;
  }
  return out;
}

std::string normalizeChordProLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    const std::string_view line = text.substr(start, last ? std::string_view::npos : nl - start);
    if (!(last && line.empty())) {
      const std::string stripped = stripUnknownDirectives(line);
      bool keep = true;
      std::string_view kept = stripped;
      if (isBlank(stripped)) {
        if (isBlank(line)) {
          kept = {};
        } else {
          keep = false;
        }
      }
      if (keep) {
        if (!first) out += '\n';
        out.append(kept);
        first = false;
      }
    }
    if (last) break;
    start = nl + 1;
  }
  return out;
}

std::string withDirectiveColons(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t insertAt = std::string_view::npos;
    if (at < line.size() && line[at] == '{') {
      std::size_t p = at + 1;
      const std::size_t nameStart = p;
      while (p < line.size() && (std::isalnum(static_cast<unsigned char>(line[p])) || line[p] == '_' || line[p] == '-')) ++p;
      const std::size_t nameEnd = p;
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      const bool argument = nameEnd > nameStart && p > nameEnd && p < line.size() && line[p] != ':' && line[p] != '}' &&
                            line.find('}', p) != std::string_view::npos;
      if (argument) {
        const std::string lower = toLowerCase(line.substr(nameStart, nameEnd - nameStart));
        const std::string_view canonical = canonicalDirectiveName(lower);
        if (isKnownName(canonical) && !bareSectionKind(canonical) && !chordProSectionAliases(lower) &&
            !chordProSectionEndAliases(lower) && !pageBreakKind(lower))
          insertAt = nameEnd;
      }
    }
    if (insertAt == std::string_view::npos) {
      out.append(line);
    } else {
      out.append(line.substr(0, insertAt));
      out += ':';
      out.append(line.substr(insertAt));
    }
    if (lineEnd < text.size()) out += '\n';
    lineStart = lineEnd + 1;
  }
  return out;
}

}  // namespace qzv::chordpro
