// Meta directives ({key:}, {capo:}, {tempo:}, {time:}, {playtime:}, {transpose:}) edited inside a
// song text, and three-way merges of song texts.
#include "chordpro/meta_directives.h"

#include "chordpro/music/transpose.h"

#include <nlohmann/json.hpp>

#include "chordpro/song_settings.h"
#include "chordpro/directives.h"
#include "chordpro/music/text_scan.h"
#include "chordpro/text_util.h"
#include "chordpro/tokenizer.h"

namespace qzv::chordpro {

namespace {

// Finds meta directives with hand-written scanners that follow the patterns quoted above them, and
// edits a text by cutting out ranges and writing directives anew. `metaDirectiveAt` decides what
// counts as a match; setting, removing and comparing values all rest on it. Matches hold byte
// offsets and views into the text that was searched, so each edit builds a new string and searches
// again before the next one. The merge of song fields hands a text changed on both sides to
// `mergeChordProEdits`, which compares the bodies without their directives and carries directive
// changes over one by one.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Folds ASCII letters only; all other bytes, including those of multi-byte characters, must be
// equal.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// U+2028 and U+2029 at `i`.
bool isUnicodeLineBreakAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && s[i] == '\xE2' && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
}

// White space of patterns ("\s") that is not a line break, at `i`.
std::size_t inlineSpaceAt(std::string_view s, std::size_t i) {
  // Zero stands for "no space" and for "line break" alike, so `skipInlineSpace` stops at the end
  // of the line. Otherwise the result is the length of the space in bytes.
  if (i >= s.size() || s[i] == '\n' || s[i] == '\r' || isUnicodeLineBreakAt(s, i)) return 0;
  return patternSpaceAt(s, i);
}

std::size_t skipInlineSpace(std::string_view s, std::size_t i) {
  while (const std::size_t n = inlineSpaceAt(s, i)) i += n;
  return i;
}

// Whether a multi-line "^" matches at `i`.
bool isLineStart(std::string_view s, std::size_t i) {
  if (i == 0) return true;
  const char prev = s[i - 1];
  if (prev == '\n' || prev == '\r') return true;
  // The separators take three bytes in UTF-8, so one that ends just before `i` begins at `i - 3`.
  return i >= 3 && isUnicodeLineBreakAt(s, i - 3);
}

// The spellings a meta directive name is found by, longest alternative first as the pattern tries them.
std::vector<std::string_view> aliasesOf(std::string_view name) {
  // The main spelling has to come first: `metaDirectiveAt` recognises a transposition by the first
  // entry.
  if (equalsIgnoreCase(name, "key")) return {"key", "k"};
  if (equalsIgnoreCase(name, "playtime")) return {"playtime", "duration"};
  if (equalsIgnoreCase(name, "transpose")) return {"transpose", "transpositionLevel"};
  // The list holds a view of the caller's name, which must outlive it.
  return {name};
}

// The two views point into the searched text and are valid only as long as it lives unchanged.
struct MetaMatch {
  std::size_t start = 0;      // the "{"
  std::size_t braceEnd = 0;   // just behind the "}"
  std::size_t end = 0;        // with the writing form: behind the blanks and the line break after it
  std::string_view spelling;  // the name as written
  std::string_view value;     // untrimmed
};

// "^\{(names)\s*:\s*([^}\n]*)\}" at `i`, each part on the line; `writing` also takes the blanks,
// tabs, carriage return and line feed after the directive.
std::optional<MetaMatch> metaDirectiveAt(std::string_view text, std::size_t i, const std::vector<std::string_view>& names,
                                         bool writing) {
  // `i` must lie inside the text.
  if (text[i] != '{' || !isLineStart(text, i)) return std::nullopt;
  for (const std::string_view alt : names) {
    std::size_t p = i + 1;
    if (p + alt.size() > text.size() || !equalsIgnoreCase(text.substr(p, alt.size()), alt)) continue;
    const std::string_view spelling = text.substr(p, alt.size());
    p = skipInlineSpace(text, p + alt.size());
    // The colon keeps a short alias from matching the head of a longer name: in "{key: G}" the
    // alias "k" is followed by "e" and fails.
    if (p >= text.size() || text[p] != ':') continue;
    p = skipInlineSpace(text, p + 1);
    const std::size_t valueStart = p;
    while (p < text.size() && text[p] != '}' && text[p] != '\n') ++p;
    // The value ran into a line feed or the end of the text, so the directive is not closed on its
    // line.
    if (p >= text.size() || text[p] != '}') continue;
    // A transposition between lines of the song modulates what follows it; it is not the song's.
    if (names.front() == "transpose" && songContentAround(text, i, p + 1)) return std::nullopt;
    MetaMatch m{i, p + 1, p + 1, spelling, text.substr(valueStart, p - valueStart)};
    if (writing) {
      // At most one line break is taken, so a removal deletes the directive's own line but not a
      // blank line after it: "{key: G}\n\nLa" becomes "\nLa".
      std::size_t e = m.braceEnd;
      while (e < text.size() && (text[e] == ' ' || text[e] == '\t')) ++e;
      if (e < text.size() && text[e] == '\r') ++e;
      if (e < text.size() && text[e] == '\n') ++e;
      m.end = e;
    }
    return m;
  }
  return std::nullopt;
}

std::optional<MetaMatch> firstMetaDirective(std::string_view text, const std::vector<std::string_view>& names, bool writing,
                                            std::size_t from = 0) {
  // Every "{" is a candidate; one that fails only moves the search on to the next.
  for (std::size_t i = text.find('{', from); i != std::string_view::npos; i = text.find('{', i + 1)) {
    if (auto m = metaDirectiveAt(text, i, names, writing)) return m;
  }
  return std::nullopt;
}

std::vector<MetaMatch> allMetaDirectives(std::string_view text, const std::vector<std::string_view>& names) {
  std::vector<MetaMatch> out;
  for (std::size_t i = text.find('{'); i != std::string_view::npos;) {
    if (auto m = metaDirectiveAt(text, i, names, true)) {
      out.push_back(*m);
      // Continues behind the matched range, so matches never overlap.
      i = text.find('{', std::max(m->end, i + 1));
    } else {
      i = text.find('{', i + 1);
    }
  }
  return out;
}

// `end` is exclusive, and both offsets must come from this same text.
std::string removeRange(std::string_view text, std::size_t start, std::size_t end) {
  std::string out(text.substr(0, start));
  out.append(text.substr(end));
  return out;
}

// Expects a trimmed line. Blank lines, "#" lines and lines that open and close with braces belong
// to the header; the first other line ends it.
bool isHeaderLine(std::string_view trimmed) {
  return trimmed.empty() || trimmed.starts_with('#') || (trimmed.starts_with('{') && trimmed.ends_with('}'));
}

// "^\{(?:key|k|capo|transpose|transpositionLevel|tempo|time|playtime|duration)\s*:[^}]*\}\s*$"
bool isHeaderFieldDirective(std::string_view line) {
  if (!line.starts_with('{')) return false;
  static constexpr std::string_view names[] = {"key",   "k",    "capo",     "transpose", "transpositionLevel",
                                               "tempo", "time", "playtime", "duration"};
  for (const std::string_view name : names) {
    if (line.size() < 1 + name.size() || !equalsIgnoreCase(line.substr(1, name.size()), name)) continue;
    std::size_t p = 1 + name.size();
    while (const std::size_t ws = patternSpaceAt(line, p)) p += ws;
    if (p >= line.size() || line[p] != ':') continue;
    const std::size_t close = line.find('}', p + 1);
    if (close == std::string_view::npos) continue;
    std::size_t q = close + 1;
    while (const std::size_t ws = patternSpaceAt(line, q)) q += ws;
    // Nothing but white space may follow the closing brace, so "{key: G} {capo: 2}" is a header
    // line but not a field directive.
    if (q == line.size()) return true;
  }
  return false;
}

// The field directives of the header, trimmed, and the rest of the text.
std::pair<std::vector<std::string>, std::string> splitHeaderFieldDirectives(std::string_view text) {
  std::vector<std::string> collected;
  std::string rest;
  bool inHeader = true;
  bool first = true;
  for (const std::string_view line : scan::splitLines(text)) {
    const std::string_view trimmed = trimView(line);
    // Once cleared, the flag stays cleared, so field directives between the lines of the song
    // remain where they are.
    if (inHeader && !isHeaderLine(trimmed)) inHeader = false;
    if (inHeader && isHeaderFieldDirective(trimmed)) {
      collected.emplace_back(trimmed);
      continue;
    }
    // A flag is needed rather than a test for an empty `rest`, because the first line kept may
    // itself be empty.
    if (!first) rest += '\n';
    rest.append(line);
    first = false;
  }
  // With nothing collected the text goes back byte for byte instead of rejoined from its lines.
  if (collected.empty()) return {collected, std::string(text)};
  return {collected, rest};
}

bool hasContentBefore(std::string_view text, std::size_t position) {
  // A matched directive starts its line, so the part before it consists of whole lines. They are
  // judged by the rule of `isHeaderLine`.
  for (const std::string_view line : scan::splitLines(text.substr(0, position))) {
    const std::string_view t = trimView(line);
    if (!t.empty() && !t.starts_with('#') && (!t.starts_with('{') || !t.ends_with('}'))) return true;
  }
  return false;
}

std::string insertMetaDirective(std::string_view text, std::string_view name, std::string_view value, bool atEnd) {
  const std::string directive = "{" + std::string(name) + ": " + std::string(value) + "}\n";
  if (!atEnd) return directive + std::string(text);
  // The header's other field directives move to the end too, ahead of the new one. Adding key G to
  // "{title: T}\n{capo: 2}\nLa" gives "{title: T}\nLa\n{capo: 2}\n{key: G}\n".
  auto [collected, rest] = splitHeaderFieldDirectives(text);
  if (!rest.empty() && !rest.ends_with('\n')) rest += '\n';
  for (const std::string& line : collected) rest += line + "\n";
  return rest + directive;
}

// For these names `setMetaDirective` touches only the first directive; for the others it removes
// every match and writes a single new one.
bool isFixedMetaDirective(std::string_view name) {
  return equalsIgnoreCase(name, "key") || equalsIgnoreCase(name, "tempo") || equalsIgnoreCase(name, "time");
}

// Reads a whole text as a non-negative integer.
std::optional<long long> wholeSeconds(std::string_view text) {
  long long v = 0;
  if (!parseInteger(text, v) || v < 0) return std::nullopt;
  return v;
}

std::string twoDigits(long long v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// An absent directive gives none and "{key:}" an empty text; the merge treats the two as different
// values.
std::optional<std::string> firstValue(std::string_view text, std::string_view name) {
  const auto m = firstMetaDirective(text, aliasesOf(name), false);
  if (!m) return std::nullopt;
  return trim(m->value);
}

const core::Json& fieldOf(const core::Json& map, const std::string& key) {
  // One shared null stands for a missing field, so a field that is absent and one that is null
  // compare equal. The reference returned otherwise points into `map`.
  static const core::Json null;
  if (!map.is_object()) return null;
  const auto it = map.find(key);
  return it == map.end() ? null : *it;
}

}  // namespace

std::string formatPlaytimeLike(std::string_view newValue, std::string_view oldValue) {
  const auto seconds = wholeSeconds(newValue);
  // A value that is not a plain count of seconds is kept as written.
  if (!seconds) return std::string(newValue);
  const auto colons = std::count(oldValue.begin(), oldValue.end(), ':');
  const long long s = *seconds;
  if (colons == 0) return std::to_string(s);
  // The number of colons in the old value picks the form. 225 seconds after "3:10" gives "3:45";
  // minutes are not capped here, so 3725 gives "62:05".
  if (colons == 1) return std::to_string(s / 60) + ":" + twoDigits(s % 60);
  // 3725 seconds after "1:00:00" gives "1:02:05".
  return std::to_string(s / 3600) + ":" + twoDigits(s / 60 % 60) + ":" + twoDigits(s % 60);
}

std::string setMetaDirective(std::string_view text, std::string_view name, std::optional<std::string_view> value,
                             SetMetaDirectiveOptions options) {
  const auto names = aliasesOf(name);
  // A blank value counts as no value and means removal.
  const bool hasValue = value && !isBlank(*value);
  // Only writing is held back by `keepExisting`; a removal goes ahead.
  if (options.keepExisting && hasValue && firstMetaDirective(text, names, true)) return std::string(text);

  if (isFixedMetaDirective(name)) {
    const auto m = firstMetaDirective(text, names, true);
    // Only the first match goes; a later {key:} in the song stays.
    if (!hasValue) return m ? removeRange(text, m->start, m->end) : std::string(text);
    if (!m) return insertMetaDirective(text, name, *value, options.placeAtEnd);
    // A directive that stands in the header is moved to the end, while one behind song content is
    // rewritten in place by the code below.
    if (options.placeAtEnd && !hasContentBefore(text, m->start)) {
      return insertMetaDirective(removeRange(text, m->start, m->end), name, *value, true);
    }
    // Cuts at `braceEnd` and not at `end`, so the line break after the directive survives. The
    // name is written as passed in: "{k: G}" set through "key" becomes "{key: ...}".
    return std::string(text.substr(0, m->start)) + "{" + std::string(name) + ": " + std::string(*value) + "}" +
           std::string(text.substr(m->braceEnd));
  }

  const auto matches = allMetaDirectives(text, names);
  std::string spelling(name);
  if (equalsIgnoreCase(name, "playtime") && !matches.empty()) {
    // The song's own spelling is kept if all its matches agree on it; with "playtime" and
    // "duration" mixed, the passed name is used.
    const bool alike = std::all_of(matches.begin(), matches.end(),
                                   [&](const MetaMatch& m) { return equalsIgnoreCase(m.spelling, matches.front().spelling); });
    if (alike) spelling = std::string(matches.front().spelling);
  }
  std::optional<std::string> oldValue;
  // Has to be read before the removal below, as its form decides how a new playtime is written.
  if (!matches.empty()) oldValue = trim(matches.front().value);
  // Each removal shifts the offsets behind it, so the loop searches the shortened text afresh
  // instead of using `matches`.
  std::string out(text);
  while (const auto m = firstMetaDirective(out, names, true)) out = removeRange(out, m->start, m->end);
  if (!hasValue) return out;
  std::string written = trim(*value);
  // With "{duration: 3:10}" in the text, setting playtime to 225 writes "{duration: 3:45}".
  if (equalsIgnoreCase(name, "playtime") && oldValue) written = formatPlaytimeLike(written, *oldValue);
  return insertMetaDirective(out, spelling, written, options.placeAtEnd);
}

// Carries into `target` what `source` changed since `base`, one name at a time. A change that
// `target` made itself wins: from capo 2, a source with 3 turns a target with 2 into 3, but leaves
// a target with 4 alone.
std::string applyMetaDirectiveChanges(std::string_view base, std::string_view target, std::string_view source) {
  std::string out(target);
  for (const std::string_view name : metaDirectiveNames) {
    const auto names = aliasesOf(name);
    const auto baseValue = firstValue(base, name);
    const auto sourceMatch = firstMetaDirective(source, names, false);
    std::optional<std::string> sourceValue;
    if (sourceMatch) sourceValue = trim(sourceMatch->value);
    if (sourceValue == baseValue) continue;
    // Searched in `out`, not in `target`, because earlier rounds may have moved the offsets.
    const auto targetMatch = firstMetaDirective(out, names, false);
    std::optional<std::string> targetValue;
    if (targetMatch) targetValue = trim(targetMatch->value);
    if (targetValue != baseValue) continue;
    // A directive that the source deleted or left empty is removed from the target.
    if (!sourceValue || sourceValue->empty()) {
      out = setMetaDirective(out, name, std::nullopt);
    } else if (!targetMatch) {
      // A directive new to the target goes to the end if it stood behind song content in the
      // source, otherwise to the top.
      out = setMetaDirective(out, name, *sourceValue, {.placeAtEnd = hasContentBefore(source, sourceMatch->start)});
    } else {
      // Keeps the target's spelling and place. The right side is built in full before `out`
      // changes, which matters because `spelling` is a view into `out`.
      out = out.substr(0, targetMatch->start) + "{" + std::string(targetMatch->spelling) + ": " + *sourceValue + "}" +
            out.substr(targetMatch->braceEnd);
    }
  }
  return out;
}

std::string stripMetaDirectives(std::string_view text) {
  std::string out(text);
  for (const std::string_view name : metaDirectiveNames) out = setMetaDirective(out, name, std::nullopt);
  return out;
}

std::string stripSongSettingDirectives(std::string_view text, bool stripFieldDirectives) {
  // The setting directives are read first, so the normaliser works only on the body that is left.
  const SongSettingDirectives d = parseSongSettingDirectives(text, {.stripFieldDirectives = stripFieldDirectives});
  return trim(normalizeChordProLines(d.body));
}

std::string normalizedSongBody(std::string_view text, bool stripFieldDirectives) {
  // Serves to compare texts: two songs that differ only in {capo: 2} and {capo: 3} have the same
  // body here.
  return trim(stripMetaDirectives(stripSongSettingDirectives(text, stripFieldDirectives)));
}

ChordProMergeResult mergeChordProEdits(bool stripFieldDirectives, std::string_view base, std::string_view local,
                                       std::string_view incomingText) {
  const std::string baseBody = normalizedSongBody(base, stripFieldDirectives);
  const std::string localBody = normalizedSongBody(local, stripFieldDirectives);
  const std::string incomingBody = normalizedSongBody(incomingText, stripFieldDirectives);
  const std::string incoming =
      stripFieldDirectives ? stripSongSettingDirectives(incomingText, true) : std::string(incomingText);
  // The local text with the incoming directive changes; where both sides changed one directive,
  // the local value stays.
  std::string candidate = applyMetaDirectiveChanges(base, local, incoming);
  // The incoming side left the body alone or arrived at the local one, so the local text can
  // stand.
  if (incomingBody == baseBody || incomingBody == localBody) return {false, std::move(candidate)};
  // Only the incoming body changed, so the roles are swapped: its text is the target, and its
  // value wins where both changed a directive.
  if (localBody == baseBody) return {false, applyMetaDirectiveChanges(base, incoming, local)};
  // Both bodies changed in different ways. The text returned has the local body, and the flag
  // tells the caller that the incoming one is not in it.
  return {true, std::move(candidate)};
}

SongFieldsMergeResult mergeSongFields3Way(const core::Json& base, const core::Json& local, const core::Json& incoming) {
  std::vector<std::string> order;
  auto visit = [&](const core::Json& map) {
    if (!map.is_object()) return;
    for (const auto& [key, value] : map.items()) {
      if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    }
  };
  // The order of these visits sets the order in which fields are merged and conflicts reported:
  // local names first, then those new in incoming, then those left only in base.
  visit(local);
  visit(incoming);
  visit(base);

  SongFieldsMergeResult result;
  result.merged = core::Json::object();
  for (const std::string& name : order) {
    const core::Json& b = fieldOf(base, name);
    const core::Json& l = fieldOf(local, name);
    const core::Json& in = fieldOf(incoming, name);
    if (l == b) {
      // Unchanged locally, so the incoming side decides. A field it lacks is stored as null rather
      // than left out.
      result.merged[name] = in;
      continue;
    }
    // From here on the local value is the default, and it also stays in place for a field reported
    // as a conflict.
    result.merged[name] = l;
    if (in == b || in == l) continue;
    // A text merge needs all three versions; if one is missing or no string, the field is a plain
    // conflict.
    if (name == "chordpro_text" && b.is_string() && l.is_string() && in.is_string()) {
      auto merge = mergeChordProEdits(false, b.get_ref<const std::string&>(), l.get_ref<const std::string&>(),
                                      in.get_ref<const std::string&>());
      if (!merge.conflict) {
        result.merged[name] = std::move(merge.text);
        continue;
      }
    }
    result.conflicts.push_back(name);
  }
  // An unresolved song text gives up the whole merge: `merged` then holds the incoming fields
  // alone, while `conflicts` still lists every name found.
  if (std::find(result.conflicts.begin(), result.conflicts.end(), "chordpro_text") != result.conflicts.end()) {
    core::Json incomingOnly = core::Json::object();
    for (const std::string& name : order) {
      if (incoming.is_object() && incoming.contains(name)) incomingOnly[name] = incoming[name];
    }
    result.merged = std::move(incomingOnly);
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> readMetaDirectives(std::string_view text) {
  // The views below point into this local copy, so names and values are copied into the result.
  const std::string joined = joinLineContinuations(text);
  const std::string_view s = joined;
  std::vector<std::pair<std::string, std::string>> out;
  auto isNameStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto isNameChar = [&](char c) { return isNameStart(c) || (c >= '0' && c <= '9'); };
  // The comparison allows `lineStart` to equal the size, as happens with an empty text or after a
  // final line break; the break at the bottom ends the loop.
  for (std::size_t lineStart = 0; lineStart <= s.size();) {
    std::size_t p = lineStart;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p < s.size() && s[p] == '{') {
      std::size_t q = p + 1;
      while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
      if (q < s.size() && isNameStart(s[q])) {
        const std::size_t nameStart = q;
        while (q < s.size() && isNameChar(s[q])) ++q;
        const std::string_view name = s.substr(nameStart, q - nameStart);
        while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
        std::optional<std::string> value;
        if (q < s.size() && s[q] == '}') {
          // A directive without a colon, such as "{soc}", is listed with an empty value.
          value = "";
        } else if (q < s.size() && s[q] == ':') {
          std::size_t e = q + 1;
          while (e < s.size() && s[e] != '}' && s[e] != '\n') ++e;
          // Without a closing brace before the line feed there is no value, and the directive is
          // skipped.
          if (e < s.size() && s[e] == '}') value = trim(s.substr(q + 1, e - q - 1));
        }
        if (value) {
          std::string key = toLowerCase(name);
          // The first directive of a name wins, compared in lower case: after "{Key: G}" a later
          // "{key: A}" is ignored.
          const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
          if (!seen) out.emplace_back(std::move(key), std::move(*value));
        }
      }
    }
    // the next line start ("^" of a multi-line pattern)
    std::size_t next = lineStart;
    while (next < s.size() && s[next] != '\n' && s[next] != '\r' && !isUnicodeLineBreakAt(s, next)) ++next;
    if (next >= s.size()) break;
    // In a CR LF pair each character ends a line; the empty line between them holds no directive.
    // Since the search resumes at the next line, only the first directive of a line is read.
    lineStart = next + (isUnicodeLineBreakAt(s, next) ? 3 : 1);
  }
  return out;
}

}  // namespace qzv::chordpro
